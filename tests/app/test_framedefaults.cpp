// What a series takes from its own frames when it opens, through the real
// window: "(Peak- B.G.) Threshold" from the noise of the sample frames,
// shown and logged, the user's own value (stored or typed) winning over
// every open and the settings store keeping the user's value, never the
// frames'; the direct beam's disc and halo left out of the peak lists and
// counted; "Resolution Range" Max. from the frame's farthest corner,
// following the beam centre of the shift evaluation unless the user has
// set it.
#include "app/mainwindow.h"
#include "frames/noiseestimate.h"
#include "frames/peakhunting.h"
#include "frames/frameloading.h"
#include "image/imgobj.h"
#include "state/constants.h"
#include "support/bandpassgain.h"
#include "support/camerapresets.h"
#include "support/gui/logreader.h"
#include "support/gui/roadwalk.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"
#include "viewers/tabwidget.h"

#include <gtest/gtest.h>

#include <cstring>

#include <QDoubleSpinBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

namespace {

SyntheticSeriesSpec smallSpec(const char *base)
{
    SyntheticSeriesSpec spec;
    spec.baseName = QString::fromLatin1(base);
    spec.width = spec.height = 256;
    spec.beamCentre = QPointF(120.3, 140.7);
    spec.pixelSize = 0.004;
    spec.frameCount = 8;
    spec.tiltStep = 1.0;
    spec.edgeMargin = 10;
    spec.hotPixelCount = 0;
    return spec;
}

// The small series with Gaussian noise of sigma.
SyntheticSeriesSpec noisy(const char *base, double sigma)
{
    SyntheticSeriesSpec spec = smallSpec(base);
    spec.noiseSigma = sigma;
    return spec;
}

// Silicon on the hybrid-pixel camera: its beam saturated over about 11 px,
// in the inelastic scattering that falls steeply from it.
SyntheticSeriesSpec siliconOnTheHybridCamera(const char *base)
{
    SyntheticSeriesSpec spec = smallSpec(base);
    applyHybridPixelCamera(spec);
    spec.a = spec.b = spec.c = 5.431;
    spec.alpha = spec.beta = spec.gamma = 90;
    spec.centring = 'F';
    spec.spaceGroup = 227;
    return spec;
}

int countLines(const MainWindow &w, int from, const QString &text)
{
    return logTexts(w.messageEdit).mid(from).count(text);
}

QString thresholdLine(const MainWindow &w)
{
    return QStringLiteral("Peak threshold %1 from the frames' noise.")
        .arg(w.peakThresholdBox->textFromValue(w.peakThresholdBox->value()));
}

double storedThreshold()
{
    return QSettings(organizationName, applicationName).value(QStringLiteral("PeakSearch/PeakBGDiffThreshold"), -1)
        .toDouble();
}

// The d* of a frame position rho (Å^-1 on the frame's plane) from the beam:
// the Ewald sphere cuts the ray of scattering angle 2 theta = atan(rho lambda).
double dStarOnTheFrame(double rho, double wavelength)
{
    return 2.0 / wavelength * std::sin(0.5 * std::atan(rho * wavelength));
}

// What "Resolution Range" Max. shows for the farthest corner about centre:
// rounded up to the box's two decimals.
double cornerValue(const SyntheticSeriesSpec &spec, const QPointF &centre)
{
    double farthest = 0;
    for (const QPointF corner : {QPointF(0, 0), QPointF(spec.width - 1, 0), QPointF(0, spec.height - 1),
                                 QPointF(spec.width - 1, spec.height - 1)})
        farthest = std::max(farthest, std::hypot(corner.x() - centre.x(), corner.y() - centre.y()));
    return std::ceil(100.0 * dStarOnTheFrame(farthest * spec.pixelSize, spec.wavelength) - 1e-9) / 100.0;
}

class SeriesDefaults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSettings(organizationName, applicationName).clear();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override { Dialogs::setAnswerer({}); }

    // A series of the spec in a folder of its own.
    const SyntheticSeries &series(const SyntheticSeriesSpec &spec)
    {
        folders.emplace_back(new QTemporaryDir);
        made.emplace_back(new SyntheticSeries);
        QString error;
        EXPECT_TRUE(generateSyntheticSeries(spec, folders.back()->path(), *made.back(), &error))
            << error.toStdString();
        return *made.back();
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<QTemporaryDir>> folders;
    std::vector<std::unique_ptr<SyntheticSeries>> made;
};

} // namespace

// The threshold is five spreads of the band-passed background: a table of
// Gaussian noise levels and of counting cameras with their gains.
TEST_F(SeriesDefaults, ThresholdFromTheNoiseOfTheFramesShownAndLogged)
{
    struct Case {
        const char *name;
        double noiseSigma;   // Gaussian noise; 0: the counting camera
        double gain;         // of the counting camera (variance = gain x mean)
        double background;
    };
    const Case cases[] = {
        {"Gaussian sigma 2", 2, 0, 40},
        {"Gaussian sigma 6", 6, 0, 40},
        {"Gaussian sigma 15", 15, 0, 100},
        {"counting, gain 1, 30 counts", 0, 1.0, 30},
        {"counting, gain 1.8, 60 counts", 0, 1.8, 60},
    };
    MainWindow w;
    const double gain = bandPassGain(5, 10);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticSeriesSpec spec = smallSpec("noise");
        spec.noiseSigma = c.noiseSigma;
        spec.background = c.background;
        if (c.gain > 0) {
            // (no halo: its counts would raise the noise over the frame)
            spec.haloAmplitude = 0;
            spec.camera.enabled = true;
            spec.camera.gain = c.gain;
            spec.integerCounts = true;
        }
        const SyntheticSeries &s = series(spec);
        const int before = logTexts(w.messageEdit).size();
        w.openFiles({s.projectPath});
        waitForFrameSurvey(w);
        ASSERT_EQ(w.series.frameFiles, s.framePaths);
        const double pixelNoise = c.gain > 0 ? std::sqrt(c.gain * c.background) : c.noiseSigma;
        const double expected = noiseThresholdMultiple * pixelNoise * gain;
        EXPECT_NEAR(w.peakThresholdBox->value() / expected, 1.0, 0.1) << w.peakThresholdBox->value();
        EXPECT_EQ(w.params.peakThreshold, w.peakThresholdBox->value());
        EXPECT_EQ(countLines(w, before, thresholdLine(w)), 1);
    }
}

// The user's value wins over every open: for its series (a run and the
// shift evaluation keep it), for the next series, whose frames' value goes
// to the log only, and, stored, for the next start. Without one the
// frames' value fills the box, and nothing is stored; typing the frames'
// value gives the box back to the frames.
TEST_F(SeriesDefaults, TheUsersThresholdWinsOverEveryOpenAndIsTheOneStored)
{
    const SyntheticSeries &first = series(noisy("quiet", 2));
    const SyntheticSeries &second = series(noisy("loud", 8));
    const double quietValue = noiseThresholdMultiple * 2 * bandPassGain(5, 10);
    const double loudValue = noiseThresholdMultiple * 8 * bandPassGain(5, 10);
    const auto stays = [](const MainWindow &w, int from, double frames) {
        return countLines(w, from,
                          QStringLiteral("Peak threshold %1 stays as set; the frames' noise gives %2.")
                              .arg(w.peakThresholdBox->textFromValue(w.peakThresholdBox->value()),
                                   w.peakThresholdBox->textFromValue(frames)));
    };
    {
        MainWindow w;
        RoadWalk road(w, first);
        road.open();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_NEAR(w.peakThresholdBox->value() / quietValue, 1.0, 0.1) << w.peakThresholdBox->value();
        // untouched, closing stores no threshold
        w.close();
        EXPECT_EQ(storedThreshold(), -1) << "none stored";
    }
    {
        MainWindow w;
        RoadWalk road(w, first);
        road.open();
        ASSERT_FALSE(HasFatalFailure());
        const double quietFrames = w.peakThresholdBox->value();
        EXPECT_NEAR(quietFrames / quietValue, 1.0, 0.1) << "the frames' value again";
        w.peakThresholdBox->setValue(3.25);
        road.evaluateShifts();
        road.huntPeaks();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(w.peakThresholdBox->value(), 3.25);
        EXPECT_EQ(w.params.peakThreshold, 3.25);

        // the next series, opened before any command took the value typed
        // into the parameters
        w.peakThresholdBox->setValue(3.5);
        const int before = logTexts(w.messageEdit).size();
        w.openFiles({second.projectPath});
        waitForFrameSurvey(w);
        ASSERT_EQ(w.series.frameFiles, second.framePaths);
        EXPECT_EQ(w.peakThresholdBox->value(), 3.5);
        EXPECT_NEAR(w.frameDefaults.threshold / loudValue, 1.0, 0.1) << w.frameDefaults.threshold;
        EXPECT_EQ(stays(w, before, w.frameDefaults.threshold), 1);
        EXPECT_EQ(countLines(w, before, thresholdLine(w)), 0);
        w.runPeakHuntingButton->click();
        EXPECT_EQ(w.params.peakThreshold, 3.5);
        // and the store keeps what the user typed
        w.close();
        EXPECT_EQ(storedThreshold(), 3.5);
    }
    {
        // the stored value at the next start, for a series before and after
        // the frames' survey
        MainWindow w;
        EXPECT_EQ(w.peakThresholdBox->value(), 3.5);
        RoadWalk road(w, first);
        int before = logTexts(w.messageEdit).size();
        road.open();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(w.peakThresholdBox->value(), 3.5);
        EXPECT_EQ(stays(w, before, w.frameDefaults.threshold), 1);
        before = logTexts(w.messageEdit).size();
        w.openFiles({second.projectPath});
        EXPECT_EQ(w.peakThresholdBox->value(), 3.5);
        w.runPeakHuntingButton->click();
        EXPECT_EQ(w.params.peakThreshold, 3.5);
        EXPECT_EQ(stays(w, before, w.frameDefaults.threshold), 1);
        // the frames' value typed: the frames' again from here on
        const double loudFrames = w.frameDefaults.threshold;
        w.peakThresholdBox->setValue(loudFrames);
        w.openFiles({first.projectPath});
        waitForFrameSurvey(w);
        EXPECT_NEAR(w.peakThresholdBox->value() / quietValue, 1.0, 0.1) << w.peakThresholdBox->value();
        w.close();
        EXPECT_EQ(storedThreshold(), -1) << "none stored";
    }
}

// The open does not wait for the frames' survey: the box shows the
// threshold of an empty store until it ends. A search started at once
// waits for it and runs at the frames' threshold, logged before it starts;
// a survey of a series replaced meanwhile is dropped. A value typed while
// the survey runs stays.
TEST_F(SeriesDefaults, TheSurveyEndsAfterTheOpenAValueTypedMeanwhileStays)
{
    const SyntheticSeries &first = series(noisy("quiet", 2));
    const SyntheticSeries &second = series(noisy("loud", 8));
    const double expected = noiseThresholdMultiple * 8 * bandPassGain(5, 10);
    MainWindow w;

    // the first series replaced before its survey is taken, then the
    // search run at once
    int before = logTexts(w.messageEdit).size();
    w.openFiles({first.projectPath});
    ASSERT_EQ(w.series.frameFiles, first.framePaths);
    ASSERT_TRUE(w.frameSurveyPending());
    EXPECT_EQ(w.peakThresholdBox->value(), 1.0);
    w.openFiles({second.projectPath});
    ASSERT_EQ(w.series.frameFiles, second.framePaths);
    ASSERT_TRUE(w.frameSurveyPending());
    EXPECT_EQ(w.peakThresholdBox->value(), 1.0);
    const int started = logTexts(w.messageEdit).size();
    w.runPeakHunting();
    EXPECT_FALSE(w.frameSurveyPending());
    EXPECT_NEAR(w.peakThresholdBox->value() / expected, 1.0, 0.1) << w.peakThresholdBox->value();
    EXPECT_EQ(w.params.peakThreshold, w.peakThresholdBox->value());
    const QStringList run = logTexts(w.messageEdit).mid(started);
    ASSERT_GE(run.size(), 2);
    EXPECT_EQ(run.at(0), thresholdLine(w));
    EXPECT_TRUE(run.at(1).endsWith(QStringLiteral(">Peak hunting started."))) << run.at(1).toStdString();
    EXPECT_EQ(logTexts(w.messageEdit).mid(before).filter(QStringLiteral("from the frames' noise")).size(), 1);
    int found = 0;
    for (const QList<Peak3D> &frame : w.peaks.peaksPerFrame)
        found += frame.size();
    EXPECT_GT(found, 0);

    // typed while the survey of the next series runs
    before = logTexts(w.messageEdit).size();
    w.openFiles({first.projectPath});
    ASSERT_EQ(w.series.frameFiles, first.framePaths);
    ASSERT_TRUE(w.frameSurveyPending());
    EXPECT_EQ(w.peakThresholdBox->value(), 1.0) << "the frames' value of the series before is not the user's";
    w.peakThresholdBox->setValue(3.25);
    waitForFrameSurvey(w);
    EXPECT_EQ(w.peakThresholdBox->value(), 3.25);
    EXPECT_TRUE(logTexts(w.messageEdit).mid(before).filter(QStringLiteral("from the frames' noise")).isEmpty());
}

// Earlier builds stored the box on every close, most often the frames'
// value of the last series: such a threshold, stored without the mark that
// the user set it, is not the user's, and the frames' value fills the box;
// with the mark, the stored value wins.
TEST_F(SeriesDefaults, AThresholdStoredWithoutTheUsersMarkIsNotTheUsers)
{
    const SyntheticSeries &s = series(noisy("quiet", 2));
    const double quietValue = noiseThresholdMultiple * 2 * bandPassGain(5, 10);
    struct Case {
        const char *name;
        bool marked;
    };
    for (const Case c : {Case{"stored by an earlier build", false}, Case{"stored as the user's", true}}) {
        SCOPED_TRACE(c.name);
        {
            QSettings settings(organizationName, applicationName);
            settings.clear();
            settings.setValue(QStringLiteral("PeakSearch/PeakBGDiffThreshold"), 3.0);
            if (c.marked)
                settings.setValue(QStringLiteral("PeakSearch/PeakBGDiffThresholdSetByUser"), true);
        }
        MainWindow w;
        w.openFiles({s.projectPath});
        waitForFrameSurvey(w);
        ASSERT_EQ(w.series.frameFiles, s.framePaths);
        if (c.marked) {
            EXPECT_EQ(w.peakThresholdBox->value(), 3.0);
        } else {
            EXPECT_NEAR(w.peakThresholdBox->value() / quietValue, 1.0, 0.1) << w.peakThresholdBox->value();
        }
        w.close();
        EXPECT_EQ(storedThreshold(), c.marked ? 3.0 : -1.0);
    }
}

// Frames without noise give no threshold: the stored one stays.
TEST_F(SeriesDefaults, FramesWithoutNoiseKeepTheStoredThreshold)
{
    {
        QSettings settings(organizationName, applicationName);
        settings.setValue(QStringLiteral("PeakSearch/PeakBGDiffThreshold"), 7.5);
        settings.setValue(QStringLiteral("PeakSearch/PeakBGDiffThresholdSetByUser"), true);
    }
    SyntheticSeriesSpec spec = smallSpec("clean");
    spec.noiseSigma = 0;
    const SyntheticSeries &s = series(spec);
    MainWindow w;
    const int before = logTexts(w.messageEdit).size();
    w.openFiles({s.projectPath});
    waitForFrameSurvey(w);
    EXPECT_EQ(w.peakThresholdBox->value(), 7.5);
    EXPECT_EQ(countLines(w, before,
                         QStringLiteral("The frames show no noise to take the peak threshold from: it stays 7.50.")),
              1);
}

// The hybrid-pixel camera's beam, saturated over about 11 px in its steep
// inelastic core:
// no peak of the lists lies inside it, and the log counts those left out,
// as many as the search finds there.
TEST_F(SeriesDefaults, PeaksInsideTheDirectBeamAreLeftOutAndCounted)
{
    SyntheticSeriesSpec spec = siliconOnTheHybridCamera("beam");
    spec.frameCount = 8;  // (5 frames: two of every five slots are missing)
    const SyntheticSeries &s = series(spec);
    MainWindow w;
    RoadWalk road(w, s);
    road.open();
    ASSERT_FALSE(HasFatalFailure());
    const int before = logTexts(w.messageEdit).size();
    // (five frames do not merge: the run alone)
    w.runPeakHuntingButton->click();
    const QRegularExpression pattern(QStringLiteral("^(\\d+) peaks inside the direct beam \\(radius (\\d+) px\\) left out\\.$"));
    int lines = 0, leftOut = -1;
    double radius = 0;
    for (const LogLine &line : logLines(w.messageEdit).mid(before)) {
        const QRegularExpressionMatch m = pattern.match(line.text);
        if (!m.hasMatch())
            continue;
        ++lines;
        leftOut = m.captured(1).toInt();
        radius = m.captured(2).toDouble();
        EXPECT_EQ(line.colour, QColor(Qt::black));
    }
    ASSERT_EQ(lines, 1);
    EXPECT_GE(radius, 11) << "the saturated disc at least";
    EXPECT_LE(radius, 120);

    // The search without the beam left out, frame by frame through the
    // core with the run's parameters: what lies inside the radius is what
    // the log counts, and none of it is in the lists.
    FilterCache kernels;
    int inside = 0;
    ASSERT_EQ(w.peaks.peaksPerFrame.size(), s.framePaths.size());
    for (int i = 0; i < s.framePaths.size(); ++i) {
        const QPointF centre = s.spec.beamCentre + s.shifts[i];
        for (const Peak3D &p : w.peaks.peaksPerFrame[i])
            EXPECT_GE(std::hypot(p.x - centre.x(), p.y - centre.y()), radius - 2) << i;
        std::vector<CImgObj<float> *> images;
        ASSERT_EQ(readFrameFile(s.framePaths[i], {}, {}, images), FrameLoadStatus::Loaded);
        ASSERT_TRUE(updateFilterKernels(kernels, w.params.peakRadius, w.params.backgroundRadius,
                                        w.params.integrationRadius, images[0]->width(), images[0]->height()));
        PeakSearchWork work;
        const QList<Peak3D> all =
            huntFramePeaks(*images[0], i, w.params, kernels, w.peaks.peakHuntingMask, kernels.fftEngine, work);
        for (CImgObj<float> *image : images)
            delete image;
        EXPECT_EQ(all.size() - w.peaks.peaksPerFrame[i].size(), int(std::count_if(all.begin(), all.end(), [&](const Peak3D &p) {
                      return std::hypot(p.x - w.frameDefaults.noise.beam.centres.front().x(),
                                        p.y - w.frameDefaults.noise.beam.centres.front().y()) < radius;
                  })))
            << i;
        inside += all.size() - w.peaks.peaksPerFrame[i].size();
    }
    EXPECT_EQ(leftOut, inside);
    EXPECT_GT(leftOut, 0);
}

// A shift evaluation moves the beam's centre and nothing else: the first
// hunt after it takes the beam's rings about each sample frame's new centre
// and keeps the frames' noise and the threshold, the frames' or the user's.
// The shift evaluation runs with the 3D view in front, where the window is
// left holding the last frame's region instead of the frame shown.
TEST_F(SeriesDefaults, AShiftEvaluationMovesTheBeamButKeepsTheNoiseAndTheThreshold)
{
    const SyntheticSeries &s = series(siliconOnTheHybridCamera("moved"));
    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "the user's threshold" : "the frames' threshold");
        MainWindow w;
        RoadWalk road(w, s);
        road.open();
        ASSERT_FALSE(HasFatalFailure());
        if (typed)
            w.peakThresholdBox->setValue(w.peakThresholdBox->value() * 1.5);
        const double sigma = w.frameDefaults.noise.sigma;
        const double threshold = w.peakThresholdBox->value();
        ASSERT_GT(sigma, 0);
        w.tabWidget->setCurrentIndex(1);
        road.evaluateShifts();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(w.tabWidget->currentIndex(), 1);
        // (what the open's measurement kept of its frames, for the rings)
        const std::shared_ptr<const KeptSampleBoxes> boxes = w.frameDefaults.keptBoxes;
        ASSERT_TRUE(boxes);
        // (and the kernels it built, which the hunt's workers start with)
        const std::shared_ptr<const FilterCache> kernels = w.frameDefaults.keptKernels;
        ASSERT_TRUE(kernels);
        const int before = logTexts(w.messageEdit).size();
        road.huntPeaks();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_FALSE(w.frameDefaults.keptKernels);
        // They are the kernels of the frames' size and the band pass in
        // force, bit for bit.
        FilterCache fresh;
        ASSERT_TRUE(updateFilterKernels(fresh, w.params.peakRadius, w.params.backgroundRadius,
                                        w.params.integrationRadius, s.spec.width, s.spec.height));
        ASSERT_EQ(kernels->kernelSize, fresh.kernelSize);
        EXPECT_EQ(kernels->cachedBandPassSigma1, w.params.peakRadius);
        EXPECT_EQ(kernels->cachedBandPassSigma2, w.params.backgroundRadius);
        EXPECT_EQ(kernels->cachedLowPassSigma, w.params.integrationRadius);
        const std::size_t values =
            std::size_t(fresh.bandPassKernel.width()) * std::size_t(fresh.bandPassKernel.height());
        for (const auto member : {&FilterCache::bandPassKernel, &FilterCache::bandPassOverLaplacian,
                                  &FilterCache::lowPassKernel}) {
            ASSERT_EQ((*kernels.*member).width() * (*kernels.*member).height(), int(values));
            EXPECT_EQ(0, std::memcmp((*kernels.*member).data(), (fresh.*member).data(), values * sizeof(float)));
        }
        EXPECT_EQ(kernels->lowPassRowTaps, fresh.lowPassRowTaps);
        EXPECT_EQ(kernels->lowPassColumnTaps, fresh.lowPassColumnTaps);

        EXPECT_EQ(w.frameDefaults.noise.sigma, sigma);
        EXPECT_EQ(w.peakThresholdBox->value(), threshold);
        EXPECT_EQ(w.params.peakThreshold, threshold);
        const BeamProfile &beam = w.frameDefaults.noise.beam;
        ASSERT_TRUE(beam.measured);
        ASSERT_EQ(int(beam.centres.size()), w.frameDefaults.sampleFrames.size());
        const QPointF centre(w.shifts.beamCenterX, w.shifts.beamCenterY);
        for (int k = 0; k < w.frameDefaults.sampleFrames.size(); ++k) {
            const QPointF expected = centre + w.shifts.shiftCorrections[w.frameDefaults.sampleFrames[k]];
            EXPECT_EQ(beam.centres[std::size_t(k)], expected) << k;
        }
        // The rings came from the boxes (which the unit tests show give
        // what the frames give), and the boxes went with them.
        EXPECT_FALSE(w.frameDefaults.keptBoxes);
        BeamProfile fromBoxes;
        ASSERT_TRUE(measureBeamProfileFromCrops(boxes->crops, beam.centres, w.params, fromBoxes));
        EXPECT_EQ(fromBoxes.level, beam.level);
        EXPECT_EQ(fromBoxes.disc, beam.disc);
        // (bit for bit: beyond the rings that decide the radius they are NaN)
        ASSERT_EQ(fromBoxes.bandMedian.size(), beam.bandMedian.size());
        ASSERT_EQ(fromBoxes.bandSpread.size(), beam.bandSpread.size());
        EXPECT_EQ(0, std::memcmp(fromBoxes.bandMedian.data(), beam.bandMedian.data(),
                                 beam.bandMedian.size() * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(fromBoxes.bandSpread.data(), beam.bandSpread.data(),
                                 beam.bandSpread.size() * sizeof(float)));
        const QRegularExpression pattern(
            QStringLiteral("^(\\d+) peaks inside the direct beam \\(radius (\\d+) px\\) left out\\.$"));
        double radius = 0;
        for (const QString &line : logTexts(w.messageEdit).mid(before)) {
            const QRegularExpressionMatch m = pattern.match(line);
            if (m.hasMatch())
                radius = m.captured(2).toDouble();
        }
        EXPECT_GE(radius, 11) << "the saturated disc at least";
        EXPECT_LE(radius, 120);
    }
}

// The threshold is the frames' noise through the band pass in force: a
// "Peak Radius" changed after the open takes it again at the next run,
// logged, while the box shows the frames' value; a value the user typed
// stays.
TEST_F(SeriesDefaults, TheFramesThresholdFollowsTheBandPassTheUsersStays)
{
    SyntheticSeriesSpec spec = smallSpec("radius");
    spec.noiseSigma = 6;
    const SyntheticSeries &s = series(spec);
    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "the user's threshold" : "the frames' threshold");
        // (the window before stored its radius)
        QSettings(organizationName, applicationName).clear();
        MainWindow w;
        RoadWalk road(w, s);
        road.open();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(w.peakRadiusBox->value(), 5.0);
        const double atFive = w.peakThresholdBox->value();
        EXPECT_NEAR(atFive / (noiseThresholdMultiple * 6 * bandPassGain(5, 10)), 1.0, 0.1) << atFive;
        if (typed)
            w.peakThresholdBox->setValue(3.25);
        w.peakRadiusBox->setValue(2.5);
        const int before = logTexts(w.messageEdit).size();
        w.runPeakHuntingButton->click();
        ASSERT_EQ(w.peaks.peaksPerFrame.size(), s.framePaths.size());
        if (typed) {
            EXPECT_EQ(w.peakThresholdBox->value(), 3.25);
            EXPECT_EQ(w.params.peakThreshold, 3.25);
            EXPECT_EQ(countLines(w, before, thresholdLine(w)), 0);
            continue;
        }
        const double atTwoAndAHalf = w.peakThresholdBox->value();
        EXPECT_NEAR(atTwoAndAHalf / (noiseThresholdMultiple * 6 * bandPassGain(2.5, 10)), 1.0, 0.1) << atTwoAndAHalf;
        EXPECT_GT(atTwoAndAHalf, atFive * 1.5) << "a narrower band pass lets more of the noise through";
        EXPECT_EQ(w.params.peakThreshold, atTwoAndAHalf);
        EXPECT_EQ(countLines(w, before, thresholdLine(w)), 1);
        // and it is still the frames' value, not stored
        w.close();
        EXPECT_EQ(storedThreshold(), -1);
    }
}

// "Resolution Range" Max.: the d* of the farthest corner about the frame's
// centre when the series opens, about the beam centre once the shift
// evaluation has found it; a value the user sets stays, also over the
// series opened next.
TEST_F(SeriesDefaults, ResolutionMaximumFromTheFramesCornerUnlessTheUserSetIt)
{
    const SyntheticSeries &s = series(smallSpec("corner"));
    const SyntheticSeriesSpec &spec = s.spec;
    MainWindow w;
    RoadWalk road(w, s);
    int before = logTexts(w.messageEdit).size();
    road.open();
    ASSERT_FALSE(HasFatalFailure());
    const double atFrameCentre = cornerValue(spec, QPointF(spec.width / 2.0, spec.height / 2.0));
    EXPECT_DOUBLE_EQ(w.dStarMaxBox->value(), atFrameCentre);
    EXPECT_DOUBLE_EQ(w.params.dStarMax, atFrameCentre);
    const QString suffix = w.dStarMaxBox->suffix();
    EXPECT_EQ(countLines(w, before,
                         QStringLiteral("Resolution Range Max. %1%2 from the frame's farthest corner about the frame's "
                                        "centre.")
                             .arg(w.dStarMaxBox->textFromValue(atFrameCentre), suffix)),
              1);

    before = logTexts(w.messageEdit).size();
    road.evaluateShifts();
    ASSERT_FALSE(HasFatalFailure());
    const double atBeam = cornerValue(spec, QPointF(w.shifts.beamCenterX, w.shifts.beamCenterY));
    ASSERT_NE(atBeam, atFrameCentre) << "the beam is off the frame's centre";
    EXPECT_DOUBLE_EQ(w.dStarMaxBox->value(), atBeam);
    EXPECT_EQ(countLines(w, before,
                         QStringLiteral("Resolution Range Max. %1%2 from the frame's farthest corner about the beam "
                                        "centre.")
                             .arg(w.dStarMaxBox->textFromValue(atBeam), suffix)),
              1);

    // the user's value stays through another shift evaluation
    w.dStarMaxBox->setValue(0.8);
    before = logTexts(w.messageEdit).size();
    road.evaluateShifts();
    EXPECT_DOUBLE_EQ(w.dStarMaxBox->value(), 0.8);
    for (const QString &line : logTexts(w.messageEdit).mid(before))
        EXPECT_FALSE(line.startsWith(QStringLiteral("Resolution Range Max."))) << line.toStdString();

    // the user's value stays over the project opened again and over
    // another series (larger, without a shift file), the corner's value of
    // each in the log
    SyntheticSeriesSpec largerSpec = smallSpec("larger");
    largerSpec.width = largerSpec.height = 320;
    const SyntheticSeries &larger = series(largerSpec);
    for (const SyntheticSeries *next : {&s, &larger}) {
        before = logTexts(w.messageEdit).size();
        w.openFiles({next->projectPath});
        ASSERT_EQ(w.series.frameFiles, next->framePaths);
        EXPECT_DOUBLE_EQ(w.dStarMaxBox->value(), 0.8);
        EXPECT_DOUBLE_EQ(w.params.dStarMax, 0.8);
        const double corner =
            next == &s ? cornerValue(spec, QPointF(w.shifts.beamCenterX, w.shifts.beamCenterY))
                       : cornerValue(largerSpec, QPointF(largerSpec.width / 2.0, largerSpec.height / 2.0));
        EXPECT_EQ(countLines(w, before,
                             QStringLiteral("Resolution Range Max. %1%2 stays as set; the frame's farthest corner "
                                            "gives %3%2.")
                                 .arg(w.dStarMaxBox->textFromValue(0.8), suffix, w.dStarMaxBox->textFromValue(corner))),
                  1)
            << logTexts(w.messageEdit).mid(before).join('\n').toStdString();
    }

    // the corner's value typed gives the box back to the frames: the
    // project opened again comes with its shift file, the corner about its
    // beam centre
    w.dStarMaxBox->setValue(w.frameDefaults.dStarMax);
    w.openFiles({s.projectPath});
    ASSERT_EQ(w.series.frameFiles, s.framePaths);
    EXPECT_DOUBLE_EQ(w.dStarMaxBox->value(), cornerValue(spec, QPointF(w.shifts.beamCenterX, w.shifts.beamCenterY)));
}
