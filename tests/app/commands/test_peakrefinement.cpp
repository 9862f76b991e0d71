// Sub-pixel refits of peak positions: the fit of one frame's peaks, and the
// in-place and copying refinements of the window on a synthetic series,
// with their refusals and the stop through the shared run flag.
#include "app/mainwindow.h"
#include "fit/lorentzian2dfit.h"
#include "frames/peakrefinement.h"
#include "support/gui/logreader.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <functional>
#include <memory>

namespace {

// The spot falls to half its peak 2 px from the centre in x and 3 px in y: at x0 + 2 the sum is 1
// + 4/4, giving 500. Pixels are stored row by row, so (i, j) sits at j * 100 + i.
void renderSpot(CImgObj<float> &img, double x0, double y0)
{
    // A failed ASSERT returns from this helper only, so the calling test goes on with whatever the
    // image then holds.
    ASSERT_EQ(img.resize(100, 100), 1);
    for (int j = 0; j < 100; ++j)
        for (int i = 0; i < 100; ++i)
            img.data()[j * 100 + i] =
                float(1000.0 / (1.0 + (i - x0) * (i - x0) / 4.0 + (j - y0) * (j - y0) / 9.0));
}

// A rendered synthetic series shared by the window tests of this file.
class PeakRefinementWindow : public ::testing::Test
{
protected:
    // Runs once before the first test of the fixture. The tests share the files and the spec, so
    // they must only read them; each test alters the state of its own window instead.
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        SyntheticSeriesSpec spec;
        spec.frameCount = 6;
        // isolated spots on a dark frame
        spec.background = 0;
        spec.haloAmplitude = 0;
        // The frames carry noise, so refits of this series are held to 0.2 px, against 1e-4 px for
        // the noise-free image of renderSpot.
        spec.noiseSigma = 1;
        spec.dStarMax = 0.55;
        series = new SyntheticSeries;
        ASSERT_TRUE(generateSyntheticSeries(spec, dir->path(), *series));
    }
    static void TearDownTestSuite()
    {
        // The frame files live in the temporary directory and are removed from disk when dir is
        // deleted, so no window may still need them by then.
        delete series;
        delete dir;
    }

    // A window on the series whose indexed peaks are the true spots moved
    // to the nearest whole pixel, as peak hunting leaves them.
    std::unique_ptr<MainWindow> makeWindow()
    {
        auto w = std::make_unique<MainWindow>();
        w->series.frameFiles = series->framePaths;
        w->shifts.shiftCorrections = series->shifts;
        w->shifts.beamCenterX = series->spec.beamCentre.x();
        w->shifts.beamCenterY = series->spec.beamCentre.y();
        w->constants.pixelSize = series->spec.pixelSize;
        w->syncParameters(false);
        QVector<QList<Peak3D>> peaks = trueIndexedPeaksPerFrame(*series);
        for (QList<Peak3D> &frame : peaks)
            for (Peak3D &p : frame) {
                // Rounding moves each coordinate by at most 0.5, so a start is at most sqrt(0.25 +
                // 0.25) = 0.707 px from the true spot. Only x and y are touched; the other fields
                // stay as the generator gave them.
                p.x = std::round(p.x);
                p.y = std::round(p.y);
            }
        w->peaks.indexedPeaksPerFrame = peaks;
        return w;
    }

    static inline QTemporaryDir *dir = nullptr;
    static inline SyntheticSeries *series = nullptr;
};

} // namespace

TEST(PeakProfiles, FitsEverySpotAndRefusesUnequalLists)
{
    CImgObj<float> img;
    renderSpot(img, 30.3, 40.7);
    // Both starts belong to the one spot, the first 0.7 px off in each axis and the second 0.3 px.
    // The fit overwrites xs and ys with the refined positions, so the lists are input and output
    // at once.
    QList<double> xs{31, 30}, ys{40, 41};
    const QList<std::vector<double>> fits = fitPeakProfiles(img, xs, ys, 10, 1e9);
    ASSERT_EQ(fits.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(xs[i], 30.3, 1e-4);
        EXPECT_NEAR(ys[i], 40.7, 1e-4);
        EXPECT_EQ(fits[i].size(), 11u);
    }

    // Three x against two y values give an empty result before anything is written back, so the
    // starts survive a refusal. Empty lists give the same empty result, which means a caller
    // cannot tell the two apart by it.
    QList<double> x3{31, 30, 29}, y2{40, 41};
    EXPECT_TRUE(fitPeakProfiles(img, x3, y2, 10, 1e9).isEmpty());
    EXPECT_EQ(x3, (QList<double>{31, 30, 29}));
    QList<double> none;
    EXPECT_TRUE(fitPeakProfiles(img, none, none, 10, 1e9).isEmpty());
}

TEST(PeakProfiles, CopyOfAPeakOnTheBeamColumnKeepsAFiniteReport)
{
    Peak3D p;
    p.x = 100;
    p.y = 140;
    // The centred x is 100 - 100 = 0, where a quotient by it would be infinite or not a number.
    // The checks on the report look for both texts.
    p.xCentred = 0;
    p.yCentred = 40;
    p.setHKL(0, 2, 0);
    p.frame = 3;
    // The report's d* is taken from the refitted position and this geometry. The centred position
    // stored in the peak, (0, 40), would give 0.4000 instead of 0.4050.
    RefitFrameGeometry g;
    g.beamCentre = QPointF(100, 100);
    g.pixelSize = 0.01;
    std::vector<double> fit(11, 0.0);
    fit[SpotFitErrorsBegin + 1] = 0.02;
    fit[SpotFitErrorsBegin + 3] = 0.03;
    fit[SpotFitInfo] = 1;
    const RefittedPeak r = refitPeakCopy(p, 100.5, 140.5, fit, g);
    EXPECT_EQ(r.peak.x, 100.5);
    // In a refitted copy the centred fields carry the frame position before the refit, (100, 140),
    // so old and new positions travel together. They must not be read as offsets from the beam.
    EXPECT_EQ(r.peak.xCentred, 100);
    EXPECT_EQ(r.peak.yCentred, 140);
    // The copy's xyz is reused too: it holds the fit errors of x and y and then the fit's info
    // value, not a reciprocal space position.
    EXPECT_EQ(r.peak.xyz, Vec3D(0.02f, 0.03f, 1.0f));
    EXPECT_FALSE(r.reportLine.contains(QStringLiteral("nan"))) << r.reportLine.toStdString();
    EXPECT_FALSE(r.reportLine.contains(QStringLiteral("inf"))) << r.reportLine.toStdString();
    EXPECT_EQ(r.reportLine.split(QLatin1Char(' '), Qt::SkipEmptyParts).size(), 25);
    // d* of the refitted position: |(0.5, 40.5)| * 0.01
    EXPECT_TRUE(r.reportLine.contains(QStringLiteral(" 0.4050 "))) << r.reportLine.toStdString();
}

TEST_F(PeakRefinementWindow, InPlaceRefitFindsTheTrueSpots)
{
    auto w = makeWindow();
    // The truth is generated afresh without the rounding. Pairing by frame and index works because
    // the refit keeps the number and order of the peaks in each frame.
    const QVector<QList<Peak3D>> truth = trueIndexedPeaksPerFrame(*series);
    w->runIntensityExtraction();
    EXPECT_FALSE(w->runningIntensityJob);
    // whole-pixel starts are up to 0.7 px off
    int peaks = 0;
    double worst = 0, startWorst = 0;
    for (int f = 0; f < truth.size(); ++f)
        for (int i = 0; i < truth[f].size(); ++i) {
            const Peak3D &p = w->peaks.indexedPeaksPerFrame[f][i];
            const Peak3D &t = truth[f][i];
            worst = std::max(worst, std::hypot(p.x - t.x, p.y - t.y));
            startWorst = std::max(startWorst, std::hypot(std::round(t.x) - t.x, std::round(t.y) - t.y));
            ++peaks;
        }
    // With no peaks at all, worst would stay 0 and pass its limit without a single fit being
    // tested.
    ASSERT_GT(peaks, 20);
    // Some start must be more than 0.5 px off, so that the 0.2 px limit below can be met only by
    // positions that have really moved.
    EXPECT_GT(startWorst, 0.5);
    EXPECT_LT(worst, 0.2);
    const QList<LogLine> log = logLines(w->messageEdit);
    ASSERT_GE(log.size(), 3);
    // The in-place run logs one line per peak after the finishing line. With 21 peaks the
    // finishing line is therefore 22nd from the end, and the last line of the log describes the
    // last peak.
    EXPECT_TRUE(log[log.size() - peaks - 1].text.endsWith(QStringLiteral(">Peak position refinement finished.")));
    EXPECT_EQ(log[log.size() - peaks - 1].colour, QColor(Qt::blue));
    EXPECT_EQ(log.last().text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size(), 12);
}

TEST_F(PeakRefinementWindow, RefitOnACopyLeavesThePeaksAndStopsOnASecondClick)
{
    auto w = makeWindow();
    const QVector<QList<Peak3D>> input = w->peaks.indexedPeaksPerFrame;
    const QVector<QList<Peak3D>> refined = w->refinePeakPosition(input);
    ASSERT_EQ(refined.size(), input.size());
    // The window's own list keeps the whole-pixel x, since the refined positions exist only in the
    // returned lists.
    EXPECT_EQ(w->peaks.indexedPeaksPerFrame[0][0].x, input[0][0].x);
    const Peak3D &p = refined[0][0];
    EXPECT_EQ(p.xCentred, input[0][0].x);
    EXPECT_EQ(p.h, input[0][0].h);
    EXPECT_NE(p.x, input[0][0].x);
    EXPECT_TRUE(logTexts(w->messageEdit).last().endsWith(QStringLiteral(">Peak position refinement finished.")));

    // a click on the intensity extraction's Run during the refit is its Stop
    QTimer::singleShot(0, w->runIntensityButton, &QPushButton::click);
    // A zero timer fires only when events are processed, so the click arrives while the refit is
    // running and only because the refit lets events through. The result then holds just the
    // frames done before the stop, hence fewer lists than the input.
    const QVector<QList<Peak3D>> stopped = w->refinePeakPosition(input);
    EXPECT_LT(stopped.size(), input.size());
    const QList<LogLine> log = logLines(w->messageEdit);
    EXPECT_TRUE(log.last().text.endsWith(QStringLiteral(">Peak position refinement did not finish.")));
    EXPECT_EQ(log.last().colour, QColor(Qt::red));
    // The flag must be down after a stop as after a full run, because the same window starts
    // another refit below.
    EXPECT_FALSE(w->runningIntensityJob);

    // a close request (Ctrl+Q) during the refit stops it as that Stop does
    QTimer::singleShot(0, w.get(), &QWidget::close);
    // The window is owned by the unique_ptr and read again after the close, so closing it must not
    // delete it.
    const QVector<QList<Peak3D>> closed = w->refinePeakPosition(input);
    EXPECT_LT(closed.size(), input.size());
    EXPECT_TRUE(logTexts(w->messageEdit).last().endsWith(QStringLiteral(">Peak position refinement did not finish.")));
    EXPECT_FALSE(w->runningIntensityJob);
}

TEST_F(PeakRefinementWindow, RefusalsLeaveThePeaksAlone)
{
    auto w = makeWindow();
    const QVector<QList<Peak3D>> input = w->peaks.indexedPeaksPerFrame;
    struct Case {
        const char *what;
        std::function<void(MainWindow &)> spoil;
        QString line;
    };
    const Case cases[] = {
        {"fewer peak lists than frames", [](MainWindow &m) { m.peaks.indexedPeaksPerFrame.removeLast(); },
         QStringLiteral("Frame counts do not match.")},
        {"no shift corrections", [](MainWindow &m) { m.shifts.shiftCorrections.clear(); },
         QStringLiteral("No shift correction data. Run shift evaluation first.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case spoils a fresh window, so its refusal cannot come from the damage of the case
        // before.
        auto m = makeWindow();
        c.spoil(*m);
        // The lists are copied after the spoiling because the refit gets them as an argument: in
        // the first case it is handed 5 lists for 6 frames.
        const QVector<QList<Peak3D>> before = m->peaks.indexedPeaksPerFrame;
        EXPECT_TRUE(m->refinePeakPosition(before).isEmpty());
        EXPECT_EQ(logLines(m->messageEdit).last().text, c.line);
        EXPECT_EQ(logLines(m->messageEdit).last().colour, QColor(Qt::red));
        EXPECT_FALSE(m->runningIntensityJob);
    }
    // the in-place refit checks the frame count too
    w->peaks.indexedPeaksPerFrame.removeLast();
    w->runIntensityExtraction();
    EXPECT_EQ(logTexts(w->messageEdit).last(), QStringLiteral("Frame counts do not match."));

    // a frame file that is gone ends the run with the frames done so far
    auto m = makeWindow();
    m->series.frameFiles[1] = m->series.frameFiles[1] + QStringLiteral(".missing");
    // The input was copied before a list was removed from w, so it still has one list per frame
    // and passes the count check. Frame 0 is refitted, frame 1 cannot be read, and one list comes
    // back.
    const QVector<QList<Peak3D>> part = m->refinePeakPosition(input);
    EXPECT_EQ(part.size(), 1);
    EXPECT_TRUE(logTexts(m->messageEdit).last().endsWith(QStringLiteral(">Peak position refinement did not finish.")));
}

TEST_F(PeakRefinementWindow, PeaksWhoseFitIsNotTakenKeepTheirPositionsAndAreCounted)
{
    auto w = makeWindow();
    // a peak whose window lies off the frame, beside the real ones
    Peak3D off = w->peaks.indexedPeaksPerFrame[0].value(0);
    // The window around x = -40 has no pixels to fit. The peak is appended last, so the real peaks
    // keep their indices.
    off.x = -40;
    off.y = 12;
    w->peaks.indexedPeaksPerFrame[0] << off;
    const QVector<QList<Peak3D>> before = w->peaks.indexedPeaksPerFrame;
    w->runIntensityExtraction();
    const QList<Peak3D> &frame = w->peaks.indexedPeaksPerFrame[0];
    EXPECT_EQ(frame.last().x, -40);
    EXPECT_EQ(frame.last().y, 12);
    // A real peak of the same frame still moves, so one rejected fit does not hold back its
    // neighbours. The count of 1 in the log also shows that every other fit was taken.
    EXPECT_NE(frame.first().x, before[0].first().x);
    EXPECT_TRUE(logTexts(w->messageEdit)
                    .contains(QStringLiteral("1 peaks kept their positions: their profile fits did not converge "
                                             "inside the fit window.")));
}
