// The road on a real series: 53 frames of a Cu-exchanged mordenite crystal
// recorded on a 512² hybrid-pixel counting camera (../shared/realframes,
// with its README: the calibrated pixel size, the axis, and the cell an
// independent processing found). Walked through the window at the default
// settings, from the project's axis and from an axis of 0 with "Find", the
// road must reach the crystal's cell: found within 3 % / 3°, after the
// refinement within 2.5 % / 3° (the microscope's projector lens distorts
// the pattern by 1-2 %, which a triclinic cell takes up), at least 60 % of
// the merged reflections indexed, and no red verdict on the cell. The peak
// search must give about the spots that stand above 5 local noise sigmas
// (within a factor of 2). On the whole series and on its first 26 frames
// the cell in use after the refinement is the one the log's line names,
// the boxes show and the .p4p file holds. The frames are not copied into
// the project: the test skips, saying why, where the folder is absent.
#include "app/mainwindow.h"
#include "crystal/peak3d.h"
#include "support/gui/logreader.h"
#include "support/gui/roadwalk.h"
#include "support/gui/toolpages.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"
#include "viewers/selrectitem.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QToolButton>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace {

const QString kSeriesDir = QStringLiteral(TESRAP_SOURCE_DIR "/../shared/realframes/mordenite");

// The independent primitive cell (README of the series).
const double kPrimitive[6] = {7.94, 14.15, 14.20, 83.5, 89.0, 88.7};
constexpr double kTrueAxis = -148.5;
// The direct beam (README), where a user drags the reference region.
const QPointF kBeam(258.9, 265.4);

using Vec = std::array<double, 3>;

double dot(const Vec &a, const Vec &b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec cross(const Vec &a, const Vec &b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The direct basis of a reciprocal one.
std::array<Vec, 3> directBasis(const QList<Vec3D> &reciprocal)
{
    const Vec a{reciprocal[0].x, reciprocal[0].y, reciprocal[0].z};
    const Vec b{reciprocal[1].x, reciprocal[1].y, reciprocal[1].z};
    const Vec c{reciprocal[2].x, reciprocal[2].y, reciprocal[2].z};
    const double v = dot(a, cross(b, c));
    std::array<Vec, 3> d{cross(b, c), cross(c, a), cross(a, b)};
    for (Vec &e : d)
        for (double &x : e)
            x /= v;
    return d;
}

// The cell of the three shortest independent lattice vectors (a reduced
// cell), lengths ascending, angles folded to at most 90° so that the
// setting's signs do not count: a, b, c, alpha, beta, gamma.
std::array<double, 6> reducedCell(std::array<Vec, 3> basis)
{
    // reduce pairwise until no vector shortens by another's multiple
    for (int round = 0; round < 100; ++round) {
        bool changed = false;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                if (i == j)
                    continue;
                const double m = std::round(dot(basis[i], basis[j]) / dot(basis[j], basis[j]));
                if (m != 0) {
                    for (int k = 0; k < 3; ++k)
                        basis[i][k] -= m * basis[j][k];
                    changed = true;
                }
            }
        // and by the sum or difference of the other two
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3, k = (i + 2) % 3;
            for (double sj : {-1.0, 1.0})
                for (double sk : {-1.0, 1.0}) {
                    Vec t;
                    for (int q = 0; q < 3; ++q)
                        t[q] = basis[i][q] + sj * basis[j][q] + sk * basis[k][q];
                    if (dot(t, t) < dot(basis[i], basis[i]) * (1 - 1e-9)) {
                        basis[i] = t;
                        changed = true;
                    }
                }
        }
        if (!changed)
            break;
    }
    std::sort(basis.begin(), basis.end(), [](const Vec &x, const Vec &y) { return dot(x, x) < dot(y, y); });
    std::array<double, 6> cell{};
    for (int i = 0; i < 3; ++i)
        cell[std::size_t(i)] = std::sqrt(dot(basis[i], basis[i]));
    const double deg = 180.0 / M_PI;
    auto angle = [&](int i, int j) {
        const double c = std::fabs(dot(basis[i], basis[j])) / (cell[std::size_t(i)] * cell[std::size_t(j)]);
        return std::acos(std::min(1.0, c)) * deg;
    };
    cell[3] = angle(1, 2);
    cell[4] = angle(0, 2);
    cell[5] = angle(0, 1);
    return cell;
}

std::array<double, 6> referenceCell()
{
    // the reference cell's direct basis, reduced the same way
    const double deg = M_PI / 180.0;
    const double a = kPrimitive[0], b = kPrimitive[1], c = kPrimitive[2];
    const double al = kPrimitive[3] * deg, be = kPrimitive[4] * deg, ga = kPrimitive[5] * deg;
    const Vec va{a, 0, 0};
    const Vec vb{b * std::cos(ga), b * std::sin(ga), 0};
    const double cx = c * std::cos(be);
    const double cy = c * (std::cos(al) - std::cos(be) * std::cos(ga)) / std::sin(ga);
    const Vec vc{cx, cy, std::sqrt(c * c - cx * cx - cy * cy)};
    return reducedCell({va, vb, vc});
}

// The worst length misfit (relative) and angle misfit (degrees) of a cell
// against the reference, both reduced.
std::pair<double, double> misfit(const std::array<double, 6> &cell)
{
    const std::array<double, 6> ref = referenceCell();
    double length = 0, angle = 0;
    for (int i = 0; i < 3; ++i)
        length = std::max(length, std::fabs(cell[std::size_t(i)] / ref[std::size_t(i)] - 1));
    for (int i = 3; i < 6; ++i)
        angle = std::max(angle, std::fabs(cell[std::size_t(i)] - ref[std::size_t(i)]));
    return {length, angle};
}

QString cellText(const std::array<double, 6> &c)
{
    return QString::asprintf("%.3f %.3f %.3f %.2f %.2f %.2f", c[0], c[1], c[2], c[3], c[4], c[5]);
}

// A reciprocal basis from a refined cell (a, b, c, alpha, beta, gamma).
QList<Vec3D> basisOfCell(const QList<double> &cell)
{
    const double deg = M_PI / 180.0;
    const double a = cell[0], b = cell[1], c = cell[2];
    const double al = cell[3] * deg, be = cell[4] * deg, ga = cell[5] * deg;
    const Vec va{a, 0, 0};
    const Vec vb{b * std::cos(ga), b * std::sin(ga), 0};
    const double cx = c * std::cos(be);
    const double cy = c * (std::cos(al) - std::cos(be) * std::cos(ga)) / std::sin(ga);
    const Vec vc{cx, cy, std::sqrt(std::max(0.0, c * c - cx * cx - cy * cy))};
    const double v = dot(va, cross(vb, vc));
    QList<Vec3D> r;
    for (const Vec &e : {cross(vb, vc), cross(vc, va), cross(va, vb)})
        r.append(Vec3D(float(e[0] / v), float(e[1] / v), float(e[2] / v)));
    return r;
}

bool seriesPresent()
{
    return QFileInfo::exists(kSeriesDir + QStringLiteral("/mordenite.vexa"));
}

// The project of the series with the given axis, in dir, beside links to
// the frames; with frames > 0 only the first frames of the series.
QString projectWithAxis(const QTemporaryDir &dir, double axis, int frames = 0)
{
    int listed = 0;
    QFile in(kSeriesDir + QStringLiteral("/mordenite.vexa"));
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QString path = dir.path() + QStringLiteral("/mordenite.vexa");
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text))
        return {};
    QTextStream text(&out);
    while (!in.atEnd()) {
        QString line = QString::fromUtf8(in.readLine()).trimmed();
        if (line.startsWith(QStringLiteral("ROTATIONAXIS")))
            line = QStringLiteral("ROTATIONAXIS %1").arg(axis);
        else if (line.startsWith(QStringLiteral("FILE "))) {
            if (frames > 0 && ++listed > frames)
                continue;
            const QString name = line.mid(5).section(QLatin1Char(' '), 0, 0);
            if (!QFile::link(kSeriesDir + QLatin1Char('/') + name, dir.path() + QLatin1Char('/') + name))
                return {};
        }
        text << line << '\n';
    }
    return path;
}

void clickButton(QAbstractButton *button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

// Whether a line of the log after from is red.
QStringList redLinesSince(const MessageEdit *log, int from)
{
    QStringList red;
    const QList<LogLine> lines = logLines(log);
    for (int i = from; i < lines.size(); ++i)
        if (lines[i].colour.red() > 150 && lines[i].colour.green() < 100 && lines[i].colour.blue() < 100)
            red << lines[i].text;
    return red;
}

struct RealSeriesCase
{
    const char *name;
    bool fromAxisZero;
    int frames;  // the first frames of the series only; 0: all 53
};

void PrintTo(const RealSeriesCase &c, std::ostream *out)
{
    *out << c.name;
}

// The cell in use after the refinement, as the window holds it and as the
// log and the .p4p file give it: the log's line that names it, the boxes,
// the basis and the file agree, and no line calls another cell the
// result.
void expectOneCellInUse(const MainWindow &w, const QStringList &refinementLog)
{
    QString inUseLine;
    for (const QString &line : refinementLog) {
        if (line.startsWith(QStringLiteral("Cell in use: ")))
            inUseLine = line;
        EXPECT_FALSE(line.contains(QStringLiteral("is the result"))) << line.toStdString();
    }
    ASSERT_FALSE(inUseLine.isEmpty()) << refinementLog.join('\n').toStdString();
    double basis[6];
    ASSERT_TRUE(cellParametersFromBasis(w.cell.unitCellBasis, basis[0], basis[1], basis[2], basis[3], basis[4],
                                        basis[5]));
    const char *names[] = {"a=", "b=", "c=", "\u03B1=", "\u03B2=", "\u03B3="};
    QFile p4p(w.series.dataDir + QLatin1Char('/') + w.series.projectName + QStringLiteral(".p4p"));
    ASSERT_TRUE(p4p.open(QIODevice::ReadOnly));
    const QList<QByteArray> fields = p4p.readAll().simplified().split(' ');
    ASSERT_EQ(fields.size(), 7);
    EXPECT_EQ(fields[0], QByteArray("CELL"));
    for (int i = 0; i < 6; ++i) {
        const QString name = QString::fromUtf8(names[i]);
        const int at = inUseLine.indexOf(name);
        ASSERT_GE(at, 0) << inUseLine.toStdString();
        const double logged = inUseLine.mid(at + name.size())
                                  .section(QRegularExpression(QStringLiteral("[ ,:\u00C5\u00B0]")), 0, 0)
                                  .toDouble();
        EXPECT_NEAR(logged, basis[i], 1e-4 * std::fabs(basis[i])) << i << ": " << inUseLine.toStdString();
        EXPECT_NEAR(QLocale().toDouble(w.cellParameterEdits.at(i)->text()), basis[i], 0.0051) << i;
        EXPECT_NEAR(fields[i + 1].toDouble(), basis[i], i < 3 ? 0.00051 : 0.0051) << i;
    }
}

class RealSeries : public ::testing::TestWithParam<RealSeriesCase>
{
protected:
    void SetUp() override
    {
        if (!seriesPresent())
            GTEST_SKIP() << "the real series is not at " << kSeriesDir.toStdString()
                         << " (it is handed out beside the project, not kept in it)";
        installRoadDialogs(nullptr);
    }
    void TearDown() override { Dialogs::setAnswerer({}); }
};

void walkRealSeries(const RealSeriesCase &c)
{
    const bool fromAxisZero = c.fromAxisZero;
    const int frames = c.frames > 0 ? c.frames : 53;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString project = projectWithAxis(dir, fromAxisZero ? 0.0 : kTrueAxis, c.frames);
    ASSERT_FALSE(project.isEmpty());

    MainWindow w;
    openWithFileOpen(w, project);
    waitForFrameSurvey(w);
    ASSERT_EQ(w.series.frameFiles.size(), frames);

    // the shift evaluation on the direct beam
    showPage(w, QStringLiteral("Shift Evaluation"));
    QAction *size = reference64Action(w);
    ASSERT_NE(size, nullptr);
    size->trigger();
    w.imageScene->selectionItem()->setPos(QPointF(std::round(kBeam.x()), std::round(kBeam.y())));
    clickButton(w.runShiftButton);
    ASSERT_EQ(w.shifts.shiftCorrections.size(), frames) << logTexts(w.messageEdit).join('\n').toStdString();
    EXPECT_LT(std::hypot(w.shifts.beamCenterX - kBeam.x(), w.shifts.beamCenterY - kBeam.y()), 5.0);

    // the peak search at its defaults
    showPage(w, QStringLiteral("Peak Search"));
    clickButton(w.runPeakHuntingButton);
    ASSERT_EQ(w.peaks.peaksPerFrame.size(), frames);
    std::vector<int> counts;
    for (const QList<Peak3D> &frame : w.peaks.peaksPerFrame)
        counts.push_back(frame.size());
    std::nth_element(counts.begin(), counts.begin() + counts.size() / 2, counts.end());
    const int medianPeaks = counts[counts.size() / 2];

    if (fromAxisZero) {
        int asked = 0;
        installRoadDialogs(nullptr, [&](const Dialogs::Request &request, Dialogs::Answer &answer) {
            if (request.kind != Dialogs::Request::Question)
                return false;
            ++asked;
            answer.button = QMessageBox::Yes;
            return true;
        });
        clickButton(w.findRotationAxisButton);
        installRoadDialogs(nullptr);
        EXPECT_EQ(asked, 1);
        const double axis = w.rotationAxisBox->value();
        std::printf("real series from axis 0: found %.2f against %.1f\n", axis, kTrueAxis);
        EXPECT_LT(std::fabs(std::remainder(axis - kTrueAxis, 360.0)), 1.5) << axis;
    }
    const int merged = w.peaks.mergedPeaks.size();

    // the cell search on the merged group
    showPage(w, QStringLiteral("Unit Cell Determination and Indexing"));
    ASSERT_GE(w.selectionGroupTable->rowCount(), 1);
    w.selectionGroupTable->selectRow(0);
    const int beforeSearch = logTexts(w.messageEdit).size();
    clickButton(w.searchCellButton);
    const QStringList searchRed = redLinesSince(w.messageEdit, beforeSearch);
    // the "Index Threshold" from the reflections' scatter says when it
    // stands at its cap (these frames' reflections scatter that far)
    for (const QString &line : logTexts(w.messageEdit).mid(beforeSearch))
        if (line.startsWith(QStringLiteral("Index Threshold ")) && line.contains(QStringLiteral("from the scatter"))) {
            const bool capped = w.indexThresholdBox->value() >= 0.3 - 1e-9;
            EXPECT_EQ(line.contains(QStringLiteral("the largest value the scatter sets")), capped)
                << line.toStdString();
            std::printf("%s\n", qPrintable(line));
        }
    ASSERT_TRUE(w.cell.ready()) << logTexts(w.messageEdit).mid(beforeSearch).join('\n').toStdString();
    const std::array<double, 6> found = reducedCell(directBasis(w.cell.unitCellBasis));
    const QList<Vec3D> basisFound = w.cell.unitCellBasis;
    const auto foundMisfit = misfit(found);

    // indexing with its results
    if (!w.outputIndexingCheck->isChecked())
        clickButton(w.outputIndexingCheck);
    const QList<int> members = w.view3DMerged->groupMembers().value(0);
    clickButton(w.indexButton);
    const QList<Peak3D> &points = w.view3DMerged->peaks();
    int indexed = 0;
    for (int m : members)
        indexed += points.at(m).isIndexed(float(w.indexThresholdBox->value()));
    const double indexedFraction = members.isEmpty() ? 0.0 : double(indexed) / members.size();

    // the refinement
    showPage(w, QStringLiteral("Unit Cell Refinement"));
    const int beforeRefinement = logTexts(w.messageEdit).size();
    clickButton(w.runRefinementButton);
    const QStringList log = logTexts(w.messageEdit).mid(beforeRefinement);
    const QList<double> refinedCell = lastSix(log, QStringLiteral("Unit cell after UCLS refinement: "));
    // the cell in use after the refinement (the refined one, or the found
    // one where the refinement kept it)
    const std::array<double, 6> inUse = reducedCell(directBasis(w.cell.unitCellBasis));
    const auto inUseMisfit = misfit(inUse);

    const bool refinedInUse = w.cell.unitCellBasis != basisFound;
    std::printf("real series%s%s: %d peaks per frame (median), %d merged, found %s (%.2f %%, %.2f°), "
                "%.1f %% indexed at %.3f, refined %s, in use %s (%.2f %%, %.2f°), the %s cell; reference %s\n",
                fromAxisZero ? " from axis 0" : "", c.frames > 0 ? qPrintable(QStringLiteral(", its first %1 frames").arg(c.frames)) : "",
                medianPeaks, merged, qPrintable(cellText(found)),
                100 * foundMisfit.first, foundMisfit.second, 100 * indexedFraction, w.indexThresholdBox->value(),
                refinedCell.size() == 6 ? qPrintable(cellText(reducedCell(directBasis(basisOfCell(refinedCell)))))
                                        : "none",
                qPrintable(cellText(inUse)), 100 * inUseMisfit.first, inUseMisfit.second,
                refinedInUse ? "refined" : "found", qPrintable(cellText(referenceCell())));
    for (const QString &line : log)
        if (line.startsWith(QStringLiteral("Cell in use: ")))
            std::printf("%s\n", qPrintable(line));
    expectOneCellInUse(w, log);
    // (on half the series only that the lines and the window agree)
    if (c.frames > 0)
        return;
    if (!searchRed.isEmpty())
        std::printf("the search's red lines:\n%s\n", qPrintable(searchRed.join('\n')));

    // Through the band pass of the page's defaults (sigmas 5 and 10 px), a
    // median of 9 local maxima per frame stand above 5 robust spreads of the
    // band-passed frame in their 32-pixel tile (measured on these frames
    // apart from the program); one spread for the whole frame let through
    // 99 peaks a frame
    EXPECT_GE(medianPeaks, 5);
    EXPECT_LE(medianPeaks, 18);
    EXPECT_LE(foundMisfit.first, 0.03) << cellText(found).toStdString();
    EXPECT_LE(foundMisfit.second, 3.0) << cellText(found).toStdString();
    EXPECT_LE(inUseMisfit.first, 0.025) << cellText(inUse).toStdString();
    EXPECT_LE(inUseMisfit.second, 3.0) << cellText(inUse).toStdString();
    // at the "Index Threshold" the reflections' own scatter gave, most of
    // them index and the right cell is black
    EXPECT_GE(indexedFraction, 0.6);
    EXPECT_TRUE(searchRed.isEmpty()) << searchRed.join('\n').toStdString();
}

} // namespace

TEST_P(RealSeries, DefaultSettingsReachTheCrystalsCell)
{
    walkRealSeries(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Mordenite, RealSeries,
                         ::testing::Values(RealSeriesCase{"FromTheProjectsAxis", false, 0},
                                           RealSeriesCase{"FromAxisZeroWithFind", true, 0},
                                           RealSeriesCase{"ItsFirst26Frames", false, 26}),
                         [](const ::testing::TestParamInfo<RealSeriesCase> &info) {
                             return std::string(info.param.name);
                         });
