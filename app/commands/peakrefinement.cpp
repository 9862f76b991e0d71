// Command of frames/peakrefinement.cpp.
// Sub-pixel refits of indexed peaks on their frames: in place for the
// intensity extraction, and on a copy for the difference-vector cell
// refinement. Both share the run flag runningIntensityJob.
#include "app/mainwindow.h"

#include "frames/peakrefinement.h"
#include "viewers/messageedit.h"

#include <QApplication>
#include <QFileInfo>

void MainWindow::runIntensityExtraction()
{
    // While any job of the shared flag runs, this click is its Stop.
    if (runningIntensityJob) {
        runningIntensityJob = false;
        return;
    }
    if (refuseWhileBusy())
        return;
    refinePeakPositionOnFrame(peaks.indexedPeaksPerFrame);
}

bool MainWindow::fitPeakProfilesOnFrame(int i, const QList<Peak3D> &framePeaks, QList<double> &xs,
                                        QList<double> &ys, QList<std::vector<double>> &fits)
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
    fits = fitPeakProfiles(*series.frameImages.front(), xs, ys, kPeakRefitWindow, kPeakRefitSaturation);
    return true;
}

QVector<QList<std::vector<double>>> MainWindow::refinePeakPositionOnFrame(QVector<QList<Peak3D>> &peaksPerFrame)
{
    const int n = peaksPerFrame.size();
    if (n != series.frameCount()) {
        messageEdit->appendMessage(tr("Frame counts do not match."), Qt::red);
        return {};
    }
    stopImagePlay();
    syncParameters(true);
    if (runningIntensityJob) {
        runningIntensityJob = false;
        return {};
    }
    runningIntensityJob = true;
    BusyScope busy(this);

    const QVector<QList<Peak3D>> before = peaksPerFrame;
    startProgress(n, QStringLiteral("%v/%m"));
    QApplication::processEvents();
    QVector<QList<std::vector<double>>> results(n);
    QList<int> fittedFrames;
    messageEdit->appendMessage(tr("%1>Peak position refinement started.").arg(timeStamp()), Qt::blue);

    bool complete = true;
    for (int i = 0; i < n; ++i) {
        if (!runningIntensityJob) {
            complete = false;
            break;
        }
        setProgressValue(i + 1);
        QList<Peak3D> &framePeaks = peaksPerFrame[i];
        if (framePeaks.isEmpty())
            continue;
        QList<double> xs, ys;
        if (!fitPeakProfilesOnFrame(i, framePeaks, xs, ys, results[i])) {
            complete = false;
            break;
        }
        for (int j = 0; j < framePeaks.size() && j < xs.size(); ++j) {
            framePeaks[j].x = xs.at(j);
            framePeaks[j].y = ys.at(j);
        }
        fittedFrames << i;
        QApplication::processEvents();
    }

    endProgress();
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
    stopImagePlay();
    syncParameters(true);
    if (runningIntensityJob) {
        runningIntensityJob = false;
        return {};
    }
    runningIntensityJob = true;
    BusyScope busy(this);

    startProgress(n, QStringLiteral("%v/%m"));
    QApplication::processEvents();
    messageEdit->appendMessage(tr("%1>Peak position refinement started.").arg(timeStamp()), Qt::blue);

    RefitFrameGeometry geometry;
    geometry.pixelSize = constants.pixelSize;
    geometry.rotationAxisAngle = constants.rotationAxisAngle;
    QVector<QList<Peak3D>> refined;
    refined.reserve(n);
    QString report;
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
            refined << out;
            continue;
        }
        QList<double> xs, ys;
        QList<std::vector<double>> fits;
        if (!fitPeakProfilesOnFrame(i, framePeaks, xs, ys, fits)) {
            complete = false;
            break;
        }
        geometry.beamCentre = QPointF(shifts.beamCenterX, shifts.beamCenterY) + shifts.shiftCorrections.at(i);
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
    if (complete)
        messageEdit->appendMessage(tr("%1>Peak position refinement finished.").arg(timeStamp()), Qt::blue);
    else
        messageEdit->appendMessage(tr("%1>Peak position refinement did not finish.").arg(timeStamp()), Qt::red);
    runningIntensityJob = false;
    return refined;
}
