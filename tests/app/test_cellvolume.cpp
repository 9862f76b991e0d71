// The found cell's volume over a table of generated series (several
// lattices, orientations and seeds), each walked through the window: the
// peak search, which merges, then "Search for Unit Cell". The reflections
// that the first or the last frame cut are measured on part of their
// rocking curve and sit off the lattice along the beam; with them in the
// search the volumes of this table came out 0.18 % too large on average.
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "reciprocal/cellreport.h"
#include "support/cellrelation.h"
#include "support/gui/logreader.h"
#include "support/gui/toolpages.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

namespace {

struct Lattice
{
    const char *name;
    double a, b, c, alpha, beta, gamma;
    char centring;
    int pointsPerCell;  // lattice points in the conventional cell
};

const Lattice lattices[] = {
    {"P21c", 5.4, 9.8, 12.1, 90, 103.5, 90, 'P', 1},
    {"Pbca", 6.1, 7.3, 8.9, 90, 90, 90, 'P', 1},
    {"C2c", 13.2, 7.6, 10.4, 90, 111.0, 90, 'C', 2},
    {"P-1", 5.8, 7.1, 9.3, 82, 97, 104, 'P', 1},
    {"Fd3m", 8.35, 8.35, 8.35, 90, 90, 90, 'F', 4},
};

SyntheticSeriesSpec seriesSpec(const Lattice &lattice, int seed)
{
    SyntheticSeriesSpec spec;
    spec.a = lattice.a;
    spec.b = lattice.b;
    spec.c = lattice.c;
    spec.alpha = lattice.alpha;
    spec.beta = lattice.beta;
    spec.gamma = lattice.gamma;
    spec.centring = lattice.centring;
    spec.width = spec.height = 512;
    spec.beamCentre = QPointF(259.37, 250.82);
    spec.pixelSize = 0.004;
    // a short wedge of 20 degrees, where the reflections cut by its ends
    // are many
    spec.tiltStart = -10.0;
    spec.tiltStep = 0.4;
    spec.frameCount = 50;
    spec.noiseSigma = 4.0;
    spec.seed = unsigned(seed);
    spec.orientation[0] = 11.0 + 37.0 * seed;
    spec.orientation[1] = 23.0 + 29.0 * seed;
    spec.orientation[2] = 7.0 + 53.0 * seed;
    return spec;
}

} // namespace

TEST(CellVolume, TheFoundVolumeIsUnbiasedOverATableOfSeries)
{
    Dialogs::setAnswerer([](const Dialogs::Request &) { return Dialogs::Answer(); });
    double sum = 0;
    int cases = 0;
    for (const Lattice &lattice : lattices) {
        for (int seed = 1; seed <= 4; ++seed) {
            const SyntheticSeriesSpec spec = seriesSpec(lattice, seed);
            QTemporaryDir dir;
            SyntheticSeries truth;
            QString error;
            ASSERT_TRUE(generateSeriesProject(spec, dir.path(), truth, TrueShifts, &error)) << error.toStdString();
            Dialogs::setAnswerer([&truth](const Dialogs::Request &r) {
                Dialogs::Answer answer;
                if (r.kind == Dialogs::Request::OpenFiles)
                    answer.files << truth.projectPath;
                return answer;
            });
            MainWindow w;
            w.openAction->trigger();
            ASSERT_EQ(w.series.frameFiles, truth.framePaths);
            showPage(w, QStringLiteral("Peak Search"));
            w.runPeakHuntingButton->click();
            showPage(w, QStringLiteral("Unit Cell Determination and Indexing"));
            w.selectionGroupTable->selectRow(0);
            w.searchCellButton->click();
            ASSERT_TRUE(w.cell.ready()) << lattice.name << " " << seed;
            const CellRelation relation = cellRelation(w.cell.unitCellBasis, truth.reciprocalBasis);
            EXPECT_LT(relation.largestDeviation, 0.1) << lattice.name << " " << seed;
            CellParameters found, expected;
            ASSERT_TRUE(directCellParameters(w.cell.unitCellBasis, found));
            ASSERT_TRUE(directCellParameters(truth.reciprocalBasis, expected));
            const double volumeError = found.volume / (expected.volume / lattice.pointsPerCell) - 1.0;
            EXPECT_LT(std::fabs(volumeError), 0.01) << lattice.name << " " << seed;
            std::printf("%s seed %d: volume %+.3f %%\n", lattice.name, seed, 100 * volumeError);
            sum += volumeError;
            ++cases;
        }
    }
    Dialogs::setAnswerer({});
    const double mean = sum / cases;
    std::printf("mean volume error over %d series: %+.3f %%\n", cases, 100 * mean);
    EXPECT_LT(std::fabs(mean), 0.0015);
}
