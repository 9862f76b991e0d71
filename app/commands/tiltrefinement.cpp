// Command of reciprocal/tiltrefinement.cpp
//
// The experimental refinements of the reciprocal basis against the tilts at
// which indexed reflections cross the Ewald sphere. No control starts them;
// they run to their end without pumping events, since the residual
// functions read the program-wide cellFitPeaks.
#include "state/constants.h"
#include "app/mainwindow.h"
#include "reciprocal/cellreport.h"
#include "reciprocal/peakpairs.h"
#include "reciprocal/tiltrefinement.h"
#include "viewers/messageedit.h"

#include <algorithm>
#include <cmath>

TiltSeriesGeometry MainWindow::tiltSeriesGeometry() const
{
    TiltSeriesGeometry g;
    g.tiltAngles = series.tiltAngles;
    g.tiltSegmentStarts = series.tiltSegmentStarts;
    g.shiftCorrections = shifts.shiftCorrections;
    g.beamCenterX = shifts.beamCenterX;
    g.beamCenterY = shifts.beamCenterY;
    g.rotationAxisAngle = constants.rotationAxisAngle;
    return g;
}

QList<Peak3D> MainWindow::filterReflections(QList<Peak3D> reflections, double dRA, double Int)
{
    const ReflectionFilterResult result = ::filterReflections(reflections, dRA, Int, tiltSeriesGeometry());
    messageEdit->appendMessage(result.message, result.tooFewTilts ? Qt::red : Qt::black);
    return result.kept;
}

void MainWindow::logFitRefusal(int m, int n)
{
    messageEdit->appendMessage(
        tr("Refinement refused: %1 residuals for %2 parameters. Nothing was refined.").arg(m).arg(n), Qt::red);
}

int MainWindow::runLmdifFit(LmdifFunction fcn, int m, QList<double> &parameters, QList<double> &errors)
{
    const LmdifFitOutcome outcome = runLmdifFitOutcome(fcn, m, parameters, errors);
    if (outcome.refused)
        logFitRefusal(m, parameters.size());
    return outcome.info;
}

void MainWindow::logBasisVectors(const QList<Vec3D> &basis)
{
    for (const QString &line : basisVectorLines(basis))
        messageEdit->appendMessage(line);
}

bool MainWindow::logBasisPrologue(const QString &startLine, BasisPrologue &prologue)
{
    messageEdit->appendMessage(startLine, Qt::blue);
    prologue = basisPrologue(cell.unitCellBasis);
    if (prologue.status == BasisPrologue::NotReady) {
        messageEdit->appendMessage(tr("Unit cell is not ready."), Qt::red);
        return false;
    }
    if (prologue.status == BasisPrologue::CoPlanar) {
        messageEdit->appendMessage(tr("Warning: co-planar reciprocal basis vectors!"), Qt::red);
        return false;
    }
    if (prologue.swapped)
        messageEdit->appendMessage(tr("Wrong handness in unit cell setting."), Qt::red);
    messageEdit->appendMessage(tr("Reciprocal cell volume: %1").arg(prologue.volume, 0, 'g', 6));
    logBasisVectors({prologue.a, prologue.b, prologue.c});
    return true;
}

namespace {

// The refined cell with its lattice-type link, or the red co-planar line.
void logRefinedCell(MessageEdit *log, const QList<Vec3D> &basis)
{
    CellParameters cell;
    if (!directCellParameters(basis, cell)) {
        log->appendMessage(MainWindow::tr("Warning: co-planar reciprocal basis vectors!"), Qt::red);
        return;
    }
    const QString text = cellParameterText(
        MainWindow::tr("Refined unit cell: a=%1 \u00C5, b=%2 \u00C5, c=%3 \u00C5, \u03B1=%4\u00B0, "
                       "\u03B2=%5\u00B0, \u03B3=%6\u00B0, V=%7 \u00C5\u00B3"),
        cell);
    log->appendMessageHtml(latticeTypeLinkHtml(text, cell), Qt::black);
}

// The reflections of a fit from the basis that meet the sphere under it;
// the others are counted in the log.
QList<Peak3D> keepCrossing(MessageEdit *log, const QList<Peak3D> &reflections, const BasisPrologue &basis)
{
    const CrossingReflections split = keepCrossingReflections(reflections, basis.a, basis.b, basis.c);
    if (split.leftOut > 0)
        log->appendMessage(MainWindow::tr("%L1 reflections whose vector does not meet the Ewald sphere under the "
                                          "starting basis were left out of the fit.")
                               .arg(split.leftOut));
    return split.kept;
}

// True, after one red line, when the fit of m residuals from start to
// refined failed (a refusal of fewer residuals than parameters has said so
// already).
bool tiltFitFailed(MessageEdit *log, int info, int m, const QList<Vec3D> &start, const QList<Vec3D> &refined,
                   double tiltScatter, double frameStep)
{
    QString reason = tiltFitFailure(info, start, refined, tiltScatter, frameStep);
    if (reason.isEmpty())
        return false;
    if (m >= 1 && m < int(start.size() * 3))
        return true;
    if (m < 1)
        reason = MainWindow::tr("no reflection was left to fit");
    log->appendMessage(MainWindow::tr("Refinement failed: %1. The refined basis is not used; the starting basis is "
                                      "kept.")
                           .arg(reason),
                       Qt::red);
    return true;
}

// The mean tilt step between the frames of the series (where a camera
// left slots without a frame, more than the step of a slot); 0 without
// two tilts.
double meanTiltStep(const QList<double> &tilts)
{
    return tilts.size() >= 2 ? (tilts.last() - tilts.first()) / (tilts.size() - 1) : 0.0;
}

// The reflections whose rocking curve the first or the last frame cuts
// left out; their count in the log.
QList<Peak3D> leaveOutCut(MessageEdit *log, const QList<Peak3D> &reflections, int frameCount)
{
    const UncutReflections split = leaveOutCutReflections(reflections, frameCount);
    if (split.leftOut > 0)
        log->appendMessage(MainWindow::tr("%L1 reflections whose rocking curve the first or the last frame cuts "
                                          "were left out of the fit.")
                               .arg(split.leftOut));
    return split.kept;
}

// The fits of runHeldTiltFit; cellFitPeaks loses the reflections left out.
int runHeldTiltFitOn(MainWindow *w, LmdifFunction tilts, LmdifFunction held, int &m, QList<double> &p,
                     QList<double> &errors, const QList<Peak3D> &positions, bool refinedTilts, double frameStep)
{
    if (m < p.size() || p.size() != 9)
        return w->runLmdifFit(tilts, m, p, errors);
    const QList<double> start = p;
    holdTiltFitCellAt(start.toVector().constData());
    int result = w->runLmdifFit(held, m + tiltFitHeldResiduals, p, errors);
    w->messageEdit->appendMessage(MainWindow::tr("The crossing tilts fix the reflections' directions about the "
                                                 "rotation axis, their components along it and their common size "
                                                 "across it hardly: the fit holds the starting cell's lengths and "
                                                 "angles, a change of 0.1 % in a length or of a milliradian in an "
                                                 "angle weighing as a reflection 0.57\u00B0 off, and takes the "
                                                 "cell's orientation from the tilts."));
    const TiltOutliers outliers = leaveOutTiltOutliers(cellFitPeaks, basisFromParameters(p), refinedTilts, frameStep);
    if (outliers.leftOut > 0) {
        cellFitPeaks = outliers.kept;
        m = cellFitPeaks.size();
        w->messageEdit->appendMessage(MainWindow::tr("%L1 reflections more than %L2\u00B0 from their crossings "
                                                     "under that fit (rocking-curve fits that ran off) were left "
                                                     "out; the fit is made again without them.")
                                          .arg(outliers.leftOut)
                                          .arg(outliers.limit, 0, 'f', 2));
    }
    // The tilts' scatter about that fit against the positions' e.s.d.s.
    const TiltFitCellHold hold = cellHoldFromPositions(positions, basisFromParameters(start));
    const double scatter = tiltResidualRms(held, m + tiltFitHeldResiduals, p);
    const bool weighed = hold.known && scatter > 0.0 && std::isfinite(scatter);
    if (!weighed && outliers.leftOut == 0) {
        clearTiltFitCellHold();
        return result;
    }
    // (unweighed, the refit without the outliers holds the starting cell
    // as the first fit did)
    if (weighed)
        setTiltFitCellHold(hold, scatter);
    p = start;
    result = w->runLmdifFit(held, m + tiltFitHeldResiduals, p, errors);
    clearTiltFitCellHold();
    if (weighed)
        w->messageEdit->appendMessage(
            MainWindow::tr("The reflections' positions fix the cell's lengths to %L1 % and its angles to %L2\u00B0 "
                           "(the largest e.s.d.s), the tilts lie %L3\u00B0 from their crossings: the fit weighs the "
                           "cell's lengths and angles by both and takes its orientation from the tilts.")
                .arg(100.0 * std::max({hold.lengths[0], hold.lengths[1], hold.lengths[2]}), 0, 'f', 3)
                .arg(std::max({hold.angles[0], hold.angles[1], hold.angles[2]}), 0, 'f', 3)
                .arg(scatter, 0, 'f', 3));
    return result;
}

// The fit of the nine components p on the m reflections of cellFitPeaks:
// with nine or more, with the starting cell held and its orientation free
// (and a line that says so); then, without the reflections that fit
// misses by far (m loses them) and, where the positions of the
// reflections fix the cell, with the cell weighed against what they fix,
// once more from the start. With fewer, as the refusal has it.
// scatterAfter: the rms of the fitted reflections' tilts about their
// crossings under the result. cellFitPeaks comes back as it was given, so
// that a second run makes the same fit.
int runHeldTiltFit(MainWindow *w, LmdifFunction tilts, LmdifFunction held, int &m, QList<double> &p,
                   QList<double> &errors, const QList<Peak3D> &positions, bool refinedTilts, double frameStep,
                   double &scatterAfter)
{
    clearTiltFitCellHold();
    const QList<Peak3D> given = cellFitPeaks;
    const int result = runHeldTiltFitOn(w, tilts, held, m, p, errors, positions, refinedTilts, frameStep);
    scatterAfter = tiltScatterOf(cellFitPeaks, basisFromParameters(p), refinedTilts);
    cellFitPeaks = given;
    return result;
}

} // namespace

void MainWindow::calExpectedFrameNo(QList<Vec3D> first, QList<Vec3D> second, QList<Peak3D> reflections)
{
    if (first.size() != 3 || second.size() != 3) {
        messageEdit->appendMessage(tr("Unit cell error."), Qt::red);
        return;
    }
    const ExpectedTiltTable t = expectedTiltTable(first, second, reflections, tiltSeriesGeometry(), cell.spaceGroup);
    messageEdit->appendMessage(tr("After refinement:"));
    messageEdit->appendMessage(t.table);
    if (t.withoutSegment > 0)
        messageEdit->appendMessage(
            tr("%1 reflections lie on no beam-tilt segment and were left out.").arg(t.withoutSegment), Qt::red);
    messageEdit->appendMessage(tr("Sum of Err^2 of tilt before and after refinement: %1, %2\n")
                                   .arg(t.sum1, 0, 'g', 6)
                                   .arg(t.sum2, 0, 'g', 6));
    messageEdit->appendMessage(tr("Averaged error before and after refinement: %1, %2\n")
                                   .arg(std::sqrt(t.sum1 / t.rows), 0, 'g', 6)
                                   .arg(std::sqrt(t.sum2 / t.rows), 0, 'g', 6));
    logRefinedCell(messageEdit, second);
}

void MainWindow::refineBasisVectors()
{
    BasisPrologue prologue;
    if (!logBasisPrologue(tr("\nRunning basis vector refinement..."), prologue))
        return;
    QList<double> p = basisParameters(prologue.a, prologue.b, prologue.c);
    messageEdit->appendMessage(valueListLine(QStringLiteral("Initial values:"), p, true));

    cellFitPeaks = leaveOutCut(messageEdit,
                               keepCrossing(messageEdit, filterReflections(cellFitPeaks, 100.0, 500.0), prologue),
                               series.tiltAngles.size());
    // (the positions of the very reflections fitted: a second run fits the
    // same list and makes the same fit)
    const QList<Peak3D> positions = cellFitPeaks;
    messageEdit->appendMessage(tr("Before refinement:"));
    QList<double> errors;
    int m = cellFitPeaks.size();
    double scatter = 0.0;
    const int result = runHeldTiltFit(this, basisVectorFitResidual, basisVectorFitResidualHeld, m, p, errors,
                                      positions, false, meanTiltStep(series.tiltAngles), scatter);
    messageEdit->appendMessage(tr("Refinement returned value: %1 using %2 reflections.").arg(result).arg(m));
    messageEdit->appendMessage(valueListLine(QStringLiteral("Values after refinement:"), p, true));
    messageEdit->appendMessage(valueListLine(QStringLiteral("Errors:"), errors, true));

    const QList<Vec3D> refined = basisFromParameters(p);
    messageEdit->appendMessage(tr("Unit cell after refinement:"));
    logBasisVectors(refined);
    messageEdit->appendMessage(tr("After refinement:"));
    const QList<Vec3D> start = {prologue.a, prologue.b, prologue.c};
    const BasisTiltComparison comparison = compareBasisTilts(cellFitPeaks, start, refined, tiltSeriesGeometry());
    messageEdit->appendMessage(comparison.table);
    messageEdit->appendMessage(tr("Sum of Err^2 of tilt before and after: %1, %2\n")
                                   .arg(comparison.sum1, 0, 'g', 6)
                                   .arg(comparison.sum2, 0, 'g', 6));
    logRefinedCell(messageEdit, refined);
    tiltFitFailed(messageEdit, result, m, start, refined, scatter, meanTiltStep(series.tiltAngles));
}

QList<Vec3D> MainWindow::refineUnitCellUsingFrameNo(QList<Peak3D> reflections)
{
    BasisPrologue prologue;
    if (!logBasisPrologue(tr("\nRunning unit cell refinement..."), prologue))
        return {};
    messageEdit->appendMessage(tr("Unit cell before refinement:"));
    logBasisVectors({prologue.a, prologue.b, prologue.c});
    QList<double> p = basisParameters(prologue.a, prologue.b, prologue.c);
    messageEdit->appendMessage(valueListLine(QStringLiteral("Initial values:"), p, false));

    cellFitPeaks = leaveOutCut(
        messageEdit,
        keepCrossing(messageEdit, excludeFixedReflections(filterReflections(reflections, 100.0, 100.0)), prologue),
        series.tiltAngles.size());
    QList<double> errors;
    int m = cellFitPeaks.size();
    double scatter = 0.0;
    const int result = runHeldTiltFit(this, frameNoFitResidual, frameNoFitResidualHeld, m, p, errors, reflections,
                                      true, meanTiltStep(series.tiltAngles), scatter);
    messageEdit->appendMessage(tr("Refinement returned value: %1").arg(result));
    messageEdit->appendMessage(valueListLine(QStringLiteral("Values after refinement:"), p, false));
    messageEdit->appendMessage(valueListLine(QStringLiteral("Errors:"), errors, false));

    const QList<Vec3D> refined = basisFromParameters(p);
    messageEdit->appendMessage(tr("Unit cell after refinement:"));
    logBasisVectors(refined);
    const QList<Vec3D> start = {prologue.a, prologue.b, prologue.c};
    return tiltFitFailed(messageEdit, result, m, start, refined, scatter, meanTiltStep(series.tiltAngles)) ? start
                                                                                                          : refined;
}
