// Command of reciprocal/peakmerging.cpp.
// The merging command: the peaks of one group of the raw 3D view linked
// into reflection chains, merged and their rocking curves fitted; the
// result in the merged 3D view, the peak table and the log. Also the
// rocking-curve services of the window and the peak table's contents.
#include "app/mainwindow.h"
#include "app/offwindow.h"

#include "reciprocal/ewaldgeometry.h"
#include "reciprocal/peakmerging.h"
#include "reciprocal/peaktablecells.h"
#include "viewers/drawingpaused.h"
#include "viewers/messageedit.h"
#include "viewers/tabwidget.h"
#include "viewers/tablemodel.h"
#include "viewers/vexawidget.h"

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Why the raw view cannot be merged as it stands, or an empty text. The
// view must show exactly the peaks of the series inside the display window
// (not, for example, a reflection list opened into it), every peak id must
// be a running number below the peak count, and every frame needs its
// tilt and shift.
QString rawViewProblem(const QList<Peak3D> &viewPeaks, const QList<QList<Peak3D>> &peaksPerFrame,
                       const QList<QList<Peak3D>> &shownPeaksPerFrame, int tiltCount, int shiftCount)
{
    const int n = peaksPerFrame.size();
    if (shownPeaksPerFrame.size() != n)
        return QObject::tr("The 3D view does not show the peaks of the current series. Merging stopped.");
    if (tiltCount < n || shiftCount < n)
        return QObject::tr("The number of frames for peaks does not match that of the tilt angles or the shift "
                           "correction data. Merging stopped.");
    long long total = 0;
    for (const QList<Peak3D> &frame : peaksPerFrame)
        total += frame.size();
    int index = 0;
    for (const QList<Peak3D> &frame : shownPeaksPerFrame) {
        for (const Peak3D &peak : frame) {
            if (index >= viewPeaks.size() || viewPeaks.at(index).id != peak.id)
                return QObject::tr("The 3D view does not show the peaks of the current series. Merging stopped.");
            if (peak.id < 0 || peak.id >= total)
                return QObject::tr("Peak ID %1 lies outside the %2 peaks of the series. Merging stopped.")
                    .arg(peak.id)
                    .arg(total);
            ++index;
        }
    }
    if (index != viewPeaks.size())
        return QObject::tr("The 3D view does not show the peaks of the current series. Merging stopped.");
    return QString();
}

} // namespace

void MainWindow::peakReduction3D()
{
    // A click on Merge while another command pumps events is refused; peak
    // hunting calls the command directly at the end of its own run.
    if (sender() == mergeButton && refuseWhileBusy(tr("Merging")))
        return;
    if (refuseMeaninglessMergeValues(tr("Merging")))
        return;
    BusyScope busy(this, tr("merging"));

    // 1. parameters
    syncParameters(true);

    // 2. the group: the row of the first selected item, else cell (0, 0)
    const int row = chosenGroupRow(rawGroupTable, view3DRaw->groupMembers().size());
    if (row < 0)
        return;

    // The geometry is read once: the event pumps below cannot change what
    // the run works with.
    FrameCentres centres;
    centres.shifts = shifts.shiftCorrections;
    centres.beamCenterX = shifts.beamCenterX;
    centres.beamCenterY = shifts.beamCenterY;
    const QList<double> tilts = series.tiltAngles;
    const QList<QList<Peak3D>> shown = peaks.shownPeaksPerFrame;
    const QList<Peak3D> &viewPeaks = view3DRaw->peaks();

    const QString problem =
        rawViewProblem(viewPeaks, peaks.peaksPerFrame, shown, tilts.size(), centres.shifts.size());
    if (!problem.isEmpty()) {
        messageEdit->appendMessage(problem, Qt::red);
        return;
    }

    // 4. flags of the group's peaks, by raw peak id (taken before any
    // event is pumped, while the view is the one checked above)
    long long total = 0;
    for (const QList<Peak3D> &frame : peaks.peaksPerFrame)
        total += frame.size();
    std::vector<char> flags(size_t(total), 0);
    for (int member : view3DRaw->groupMembers().at(row)) {
        if (member >= 0 && member < viewPeaks.size())
            flags[size_t(viewPeaks.at(member).id)] = 1;
    }

    const QList<bool> segmentStarts = series.tiltSegmentStarts;

    const MergingParameters p = mergingParameters();

    // 3. no second start meanwhile
    mergeButton->setEnabled(false);
    QApplication::processEvents();

    // 5.-8. chains, with progress once per ten frames
    const int n = shown.size();
    startProgress(n > 0 ? (n - 1) / 10 : 0, QStringLiteral("%p%"));
    QList<QList<Peak3D>> chains =
        buildReflectionChains(shown, flags, centres, tilts, p, [this](int frame) { pumpProgress(frame / 10); });
    // The chains are merged (10.) at once, and the curves of the merged
    // reflections fitted (12.) on worker threads from here on, while events
    // are pumped, the lines are logged and the merged view takes the new
    // reflections: neither touches the window, and the fits are in the
    // records before anything reads them (the table, step 15).
    MergeResult result;
    mergeChains(chains, p, centres, result);
    RockingCurveFitsInBackground fits(result.merged, chains, segmentStarts, p.useIntensity2D);
    endProgress();
    QApplication::processEvents();
    peaks.reflectionChains = chains;

    // 9. the intensity measure of this merge
    peaks.useIntensity2D = p.useIntensity2D ? 1 : 0;

    // 10. the chains too short to merge
    const double shortLimit = p.minLength2D * p.pixelSize;
    for (float length : result.abnormalLengths)
        messageEdit->appendMessage(
            tr("Abnormal chain length: %1, min:%2").arg(double(length), 0, 'g', 6).arg(shortLimit, 0, 'g', 6),
            Qt::black);

    // 11. merged view tab and merged records. The view draws nothing until
    // it holds the new reflections (step 14): a drawing of the reflections
    // it is about to lose would only cost time. What such a drawing would
    // have done to the view, fit a pending cloud into it, is done before
    // the new points come in.
    DrawingPaused mergedViewPaused(view3DMerged);
    tabWidget->setCurrentWidget(view3DMerged);
    const bool drawnBeforeNewPoints = view3DMerged->isVisible() && !isMinimized();
    peaks.mergedPeaks = result.merged;
    peaks.mergedPeaksCopy = result.merged;

    // 13. summary
    messageEdit->appendMessage(QStringLiteral("%1 peaks in %2 chains found. %3 peaks remained after merging.")
                                   .arg(result.peakCount)
                                   .arg(chains.size())
                                   .arg(result.output.size()),
                               Qt::black);
    logPeaksLeftOutOfMerging();
    QApplication::processEvents();

    // 14. the merged view, seen as the raw one
    if (drawnBeforeNewPoints && view3DMerged->cloudFitPending() && !view3DMerged->peaks().isEmpty())
        view3DMerged->fitCloudToView();
    view3DMerged->setPointSizeRatio(params.pointSizeRatio);
    view3DMerged->setPeaks(result.output);
    if (!result.streakIndices.isEmpty())
        view3DMerged->insertGroup(1, tr("Streaks"), result.streakIndices, QColor(Qt::cyan));
    float matrix[16];
    float panX = 0, panY = 0, zoom = 0;
    view3DRaw->getView(matrix, panX, panY, zoom);
    view3DMerged->setView(matrix, panX, panY, zoom);
    mergedViewPaused.resume();
    // (the fits still running are waited for while the window takes its
    // events; the records get their fits on that thread too)
    QList<Peak3D> fitted = peaks.mergedPeaks;
    runOffWindowThread([&fits, &fitted] { fits.finish(fitted); });
    peaks.mergedPeaks = fitted;

    // 15., 16.
    fillPeak3DTable(peaks.mergedPeaks);
    mergeButton->setEnabled(true);
}

DisplayWindow MainWindow::rawDisplayWindow() const
{
    DisplayWindow window;
    window.dStarMin = params.dStarMin;
    window.dStarMax = params.dStarMax;
    window.intensityMin = params.intensityMin;
    window.intensityMax = params.intensityMax;
    return window;
}

MergingParameters MainWindow::mergingParameters() const
{
    MergingParameters p;
    p.minDistance3D = params.minDistance3D;
    p.maxDistance2D = params.maxDistance2D;
    p.maxLength3D = params.maxLength3D;
    p.minLength2D = params.minLength2D;
    p.pixelSize = constants.pixelSize;
    p.tiltRelaxation = constants.tiltRelaxation;
    p.lineIntegration = integration3DRadio->isChecked();
    p.useIntensity2D = integration2DRadio->isChecked();
    return p;
}

void MainWindow::logPeaksLeftOutOfMerging()
{
    const DisplayWindowLeftOut out = countLeftOutByDisplayWindow(peaks.peaksPerFrame, rawDisplayWindow());
    if (out.outsideResolution == 0 && out.outsideIntensity == 0)
        return;
    messageEdit->appendMessage(tr("%L1 peaks outside the \"Resolution Range\" and %L2 further peaks outside the "
                                  "\"Intensity Range\" were left out of merging.")
                                   .arg(out.outsideResolution)
                                   .arg(out.outsideIntensity),
                               Qt::black);
}

int MainWindow::mergeReflectionsMax(Peak3D &peakOut, QList<Peak3D> listClosedPeakChains)
{
    FrameCentres centres{shifts.shiftCorrections, shifts.beamCenterX, shifts.beamCenterY};
    return ::mergeReflectionsMax(peakOut, listClosedPeakChains, peaks.useIntensity2D == 1, centres) ? 1 : 0;
}

int MainWindow::mergeReflectionsLineIntegration(Peak3D &peakOut, QList<Peak3D> listClosedPeakChains)
{
    FrameCentres centres{shifts.shiftCorrections, shifts.beamCenterX, shifts.beamCenterY};
    return ::mergeReflectionsLineIntegration(peakOut, listClosedPeakChains, peaks.useIntensity2D == 1, centres)
               ? 1
               : 0;
}

bool MainWindow::getReflectionChainData(int id, QVector<double> &frames, QVector<double> &intensities)
{
    return reflectionChainData(peaks.reflectionChains, id, peaks.useIntensity2D != 0, frames, intensities);
}

void MainWindow::fitIntensityProfileForSharpPeaks()
{
    fitRockingCurves(peaks.mergedPeaks, peaks.reflectionChains, series.tiltSegmentStarts, peaks.useIntensity2D != 0);
}

bool MainWindow::getContinuousBeamTiltSeriesBound(QVector<double> vecFrame, QVector<double> vecInt, int &nLowerBound,
                                                  int &nUpperBound)
{
    return continuousBeamTiltSeriesBound(vecFrame, vecInt, series.tiltSegmentStarts, nLowerBound, nUpperBound);
}

QList<QPointF> MainWindow::extractSubChain(QVector<double> vecFrame, QVector<double> vecInt, int nLowerBound,
                                           int nUpperBound)
{
    return ::extractSubChain(vecFrame, vecInt, nLowerBound, nUpperBound);
}

QList<QPointF> MainWindow::getBeamTiltSeriesDataForFitting(QVector<double> vecFrame, QVector<double> vecInt)
{
    return beamTiltSeriesDataForFitting(vecFrame, vecInt, series.tiltSegmentStarts);
}

void MainWindow::fitIntensity(QList<QPointF> listInt, QList<double> &listParaResult)
{
    ::fitIntensity(listInt, listParaResult);
}

int MainWindow::fitLorentzianCurve(const QList<QPointF> &points, double &p0, double &p1, double &p2, double &e0,
                                   double &e1, double &e2)
{
    return ::fitLorentzianCurve(points, p0, p1, p2, e0, e1, e2);
}

QVector<QPointF> MainWindow::calcFittedCurveData(double dfI, double dfFrame, double dfC, QPointF ptFrameRange)
{
    return ::calcFittedCurveData(dfI, dfFrame, dfC, ptFrameRange);
}

QList<double> MainWindow::findPeaksInCurve(QList<QPointF> points)
{
    return ::findPeaksInCurve(points);
}

void MainWindow::fillPeak3DTable(const QList<Peak3D> &reflections)
{
    // The table marks reflections against the space group of the current
    // "Reflection Grouping" entry.
    cell.spaceGroup.setNumber(selectedPointGroupNumber());
    PeakTableContext context;
    context.spaceGroup = &cell.spaceGroup;
    context.indexThreshold = params.indexThreshold;
    context.shifts = shifts.shiftCorrections;
    context.beamCenterX = shifts.beamCenterX;
    context.beamCenterY = shifts.beamCenterY;
    context.rotationAxisAngle = constants.rotationAxisAngle;
    context.locale = locale;
    peakTableModel->setTableData(peakTableRows(reflections, context));
    fitPeakTableColumnWidths();
}
