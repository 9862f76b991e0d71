/*
 * Drives MainWindow through its own controls and compares what it then holds with the synthetic
 * truth. The steps build on each other: each works on what the earlier ones left in the window,
 * and searchCell() hands the basis relation on to refine() through result. A step copies the log
 * right after its action and before it checks the outcome, so the log is at hand when that check
 * fails. The matrix helpers work on metric tensors, which lets a cell found in another setting be
 * compared with the true one.
 */
#include "support/gui/roadwalk.h"

#include "app/mainwindow.h"
#include "crystal/peak3d.h"
#include "support/gui/logreader.h"
#include "support/gui/toolpages.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"
#include "viewers/selrectitem.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <array>
#include <cmath>
#include <memory>
#include <utility>

namespace {

using Matrix = std::array<std::array<double, 3>, 3>;

Matrix inverse(const Matrix &m)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Matrix r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Rows come from j and columns from i, which transposes the cofactors, and the cyclic
            // order supplies their signs: i = 0, j = 1 gives m[2][1] * m[0][2] - m[2][2] *
            // m[0][1], the negated minor. There is no test for det = 0, so m must be invertible.
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            r[i][j] = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / det;
        }
    return r;
}

Matrix product(const Matrix &a, const Matrix &b)
{
    Matrix r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[i][j] += a[i][k] * b[k][j];
    return r;
}

Matrix transposed(const Matrix &m)
{
    Matrix r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = m[j][i];
    return r;
}

// The direct metric of a cell (Å, degrees).
Matrix directMetric(const QList<double> &cell)
{
    const double d = M_PI / 180;
    const double a = cell[0], b = cell[1], c = cell[2];
    const double ca = std::cos(cell[3] * d), cb = std::cos(cell[4] * d), cg = std::cos(cell[5] * d);
    // Element i, j is the dot product of edges i and j, so alpha belongs to b and c, beta to a and
    // c, gamma to a and b.
    return Matrix{{{a * a, a * b * cg, a * c * cb}, {a * b * cg, b * b, b * c * ca}, {a * c * cb, b * c * ca, c * c}}};
}

// Reverses directMetric(): lengths are the roots of the diagonal, and an off-diagonal element
// divided by its two lengths is the cosine of the angle between them.
QList<double> cellOfMetric(const Matrix &g)
{
    const double a = std::sqrt(g[0][0]), b = std::sqrt(g[1][1]), c = std::sqrt(g[2][2]);
    const double r = 180 / M_PI;
    return {a, b, c, std::acos(g[1][2] / (b * c)) * r, std::acos(g[0][2] / (a * c)) * r,
            std::acos(g[0][1] / (a * b)) * r};
}

// The click is delivered before this returns, and the steps read their results straight
// afterwards. A command that finished later would need a wait, as open() has in
// waitForFrameSurvey().
void click(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

// The path the road's File > Open dialog answers with.
QString roadOpenPath;

} // namespace

void installRoadDialogs(const QString *openPath, std::function<bool(const Dialogs::Request &, Dialogs::Answer &)> other)
{
    // openPath is kept as a pointer and read at each dialog, so the string must outlive the
    // answerer, and changing it takes effect without a new install. An unexpected dialog gets the
    // default answer and a non-fatal failure, so the command can still return.
    Dialogs::setAnswerer([openPath, other](const Dialogs::Request &r) {
        Dialogs::Answer answer;
        if (r.kind == Dialogs::Request::OpenFiles && r.title == QStringLiteral("Open Files") && openPath
            && !openPath->isEmpty())
            answer.files << *openPath;
        else if (!other || !other(r, answer))
            ADD_FAILURE() << "dialog: " << r.title.toStdString() << ": " << r.text.toStdString();
        return answer;
    });
}

void openWithFileOpen(MainWindow &w, const QString &projectPath)
{
    if (!w.isVisible()) {
        w.resize(1400, 1000);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    }
    // The answerer stays installed after this function returns and still points to this string, so
    // the string cannot be a local variable.
    roadOpenPath = projectPath;
    installRoadDialogs(&roadOpenPath);
    w.openAction->trigger();
    // With the path empty, a later "Open Files" dialog counts as unexpected instead of opening the
    // old project again.
    roadOpenPath.clear();
}

QAction *reference64Action(MainWindow &w)
{
    // The match is on the displayed text, so a changed label makes this return null and
    // evaluateShifts() fail.
    for (QAction *a : w.selectionSizeActions)
        if (a->text() == QStringLiteral("Select 64\u00D764"))
            return a;
    return nullptr;
}

// Needs six cell values and an invertible R; the callers here ask for a determinant of at least
// 0.5 in size first. Example: with R = diag(2, 1, 1) and a found right-angled cell of a = 5, the
// reciprocal element 0.04 becomes 0.5 * 0.04 * 0.5 = 0.01, and its inverse 100 gives a true a of
// 10.
QList<double> cellInTrueSetting(const QList<double> &cell, const CellRelation &relation)
{
    Matrix r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = relation.rounded[i][j];
    const Matrix foundReciprocal = inverse(directMetric(cell));
    const Matrix rInv = inverse(r);
    const Matrix trueReciprocal = product(product(rInv, foundReciprocal), transposed(rInv));
    return cellOfMetric(inverse(trueReciprocal));
}

QList<double> cellOfBasis(const QList<Vec3D> &reciprocal)
{
    double a, b, c, alpha, beta, gamma;
    if (reciprocal.size() != 3 || !cellParametersFromBasis(reciprocal, a, b, c, alpha, beta, gamma))
        return {};
    return {a, b, c, alpha, beta, gamma};
}

double cellMisfit(const QList<double> &cell, const SyntheticSeriesSpec &truth)
{
    // A missing cell, such as the empty list cellOfBasis() returns, counts as infinitely bad, so a
    // limit on the misfit fails and the loop never reads past the list.
    if (cell.size() != 6)
        return HUGE_VAL;
    const double expected[] = {truth.a, truth.b, truth.c, truth.alpha, truth.beta, truth.gamma};
    double worst = 0;
    // Dividing by the expected value puts lengths and angles on one scale: 10.1 against 10 gives
    // 0.01.
    for (int i = 0; i < 6; ++i)
        worst = std::max(worst, std::fabs(cell[i] - expected[i]) / expected[i]);
    return std::isfinite(worst) ? worst : HUGE_VAL;
}

int centringMultiplicity(char centring)
{
    // Example: F has 8 corners shared by 8 cells and 6 faces shared by 2, so 1 + 3 = 4 points.
    // Letters not listed, P among them, count as primitive.
    switch (centring) {
    case 'A': case 'B': case 'C': case 'I': return 2;
    case 'R': return 3;
    case 'F': return 4;
    default: return 1;
    }
}

RoadWalk::RoadWalk(MainWindow &window, const SyntheticSeries &series) : w(window), truth(series)
{
    // The count comes from the truth and not from the window, so the later size checks compare the
    // window with what was generated. Both references must outlive the walk.
    result.frames = truth.framePaths.size();
}

void waitForFrameSurvey(MainWindow &w)
{
    QElapsedTimer waited;
    waited.start();
    // The limit of 300000 ms, five minutes, turns a survey that never ends into a failure instead
    // of a hang.
    while (w.frameSurveyPending() && waited.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    EXPECT_FALSE(w.frameSurveyPending()) << "the survey of the frames did not end";
}

void RoadWalk::open()
{
    openWithFileOpen(w, truth.projectPath);
    waitForFrameSurvey(w);
    result.log = logTexts(w.messageEdit);
    // The order counts too: evaluateShifts() pairs shift i of the window with truth.shifts[i].
    ASSERT_EQ(w.series.frameFiles, truth.framePaths);
}

void RoadWalk::evaluateShifts()
{
    // the reference region: the 64-pixel size, moved onto the direct beam
    showPage(w, QStringLiteral("Shift Evaluation"));
    QAction *size = reference64Action(w);
    ASSERT_NE(size, nullptr);
    size->trigger();
    const QPointF beam = truth.spec.beamCentre;
    w.imageScene->selectionItem()->setPos(QPointF(std::round(beam.x()), std::round(beam.y())));
    ASSERT_TRUE(w.runShiftButton->isEnabled());
    // (a listed hot pixel inside the region would hold the correlation
    // back: it stays where it is while the beam drifts)
    for (const QPoint &hot : truth.hotPixels)
        ASSERT_FALSE(w.imageScene->currentSelectionRect().adjusted(-16, -16, 16, 16).contains(hot))
            << hot.x() << ", " << hot.y();
    click(w.runShiftButton);
    result.log = logTexts(w.messageEdit);
    // This guards the loop below, which indexes the shifts by frame number.
    ASSERT_EQ(w.shifts.shiftCorrections.size(), result.frames);
    result.beamCentre = QPointF(w.shifts.beamCenterX, w.shifts.beamCenterY);
    result.worstShiftError = 0;
    // Keeps the largest distance, not a mean: a shift off by 0.3 and 0.4 pixels counts as 0.5, and
    // one bad frame is enough to show.
    for (int i = 0; i < result.frames; ++i)
        result.worstShiftError =
            std::max(result.worstShiftError, std::hypot(w.shifts.shiftCorrections[i].x() - truth.shifts[i].x(),
                                                        w.shifts.shiftCorrections[i].y() - truth.shifts[i].y()));
}

int streakCount(const MainWindow &w)
{
    // Labels and members are parallel lists, so the position of the label picks the member list;
    // indexOf() gives -1 when there is no such group.
    const int group = w.view3DMerged->groupLabels().indexOf(QStringLiteral("Streaks"));
    return group < 0 ? 0 : w.view3DMerged->groupMembers().at(group).size();
}

void RoadWalk::huntPeaks()
{
    showPage(w, QStringLiteral("Peak Search"));
    click(w.runPeakHuntingButton);
    result.log = logTexts(w.messageEdit);
    ASSERT_EQ(w.peaks.peaksPerFrame.size(), result.frames);
    result.peaksPerFrame = w.peaks.peaksPerFrame;
    result.peaks = scorePeaks(truth, result.peaksPerFrame);
    result.merged = w.peaks.mergedPeaks.size();
    result.streaks = streakCount(w);
    // Without a merged reflection searchCell() would have nothing to work on, so the walk stops
    // here.
    ASSERT_GT(result.merged, 0);
}

void RoadWalk::searchCell()
{
    showPage(w, QStringLiteral("Unit Cell Determination and Indexing"));
    ASSERT_GE(w.selectionGroupTable->rowCount(), 1);
    w.selectionGroupTable->selectRow(0);
    // Confirms that row 0 is the merged group by its count. The text is read with the default
    // locale, so a group separator in it does not break the number.
    EXPECT_EQ(QLocale().toInt(w.selectionGroupTable->item(0, 1)->text()), result.merged);
    click(w.searchCellButton);
    result.log = logTexts(w.messageEdit);
    result.cellFound = w.cell.ready();
    if (!result.cellFound)
        return;
    result.basis = w.cell.unitCellBasis;
    result.relation = cellRelation(result.basis, truth.reciprocalBasis);
    const double det = std::fabs(result.relation.determinant);
    result.rightLattice = result.relation.largestDeviation < 0.1
                          && (std::lround(det) == 1 || std::lround(det) == centringMultiplicity(truth.spec.centring))
                          && std::fabs(det - std::round(det)) < 1e-6;
    // A determinant near 0 means that R cannot be inverted; the cell in the true setting then
    // stays empty.
    if (det >= 0.5)
        result.cellFoundInTrueSetting = cellInTrueSetting(cellOfBasis(result.basis), result.relation);
}

void RoadWalk::index()
{
    // indexing with its results written
    if (!w.outputIndexingCheck->isChecked())
        click(w.outputIndexingCheck);
    // (indexing moves the reflections it cannot index into groups of their
    // own: the merged group is taken before)
    const QList<int> members = w.view3DMerged->groupMembers().value(0);
    click(w.indexButton);
    result.log = logTexts(w.messageEdit);
    // The members taken before the click are positions in this list, so the count relies on
    // indexing to regroup the points without reordering them.
    const QList<Peak3D> &points = w.view3DMerged->peaks();
    result.indexed = 0;
    for (int m : members)
        result.indexed += points.at(m).isIndexed(float(w.indexThresholdBox->value()));
    // An empty group gives 0 instead of 0 / 0; 190 indexed of 200 give 0.95.
    result.indexedFraction = members.isEmpty() ? 0.0 : double(result.indexed) / members.size();
}

void RoadWalk::refine()
{
    // refinement from the difference vectors of the indexed peaks
    showPage(w, QStringLiteral("Unit Cell Refinement"));
    // Only lines added after this count are searched, so a cell logged by an earlier refinement is
    // not taken for this one: with 40 lines before and 46 after, the last six are read.
    const int before = logTexts(w.messageEdit).size();
    const QList<Vec3D> start = w.cell.unitCellBasis;
    click(w.runRefinementButton);
    result.log = logTexts(w.messageEdit);
    result.refinedCell = lastSix(result.log.mid(before), QStringLiteral("Unit cell after UCLS refinement: "));
    // The relation was worked out for the basis searchCell() found and is used again for the
    // refined cell, which therefore has to be in the same setting.
    const bool related = std::fabs(result.relation.determinant) >= 0.5;
    if (result.refinedCell.size() == 6 && related)
        result.refinedInTrueSetting = cellInTrueSetting(result.refinedCell, result.relation);
    // the cell in use: the refined one where it took the start's place
    result.refinedAccepted = !result.refinedCell.isEmpty() && w.cell.unitCellBasis != start;
    // Read back from the window's basis and not from the log, so this is the cell in use; if the
    // start was kept, its cell from searchCell() stands.
    result.resultInTrueSetting = result.refinedAccepted && related
                                     ? cellInTrueSetting(cellOfBasis(w.cell.unitCellBasis), result.relation)
                                     : result.cellFoundInTrueSetting;
}

void RoadWalk::walk()
{
    using ::testing::Test;
    open();
    // A failed ASSERT returns only from the function it is in, so the walk has to ask after each
    // step whether to go on.
    if (Test::HasFatalFailure())
        return;
    const std::pair<std::function<void(MainWindow &)> *, void (RoadWalk::*)()> steps[] = {
        {&beforeShifts, &RoadWalk::evaluateShifts},
        {&beforePeakSearch, &RoadWalk::huntPeaks},
        {&beforeCellSearch, &RoadWalk::searchCell},
    };
    // The hooks are held by address and looked at only when their step comes, so one hook can
    // still set a later one. An empty std::function would throw when called, hence the test.
    for (const auto &[before, step] : steps) {
        if (*before)
            (*before)(w);
        (this->*step)();
        if (Test::HasFatalFailure())
            return;
    }
    // index() and refine() need a cell to work with, so the walk ends here without one.
    if (!result.cellFound)
        return;
    index();
    if (Test::HasFatalFailure())
        return;
    refine();
}
