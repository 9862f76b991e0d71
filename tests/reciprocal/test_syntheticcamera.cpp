// The generator's camera model: counting noise with its gain, saturation,
// the defects where the truth lists them, the slots a tracking camera
// leaves out, rocking curves and the presets' frames as a person sees them.
#include "image/imgobj.h"
#include "image/mrcfile.h"
#include "support/backgroundprofile.h"
#include "support/camerapresets.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <tuple>

namespace {

// The first section of an MRC frame; empty when it cannot be read.
std::vector<float> readFrame(const QString &path)
{
    std::vector<CImgObj<float> *> images;
    std::vector<float> out;
    if (readMrc(path.toStdWString(), images) == 1 && images.size() == 1)
        out.assign(images[0]->data(), images[0]->data() + images[0]->count());
    for (CImgObj<float> *image : images)
        delete image;
    return out;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The hybrid-pixel preset on a small cubic crystal, written as MRC so the
// test reads the counts back through the program's own reader.
SyntheticSeriesSpec hybridSpec(int slotCount)
{
    SyntheticSeriesSpec spec;
    spec.a = spec.b = spec.c = 5.43;
    spec.alpha = spec.beta = spec.gamma = 90.0;
    spec.centring = 'F';
    spec.spaceGroup = 227;
    spec.orientation[0] = 17;
    spec.orientation[1] = 23;
    spec.orientation[2] = 41;
    applyHybridPixelCamera(spec);
    spec.frameFormat = SyntheticSeriesSpec::FrameFormat::Mrc;
    spec.frameCount = slotCount;
    return spec;
}

// The real series' frames (the mordenite series of the hybrid-pixel camera
// the presets' background was measured on), in the order of their names;
// empty where the series is absent.
QStringList realSeriesFrames()
{
    const QDir real(QStringLiteral(TESRAP_SOURCE_DIR "/../shared/realframes/mordenite"));
    QStringList frames;
    for (const QString &name : real.entryList({QStringLiteral("*.mrc")}, QDir::Files, QDir::Name))
        frames << real.filePath(name);
    return frames;
}

} // namespace

// A flat field of expected counts: the variance over the mean is the gain,
// every value is a whole count; with charge shared between neighbours the
// pixel keeps that ratio while the sum over 2×2 pixels varies more.
TEST(SyntheticCamera, CountingNoiseHasTheGainAsItsVarianceOverTheMean)
{
    struct Case
    {
        double gain, background, sharing;
    };
    for (const Case &c : {Case{1.0, 30.0, 0.0}, Case{1.8, 45.0, 0.0}, Case{1.8, 400.0, 0.0}, Case{1.8, 45.0, 0.12}}) {
        SCOPED_TRACE(::testing::Message() << "gain " << c.gain << ", background " << c.background << ", sharing "
                                          << c.sharing);
        SyntheticSeriesSpec spec;
        spec.width = spec.height = 256;
        spec.frameCount = 1;
        spec.background = c.background;
        spec.directBeamAmplitude = 0.0;
        spec.haloAmplitude = 0.0;
        spec.spotAmplitude = 0.0;
        spec.hotPixelCount = 0;
        spec.camera.enabled = true;
        spec.camera.gain = c.gain;
        spec.camera.chargeSharing = c.sharing;
        QTemporaryDir dir;
        SyntheticSeries series;
        ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), series));
        const std::vector<float> frame = readFrame(series.framePaths.at(0));
        ASSERT_EQ(frame.size(), 256u * 256u);
        double sum = 0, sum2 = 0, blockSum = 0, blockSum2 = 0;
        for (float v : frame) {
            ASSERT_EQ(v, std::round(v));
            sum += v;
            sum2 += double(v) * v;
        }
        // 2×2 blocks away from the frame's edge
        int blocks = 0;
        for (int y = 2; y + 1 < 254; y += 2)
            for (int x = 2; x + 1 < 254; x += 2, ++blocks) {
                const double b = frame[y * 256 + x] + frame[y * 256 + x + 1] + frame[(y + 1) * 256 + x]
                                 + frame[(y + 1) * 256 + x + 1];
                blockSum += b;
                blockSum2 += b * b;
            }
        const double mean = sum / frame.size(), variance = sum2 / frame.size() - mean * mean;
        EXPECT_NEAR(mean, c.background, 0.01 * c.background);
        EXPECT_NEAR(variance / mean, c.gain, 0.05 * c.gain);
        const double blockMean = blockSum / blocks, blockRatio = (blockSum2 / blocks - blockMean * blockMean) / blockMean;
        if (c.sharing > 0)
            EXPECT_GT(blockRatio, 1.5 * c.gain);
        else
            EXPECT_NEAR(blockRatio, c.gain, 0.1 * c.gain);
    }
}

// The hybrid-pixel preset's frames: saturated on the beam and never above,
// dead pixels at 0, the camera's hot pixels bright and in no list, the
// cross brighter than its neighbours, the border brighter than the inside.
TEST(SyntheticCamera, HybridPixelFramesHoldTheDefectsTheTruthLists)
{
    SyntheticSeriesSpec spec = hybridSpec(5);
    QTemporaryDir dir;
    SyntheticSeries series;
    ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), series));
    const int w = spec.width;
    EXPECT_EQ(series.deadPixels.size(), int(std::lround(0.003 * 512 * 512)));
    EXPECT_EQ(series.cameraHotPixels.size(), spec.camera.hotPixelCount);
    EXPECT_TRUE(series.hotPixels.isEmpty());
    ASSERT_TRUE(writeTrueHotPixelFile(series, sideFilePath(series, QStringLiteral("hotpixels.txt"))));
    EXPECT_EQ(fileBytes(sideFilePath(series, QStringLiteral("hotpixels.txt"))), QByteArray("# hot pixels: number x y\n"));

    const std::vector<unsigned char> defects = syntheticDefectMap(series);
    for (int f = 0; f < series.framePaths.size(); ++f) {
        SCOPED_TRACE(f);
        const std::vector<float> frame = readFrame(series.framePaths.at(f));
        ASSERT_EQ(frame.size(), std::size_t(w) * spec.height);
        EXPECT_EQ(*std::max_element(frame.begin(), frame.end()), 4095.0f);
        const QPointF centre = spec.beamCentre + series.shifts.at(f);
        for (int dy = -9; dy <= 9; ++dy)
            for (int dx = -9; dx <= 9; ++dx) {
                const int x = int(std::lround(centre.x())) + dx, y = int(std::lround(centre.y())) + dy;
                if (dx * dx + dy * dy <= 81 && !(defects[std::size_t(y) * w + x] & DeadPixel))
                    EXPECT_EQ(frame[std::size_t(y) * w + x], 4095.0f) << x << ", " << y;
            }
        for (const QPoint &p : series.deadPixels)
            EXPECT_EQ(frame[std::size_t(p.y()) * w + p.x()], 0.0f);
        for (const QPoint &p : series.cameraHotPixels)
            EXPECT_GE(frame[std::size_t(p.y()) * w + p.x()], spec.camera.hotLevel * 4095.0);

        // medians along a few lines of the frame's far quadrant: the wide
        // pixels and the border against the plain rows
        const auto rowMedian = [&](int y, int x0, int x1) {
            std::vector<float> v;
            for (int x = x0; x < x1; ++x)
                if (!(defects[std::size_t(y) * w + x] & (DeadPixel | CameraHotPixel)))
                    v.push_back(frame[std::size_t(y) * w + x]);
            std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
            return double(v[v.size() / 2]);
        };
        const double plain = (rowMedian(250, 300, 500) + rowMedian(262, 300, 500)) / 2;
        EXPECT_NEAR(rowMedian(255, 300, 500) / plain, 2.2, 0.4);
        EXPECT_NEAR(rowMedian(0, 300, 500) / rowMedian(6, 300, 500), 1.8, 0.4);
    }
    for (const QPoint &p : series.deadPixels)
        EXPECT_TRUE(defects[std::size_t(p.y()) * w + p.x()] & DeadPixel);
    EXPECT_TRUE(defects[std::size_t(255) * w + 100] & WidePixelLine);
    EXPECT_TRUE(defects[std::size_t(100) * w + 257] & WidePixelLine);
    EXPECT_FALSE(defects[std::size_t(100) * w + 258] & WidePixelLine);
    EXPECT_TRUE(defects[std::size_t(1) * w + 100] & BorderPixel);
    EXPECT_FALSE(defects[std::size_t(2) * w + 100] & BorderPixel);
}

// Two of every five slots have no frame: the project lists the others with
// their own tilts and file numbers, the drift goes on over the gaps, and
// the truth's frames follow the project's.
TEST(SyntheticCamera, MissingSlotsAreLeftOutOfTheProject)
{
    SyntheticSeriesSpec spec = hybridSpec(12);
    spec.renderedFrames = 0;
    QTemporaryDir dir;
    SyntheticSeries series;
    ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), series));
    const QList<int> kept{0, 1, 2, 5, 6, 7, 10, 11};
    EXPECT_EQ(series.frameSlots, kept);
    ASSERT_EQ(series.framePaths.size(), kept.size());
    ASSERT_EQ(series.spotsPerFrame.size(), kept.size());
    const QStringList project = QString::fromUtf8(fileBytes(series.projectPath)).split(QLatin1Char('\n'));
    QStringList files;
    for (const QString &line : project)
        if (line.startsWith(QStringLiteral("FILE ")))
            files << line;
    ASSERT_EQ(files.size(), kept.size());
    for (int i = 0; i < kept.size(); ++i) {
        const QStringList fields = files.at(i).split(QLatin1Char(' '));
        EXPECT_EQ(fields.at(1), QStringLiteral("%1_%2.mrc").arg(spec.baseName).arg(kept[i] + 1, 3, 10, QLatin1Char('0')));
        EXPECT_DOUBLE_EQ(fields.at(4).toDouble(), spec.tiltStart + kept[i] * spec.tiltStep);
        EXPECT_DOUBLE_EQ(series.shifts.at(i).x(), std::round((0.15 * kept[i] + 0.5 * std::sin(0.37 * kept[i])) * 100) / 100);
        for (const SyntheticSpot &spot : series.spotsPerFrame.at(i))
            EXPECT_EQ(spot.frame, i);
    }
    // the rocking-curve centre, as a frame number, between the frames of
    // the slots around it
    // (the spot nearest the sphere on frame 4, slot 6, peaks within a
    // slot of it)
    ASSERT_FALSE(series.spotsPerFrame.at(3).isEmpty());
    SyntheticSpot nearest = series.spotsPerFrame.at(3).first();
    for (const SyntheticSpot &s : series.spotsPerFrame.at(3))
        if (std::fabs(s.excitationError) < std::fabs(nearest.excitationError))
            nearest = s;
    ASSERT_LT(std::fabs(nearest.excitationError), 0.001);
    const double centre = trueRockingCurveCentre(series, nearest.latticePoint, 3);
    EXPECT_GT(centre, 3.0);
    EXPECT_LT(centre, 4.6);
}

// The same spec gives the same bytes; another seed other noise.
TEST(SyntheticCamera, SameSeedGivesTheSameFrames)
{
    SyntheticSeriesSpec spec = hybridSpec(2);
    spec.frameFormat = SyntheticSeriesSpec::FrameFormat::Tiff16;
    QTemporaryDir one, two, three;
    SyntheticSeries a, b, c;
    ASSERT_TRUE(generateSyntheticSeries(spec, one.path(), a));
    ASSERT_TRUE(generateSyntheticSeries(spec, two.path(), b));
    spec.seed = 2;
    ASSERT_TRUE(generateSyntheticSeries(spec, three.path(), c));
    for (int f = 0; f < a.framePaths.size(); ++f) {
        const QByteArray bytes = fileBytes(a.framePaths.at(f));
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_EQ(fileBytes(b.framePaths.at(f)), bytes);
        EXPECT_NE(fileBytes(c.framePaths.at(f)), bytes);
    }
    EXPECT_EQ(a.deadPixels, b.deadPixels);
    EXPECT_NE(a.deadPixels, c.deadPixels);
}

// Wide rocking curves: a reflection is excited over several degrees, the
// absent ones of the space group are there but weak, and a person sees
// about twenty spots a frame, a few of them strong.
TEST(SyntheticCamera, PresetsGiveWideRockingCurvesAndAboutTwentyVisibleSpots)
{
    for (const bool hybrid : {true, false}) {
        SCOPED_TRACE(hybrid ? "hybrid pixel" : "scintillator");
        SyntheticSeriesSpec spec = hybridSpec(60);
        if (!hybrid)
            applyScintillatorCamera(spec);
        SyntheticSeries series;
        computeSyntheticTruth(spec, series);
        ASSERT_EQ(series.framePaths.size(), 36);
        // runs of one reflection over the slots
        QMap<std::tuple<int, int, int>, QList<int>> slotsOf;
        int visible = 0, strong = 0, absent = 0, absentVisible = 0;
        double strongestAbsent = 0;
        for (const QList<SyntheticSpot> &frame : series.spotsPerFrame)
            for (const SyntheticSpot &s : frame) {
                if (!s.visible)
                    continue;
                const Vec3D &g = s.latticePoint;
                const double dStar = std::sqrt(double(g.x) * g.x + double(g.y) * g.y + double(g.z) * g.z);
                if (dStar > 0.3 && dStar < 0.7)
                    slotsOf[std::make_tuple(s.h, s.k, s.l)] << series.frameSlots.at(s.frame);
                ++visible;
                strong += s.intensity > 0.3 * spec.spotAmplitude;
                if (s.absent) {
                    ++absentVisible;
                    strongestAbsent = std::max(strongestAbsent, s.intensity);
                }
            }
        for (const QList<SyntheticSpot> &frame : series.spotsPerFrame)
            for (const SyntheticSpot &s : frame)
                absent += s.absent;
        const double perFrame = double(visible) / series.framePaths.size();
        EXPECT_GE(perFrame, 12.0);
        EXPECT_LE(perFrame, 35.0);
        EXPECT_GE(strong, series.framePaths.size());          // a few strong ones a frame
        EXPECT_LE(strong, 8 * series.framePaths.size());
        EXPECT_GT(absentVisible, 0);
        EXPECT_GT(absent, absentVisible);
        EXPECT_LT(strongestAbsent, 0.05 * spec.spotAmplitude);
        // a low-order reflection (d* 0.3-0.7 Å^-1) seen whole (not cut by
        // the series' ends) is excited over 5-10 degrees in the median
        std::vector<double> spans;
        for (const QList<int> &run : slotsOf)
            if (run.first() > 0 && run.last() < spec.frameCount - 1)
                spans.push_back((run.last() - run.first() + 1) * spec.tiltStep);
        ASSERT_GT(spans.size(), 4u);
        std::nth_element(spans.begin(), spans.begin() + spans.size() / 2, spans.end());
        const double widest = spans[spans.size() / 2];
        EXPECT_GE(widest, 5.0);
        EXPECT_LE(widest, 10.0);
    }
}

namespace {

// The profile of a series generated from spec, measured as real frames are.
void measureGeneratedProfile(const SyntheticSeriesSpec &spec, SyntheticSeries &series, BackgroundProfile &profile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), series, &error)) << error.toStdString();
    ASSERT_TRUE(measureBackgroundProfile(series.framePaths, profile, &error)) << error.toStdString();
}

} // namespace

// The hybrid-pixel camera with the measured background, measured as the
// real frames were: the background falls 50-70 times from 20 px to the
// frame's edge with the film's ring on it, the noise over the mean lies
// in the camera's range, the band-passed frame spreads well beyond the
// frame-to-frame noise near the beam (the texture that persists) and
// about as much far out, and most spots stand 10-50 noise sigmas above
// the background, a few strong ones with a halo. Where the real series
// is at hand, each figure lies within 1.5 times of the real frames'.
TEST(SyntheticCamera, MeasuredBackgroundHasTheRealFramesProfile)
{
    const SyntheticSeriesSpec spec = measuredCameraCrystalSpec(30);
    SyntheticSeries series;
    BackgroundProfile generated;
    ASSERT_NO_FATAL_FAILURE(measureGeneratedProfile(spec, series, generated));
    SCOPED_TRACE(profileTable(generated).toStdString());

    const auto at = [&](double r) { return generated.background.at(kProfileRadii.indexOf(r)); };
    EXPECT_GE(at(20) / at(250), 50.0);
    EXPECT_LE(at(20) / at(300), 250.0);
    EXPECT_GT(at(20), 800.0);
    EXPECT_LT(at(20), 1300.0);
    for (int i = 0; i < kNoiseBands.size(); ++i) {
        EXPECT_GE(generated.varianceOverMean.at(i), 1.0) << i;
        EXPECT_LE(generated.varianceOverMean.at(i), 3.4) << i;
    }
    EXPECT_GT(generated.varianceOverMean.first(), generated.varianceOverMean.last());
    EXPECT_GE(generated.textureRatio.first(), 2.0);
    EXPECT_LE(generated.textureRatio.last(), 1.5);

    // the spots against the noise of their band
    std::vector<double> heights;
    int strong = 0, visible = 0;
    for (const QList<SyntheticSpot> &frame : series.spotsPerFrame)
        for (const SyntheticSpot &s : frame) {
            if (!s.visible)
                continue;
            ++visible;
            strong += s.strong;
            const QPointF beam = spec.beamCentre + series.shifts.at(s.frame);
            const double r = std::hypot(s.x - beam.x(), s.y - beam.y());
            for (int i = 0; i < kNoiseBands.size(); ++i)
                if (!s.strong && r >= kNoiseBands.at(i).from && r < kNoiseBands.at(i).to)
                    heights.push_back(s.intensity / generated.bandNoise.at(i));
        }
    ASSERT_GT(heights.size(), 100u);
    std::sort(heights.begin(), heights.end());
    const auto share = [&](double from, double to) {
        return double(std::count_if(heights.begin(), heights.end(), [&](double v) { return v >= from && v < to; }))
               / double(heights.size());
    };
    std::printf("measured background: %.1f visible spots a frame, %d strong; the others a median of %.1f noise sigmas "
                "above the background, %.0f %% within 10-50\n",
                double(visible) / series.framePaths.size(), strong, heights[heights.size() / 2],
                100.0 * share(10.0, 50.0));
    EXPECT_GE(heights[heights.size() / 2], 10.0);
    EXPECT_LE(heights[heights.size() / 2], 50.0);
    EXPECT_GE(strong, series.framePaths.size());
    EXPECT_LE(strong, visible / 10);

    const QStringList realFrames = realSeriesFrames();
    if (realFrames.isEmpty())
        GTEST_SKIP() << "the real series is not at " TESRAP_SOURCE_DIR "/../shared/realframes/mordenite"
                     << "; the generated profile was checked against the figures of its kind only";
    // the whole series: its first frames, at high tilt, carry twice the
    // background of the median frame far out
    BackgroundProfile measured;
    QString error;
    ASSERT_TRUE(measureBackgroundProfile(realFrames, measured, &error)) << error.toStdString();
    SCOPED_TRACE(profileTable(measured).toStdString());
    const auto near = [](double a, double b) { return a <= 1.5 * b && b <= 1.5 * a; };
    for (int i = 0; i < kProfileRadii.size(); ++i)
        if (kProfileRadii.at(i) >= 20)
            EXPECT_TRUE(near(generated.background.at(i), measured.background.at(i))) << "r " << kProfileRadii.at(i);
    for (int i = 0; i < kNoiseBands.size(); ++i)
        EXPECT_TRUE(near(generated.bandNoise.at(i), measured.bandNoise.at(i))) << "noise band " << i;
    for (int i = 0; i < kTextureBands.size(); ++i)
        EXPECT_TRUE(near(generated.textureRatio.at(i), measured.textureRatio.at(i))) << "texture band " << i;
    // The spots the band pass finds: still more than on the real frames
    // (about 150 a frame against 40; spots weaker still leave some of the
    // camera table's refined cells above their limit), but not the ten
    // times as many that evenly spread weights give, and like the real
    // ones mostly near the threshold.
    EXPECT_LE(generated.spotsPerFrame, 4.0 * measured.spotsPerFrame);
    EXPECT_GE(generated.spotShares.first(), 0.75 * measured.spotShares.first());
}

// The plain hybrid-pixel preset, which most tests of this camera use, on
// the background of real frames too, without the measured preset's speckle,
// flicker and lines: the background falls 50-70 times from 20 px to the
// frame's edge, the noise of neighbouring frames has the camera's gain as
// its variance over the mean and so falls about four times from 40-80 px
// to 200-260 px, and the band-passed frame spreads beyond the band-passed
// difference near the beam (the pixels' gains, which persist) and about as
// much far out. Where the real series is at hand,
// the background and the noise lie within 1.5 times of the real frames'.
TEST(SyntheticCamera, HybridPixelBackgroundFallsAsOnRealFrames)
{
    const SyntheticSeriesSpec spec = hybridSpec(20);
    SyntheticSeries series;
    BackgroundProfile generated;
    ASSERT_NO_FATAL_FAILURE(measureGeneratedProfile(spec, series, generated));
    SCOPED_TRACE(profileTable(generated).toStdString());

    const auto at = [&](double r) { return generated.background.at(kProfileRadii.indexOf(r)); };
    EXPECT_GE(at(20) / at(250), 50.0);
    EXPECT_GT(at(20), 800.0);
    EXPECT_LT(at(20), 1300.0);
    // (the robust spread of a few counts comes out low: far out only the
    // camera's range)
    for (int i = 0; i < kNoiseBands.size(); ++i) {
        EXPECT_GE(generated.varianceOverMean.at(i), 1.0) << i;
        EXPECT_LE(generated.varianceOverMean.at(i), 3.4) << i;
        if (generated.bandBackground.at(i) >= 20)
            EXPECT_NEAR(generated.varianceOverMean.at(i), spec.camera.gain, 0.3) << i;
    }
    EXPECT_GE(generated.bandNoise.first() / generated.bandNoise.last(), 3.5);
    // the pixels' gains, which persist, show where the background is high
    EXPECT_GE(generated.textureRatio.first(), 1.4);
    EXPECT_LE(generated.textureRatio.last(), 1.3);
    // the beam saturated out to 9 px at least, every frame
    EXPECT_EQ(at(5), spec.camera.saturation);

    const QStringList realFrames = realSeriesFrames();
    if (realFrames.isEmpty())
        GTEST_SKIP() << "the real series is not at " TESRAP_SOURCE_DIR "/../shared/realframes/mordenite"
                     << "; the generated profile was checked against the figures of its kind only";
    BackgroundProfile measured;
    QString error;
    ASSERT_TRUE(measureBackgroundProfile(realFrames, measured, &error)) << error.toStdString();
    SCOPED_TRACE(profileTable(measured).toStdString());
    const auto near = [](double a, double b) { return a <= 1.5 * b && b <= 1.5 * a; };
    for (int i = 0; i < kProfileRadii.size(); ++i)
        if (kProfileRadii.at(i) >= 20)
            EXPECT_TRUE(near(generated.background.at(i), measured.background.at(i))) << "r " << kProfileRadii.at(i);
    for (int i = 0; i < kNoiseBands.size(); ++i)
        EXPECT_TRUE(near(generated.bandNoise.at(i), measured.bandNoise.at(i))) << "noise band " << i;
}
