// Which cell is in use after the refinement at the window's defaults: of
// the cell the search found and the cell the difference vectors refine,
// the better determined. Crystals of every lattice type, small cells among
// them (searched at a "Unit Cell Range" Min. of 2 Å), rendered through the
// generator's hybrid-pixel camera (counting noise with gain, defects, two
// of every five slots without a frame), one of each crystal's three
// series with five times the counting noise, over wedges of 60°, 30° and
// one of 17.5-27.5°, walked through the window from File > Open to the
// refinement's "Run". Wherever the found cell is within 0.5 % / 0.5° of
// the truth, the cell in use after the refinement is no more than
// 0.1 % / 0.1° worse than it; the cell in use is the one in the boxes and
// in the .p4p file, and the log's line that names it gives that cell; its
// stated e.s.d.s state its errors: the rms of (cell - truth) / e.s.d. over
// the six parameters of every series of the table is at most 1.5. Each
// case prints the found, the refined and the in-use errors, which cell is
// in use and why; the table its share of series with the refined cell in
// use and the rms. One CTest entry per crystal, so that the table's cases
// run side by side, and one for the figures over the whole table after
// them (tests/CMakeLists.txt).
#include "app/mainwindow.h"
#include "support/camerapresets.h"
#include "support/gui/logreader.h"
#include "support/gui/roadwalk.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <string>

namespace {

struct InUseCrystal
{
    const char *name;
    double a, b, c, alpha, beta, gamma;
    char centring;
    int spaceGroup;
    double orientation[3];
    double rotationAxis;
    double dStarMax;
    bool smallCell;   // searched with the "Unit Cell Range" Min. at 2 Å
};

const InUseCrystal kCrystals[] = {
    {"CubicPm3m", 3.905, 3.905, 3.905, 90, 90, 90, 'P', 221, {8, 31, 12}, -62.0, 1.3, false},
    {"CubicIm3m", 8.1, 8.1, 8.1, 90, 90, 90, 'I', 229, {27, 13, 55}, 104.0, 1.2, false},
    {"CubicFd3m", 5.431, 5.431, 5.431, 90, 90, 90, 'F', 227, {17, 23, 41}, 30.0, 1.3, false},
    {"CubicPm3mSmall", 2.86, 2.86, 2.86, 90, 90, 90, 'P', 221, {21, 9, 37}, 57.0, 1.4, true},
    {"TetragonalP41212", 6.5, 6.5, 9.1, 90, 90, 90, 'P', 92, {31, 12, 47}, 40.0, 1.2, false},
    {"TetragonalI41amd", 3.785, 3.785, 9.514, 90, 90, 90, 'I', 141, {35, 18, 7}, 12.0, 1.3, false},
    {"TetragonalP42mnmSmall", 4.59, 4.59, 2.96, 90, 90, 90, 'P', 136, {12, 44, 25}, -75.0, 1.4, true},
    {"OrthorhombicPnma", 5.31, 9.12, 7.64, 90, 90, 90, 'P', 62, {14, 42, 33}, -20.0, 1.2, false},
    {"OrthorhombicCmcm", 4.2, 7.9, 6.1, 90, 90, 90, 'C', 63, {26, 17, 49}, 140.0, 1.3, false},
    {"OrthorhombicImma", 6.9, 8.8, 10.3, 90, 90, 90, 'I', 74, {19, 38, 28}, -130.0, 1.2, false},
    {"OrthorhombicFddd", 5.8, 7.1, 9.3, 90, 90, 90, 'F', 70, {33, 8, 21}, 85.0, 1.3, false},
    {"HexagonalP63mmc", 7.4, 7.4, 9.6, 90, 90, 120, 'P', 194, {15, 29, 44}, -35.0, 1.2, false},
    {"HexagonalP63mmcSmall", 2.95, 2.95, 4.68, 90, 90, 120, 'P', 194, {24, 36, 13}, 160.0, 1.4, true},
    {"RhombohedralR3c", 4.99, 4.99, 17.06, 90, 90, 120, 'R', 167, {22, 16, 38}, 75.0, 1.4, false},
    {"MonoclinicP21c", 5.4, 9.8, 12.1, 90, 103.5, 90, 'P', 14, {20, 35, 10}, 48.0, 1.2, false},
    {"MonoclinicC2c", 8.7, 5.1, 7.3, 90, 112.0, 90, 'C', 15, {41, 22, 16}, -95.0, 1.3, false},
    {"MonoclinicP21", 6.2, 7.7, 5.9, 90, 96.0, 90, 'P', 4, {9, 47, 31}, 22.0, 1.3, false},
    {"TriclinicP1", 7.1, 8.3, 9.6, 78.0, 84.0, 71.0, 'P', 2, {11, 27, 63}, -115.0, 1.2, false},
    {"TriclinicP1Small", 3.1, 4.2, 4.9, 82.0, 95.0, 104.0, 'P', 2, {37, 14, 52}, 65.0, 1.4, true},
    {"OrthorhombicPbca", 4.9, 5.6, 7.2, 90, 90, 90, 'P', 61, {28, 41, 6}, -160.0, 1.3, false},
    {"TetragonalI4mmm", 3.9, 3.9, 12.4, 90, 90, 90, 'I', 139, {6, 33, 19}, 118.0, 1.3, false},
};

// (the table's cases named by their crystal in the test's name)
void PrintTo(const InUseCrystal &l, std::ostream *out)
{
    *out << l.name;
}

// The largest relative error of a length and the largest error of an angle
// (degrees) of a cell against another; infinite for no cell.
void cellErrors(const QList<double> &cell, const QList<double> &truth, double &length, double &angle)
{
    length = angle = HUGE_VAL;
    if (cell.size() != 6 || truth.size() != 6)
        return;
    length = angle = 0;
    for (int i = 0; i < 3; ++i) {
        length = std::max(length, std::fabs(cell[i] - truth[i]) / truth[i]);
        angle = std::max(angle, std::fabs(cell[i + 3] - truth[i + 3]));
    }
}

// The true reciprocal basis in the setting of the basis found: R true*.
QList<Vec3D> truthInFoundSetting(const QList<Vec3D> &trueReciprocal, const CellRelation &relation)
{
    QList<Vec3D> out;
    for (int i = 0; i < 3; ++i) {
        double v[3] = {0, 0, 0};
        for (int j = 0; j < 3; ++j) {
            v[0] += relation.rounded[i][j] * trueReciprocal[j].x;
            v[1] += relation.rounded[i][j] * trueReciprocal[j].y;
            v[2] += relation.rounded[i][j] * trueReciprocal[j].z;
        }
        out << Vec3D(float(v[0]), float(v[1]), float(v[2]));
    }
    return out;
}

// The numbers of a "name=value" list in a line, in order of the names.
QList<double> namedValues(const QString &line, const QStringList &names)
{
    QList<double> values;
    for (const QString &name : names) {
        const QRegularExpression re(QRegularExpression::escape(name) + QStringLiteral("=(-?[0-9.]+)"));
        const QRegularExpressionMatch m = re.match(line);
        if (!m.hasMatch())
            return {};
        values << m.captured(1).toDouble();
    }
    return values;
}

// The cell of the .p4p file's CELL line; empty without one.
QList<double> p4pCell(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("CELL ")) {
            QList<double> cell;
            for (const QByteArray &field : line.mid(5).simplified().split(' '))
                cell << field.toDouble();
            return cell.size() == 6 ? cell : QList<double>();
        }
    return {};
}

} // namespace

// Where each crystal's entry leaves its rows for the figures over the
// whole table.
QString tableRowsPath(const char *crystal)
{
    return QStringLiteral(TESRAP_ARTIFACT_DIR "/cellinuse/%1.txt").arg(QString::fromLatin1(crystal));
}

class CellInUse : public ::testing::TestWithParam<InUseCrystal>
{
};

// (run as one CTest entry per crystal, CellInUse.<crystal>, then the
// figures over the table, CellInUse.OverTheTable)
TEST_P(CellInUse, DISABLED_IsNoWorseThanTheFoundCellAndStatesItsErrors)
{
    const InUseCrystal &l = GetParam();
    int index = 0;
    while (index + 1 < int(std::size(kCrystals)) && std::string(kCrystals[index].name) != l.name)
        ++index;
    // one wedge of 17.5-27.5° for each crystal, in turn
    const double thinWedges[] = {17.5, 22.5, 27.5};
    const double wedges[] = {60.0, 30.0, thinWedges[index % 3]};
    installRoadDialogs(nullptr);
    // one row per series: found within 0.5 % / 0.5°, the refined cell in
    // use, then (cell in use - truth) / e.s.d. of each parameter stated
    QString rows;
    for (int wedgeIndex = 0; wedgeIndex < 3; ++wedgeIndex) {
        const double wedge = wedges[wedgeIndex];
        // the noisy series: a different wedge for each crystal
        const bool noisy = wedgeIndex == index % 3;
        SCOPED_TRACE(std::string(l.name) + " " + std::to_string(wedge) + (noisy ? " noisy" : ""));
        SyntheticSeriesSpec spec;
        setCrystal(spec, l);
        applyHybridPixelCamera(spec);
        spec.seed = unsigned(31 * index + wedgeIndex + 1);
        spec.rotationAxisAngle = l.rotationAxis;
        spec.dStarMax = l.dStarMax;
        if (noisy)
            spec.camera.gain *= 25.0;  // five times the counting noise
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
        if (l.smallCell)
            road.beforeCellSearch = [](MainWindow &window) { window.cellRangeMinBox->setValue(2.0); };
        road.walk();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const QList<double> truthCell = {spec.a, spec.b, spec.c, spec.alpha, spec.beta, spec.gamma};
        if (!road.result.cellFound || !road.result.rightLattice) {
            std::printf("in use %s %.1f deg%s: %d frames, %d merged, %s\n", l.name, wedge, noisy ? " noisy" : "",
                        road.result.frames, road.result.merged,
                        road.result.cellFound ? "a cell not of the crystal's lattice" : "no cell found");
            rows += QStringLiteral("none\n");
            continue;
        }
        double foundLength, foundAngle;
        cellErrors(road.result.cellFoundInTrueSetting, truthCell, foundLength, foundAngle);

        // the cell in use: the one in the boxes
        const QList<Vec3D> inUseBasis = w.cell.unitCellBasis;
        const bool refined = inUseBasis != road.result.basis;
        const QList<double> inUseCell = cellOfBasis(inUseBasis);
        double inUseLength, inUseAngle;
        cellErrors(cellInTrueSetting(inUseCell, road.result.relation), truthCell, inUseLength, inUseAngle);
        double refinedLength, refinedAngle;
        cellErrors(road.result.refinedInTrueSetting, truthCell, refinedLength, refinedAngle);

        // the line that names it, the boxes and the .p4p file agree
        QString inUseLine;
        for (const QString &line : road.result.log)
            if (line.startsWith(QStringLiteral("Cell in use: ")))
                inUseLine = line;
        const QList<double> logged = namedValues(
            inUseLine, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("\u03B1"),
                        QStringLiteral("\u03B2"), QStringLiteral("\u03B3")});
        const QList<double> esd = namedValues(
            inUseLine, {QStringLiteral("\u03C3a"), QStringLiteral("\u03C3b"), QStringLiteral("\u03C3c"),
                        QStringLiteral("\u03C3\u03B1"), QStringLiteral("\u03C3\u03B2"),
                        QStringLiteral("\u03C3\u03B3")});
        const QList<double> p4p =
            p4pCell(w.series.dataDir + QLatin1Char('/') + w.series.projectName + QStringLiteral(".p4p"));
        EXPECT_EQ(logged.size(), 6) << "no line names the cell in use: " << inUseLine.toStdString();
        EXPECT_EQ(p4p.size(), 6);
        for (int i = 0; i < 6 && logged.size() == 6 && p4p.size() == 6 && inUseCell.size() == 6; ++i) {
            const double box = QLocale().toDouble(w.cellParameterEdits.at(i)->text());
            EXPECT_NEAR(box, inUseCell[i], 0.0051) << i;
            EXPECT_NEAR(p4p[i], inUseCell[i], i < 3 ? 0.00051 : 0.0051) << i;
            EXPECT_NEAR(logged[i], inUseCell[i], 1e-4 * std::fabs(inUseCell[i])) << i;
        }

        // the in-use cell's errors over its stated e.s.d.s, in its setting
        const QList<double> truthFound = cellOfBasis(truthInFoundSetting(truth.reciprocalBasis, road.result.relation));
        const bool within = foundLength <= 0.005 && foundAngle <= 0.5;
        QString normalised;
        if (esd.size() == 6 && truthFound.size() == 6 && inUseCell.size() == 6)
            for (int i = 0; i < 6; ++i)
                if (esd[i] > 0 && std::isfinite(esd[i]))
                    normalised += QString::asprintf(" %.3f", (inUseCell[i] - truthFound[i]) / esd[i]);
        rows += QStringLiteral("%1 %2%3\n").arg(int(within)).arg(int(refined)).arg(normalised);

        const QString why = inUseLine.section(QStringLiteral(": "), 2);
        std::printf("in use %s %.1f deg%s: %d frames, %d merged, found off %.3f %% / %.3f deg, refined off %.3f %% / "
                    "%.3f deg, in use off %.3f %% / %.3f deg, %s cell in use; (cell - truth) / e.s.d.:%s; why: %s\n",
                    l.name, wedge, noisy ? " noisy" : "", road.result.frames, road.result.merged, 100 * foundLength,
                    foundAngle, 100 * refinedLength, refinedAngle, 100 * inUseLength, inUseAngle,
                    refined ? "the refined" : "the found", qPrintable(normalised), qPrintable(why));
        if (within) {
            EXPECT_LE(inUseLength, foundLength + 0.001) << "the cell in use is worse than the found cell";
            EXPECT_LE(inUseAngle, foundAngle + 0.1) << "the cell in use is worse than the found cell";
        }
    }
    Dialogs::setAnswerer({});
    QDir().mkpath(QStringLiteral(TESRAP_ARTIFACT_DIR "/cellinuse"));
    QFile file(tableRowsPath(l.name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(rows.toLatin1());
}

INSTANTIATE_TEST_SUITE_P(Crystals, CellInUse, ::testing::ValuesIn(kCrystals),
                         [](const ::testing::TestParamInfo<InUseCrystal> &info) {
                             return std::string(info.param.name);
                         });

// Over the whole table, from the rows each crystal's entry left (which are
// taken, so that a later run reads only its own): the share of the series
// with the refined cell in use, and the rms of (cell in use - truth) /
// e.s.d. over the six parameters of every series, at most 1.5; also over
// the series whose found cell is within 0.5 % / 0.5°.
TEST(CellInUseTable, DISABLED_SharesAndTheRmsOfTheErrorsOverTheirEsds)
{
    int series = 0, withCell = 0, refined = 0, within = 0, refinedWithin = 0;
    double sum = 0, sumWithin = 0;
    int count = 0, countWithin = 0;
    for (const InUseCrystal &l : kCrystals) {
        QFile file(tableRowsPath(l.name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no rows of " << l.name;
        const QList<QByteArray> lines = file.readAll().split('\n');
        file.remove();
        for (const QByteArray &line : lines) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (line.simplified().isEmpty())
                continue;
            ++series;
            if (fields.at(0) == "none" || fields.size() < 2)
                continue;
            ++withCell;
            const bool isWithin = fields.at(0) == "1", isRefined = fields.at(1) == "1";
            refined += isRefined;
            within += isWithin;
            refinedWithin += isWithin && isRefined;
            for (int i = 2; i < fields.size(); ++i) {
                const double z = fields.at(i).toDouble();
                sum += z * z;
                ++count;
                if (isWithin) {
                    sumWithin += z * z;
                    ++countWithin;
                }
            }
        }
    }
    EXPECT_GE(series, 60);
    const double rms = count > 0 ? std::sqrt(sum / count) : HUGE_VAL;
    const double rmsWithin = countWithin > 0 ? std::sqrt(sumWithin / countWithin) : HUGE_VAL;
    std::printf("in use over the table: %d series, %d with a cell of the crystal's lattice, the refined cell in use in "
                "%d (%.0f %%); %d with the found cell within 0.5 %% / 0.5 deg, the refined cell in use in %d; rms of "
                "(cell in use - truth) / e.s.d. %.2f over %d parameters, %.2f over the %d of those within\n",
                series, withCell, refined, withCell > 0 ? 100.0 * refined / withCell : 0.0, within, refinedWithin, rms,
                count, rmsWithin, countWithin);
    EXPECT_LE(rms, 1.5);
}
