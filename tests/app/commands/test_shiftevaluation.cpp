







// Shift evaluation and the direct beam: generated series with known drift
// and beam centre recovered through the window's Run button, the shift
// file read back, the early stops and refusals, the log lines, the busy
// guard, and the direct-beam fit on every frame with its Stop.
#include "app/mainwindow.h"
#include "frames/frameloading.h"
#include "frames/shiftdata.h"
#include "frames/shiftevaluation.h"
#include "image/fft2dplan.h"
#include "image/imagecorrelator.h"
#include "image/mrcfile.h"
#include "support/gui/sidefilelog.h"
#include "support/gui/logreader.h"
#include "support/gui/sharedwindow.h"
#include "support/camerapresets.h"
#include "support/syntheticseries.h"
#include "viewers/markitem.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"
#include "viewers/selrectitem.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDoubleSpinBox>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTableWidget>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QDir>

#include <cmath>
#include <random>

namespace {

using sidefiles_test::readFile;

// Region presets of the selection actions.
constexpr int kSelect64 = 1;
constexpr int kSelect128 = 2;
constexpr int kSelect256 = 3;
constexpr int kSelect1024 = 5;

SyntheticSeriesSpec seriesSpec(int width, int height, QPointF centre, int frames)
{
    SyntheticSeriesSpec spec;
    spec.baseName = QStringLiteral("drift");
    spec.width = width;
    spec.height = height;
    spec.beamCentre = centre;
    spec.frameCount = frames;
    spec.hotPixelCount = 0;
    return spec;
}

// Opens the project, puts a reference region of the preset around centre
// and presses Run.
void runOnSeries(MainWindow &w, const SyntheticSeries &series, int preset, QPointF centre)
{
    ASSERT_EQ(w.loadDataset(series.projectPath), 1);
    ASSERT_FALSE(w.runShiftButton->isEnabled());
    w.selectionSizeActions[preset]->trigger();
    w.imageScene->selectionItem()->setPos(centre);
    ASSERT_TRUE(w.runShiftButton->isEnabled());
    w.runShiftButton->click();
}

QStringList tableColumn(const QTableWidget *table, int column)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << table->item(row, column)->text();
    return texts;
}

bool containsLine(const QStringList &lines, const QString &line)
{
    return lines.contains(line);
}

int countMatching(const QStringList &lines, const QString &pattern)
{
    const QRegularExpression re(pattern);
    int n = 0;
    for (const QString &line : lines)
        n += re.match(line).hasMatch() ? 1 : 0;
    return n;
}

// An MRC file of the right size in its header and no section at all.
void writeEmptyMrc(const QString &path, int w, int h)
{
    QByteArray header(MrcHeader::size, '\0');
    auto put = [&](int offset, qint32 v) { std::memcpy(header.data() + offset, &v, 4); };
    put(MrcHeader::nx, w);
    put(MrcHeader::ny, h);
    put(MrcHeader::nz, 0);
    put(MrcHeader::mode, 2);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(header);
}

class ShiftEvaluationRun : public SharedWindowTest<ShiftEvaluationRun>
{
protected:
    void SetUp() override { firstLine = logTexts(window->messageEdit).size(); }
    QStringList newLines() const { return logTexts(window->messageEdit).mid(firstLine); }
    QList<LogLine> newLogLines() const { return logLines(window->messageEdit).mid(firstLine); }
    int firstLine = 0;
};

} // namespace

// ------------------------------------------------------------------ core

TEST(ShiftRegionCheck, SideAndPlaceOnTheFrame)
{
    struct Case {
        QRectF selection;
        int width, height;
        ShiftRegionProblem problem;
    };
    const Case cases[] = {
        {QRectF(128, 128, 256, 256), 512, 512, ShiftRegionProblem::None},
        {QRectF(256, 256, 256, 256), 512, 512, ShiftRegionProblem::None},        // touches the far edges
        {QRectF(256.5, 0.7, 256, 256), 512, 512, ShiftRegionProblem::None},      // corner truncated
        {QRectF(257, 0, 256, 256), 512, 512, ShiftRegionProblem::OutsideFrame},
        {QRectF(-1, 10, 64, 64), 512, 512, ShiftRegionProblem::OutsideFrame},
        {QRectF(0, 0, 1024, 1024), 512, 512, ShiftRegionProblem::OutsideFrame},
        {QRectF(0, 100, 512, 512), 640, 480, ShiftRegionProblem::OutsideFrame},
        {QRectF(0, 0, 0, 0), 512, 512, ShiftRegionProblem::NoRegion},
        {QRectF(0, 0, 63, 63), 512, 512, ShiftRegionProblem::OddSide},
    };
    for (const Case &c : cases) {
        const ShiftRegion region = shiftRegionFromSelection(c.selection);
        EXPECT_EQ(checkShiftRegion(region, c.width, c.height), c.problem)
            << c.selection.x() << "," << c.selection.y() << " " << c.selection.width();
    }
    const ShiftRegion r = shiftRegionFromSelection(QRectF(79.9, 74.5, 128.7, 64));
    EXPECT_EQ(r.x, 79);
    EXPECT_EQ(r.y, 74);
    EXPECT_EQ(r.side, 128);
}

TEST(FramesWithoutBeam, WeakPeaksTakeTheirNeighboursShift)
{
    // a drift of 0.3 px a frame, with a beam of height 1000
    auto drift = [](int n) {
        QList<QPointF> shifts;
        for (int i = 0; i < n; ++i)
            shifts << QPointF(0.3 * i, -0.2 * i);
        return shifts;
    };
    struct Case {
        const char *name;
        int frames;
        QList<int> weak;                    // peak 8 instead of 1000
        QList<QPair<int, QPointF>> jumps;   // from the frame on, the beam lies this much farther
        QList<int> expected;
        QList<int> dim = {};                // peak 200: a beam a fifth as bright
    };
    const Case cases[] = {
        {"none", 12, {}, {}, {}},
        {"the last two blanked", 12, {10, 11}, {}, {10, 11}},
        {"a blanked frame inside", 12, {4}, {}, {4}},
        {"the first frame blanked", 12, {0}, {}, {0}},
        {"a lasting jump of 12 px: measured, kept", 12, {}, {{6, QPointF(7.2, 9.6)}}, {}},
        {"two lasting jumps of 12 and 30 px: kept", 12, {}, {{4, QPointF(7.2, 9.6)}, {8, QPointF(-18.0, -24.0)}}, {}},
        {"a jump of one frame with the beam there: kept", 12, {}, {{6, QPointF(-21.9, 27.0)}, {7, QPointF(21.9, -27.0)}},
         {}},
        {"a blanked frame right after a jump", 12, {7}, {{6, QPointF(7.2, 9.6)}}, {7}},
        {"a beam a fifth as bright is still a beam", 12, {}, {}, {}, {5, 6}},
        {"too few frames to judge", 2, {1}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> peaks(std::size_t(c.frames), 1000.0);
        for (int i : c.weak)
            peaks[std::size_t(i)] = 8.0;
        if (c.frames > 3)
            peaks[3] = 700.0;  // the beam's height varies
        for (int i : c.dim)
            peaks[std::size_t(i)] = 200.0;
        QList<QPointF> truth = drift(c.frames);
        for (const auto &jump : c.jumps)
            for (int i = jump.first; i < c.frames; ++i)
                truth[i] += jump.second;
        QList<QPointF> shifts = truth;
        const QList<int> found = framesWithoutBeam(peaks);
        EXPECT_EQ(found, c.expected);

        takeNeighbourShifts(shifts, found);
        for (int i = 0; i < c.frames; ++i) {
            SCOPED_TRACE(i);
            // a frame with the beam keeps what was measured; one without it,
            // between its neighbours: on their line, past the last (or before
            // the first) the nearest one's
            QPointF want = truth.at(i);
            if (c.expected.contains(i)) {
                int before = i - 1, after = i + 1;
                while (before >= 0 && c.expected.contains(before))
                    --before;
                while (after < c.frames && c.expected.contains(after))
                    ++after;
                if (before >= 0 && after < c.frames)
                    want = truth.at(before)
                           + double(i - before) / double(after - before) * (truth.at(after) - truth.at(before));
                else
                    want = truth.at(before >= 0 ? before : after);
            }
            EXPECT_NEAR(shifts.at(i).x(), want.x(), 1e-9);
            EXPECT_NEAR(shifts.at(i).y(), want.y(), 1e-9);
        }
    }
    // every frame listed: nothing to take from
    QList<QPointF> all = drift(3);
    takeNeighbourShifts(all, {0, 1, 2});
    EXPECT_EQ(all, drift(3));
}

TEST(FramesWithoutBeam, RegionPeakIgnoresALonePixel)
{
    CImgObj<float> image;
    ASSERT_TRUE(image.resize(64, 64));
    image.setZero();
    image.data()[10 * 64 + 10] = 9000.0f;  // a hot pixel: a ninth of it
    for (int y = 30; y < 33; ++y)
        for (int x = 40; x < 43; ++x)
            image.data()[y * 64 + x] = 3000.0f;  // a small beam
    EXPECT_DOUBLE_EQ(regionBeamPeak(image, ShiftRegion{0, 0, 64}), 3000.0);
    EXPECT_DOUBLE_EQ(regionBeamPeak(image, ShiftRegion{0, 0, 32}), 1000.0);
    EXPECT_EQ(regionBeamPeak(image, ShiftRegion{40, 40, 32}), 0.0);  // off the image
}

TEST(ShiftEvaluatorCore, RefusesBadRegionsAndKnowsTheMovedBlock)
{
    Fft2dPlan plan;
    ShiftEvaluator evaluator(plan);
    EXPECT_FALSE(evaluator.start({0, 0, 0}));
    EXPECT_FALSE(evaluator.start({0, 0, 31}));
    ASSERT_TRUE(evaluator.start({16, 8, 64}));

    // A smooth blob, then the same blob moved by (+3.5, -2.25) pixels.
    auto blob = [](CImgObj<float> &img, double cx, double cy) {
        img.resize(100, 90);
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 100; ++x) {
                const double dx = x - cx, dy = y - cy;
                img.data()[y * 100 + x] = float(1000 * std::exp(-(dx * dx + dy * dy) / 18.0)
                                                + 300 * std::exp(-(dx * dx + dy * dy) / 200.0));
            }
    };
    CImgObj<float> a, b, small;
    blob(a, 48.0, 41.0);
    blob(b, 51.5, 38.75);
    QPointF shift(9, 9);
    ASSERT_TRUE(evaluator.addFrame(a, shift));
    EXPECT_EQ(shift, QPointF(0, 0));
    ASSERT_TRUE(evaluator.addFrame(b, shift));
    EXPECT_NEAR(shift.x(), 3.5, 0.05);
    EXPECT_NEAR(shift.y(), -2.25, 0.05);

    // the same displacement as crossCorrelate finds on the two masked,
    // centred spectra of the regions
    auto maskedSpectrum = [&](const CImgObj<float> &img, CImgObj<COMPLEX> &out) {
        out.resize(64, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                out.data()[y * 64 + x] = COMPLEX{img.data()[(y + 8) * 100 + x + 16], 0};
        plan.transform(out.data(), 64, 64, -1);
        ShiftCenter(out.data(), 64, 64);
        std::vector<unsigned char> m(64 * 64);
        makeAnnulusMask(m.data(), 64, 64, -1, 8);
        for (int i = 0; i < 64 * 64; ++i)
            if (!m[std::size_t(i)])
                out.data()[i] = COMPLEX{0, 0};
    };
    CImgObj<COMPLEX> sa, sb;
    maskedSpectrum(a, sa);
    maskedSpectrum(b, sb);
    double peak = 0, dx = 0, dy = 0;
    delete[] crossCorrelate(sa.data(), sb.data(), 64, 64, int(CorrelationMethod::Hybrid), &peak, &dx, &dy, true);
    EXPECT_NEAR(shift.x(), dx, 0.001);
    EXPECT_NEAR(shift.y(), dy, 0.001);
    // a frame too small for the region is refused and changes nothing
    small.resize(60, 60);
    small.setZero();
    EXPECT_FALSE(evaluator.addFrame(small, shift));
    EXPECT_EQ(evaluator.frameCount(), 2);

    const DirectBeamFit beam = evaluator.findDirectBeam(2);
    EXPECT_NEAR(16 + beam.fitted.x(), 48.0, 0.1);
    EXPECT_NEAR(8 + beam.fitted.y(), 41.0, 0.1);
    EXPECT_NEAR(16 + beam.coarse.x(), 48.0, 1.0);
    EXPECT_NEAR(8 + beam.coarse.y(), 41.0, 1.0);
}

// The running sum on the half spectra of the real-input transforms finds
// the shifts of the running sum through the complex transforms of the whole
// spectra (each region transformed, centred and masked, correlated with the
// sum by crossCorrelate, moved by fourierShift and added), within 0.001
// pixel, on frames with spots, a background and noise that drift by
// fractions of a pixel.
TEST(ShiftEvaluatorCore, RealInputTransformsGiveTheComplexTransformsShifts)
{
    const int w = 200, h = 180, s = 128;
    const ShiftRegion region{40, 30, s};
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 2.0);
    std::vector<QPointF> spots;
    std::vector<double> amplitudes;
    for (int k = 0; k < 30; ++k) {
        spots.emplace_back(20 + unit(random) * (w - 40), 20 + unit(random) * (h - 40));
        amplitudes.push_back(100 + 900 * unit(random));
    }
    const int frames = 10;
    std::vector<CImgObj<float>> images(frames);
    for (int f = 0; f < frames; ++f) {
        const double ox = 0.37 * f + 0.6 * std::sin(f), oy = -0.29 * f + 0.4 * std::cos(1.3 * f);
        CImgObj<float> &img = images[std::size_t(f)];
        ASSERT_TRUE(img.resize(w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double v = 30 + 0.05 * x + noise(random);
                const double bx = x - (100 + ox), by = y - (90 + oy);
                v += 2000 * std::exp(-(bx * bx + by * by) / (2 * 16.0));
                for (std::size_t k = 0; k < spots.size(); ++k) {
                    const double dx = x - (spots[k].x() + ox), dy = y - (spots[k].y() + oy);
                    v += amplitudes[k] * std::exp(-(dx * dx + dy * dy) / (2 * 1.7 * 1.7));
                }
                img.data()[y * w + x] = float(v);
            }
    }

    Fft2dPlan plan;
    ShiftEvaluator evaluator(plan);
    ASSERT_TRUE(evaluator.start(region));
    std::vector<QPointF> got;
    for (const CImgObj<float> &img : images) {
        QPointF shift;
        ASSERT_TRUE(evaluator.addFrame(img, shift));
        got.push_back(shift);
    }

    Fft2dPlan complexPlan;
    std::vector<unsigned char> mask(std::size_t(s) * s);
    makeAnnulusMask(mask.data(), s, s, -1, s / 8);
    std::vector<COMPLEX> sum(std::size_t(s) * s, COMPLEX{0, 0}), f(sum.size());
    for (int frame = 0; frame < frames; ++frame) {
        SCOPED_TRACE(frame);
        const CImgObj<float> &img = images[std::size_t(frame)];
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x)
                f[std::size_t(y * s + x)] = COMPLEX{img.data()[(y + region.y) * w + x + region.x], 0};
        ASSERT_EQ(complexPlan.transform(f.data(), s, s, -1), 1);
        ShiftCenter(f.data(), s, s);
        for (std::size_t i = 0; i < f.size(); ++i)
            if (!mask[i])
                f[i] = COMPLEX{0, 0};
        double dx = 0, dy = 0, peak = 0;
        if (frame > 0) {
            delete[] crossCorrelate(sum.data(), f.data(), s, s, int(CorrelationMethod::Hybrid), &peak, &dx, &dy,
                                    true);
            fourierShift(f.data(), s, s, -dx, -dy, true);
        }
        for (std::size_t i = 0; i < f.size(); ++i)
            sum[i] = COMPLEX{sum[i].re + f[i].re, sum[i].im + f[i].im};
        EXPECT_NEAR(got[std::size_t(frame)].x(), dx, 0.001);
        EXPECT_NEAR(got[std::size_t(frame)].y(), dy, 0.001);
        if (frame > 0)
            EXPECT_GT(std::hypot(dx, dy), 0.2) << "the frames drift";
    }
    // and the averaged region is the sum's image
    evaluator.findDirectBeam(frames);
    for (COMPLEX &c : sum)
        c = COMPLEX{c.re / frames, c.im / frames};
    ShiftCenter(sum.data(), s, s);
    ASSERT_EQ(complexPlan.transform(sum.data(), s, s, 1), 1);
    const CImgObj<float> &average = evaluator.averagedMap();
    ASSERT_EQ(average.width(), s);
    double worst = 0, largest = 0;
    for (std::size_t i = 0; i < sum.size(); ++i) {
        worst = std::max(worst, double(std::fabs(average.data()[i] - sum[i].re)));
        largest = std::max(largest, double(std::fabs(sum[i].re)));
    }
    EXPECT_LT(worst, 1e-4 * largest);
}

TEST(CorrelationPeakShift, LargestOfTheSmoothedMap)
{
    // A strong and a weaker point far apart: the smoothed map peaks on the
    // strong one, in whole pixels.
    const int s = 128;
    CImgObj<COMPLEX> spectrum;
    spectrum.resize(s, s);
    for (int i = 0; i < s * s; ++i)
        spectrum.data()[i] = COMPLEX{0, 0};
    spectrum.data()[94 * s + 84] = COMPLEX{0.8f, 0};
    spectrum.data()[30 * s + 20] = COMPLEX{1, 0};
    Fft2dPlan plan;
    ASSERT_EQ(plan.transform(spectrum.data(), s, s, -1), 1);
    ShiftCenter(spectrum.data(), s, s);
    EXPECT_EQ(correlationPeakShift(spectrum.data(), s, s, plan), QPointF(20, 30));
    EXPECT_EQ(correlationPeakShift(nullptr, s, s, plan), QPointF(0, 0));
}

// ------------------------------------------------------- through the window

TEST_F(ShiftEvaluationRun, RecoversDriftAndBeamCentre)
{
    using Format = SyntheticSeriesSpec::FrameFormat;
    struct Case {
        const char *name;
        int width, height;
        QPointF centre;
        Format format;
        double noise;
        int hotPixels;
        bool hotPixelFile;  // listed in "hotpixels.txt", so that loading repairs them
        double shiftTolerance, centreTolerance;
    };
    const Case cases[] = {
        {"512 MRC", 512, 512, {256.25, 250.5}, Format::Mrc, 3.0, 0, false, 0.1, 0.2},
        {"640x480 MRC", 640, 480, {301.75, 236.4}, Format::Mrc, 3.0, 0, false, 0.1, 0.2},
        {"512 TIFF", 512, 512, {250.6, 260.35}, Format::Tiff16, 3.0, 0, false, 0.1, 0.2},
        {"640x480 TIFF", 640, 480, {330.2, 244.8}, Format::Tiff16, 3.0, 0, false, 0.1, 0.2},
        {"strong noise, hot pixels repaired", 512, 512, {256.25, 250.5}, Format::Mrc, 60.0, 200, true, 0.3, 0.3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        SyntheticSeriesSpec spec = seriesSpec(c.width, c.height, c.centre, 16);
        spec.frameFormat = c.format;
        spec.tiffScale = 7.0;
        spec.noiseSigma = c.noise;
        spec.hotPixelCount = c.hotPixels;
        SyntheticSeries series;
        ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), series));
        if (c.hotPixelFile)
            ASSERT_TRUE(writeTrueHotPixelFile(series, sideFilePath(series, QStringLiteral("hotpixels.txt"))));

        MainWindow &w = *window;
        const int from = logTexts(w.messageEdit).size();
        runOnSeries(w, series, kSelect256, c.centre + QPointF(7.3, -5.6));

        ASSERT_EQ(w.shifts.shiftCorrections.size(), spec.frameCount);
        double worst = 0;
        for (int i = 0; i < spec.frameCount; ++i) {
            const QPointF d = w.shifts.shiftCorrections.at(i) - series.shifts.at(i);
            worst = std::max({worst, std::fabs(d.x()), std::fabs(d.y())});
        }
        EXPECT_LE(worst, c.shiftTolerance);
        EXPECT_NEAR(w.shifts.beamCenterX, c.centre.x(), c.centreTolerance);
        EXPECT_NEAR(w.shifts.beamCenterY, c.centre.y(), c.centreTolerance);
        // the boxes show the centre found
        EXPECT_NEAR(w.beamCenterXBox->value(), w.shifts.beamCenterX, 0.005);
        EXPECT_NEAR(w.beamCenterYBox->value(), w.shifts.beamCenterY, 0.005);

        // one table row per frame, the first frame its own reference
        ASSERT_EQ(w.shiftTable->rowCount(), spec.frameCount);
        EXPECT_EQ(w.shiftTable->item(0, 0)->text(), QStringLiteral("0.00"));
        EXPECT_EQ(w.shiftTable->item(0, 1)->text(), QStringLiteral("0.00"));
        EXPECT_EQ(w.shiftTable->item(5, 0)->text(),
                  QStringLiteral("%L1").arg(w.shifts.shiftCorrections.at(5).x(), 0, 'f', 2));
        EXPECT_EQ(w.shiftTable->item(5, 0)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));

        // the shift file reads back with the same values
        ShiftData data;
        ASSERT_TRUE(data.read(sideFilePath(series, QStringLiteral("sc"))));
        EXPECT_NEAR(data.getCentre().x(), w.shifts.beamCenterX, 0.0051);
        EXPECT_NEAR(data.getCentre().y(), w.shifts.beamCenterY, 0.0051);
        ASSERT_EQ(data.getShifts().size(), spec.frameCount);
        for (int i = 0; i < spec.frameCount; ++i) {
            EXPECT_NEAR(data.getShifts().at(i).x(), w.shifts.shiftCorrections.at(i).x(), 0.0051);
            EXPECT_NEAR(data.getShifts().at(i).y(), w.shifts.shiftCorrections.at(i).y(), 0.0051);
        }

        // the run ends with the selection dropped and the whole frame shown
        EXPECT_TRUE(w.selectionSizeActions[0]->isChecked());
        EXPECT_FALSE(w.runShiftButton->isEnabled());
        ASSERT_EQ(w.series.frameImages.size(), 1u);
        EXPECT_EQ(w.series.frameImages[0]->width(), c.width);
        const QStringList lines = logTexts(w.messageEdit).mid(from);
        EXPECT_EQ(countMatching(lines, QStringLiteral("^\\d\\d:\\d\\d:\\d\\d>Image shift evaluation finished in "
                                                      "\\d+ min \\d+ sec\\.$")),
                  1);
    }
}

TEST_F(ShiftEvaluationRun, LogLinesAndTheirColours)
{
    QTemporaryDir dir;
    SyntheticSeries series;
    ASSERT_TRUE(generateSyntheticSeries(seriesSpec(512, 512, {256.25, 250.5}, 4), dir.path(), series));
    MainWindow &w = *window;
    ASSERT_EQ(w.loadDataset(series.projectPath), 1);
    SetUp();
    w.selectionSizeActions[kSelect256]->trigger();
    w.imageScene->selectionItem()->setPos(QPointF(260.5, 255));
    const QRectF region = w.imageScene->currentSelectionRect();
    ASSERT_EQ(region, QRectF(132.5, 127, 256, 256));
    w.runShiftButton->click();

    const QList<LogLine> lines = newLogLines();
    ASSERT_EQ(lines.size(), 7);
    const QString stamp = QStringLiteral("^\\d\\d:\\d\\d:\\d\\d>");
    EXPECT_EQ(lines[0].text, QStringLiteral("Reference region: (132.5, 127) 256\u00D7256"));
    EXPECT_EQ(lines[0].colour, QColor(Qt::black));
    EXPECT_TRUE(QRegularExpression(stamp + "Image shift evaluation started\\.$").match(lines[1].text).hasMatch());
    EXPECT_EQ(lines[1].colour, QColor(0, 0, 255));
    // the positions inside the region count from its truncated corner
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Direct beam position from summed map: \\((\\d+), (\\d+)\\)$"))
                    .match(lines[2].text)
                    .hasMatch())
        << lines[2].text.toStdString();
    const QRegularExpressionMatch fit =
        QRegularExpression(QStringLiteral("^Direct beam position from fitting of the summed map:  \\( *([0-9.]+), "
                                          "*([0-9.]+)\\), err=\\( *[0-9.]+, *[0-9.]+\\), code=\\d+\\.$"))
            .match(lines[3].text);
    ASSERT_TRUE(fit.hasMatch()) << lines[3].text.toStdString();
    EXPECT_NEAR(fit.captured(1).toDouble(), 256.25, 0.2);
    EXPECT_NEAR(fit.captured(2).toDouble(), 250.5, 0.2);
    // the beam centre moves "Resolution Range" Max. to the corner about it
    EXPECT_EQ(lines[4].text, QStringLiteral("Resolution Range Max. %1 \u00C5\u207B\u00B9 from the frame's "
                                            "farthest corner about the beam centre.")
                                 .arg(w.dStarMaxBox->textFromValue(w.dStarMaxBox->value())));
    EXPECT_EQ(lines[4].colour, QColor(Qt::black));
    EXPECT_EQ(lines[5].text,
              QStringLiteral("Shift correction data saved to %1.").arg(sideFilePath(series, QStringLiteral("sc"))));
    EXPECT_EQ(lines[5].colour, QColor(Qt::black));
    EXPECT_TRUE(QRegularExpression(stamp + "Image shift evaluation finished in 0 min \\d+ sec\\.$")
                    .match(lines[6].text)
                    .hasMatch());
    EXPECT_EQ(lines[6].colour, QColor(0, 0, 255));

    // Again with a row of the shift table current (the user looked at a
    // frame's shift): the run's own refill of the table asks for no frame,
    // so no line is a refusal (nor is the unchanged d* maximum logged again).
    w.shiftTable->setCurrentCell(2, 0);
    ASSERT_EQ(w.frameSlider->value(), 3);
    SetUp();
    w.selectionSizeActions[kSelect256]->trigger();
    w.imageScene->selectionItem()->setPos(QPointF(260.5, 255));
    w.runShiftButton->click();
    const QList<LogLine> again = newLogLines();
    QStringList texts;
    for (const LogLine &line : again)
        texts << line.text;
    ASSERT_EQ(again.size(), 6) << texts.join('\n').toStdString();
    for (int i : {0, 2, 3, 4})
        EXPECT_EQ(again[i].text, lines[i < 4 ? i : 5].text) << i;
    for (const LogLine &line : again)
        EXPECT_NE(line.colour, QColor(Qt::red)) << line.text.toStdString();
    EXPECT_EQ(w.frameSlider->value(), 3);

    // nor does a refill of the table outside a command
    w.shiftTable->setCurrentCell(1, 0);
    SetUp();
    w.fillShiftTable();
    EXPECT_TRUE(newLines().isEmpty()) << newLines().join('\n').toStdString();
}

TEST_F(ShiftEvaluationRun, OneThreadManyThreadsAndTheCoreGiveTheSameResults)
{
    // The frames are read and their regions transformed on worker threads,
    // and the running sum runs on a thread of its own, apart from the
    // window: on one reading thread, on more threads than frames in flight,
    // and frame by frame through the core on frames read here, the shifts
    // and the centre are the same to the bit, and so are the table, the
    // shift file and the log.
    QTemporaryDir dir;
    SyntheticSeriesSpec spec = seriesSpec(512, 512, {251.6, 258.3}, 40);
    spec.noiseSigma = 20.0;
    spec.hotPixelCount = 60;
    SyntheticSeries series;
    ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), series));
    ASSERT_TRUE(writeTrueHotPixelFile(series, sideFilePath(series, QStringLiteral("hotpixels.txt"))));
    const QString scPath = sideFilePath(series, QStringLiteral("sc"));
    const QPointF place(255, 252);

    MainWindow &w = *window;
    struct Run
    {
        QList<QPointF> shifts;
        double x = 0, y = 0;
        QStringList table, log;
        QByteArray file;
    };
    QRectF selection;
    auto run = [&](int threads) {
        Run r;
        EXPECT_EQ(w.loadDataset(series.projectPath), 1);
        w.selectionSizeActions[kSelect128]->trigger();
        w.imageScene->selectionItem()->setPos(place);
        waitForFftMeasurements();  // the same plans in every run
        selection = w.imageScene->currentSelectionRect();
        w.shiftEvaluationThreads = threads;
        const int from = logTexts(w.messageEdit).size();
        w.runShiftButton->click();
        w.shiftEvaluationThreads = 0;
        r.shifts = w.shifts.shiftCorrections;
        r.x = w.shifts.beamCenterX;
        r.y = w.shifts.beamCenterY;
        r.table = tableColumn(w.shiftTable, 0) + tableColumn(w.shiftTable, 1);
        // the lines without their time stamps and the run's duration (and
        // without the line of the first run's new beam centre, which moves
        // "Resolution Range" Max.: the second opens with that centre)
        for (QString line : logTexts(w.messageEdit).mid(from))
            if (!line.startsWith(QStringLiteral("Resolution Range Max. ")))
                r.log << line.remove(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d>|\\d+ min \\d+ sec")));
        r.file = readFile(scPath);
        return r;
    };
    const Run one = run(1);
    const Run many = run(7);
    ASSERT_EQ(one.shifts.size(), spec.frameCount);
    EXPECT_EQ(one.shifts, many.shifts);
    EXPECT_EQ(one.x, many.x);
    EXPECT_EQ(one.y, many.y);
    EXPECT_EQ(one.table, many.table);
    EXPECT_EQ(one.log, many.log);
    EXPECT_FALSE(one.file.isEmpty());
    EXPECT_EQ(one.file, many.file);

    // the core, one frame after the other on this thread
    Fft2dPlan plan;
    ShiftEvaluator evaluator(plan);
    ASSERT_TRUE(evaluator.start(shiftRegionFromSelection(selection)));
    std::vector<int> hotX, hotY;
    w.hotPixelColumnsAndRows(hotX, hotY);
    ASSERT_EQ(hotX.size(), 60u);
    for (const QString &path : series.framePaths) {
        std::vector<CImgObj<float> *> images;
        ASSERT_EQ(readFrameFile(path, hotX, hotY, images), FrameLoadStatus::Loaded);
        QPointF shift;
        EXPECT_TRUE(evaluator.addFrame(*images.front(), shift));
        for (CImgObj<float> *image : images)
            delete image;
    }
    EXPECT_EQ(evaluator.shifts(), one.shifts);
    const DirectBeamFit beam = evaluator.findDirectBeam(spec.frameCount);
    EXPECT_EQ(std::trunc(selection.x()) + beam.fitted.x(), one.x);
    EXPECT_EQ(std::trunc(selection.y()) + beam.fitted.y(), one.y);
    // and they found the drift
    for (int i = 0; i < spec.frameCount; ++i) {
        EXPECT_NEAR(one.shifts.at(i).x(), series.shifts.at(i).x(), 0.3) << i;
        EXPECT_NEAR(one.shifts.at(i).y(), series.shifts.at(i).y(), 0.3) << i;
    }
}

// On a camera's frames the direct beam is saturated: its flat top fits
// with an uncertainty of a tenth of a pixel and more, and a region on it
// must give no doubt; regions that do not hold the beam still do.
TEST_F(ShiftEvaluationRun, ASaturatedBeamIsNoDoubtARegionOffItIs)
{
    QTemporaryDir dir;
    SyntheticSeriesSpec spec;
    spec.frameCount = 8;
    applyHybridPixelCamera(spec);
    SyntheticSeries series;
    ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), series));
    MainWindow &w = *window;
    ASSERT_EQ(w.loadDataset(series.projectPath), 1);
    const QString doubt = QStringLiteral("so the region may not hold the direct beam");
    const QPointF beam = spec.beamCentre;
    struct Case
    {
        const char *name;
        int preset;
        QPointF at;  // the region's centre
        bool doubted;
    };
    const Case cases[] = {
        {"64 on the beam", kSelect64, beam, false},
        {"128 on the beam", kSelect128, beam, false},
        {"64 with the beam off its centre", kSelect64, beam + QPointF(12, -9), false},
        {"64 with the beam just outside", kSelect64, beam + QPointF(40, 0), true},
        {"64 on the background", kSelect64, QPointF(400, 100), true},
        {"128 on the background", kSelect128, QPointF(400, 100), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        w.selectionSizeActions[c.preset]->trigger();
        w.imageScene->selectionItem()->setPos(c.at);
        w.runShiftButton->click();
        int doubts = 0;
        for (const LogLine &line : newLogLines())
            if (line.text.contains(doubt)) {
                ++doubts;
                EXPECT_EQ(line.colour, QColor(Qt::red));
            }
        EXPECT_EQ(doubts, c.doubted ? 1 : 0) << newLines().join('\n').toStdString();
        if (!c.doubted) {
            // (a flat top pins its centre less well than a peak)
            EXPECT_NEAR(w.shifts.beamCenterX, beam.x(), 1.0);
            EXPECT_NEAR(w.shifts.beamCenterY, beam.y(), 1.0);
        }
    }
}

TEST_F(ShiftEvaluationRun, WithoutFramesOnlyTheRegionIsLogged)
{
    MainWindow w;
    w.shifts.shiftCorrections = {QPointF(1, 2)};
    w.shifts.beamCenterX = 12.5;
    w.appendShiftTableRow(QPointF(1, 2));
    const int from = logTexts(w.messageEdit).size();
    w.runShiftEvaluation();
    EXPECT_EQ(logTexts(w.messageEdit).mid(from), QStringList{QStringLiteral("Reference region: (0, 0) 0\u00D70")});
    EXPECT_EQ(w.shiftTable->rowCount(), 0);
    EXPECT_EQ(w.shifts.shiftCorrections, QList<QPointF>{QPointF(1, 2)});
    EXPECT_EQ(w.shifts.beamCenterX, 12.5);
    EXPECT_TRUE(w.selectionSizeActions[0]->isChecked());
}

TEST_F(ShiftEvaluationRun, EarlyStopsKeepTheShiftFile)
{
    // frame k replaced by a file that does not load, or by an MRC file
    // without a section; the shift file of an earlier run must survive.
    struct Case {
        const char *name;
        int frame;
        bool emptyMrc;
        QString stopLine;  // %1 the frame path
    };
    const Case cases[] = {
        {"first frame unreadable", 0, false, QStringLiteral("Failed to load %1. Stop.")},
        {"later frame unreadable", 3, false, QStringLiteral("Failed to load %1. Stop.")},
        // the loader refuses an MRC file that holds no section
        {"first frame without a section", 0, true, QStringLiteral("Failed to load %1. Stop.")},
        {"later frame without a section", 4, true, QStringLiteral("Failed to load %1. Stop.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        SyntheticSeries series;
        ASSERT_TRUE(generateSyntheticSeries(seriesSpec(512, 512, {256.25, 250.5}, 6), dir.path(), series));
        const QString scPath = sideFilePath(series, QStringLiteral("sc"));
        ASSERT_TRUE(writeTrueShiftFile(series, scPath));
        const QByteArray before = readFile(scPath);
        const QString broken = series.framePaths.at(c.frame);
        if (c.emptyMrc) {
            writeEmptyMrc(broken, 512, 512);
        } else {
            QFile file(broken);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("not a frame");
        }

        MainWindow &w = *window;
        ASSERT_EQ(w.loadDataset(series.projectPath), 1);
        w.switchToImgIndex(3);  // the region is placed on a frame that shows
        SetUp();
        w.selectionSizeActions[kSelect256]->trigger();
        w.imageScene->selectionItem()->setPos(QPointF(256, 256));
        w.runShiftButton->click();

        const QStringList lines = newLines();
        EXPECT_TRUE(containsLine(lines, c.stopLine.arg(broken))) << lines.join('\n').toStdString();
        EXPECT_EQ(countMatching(lines, QStringLiteral("finished")), 0);
        EXPECT_EQ(readFile(scPath), before);
        EXPECT_EQ(w.shifts.shiftCorrections.size(), c.frame);
        EXPECT_EQ(w.shiftTable->rowCount(), c.frame);
        if (c.frame == 0) {
            // no centre from nothing
            EXPECT_EQ(countMatching(lines, QStringLiteral("^Direct beam")), 0);
            EXPECT_EQ(w.shifts.beamCenterX, series.spec.beamCentre.x());
        } else {
            EXPECT_EQ(countMatching(lines, QStringLiteral("^Direct beam")), 2);
            EXPECT_EQ(countMatching(lines, QString("^\\d\\d:\\d\\d:\\d\\d>Image shift evaluation stopped after frame "
                                                   "%1 of 6; the shift correction file was not updated\\.$")
                                               .arg(c.frame)),
                      1);
            for (int i = 0; i < c.frame; ++i)
                EXPECT_NEAR(w.shifts.shiftCorrections.at(i).x(), series.shifts.at(i).x(), 0.1);
        }
        for (const LogLine &line : newLogLines())
            if (line.text.contains(QStringLiteral("Stop.")) || line.text.contains(QStringLiteral("stopped")))
                EXPECT_EQ(line.colour, QColor(Qt::red)) << line.text.toStdString();
    }
}

TEST_F(ShiftEvaluationRun, RegionOffTheFrameIsRefused)
{
    // The region is placed on frame 2 of a series whose frame 0 (or frame
    // 3) is smaller: that frame, of another size than the first, ends the
    // run.
    struct Case {
        const char *name;
        int preset;
        QPointF centre;
        int smallFrame;   // -1: none
        QString message;  // the last line; %1 the small frame's path
    };
    const Case cases[] = {
        {"1024 on 512 frames", kSelect1024, {256, 256}, -1,
         QStringLiteral("No reference region is selected. Choose a region size first.")},
        // the frames of another size than the first are not used: the run
        // stops after the first frame
        {"first frame smaller", kSelect128, {300, 250}, 0,
         QStringLiteral("%1: 512\u00D7512 pixels, but the first frame of the series has 256\u00D7256; the frame is "
                        "not used.")},
        {"later frame smaller", kSelect128, {300, 250}, 3,
         QStringLiteral("%1: 256\u00D7256 pixels, but the first frame of the series has 512\u00D7512; the frame is "
                        "not used.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        SyntheticSeries series;
        ASSERT_TRUE(generateSyntheticSeries(seriesSpec(512, 512, {256.25, 250.5}, 5), dir.path(), series));
        const QString scPath = sideFilePath(series, QStringLiteral("sc"));
        ASSERT_TRUE(writeTrueShiftFile(series, scPath));
        const QByteArray before = readFile(scPath);
        if (c.smallFrame >= 0) {
            CImgObj<float> small;
            small.resize(256, 256);
            small.setZero();
            std::vector<CImgObj<float> *> images{&small};
            ASSERT_TRUE(writeMrc(images, series.framePaths.at(c.smallFrame).toStdWString()));
        }
        MainWindow &w = *window;
        ASSERT_EQ(w.loadDataset(series.projectPath), 1);
        const QList<QPointF> loaded = w.shifts.shiftCorrections;
        // (the shift file's centre lies off a smaller first frame: refused)
        ASSERT_EQ(loaded.size(), c.smallFrame == 0 ? 0 : 5);
        // (with a smaller first frame, the frames of the other size are
        // not shown: the region is placed on the first)
        w.switchToImgIndex(c.smallFrame == 0 ? 1 : 3);
        SetUp();
        w.selectionSizeActions[c.preset]->trigger();
        w.imageScene->selectionItem()->setPos(c.centre);
        w.runShiftEvaluation();

        const QList<LogLine> lines = newLogLines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last().colour, QColor(Qt::red));
        EXPECT_EQ(countMatching(newLines(), QStringLiteral("finished")), 0);
        EXPECT_EQ(readFile(scPath), before);
        if (c.smallFrame > 0) {
            // an early stop: the frames before it stay in the table
            EXPECT_TRUE(containsLine(newLines(), c.message.arg(QFileInfo(series.framePaths.at(c.smallFrame)).fileName())));
            EXPECT_EQ(w.shifts.shiftCorrections.size(), c.smallFrame);
            EXPECT_EQ(w.shiftTable->rowCount(), c.smallFrame);
        } else if (c.smallFrame == 0) {
            EXPECT_TRUE(containsLine(newLines(), c.message.arg(QFileInfo(series.framePaths.at(1)).fileName())))
                << newLines().join('\n').toStdString();
            EXPECT_EQ(w.shifts.shiftCorrections.size(), 1);
        } else {
            EXPECT_EQ(lines.last().text, c.message);
            EXPECT_EQ(countMatching(newLines(), QStringLiteral("Direct beam")), 0);
            // refused before any frame: the shifts and their table stay
            EXPECT_EQ(w.shifts.shiftCorrections, loaded);
            EXPECT_EQ(w.shiftTable->rowCount(), 5);
        }
        ASSERT_EQ(w.series.frameImages.size(), 1u);
        EXPECT_EQ(w.series.frameImages[0]->width(), c.smallFrame == 0 ? 256 : 512);
    }
}

TEST_F(ShiftEvaluationRun, BusyWhileRunning)
{
    QTemporaryDir dir;
    SyntheticSeries series, other;
    ASSERT_TRUE(generateSyntheticSeries(seriesSpec(512, 512, {256.25, 250.5}, 5), dir.path(), series));
    QDir(dir.path()).mkdir(QStringLiteral("other"));
    ASSERT_TRUE(generateSyntheticSeries(seriesSpec(256, 256, {128, 128}, 3), dir.path() + "/other", other));
    MainWindow &w = *window;

    ASSERT_EQ(w.loadDataset(series.projectPath), 1);
    SetUp();
    w.selectionSizeActions[kSelect256]->trigger();
    w.imageScene->selectionItem()->setPos(QPointF(256, 256));
    int opened = -1;
    bool fitRan = true;
    bool busy = false;
    QString status;
    int shownWidth = 0;
    w.playImageForward();
    // at the first pump after a frame was evaluated (the first row of the
    // table; the run may pump before, while it waits for its first frame)
    bool checked = false;
    const QMetaObject::Connection once = QObject::connect(
        w.shiftTable->model(), &QAbstractItemModel::rowsInserted, &w,
        [&] {
            if (checked)
                return;
            checked = true;
            // the view shows the aligned region of the frame just evaluated
            shownWidth = w.series.frameImages.empty() ? 0 : w.series.frameImages[0]->width();
            busy = w.isBusy();
            opened = w.loadDataset(other.projectPath);
            status = w.statusBar()->currentMessage();
            fitRan = w.fitDirectBeam();
        },
        Qt::QueuedConnection);
    w.runShiftButton->click();
    QObject::disconnect(once);
    EXPECT_TRUE(checked);
    EXPECT_FALSE(w.playTimer->isActive());
    EXPECT_EQ(shownWidth, 256);
    EXPECT_TRUE(busy);
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(fitRan);
    EXPECT_FALSE(status.isEmpty());
    EXPECT_EQ(w.series.frameFiles, series.framePaths);
    EXPECT_EQ(w.shifts.shiftCorrections.size(), 5);
    EXPECT_FALSE(w.isBusy());
    EXPECT_EQ(countMatching(newLines(), QStringLiteral("Evaluation of the direct beam")), 0);
}

TEST_F(ShiftEvaluationRun, DirectBeamFitOnEveryFrameAndItsStop)
{
    QTemporaryDir dir;
    SyntheticSeries series;
    ASSERT_TRUE(generateSyntheticSeries(seriesSpec(512, 512, {256.25, 250.5}, 6), dir.path(), series));
    MainWindow &w = *window;

    // without shifts for every frame the fit is refused
    ASSERT_EQ(w.loadDataset(series.projectPath), 1);
    SetUp();
    EXPECT_TRUE(w.fitDirectBeam());
    ASSERT_EQ(newLines().size(), 1);
    EXPECT_EQ(newLogLines()[0].colour, QColor(Qt::red));
    w.shifts.shiftCorrections = series.shifts.mid(0, 3);
    SetUp();
    EXPECT_TRUE(w.fitDirectBeam());
    EXPECT_EQ(newLines(), QStringList{QStringLiteral(
                              "The shift correction data cover 3 of 6 frames. Run shift evaluation first.")});

    // with the true shifts every frame's fit lands on the beam
    ASSERT_TRUE(writeTrueShiftFile(series, sideFilePath(series, QStringLiteral("sc"))));
    ASSERT_EQ(w.loadDataset(series.projectPath), 1);
    SetUp();
    EXPECT_TRUE(w.fitDirectBeam());
    QStringList lines = newLines();
    ASSERT_EQ(lines.size(), 8);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral(">Evaluation of the direct beam started.")));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral(">Evaluation of the direct beam finished.")));
    const QRegularExpression row(QStringLiteral("^( {3}\\d) ( *-?[0-9.]+) ( *-?[0-9.]+) ( *-?[0-9.]+) ( *-?[0-9.]+) "
                                                "( *-?[0-9.]+) ( *-?[0-9.]+) ( *-?[0-9.]+) ( *-?[0-9.]+) "
                                                "( *-?[0-9.]+) (-?\\d+)$"));
    for (int i = 0; i < 6; ++i) {
        const QRegularExpressionMatch m = row.match(lines.at(i + 1));
        ASSERT_TRUE(m.hasMatch()) << lines.at(i + 1).toStdString();
        EXPECT_EQ(m.captured(1).toInt(), i + 1);
        EXPECT_EQ(m.captured(2).size(), 8);
        EXPECT_EQ(m.captured(8).size(), 15);
        EXPECT_EQ(m.captured(9).size(), 10);
        const QPointF truth = series.spec.beamCentre + series.shifts.at(i);
        EXPECT_NEAR(m.captured(2).toDouble(), truth.x(), 0.051);
        EXPECT_NEAR(m.captured(4).toDouble(), truth.x(), 0.3);
        EXPECT_NEAR(m.captured(5).toDouble(), truth.y(), 0.3);
    }
    // the green circle marks the fitted beam of the frame shown last
    ASSERT_EQ(w.circleMarkers.size(), 1);
    const QPointF lastBeam = series.spec.beamCentre + series.shifts.at(5);
    EXPECT_LT(QLineF(w.circleMarkers.first()->pos(), lastBeam).length(), 0.3);
    EXPECT_EQ(w.circleMarkers.first()->scene(), w.imageScene);
    EXPECT_FALSE(w.runningIntensityJob);
    EXPECT_FALSE(w.isBusy());

    // a second call while it runs only stops it at its next frame
    SetUp();
    bool second = true;
    QString label;
    QTimer::singleShot(0, [&] {
        label = w.runIntensityButton->text();
        second = w.fitDirectBeam();
    });
    EXPECT_TRUE(w.fitDirectBeam());
    EXPECT_FALSE(second);
    EXPECT_EQ(label, QStringLiteral("Stop"));
    EXPECT_EQ(w.runIntensityButton->text(), QStringLiteral("Run"));
    lines = newLines();
    EXPECT_LT(lines.size(), 8);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral(">Evaluation of the direct beam did not finish.")));
    EXPECT_EQ(newLogLines().last().colour, QColor(Qt::red));
    EXPECT_FALSE(w.runningIntensityJob);
}

// ------------------------------------------------------ frames without a beam

namespace {

const QString kWithoutBeam = QStringLiteral("no direct beam in the reference region");

// The red lines that name frames without the beam.
QList<LogLine> beamlessLines(const QList<LogLine> &lines)
{
    QList<LogLine> found;
    for (const LogLine &line : lines)
        if (line.text.contains(kWithoutBeam))
            found << line;
    return found;
}

} // namespace

TEST_F(ShiftEvaluationRun, BlankedFramesTakeTheirNeighboursShift)
{
    QTemporaryDir dir;
    SyntheticSeriesSpec spec = seriesSpec(512, 512, {256.25, 250.5}, 16);
    spec.blankedFrames = {9, 15};
    spec.driftPerFrameX = 0.6;  // drift enough that a (0, 0) or a noise shift shows
    SyntheticSeries series;
    ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), series));
    MainWindow &w = *window;
    runOnSeries(w, series, kSelect128, spec.beamCentre + QPointF(3.2, -4.1));

    ASSERT_EQ(w.shifts.shiftCorrections.size(), spec.frameCount);
    for (int i = 0; i < spec.frameCount; ++i) {
        SCOPED_TRACE(i);
        // the blanked ones between their neighbours' (the drift wobbles), the
        // last one at its neighbour's
        const double tolerance = i == 9 ? 0.6 : 0.1;
        const QPointF truth = i == 15 ? series.shifts.at(14) : series.shifts.at(i);
        EXPECT_NEAR(w.shifts.shiftCorrections.at(i).x(), truth.x(), tolerance);
        EXPECT_NEAR(w.shifts.shiftCorrections.at(i).y(), truth.y(), tolerance);
    }
    EXPECT_EQ(w.shiftTable->item(15, 0)->text(),
              QStringLiteral("%L1").arg(w.shifts.shiftCorrections.at(14).x(), 0, 'f', 2));
    EXPECT_NEAR(w.shifts.beamCenterX, spec.beamCentre.x(), 0.2);
    EXPECT_NEAR(w.shifts.beamCenterY, spec.beamCentre.y(), 0.2);
    // the file holds what the table shows
    ShiftData data;
    ASSERT_TRUE(data.read(sideFilePath(series, QStringLiteral("sc"))));
    ASSERT_EQ(data.getShifts().size(), spec.frameCount);
    EXPECT_NEAR(data.getShifts().at(15).x(), w.shifts.shiftCorrections.at(14).x(), 0.0051);

    const QList<LogLine> named = beamlessLines(newLogLines());
    ASSERT_EQ(named.size(), 1) << newLines().join('\n').toStdString();
    EXPECT_EQ(named.first().colour, QColor(Qt::red));
    const QString text = named.first().text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("Frames 10 (%1), 16 (%2) hold no direct beam")
                                  .arg(QFileInfo(series.framePaths.at(9)).fileName(),
                                       QFileInfo(series.framePaths.at(15)).fileName())))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("(its peak below 10 % of the series' median)"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("To leave them out,"))) << text.toStdString();

    // the same series with every beam: no such line
    SetUp();
    QTemporaryDir plainDir;
    spec.blankedFrames.clear();
    SyntheticSeries plain;
    ASSERT_TRUE(generateSyntheticSeries(spec, plainDir.path(), plain));
    runOnSeries(w, plain, kSelect128, spec.beamCentre + QPointF(3.2, -4.1));
    ASSERT_EQ(w.shifts.shiftCorrections.size(), spec.frameCount);
    EXPECT_TRUE(beamlessLines(newLogLines()).isEmpty()) << newLines().join('\n').toStdString();
}

TEST_F(ShiftEvaluationRun, LastingJumpsOfTheBeamKeepTheirShifts)
{
    // the beam jumps 12 px at frame 8 and 30 px back past its start at
    // frame 16, and stays each time: every frame holds the beam, and the
    // frames on either side of a step are measured, not made up
    QTemporaryDir dir;
    SyntheticSeriesSpec spec = seriesSpec(512, 512, {256.25, 250.5}, 24);
    spec.beamJumps = {{8, QPointF(7.2, 9.6)}, {16, QPointF(-18.0, -24.0)}};
    SyntheticSeries series;
    ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), series));
    ASSERT_NEAR(std::hypot(series.shifts.at(8).x() - series.shifts.at(7).x(),
                           series.shifts.at(8).y() - series.shifts.at(7).y()),
                12.0, 0.5);
    ASSERT_NEAR(std::hypot(series.shifts.at(16).x() - series.shifts.at(15).x(),
                           series.shifts.at(16).y() - series.shifts.at(15).y()),
                30.0, 0.5);
    MainWindow &w = *window;
    runOnSeries(w, series, kSelect128, spec.beamCentre + QPointF(3.2, -4.1));

    ASSERT_EQ(w.shifts.shiftCorrections.size(), spec.frameCount);
    for (int i = 0; i < spec.frameCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(w.shifts.shiftCorrections.at(i).x(), series.shifts.at(i).x(), 0.1);
        EXPECT_NEAR(w.shifts.shiftCorrections.at(i).y(), series.shifts.at(i).y(), 0.1);
    }
    EXPECT_NEAR(w.shifts.beamCenterX, spec.beamCentre.x(), 0.2);
    EXPECT_NEAR(w.shifts.beamCenterY, spec.beamCentre.y(), 0.2);
    for (const LogLine &line : newLogLines())
        EXPECT_NE(line.colour, QColor(Qt::red)) << line.text.toStdString();
    EXPECT_TRUE(containsLine(newLines(), QStringLiteral("Shift correction data saved to %1.")
                                             .arg(QFileInfo(sideFilePath(series, QStringLiteral("sc")))
                                                      .absoluteFilePath())))
        << newLines().join('\n').toStdString();
}

TEST_F(ShiftEvaluationRun, TheRealSeriesLastTwoFramesHoldNoBeam)
{
    const QString folder = QStringLiteral(TESRAP_SOURCE_DIR) + QStringLiteral("/../shared/realframes/mordenite");
    const QString project = folder + QStringLiteral("/mordenite.vexa");
    if (!QFileInfo::exists(project))
        GTEST_SKIP() << "the real series is not at " << folder.toStdString();
    // the project's frames are read in place; its side files go to a copy
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("mordenite.vexa"));
    QByteArray text = readFile(project);
    text.replace("FILE ", "FILE " + QDir(dir.path()).relativeFilePath(folder).toUtf8() + "/");
    QFile out(copy);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text);
    out.close();

    MainWindow &w = *window;
    ASSERT_EQ(w.loadDataset(copy), 1);
    ASSERT_EQ(w.series.frameFiles.size(), 53);
    w.selectionSizeActions[kSelect64]->trigger();
    w.imageScene->selectionItem()->setPos(QPointF(258.9, 265.4));
    w.runShiftButton->click();

    ASSERT_EQ(w.shifts.shiftCorrections.size(), 53);
    const QList<LogLine> named = beamlessLines(newLogLines());
    ASSERT_EQ(named.size(), 1) << newLines().join('\n').toStdString();
    EXPECT_EQ(named.first().colour, QColor(Qt::red));
    EXPECT_TRUE(named.first().text.startsWith(QStringLiteral("Frames 52 (00123.mrc), 53 (00124.mrc) hold"))) <<
        named.first().text.toStdString();
    EXPECT_EQ(w.shifts.shiftCorrections.at(51), w.shifts.shiftCorrections.at(50));
    EXPECT_EQ(w.shifts.shiftCorrections.at(52), w.shifts.shiftCorrections.at(50));
    // the beam lies where the frames have it
    EXPECT_NEAR(w.shifts.beamCenterX, 258.9, 3.0);
    EXPECT_NEAR(w.shifts.beamCenterY, 265.4, 3.0);
}
