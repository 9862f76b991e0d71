// Command of frames/peakrefinement.cpp.
// Sub-pixel refits of indexed peaks on their frames: in place for the
// intensity extraction, and on a copy for the difference-vector cell
// refinement. Both share the run flag runningIntensityJob.
#include "app/mainwindow.h"

#include "frames/peakrefinement.h"
#include "viewers/messageedit.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace {

// How long "Show Found Peaks" shows the crosses before and after a fit.
constexpr int kRefitDisplayPause = 1000;  // ms

// Pairs up to the shorter list's length, so an x without its y is dropped: three xs and two ys
// give two points.
QList<QPointF> pointsOf(const QList<double> &xs, const QList<double> &ys)
{
    QList<QPointF> points;
    points.reserve(xs.size());
    for (int i = 0; i < xs.size() && i < ys.size(); ++i)
        points << QPointF(xs.at(i), ys.at(i));
    return points;
}

} // namespace

// Starts the refit on the indexed peaks themselves, or stops the job that is running. The peaks go
// on by reference, so the new positions are stored in peaks.indexedPeaksPerFrame without a further
// step.
void MainWindow::runIntensityExtraction()
{
    // While any job of the shared flag runs, this click is its Stop.
    if (runningIntensityJob) {
        runningIntensityJob = false;
        return;
    }
    // Asked only after the flag, because the running job holds a BusyScope of its own: with this
    // test first, the click meant to stop that job would meet the busy guard.
    if (refuseWhileBusy())
        return;
    refinePeakPositionOnFrame(peaks.indexedPeaksPerFrame);
}

void MainWindow::logUnconvergedRefits(int count)
{
    if (count > 0)
        messageEdit->appendMessage(
            tr("%L1 peaks kept their positions: their profile fits did not converge inside the fit window.").arg(count));
}

// Waits by handling events in short turns, so the window still answers and a Stop click clears the
// flag, which ends the wait at the next test. With no job running the flag is false and it returns
// at once.
void MainWindow::pauseRefitDisplay(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (runningIntensityJob && clock.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // Gives the processor up between turns; with no events waiting, processEvents returns at
        // once and the loop would spin.
        QThread::msleep(10);
    }
}

// Loads frame i, copies the peak positions into xs and ys, and lets the fit replace them there;
// framePeaks itself is not touched. Both callers pass empty xs and ys, which keeps entry j on peak
// j, and have checked that the series has as many frames as their list. On false nothing was
// fitted and the three output lists are as they came in.
bool MainWindow::fitPeakProfilesOnFrame(int i, const QList<Peak3D> &framePeaks, QList<double> &xs,
                                        QList<double> &ys, QList<std::vector<double>> &fits, int *unconverged)
{
    releaseFrameImages();
    if (!loadFrameImages(series.frameImages, series.frameFiles.at(i)))
        return false;
    if (series.frameImages.empty() || series.frameImages.front() == nullptr) {
        messageEdit->appendMessage(tr("No image found in %1. Stop.").arg(MessageEdit::escaped(QFileInfo(series.frameFiles.at(i)).fileName())),
                                   Qt::red);
        return false;
    }
    for (const Peak3D &p : framePeaks) {
        xs << p.x;
        ys << p.y;
    }
    const bool show = showFoundPeaksCheck->isChecked();
    // The old positions are drawn here because the fit below overwrites xs and ys. A Stop click
    // during the pause only shortens it: the frame is still fitted, and the caller's loop sees the
    // flag before the next one.
    if (show) {
        drawCrossMarkers(pointsOf(xs, ys), Qt::green, 5);
        refreshImageView();
        QApplication::processEvents();
        pauseRefitDisplay(kRefitDisplayPause);
    }
    QList<bool> converged;
    fits = fitPeakProfiles(*series.frameImages.front(), xs, ys, kPeakRefitWindow, kPeakRefitSaturation, &converged);
    // Added to the caller's count, not assigned, so one total runs over the frames: 2 failed fits
    // on one frame and 3 on the next give 5.
    if (unconverged)
        *unconverged += int(std::count(converged.cbegin(), converged.cend(), false));
    if (show) {
        drawCrossMarkers(pointsOf(xs, ys), Qt::yellow, 5);
        refreshImageView();
        QApplication::processEvents();
        pauseRefitDisplay(kRefitDisplayPause);
    }
    return true;
}

// Ends the image play and brings the parameters up to date for either outcome, then tells the
// caller which one it is: true means that the call was a Stop and no new job may start.
bool MainWindow::stopClickOfIntensityJob()
{
    stopImagePlay();
    syncParameters(true);
    if (!runningIntensityJob)
        return false;
    runningIntensityJob = false;
    return true;
}

// Fits frame by frame and writes only x and y back into the caller's peaks. The result has one
// list of fit values per frame, empty for frames without peaks or not reached. After a count
// mismatch or a Stop click the returned vector is empty and the peaks are unchanged.
QVector<QList<std::vector<double>>> MainWindow::refinePeakPositionOnFrame(QVector<QList<Peak3D>> &peaksPerFrame)
{
    const int n = peaksPerFrame.size();
    if (n != series.frameCount()) {
        messageEdit->appendMessage(tr("Frame counts do not match."), Qt::red);
        return {};
    }
    if (stopClickOfIntensityJob())
        return {};
    runningIntensityJob = true;
    BusyScope busy(this, tr("the peak-position refinement"));

    // Kept for the report, which sets each old position beside the new one. The lists are shared
    // until the loop below writes to them, and that write leaves this copy as it was.
    const QVector<QList<Peak3D>> before = peaksPerFrame;
    startProgress(n, QStringLiteral("%v/%m"));
    QApplication::processEvents();
    QVector<QList<std::vector<double>>> results(n);
    QList<int> fittedFrames;
    int unconverged = 0;
    messageEdit->appendMessage(tr("%1>Peak position refinement started.").arg(timeStamp()), Qt::blue);

    bool complete = true;
    for (int i = 0; i < n; ++i) {
        // Looked at between frames only, so no frame is left half written. A Stop during the last
        // frame finds no further test, and the run counts as finished, since its frames are all
        // fitted.
        if (!runningIntensityJob) {
            complete = false;
            break;
        }
        setProgressValue(i + 1);
        QList<Peak3D> &framePeaks = peaksPerFrame[i];
        if (framePeaks.isEmpty())
            continue;
        QList<double> xs, ys;
        if (!fitPeakProfilesOnFrame(i, framePeaks, xs, ys, results[i], &unconverged)) {
            complete = false;
            break;
        }
        for (int j = 0; j < framePeaks.size() && j < xs.size(); ++j) {
            framePeaks[j].x = xs.at(j);
            framePeaks[j].y = ys.at(j);
        }
        // Noted after the write-back, so the report covers just the frames whose peaks have new
        // positions, also after a stop or a failed load.
        fittedFrames << i;
        QApplication::processEvents();
    }

    endProgress();
    logUnconvergedRefits(unconverged);
    if (complete)
        messageEdit->appendMessage(tr("%1>Peak position refinement finished.").arg(timeStamp()), Qt::blue);
    else
        messageEdit->appendMessage(tr("%1>Peak position refinement did not finish.").arg(timeStamp()), Qt::red);
    runningIntensityJob = false;

    QString report;
    int line = 0;
    for (int i : fittedFrames)
        for (int j = 0; j < peaksPerFrame.at(i).size(); ++j)
            report += onFrameReportLine(++line, i, before.at(i).at(j), peaksPerFrame.at(i).at(j),
                                        results.at(i).value(j));
    messageEdit->appendMessage(report);
    return results;
}

// Works like the in-place refit but builds new lists and leaves the input positions alone. A run
// that is stopped or fails returns only the frames done so far: ending at i = 3 gives three lists,
// so the size can be below the frame count.
QVector<QList<Peak3D>> MainWindow::refinePeakPosition(QVector<QList<Peak3D>> peaksPerFrame)
{
    const int n = peaksPerFrame.size();
    if (n != series.frameCount()) {
        messageEdit->appendMessage(tr("Frame counts do not match."), Qt::red);
        return {};
    }
    // The report places every peak against its frame's beam centre.
    if (shifts.shiftCorrections.size() != n) {
        messageEdit->appendMessage(tr("No shift correction data. Run shift evaluation first."), Qt::red);
        return {};
    }
    if (stopClickOfIntensityJob())
        return {};
    runningIntensityJob = true;
    BusyScope busy(this, tr("the peak-position refinement"));

    startProgress(n, QStringLiteral("%v/%m"));
    QApplication::processEvents();
    messageEdit->appendMessage(tr("%1>Peak position refinement started.").arg(timeStamp()), Qt::blue);

    RefitFrameGeometry geometry;
    geometry.pixelSize = constants.pixelSize;
    geometry.rotationAxisAngle = constants.rotationAxisAngle;
    QVector<QList<Peak3D>> refined;
    refined.reserve(n);
    QString report;
    int unconverged = 0;
    bool complete = true;
    for (int i = 0; i < n; ++i) {
        if (!runningIntensityJob) {
            complete = false;
            break;
        }
        setProgressValue(i + 1);
        const QList<Peak3D> &framePeaks = peaksPerFrame.at(i);
        QList<Peak3D> out;
        if (framePeaks.isEmpty()) {
            // An empty list is stored for a frame without peaks; skipping it would shift the later
            // frames, and entry i would no longer belong to frame i.
            refined << out;
            continue;
        }
        QList<double> xs, ys;
        QList<std::vector<double>> fits;
        if (!fitPeakProfilesOnFrame(i, framePeaks, xs, ys, fits, &unconverged)) {
            complete = false;
            break;
        }
        // The one geometry value that changes from frame to frame: a centre of (512, 512) with a
        // shift of (1.5, -2) gives (513.5, 510).
        geometry.beamCentre = QPointF(shifts.beamCenterX, shifts.beamCenterY) + shifts.shiftCorrections.at(i);
        // Relies on the fit leaving one position and one list of values per peak, in peak order,
        // as at(j) needs an existing entry.
        for (int j = 0; j < framePeaks.size(); ++j) {
            const RefittedPeak r = refitPeakCopy(framePeaks.at(j), xs.at(j), ys.at(j), fits.at(j), geometry);
            out << r.peak;
            report += r.reportLine;
        }
        refined << out;
        QApplication::processEvents();
    }

    endProgress();
    messageEdit->appendMessage(report);
    logUnconvergedRefits(unconverged);
    if (complete)
        messageEdit->appendMessage(tr("%1>Peak position refinement finished.").arg(timeStamp()), Qt::blue);
    else
        messageEdit->appendMessage(tr("%1>Peak position refinement did not finish.").arg(timeStamp()), Qt::red);
    runningIntensityJob = false;
    return refined;
}
