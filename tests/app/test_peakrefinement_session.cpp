// The sub-pixel refits through the window on a series with a realistic
// background (a level, the halo of the direct beam, noise): peaks hunted
// and indexed, then refitted by the intensity extraction and by the
// difference-vector cell refinement, against the positions the generator
// put in; and the crosses and pauses of "Show Found Peaks" during both.
#include "app/mainwindow.h"
#include "support/gui/logreader.h"
#include "support/seriesproject.h"
#include "viewers/markitem.h"
#include "viewers/messageedit.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

SyntheticSeriesSpec refitSeries()
{
    SyntheticSeriesSpec spec;
    spec.baseName = QStringLiteral("refit");
    spec.a = 13.2;
    spec.b = 7.6;
    spec.c = 10.4;
    spec.beta = 111.0;
    spec.centring = 'C';
    spec.orientation[0] = 12;
    spec.orientation[1] = 48;
    spec.orientation[2] = 27;
    spec.width = spec.height = 1024;
    spec.beamCentre = QPointF(515.37, 506.82);
    spec.pixelSize = 0.0025;
    spec.dStarMax = 0.9;
    spec.noiseSigma = 4.0;
    spec.hotPixelCount = 0;
    spec.tiltStart = -12.0;
    spec.tiltStep = 0.6;
    spec.frameCount = 40;
    spec.seed = 8;
    return spec;
}

// The distance of every peak of the lists to the nearest true spot of its
// frame.
std::vector<double> errorsAgainstTruth(const QVector<QList<Peak3D>> &peaks, const SyntheticSeries &truth)
{
    std::vector<double> errors;
    for (int f = 0; f < peaks.size() && f < truth.spotsPerFrame.size(); ++f)
        for (const Peak3D &p : peaks[f]) {
            double best = 1e9;
            for (const SyntheticSpot &s : truth.spotsPerFrame[f])
                best = std::min(best, std::hypot(p.x - s.x, p.y - s.y));
            errors.push_back(best);
        }
    return errors;
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1))];
}

// The crosses over the frame: their colour and positions.
struct Crosses
{
    QList<QColor> colours;
    QList<QPointF> points;
};

Crosses crossesOf(const MainWindow &w)
{
    Crosses c;
    for (const CrossItem *item : w.crossMarkers) {
        c.colours << item->markPen().color();
        c.points << item->pos();
    }
    return c;
}

// The refined cell's largest relative error in a length and largest error
// in an angle (degrees), read from the log of one refinement.
std::pair<double, double> cellErrors(const QStringList &log, const SyntheticSeriesSpec &spec)
{
    const QList<double> cell = lastSix(log, QStringLiteral("Unit cell after UCLS refinement: "));
    EXPECT_EQ(cell.size(), 6) << log.join('\n').toStdString();
    if (cell.size() != 6)
        return {1e9, 1e9};
    const double truth[] = {spec.a, spec.b, spec.c, spec.alpha, spec.beta, spec.gamma};
    double length = 0, angle = 0;
    for (int i = 0; i < 3; ++i)
        length = std::max(length, std::fabs(cell[i] - truth[i]) / truth[i]);
    for (int i = 3; i < 6; ++i)
        angle = std::max(angle, std::fabs(cell[i] - truth[i]));
    return {length, angle};
}

void click(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

class PeakRefinementSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QString error;
        ASSERT_TRUE(generateSeriesProject(refitSeries(), dir.path(), truth, TruePeakList | TrueShifts | TrueUnitCell, &error))
            << error.toStdString();
        w.resize(1400, 1000);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.openFiles({truth.projectPath});
        ASSERT_TRUE(w.cell.ready());
        click(w.runPeakHuntingButton);
        ASSERT_FALSE(w.peaks.mergedPeaks.isEmpty());
        w.selectionGroupTable->selectRow(0);
        click(w.indexButton);
        ASSERT_EQ(w.peaks.indexedPeaksPerFrame.size(), truth.spec.frameCount);
    }

    QTemporaryDir dir;
    SyntheticSeries truth;
    MainWindow w;
};

} // namespace

TEST_F(PeakRefinementSession, RefitEndsCloserToTheTruthThanTheWholePixelStart)
{
    const std::vector<double> before = errorsAgainstTruth(w.peaks.indexedPeaksPerFrame, truth);
    ASSERT_GT(before.size(), 200u);
    click(w.runIntensityButton);
    const std::vector<double> after = errorsAgainstTruth(w.peaks.indexedPeaksPerFrame, truth);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_LT(quantile(after, 0.5), quantile(before, 0.5));
    EXPECT_LT(quantile(after, 0.9), quantile(before, 0.9));
}

// Without the refit the difference vectors are taken between the centres
// of the spots on the frames (the band pass's maxima stand on whole
// pixels); with it, between the fitted profiles. Both cells lie within the
// 0.2 % a refined cell is asked for, the one on the spot centres within
// 0.1 % and 0.05 degrees.
TEST_F(PeakRefinementSession, CellRefinedOnTheSpotCentresAndWithTheRefitLieNearTheTruth)
{
    // (the .uc holds the true cell, the setting the errors are read in)
    ASSERT_FALSE(w.refineSubpixelCheck->isChecked());
    int start = logTexts(w.messageEdit).size();
    click(w.runRefinementButton);
    const auto without = cellErrors(logTexts(w.messageEdit).mid(start), truth.spec);

    click(w.refineSubpixelCheck);
    start = logTexts(w.messageEdit).size();
    click(w.runRefinementButton);
    const QStringList log = logTexts(w.messageEdit).mid(start);
    const auto with = cellErrors(log, truth.spec);
    EXPECT_FALSE(w.runningIntensityJob);
    EXPECT_TRUE(std::any_of(log.cbegin(), log.cend(), [](const QString &l) {
        return l.endsWith(QStringLiteral(">Peak position refinement finished."));
    }));
    std::printf("cell errors: spot centres %.4f %% %.3f deg, refit %.4f %% %.3f deg\n", 100.0 * without.first,
                without.second, 100.0 * with.first, with.second);
    EXPECT_LE(without.first, 0.001);
    EXPECT_LE(without.second, 0.05);
    EXPECT_LE(with.first, 0.002);
    EXPECT_LE(with.second, 0.2);
}

TEST_F(PeakRefinementSession, ShowFoundPeaksDrawsTheCrossesBeforeAndAfterEachFit)
{
    // the peaks of one frame only, so that the run makes two pauses
    QVector<QList<Peak3D>> &indexed = w.peaks.indexedPeaksPerFrame;
    const int frame = truth.spec.frameCount / 2;
    for (int f = 0; f < indexed.size(); ++f)
        if (f != frame)
            indexed[f].clear();
    ASSERT_GT(indexed[frame].size(), 3);
    QList<QPointF> start;
    for (const Peak3D &p : indexed[frame])
        start << QPointF(p.x, p.y);
    click(w.showFoundPeaksCheck);
    ASSERT_TRUE(w.showFoundPeaksCheck->isChecked());

    // in-place refit: green at the starts, then yellow at the refitted
    // positions, each shown for a while during the run
    Crosses during[2];
    QTimer::singleShot(500, &w, [&] { during[0] = crossesOf(w); });
    QTimer::singleShot(1500, &w, [&] { during[1] = crossesOf(w); });
    click(w.runIntensityButton);
    QList<QPointF> refitted;
    for (const Peak3D &p : indexed[frame])
        refitted << QPointF(p.x, p.y);
    EXPECT_NE(refitted, start);
    EXPECT_EQ(during[0].points, start);
    EXPECT_EQ(during[0].colours, QList<QColor>(QVector<QColor>(start.size(), QColor(Qt::green)).toList()));
    EXPECT_EQ(during[1].points, refitted);
    EXPECT_EQ(during[1].colours, QList<QColor>(QVector<QColor>(start.size(), QColor(Qt::yellow)).toList()));

    // the refit on a copy of the cell refinement shows them too
    click(w.refineSubpixelCheck);
    during[0] = during[1] = Crosses();
    QTimer::singleShot(500, &w, [&] { during[0] = crossesOf(w); });
    QTimer::singleShot(1500, &w, [&] { during[1] = crossesOf(w); });
    click(w.runRefinementButton);
    EXPECT_FALSE(during[0].points.isEmpty());
    EXPECT_EQ(during[0].colours, QList<QColor>(QVector<QColor>(during[0].points.size(), QColor(Qt::green)).toList()));
    EXPECT_EQ(during[1].points.size(), during[0].points.size());
    EXPECT_EQ(during[1].colours, QList<QColor>(QVector<QColor>(during[1].points.size(), QColor(Qt::yellow)).toList()));
    EXPECT_NE(during[1].points, during[0].points);
}
