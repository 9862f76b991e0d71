// Cells from wedges of rotation, through the window at its default
// settings: crystals of six lattice types rendered through the generator's
// hybrid-pixel camera (counting noise with gain, defects, a saturated beam,
// two of every five slots missing, wide rocking curves) over wedges of
// 12.5° to 60°. On a thin wedge the lattice's extent along the beam is
// seen only through the few degrees the reflections turn, and the
// reflections cut by the first or the last frame carry positions cut with
// their rocking curves: the cell found can be off while nearly every
// reflection indexes with it. A found cell off by more than 0.5 % in a
// length or 0.5° in an angle must get a red line from the search. A cell
// within 0.2 % / 0.2° gets none on a wedge of 30° or more; on a thinner one
// it may get only the line that the reflections fix it poorly, where its
// e.s.d.s reach the bar: they state the likely error, not the error, and a
// right cell can be poorly fixed (one case of the table, the monoclinic
// crystal on 22.5°, 0.08 % / 0.15° off with an angle uncertain by 0.6°).
// Each case prints its figures and the table its counts: silent (off and
// black), flagged (red), right (within 0.2 % / 0.2° and black) and right
// but said to be poorly fixed.
#include "app/mainwindow.h"
#include "support/camerapresets.h"
#include "support/gui/logreader.h"
#include "support/gui/roadwalk.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <iterator>
#include <string>

namespace {

struct WedgeLattice
{
    const char *name;
    double a, b, c, alpha, beta, gamma;
    char centring;
    int spaceGroup;
    double orientation[3];
    double rotationAxis;
};

const WedgeLattice kWedgeLattices[] = {
    {"TetragonalP41212", 6.5, 6.5, 9.1, 90, 90, 90, 'P', 92, {31, 12, 47}, 40.0},
    {"CubicIm3m", 6.84, 6.84, 6.84, 90, 90, 90, 'I', 229, {27, 13, 55}, 104.0},
    {"OrthorhombicPnma", 5.31, 9.12, 7.64, 90, 90, 90, 'P', 62, {14, 42, 33}, -20.0},
    {"MonoclinicP21c", 5.4, 9.8, 12.1, 90, 103.5, 90, 'P', 14, {20, 35, 10}, 48.0},
    {"TriclinicP1", 7.1, 8.3, 9.6, 78.0, 84.0, 71.0, 'P', 2, {11, 27, 63}, -115.0},
    {"CalciteR3c", 4.99, 4.99, 17.06, 90, 90, 120, 'R', 167, {22, 16, 38}, 75.0},
};

// (the table's cases named by their lattice in the test's name)
void PrintTo(const WedgeLattice &l, std::ostream *out)
{
    *out << l.name;
}

const double kWedges[] = {12.5, 17.5, 22.5, 30.0, 60.0};

// The largest relative error of a length and the largest error of an angle
// (degrees) of a cell against the truth; infinite for no cell.
void cellErrors(const QList<double> &cell, const SyntheticSeriesSpec &truth, double &length, double &angle)
{
    length = angle = HUGE_VAL;
    if (cell.size() != 6)
        return;
    const double expected[] = {truth.a, truth.b, truth.c, truth.alpha, truth.beta, truth.gamma};
    length = angle = 0;
    for (int i = 0; i < 3; ++i) {
        length = std::max(length, std::fabs(cell[i] - expected[i]) / expected[i]);
        angle = std::max(angle, std::fabs(cell[i + 3] - expected[i + 3]));
    }
}

} // namespace

class WedgeCells : public ::testing::TestWithParam<WedgeLattice>
{
};

// One lattice type over the five wedges (one test per type, so that the
// table's cases run side by side).
TEST_P(WedgeCells, AFoundCellOffByMoreThanHalfAPercentIsRedAndARightOneIsNot)
{
    const WedgeLattice &l = GetParam();
    installRoadDialogs(nullptr);
    int silent = 0, flagged = 0, right = 0, rightButPoorlyFixed = 0;
    for (double wedge : kWedges) {
        SCOPED_TRACE(std::string(l.name) + " " + std::to_string(wedge));
        SyntheticSeriesSpec spec;
        setCrystal(spec, l);
        applyHybridPixelCamera(spec);
        spec.rotationAxisAngle = l.rotationAxis;
        spec.dStarMax = 1.2;
        // (the wide wedge in steps of 1°, so that no case holds many frames)
        spec.tiltStep = wedge > 40 ? 1.0 : 0.5;
        spec.frameCount = int(std::lround(wedge / spec.tiltStep));
        spec.tiltStart = -0.5 * wedge;
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        SyntheticSeries truth;
        QString error;
        ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), truth, &error)) << error.toStdString();

        MainWindow w;
        RoadWalk road(w, truth);
        road.open();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        road.evaluateShifts();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        road.huntPeaks();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const int first = logLines(w.messageEdit).size();
        road.searchCell();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        bool red = false;
        QString redLine;
        for (const LogLine &line : logLines(w.messageEdit).mid(first))
            if (line.colour == QColor(Qt::red) && !red) {
                red = true;
                redLine = line.text;
            }
        double length = HUGE_VAL, angle = HUGE_VAL;
        if (road.result.cellFound && road.result.rightLattice)
            cellErrors(road.result.cellFoundInTrueSetting, spec, length, angle);
        const bool off = length > 0.005 || angle > 0.5;
        const bool within = length <= 0.002 && angle <= 0.2;
        silent += off && !red;
        flagged += red;
        right += within && !red;
        const bool poorlyFixedLine = redLine.startsWith(QStringLiteral("The reflections fix this cell poorly"));
        rightButPoorlyFixed += within && red && poorlyFixedLine;
        std::printf("wedge %s %.1f deg: %d frames, %d merged, cell %s, off %.2f %% / %.2f deg, %s\n", l.name, wedge,
                    truth.framePaths.size(), road.result.merged,
                    road.result.rightLattice ? "of the crystal's lattice" : "not the crystal's lattice",
                    100.0 * length, angle, red ? qPrintable(QStringLiteral("red: ") + redLine) : "black");
        if (road.result.cellFoundInTrueSetting.size() == 6) {
            const QList<double> &c = road.result.cellFoundInTrueSetting;
            std::printf("  found in the true setting: %.3f %.3f %.3f Å, %.2f %.2f %.2f°\n", c[0], c[1], c[2], c[3],
                        c[4], c[5]);
        }
        EXPECT_FALSE(off && !red) << "an off cell without a red line";
        EXPECT_FALSE(within && red && !(wedge < 30 && poorlyFixedLine)) << "a right cell in red";
        // the panel follows the verdict
        EXPECT_EQ(w.cell.doubtsCellInForce(), red);
    }
    std::printf("wedge table, %s: %d wedges, %d silent, %d flagged, %d right, %d right but said to be poorly fixed\n",
                l.name, int(std::size(kWedges)), silent, flagged, right, rightButPoorlyFixed);
    Dialogs::setAnswerer({});
}

INSTANTIATE_TEST_SUITE_P(LatticeTypes, WedgeCells, ::testing::ValuesIn(kWedgeLattices),
                         [](const ::testing::TestParamInfo<WedgeLattice> &info) {
                             return std::string(info.param.name);
                         });
