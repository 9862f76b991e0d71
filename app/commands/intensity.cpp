// Command of frames/intensitymeasurement.cpp
#include "app/mainwindow.h"

#include "frames/intensitymeasurement.h"
#include "viewers/messageedit.h"
#include "viewers/tabwidget.h"
#include "viewers/vexawidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QPushButton>
#include <QSpinBox>

// Measures frame by frame and writes the results into the caller's lists. False means the run was
// not started; a run that was stopped or failed on the way also returns true and is told apart by
// its log message.
bool MainWindow::extractIntensity(QVector<QList<Peak3D>> &peaksPerFrame)
{
    const int n = peaksPerFrame.size();
    // The loop uses one index for both the frame files and the peak lists, so the two must have
    // the same length.
    if (n != series.frameCount()) {
        messageEdit->appendMessage(tr("Frame counts do not match."), Qt::red);
        return false;
    }
    // Comes before the busy test: a click during this very job asks it to stop, and would
    // otherwise be turned away as a second command.
    if (stopClickOfIntensityJob())
        return false;
    if (refuseWhileBusy())
        return false;
    BusyScope busy(this, tr("the intensity measurement"));
    runningIntensityJob = true;
    setButtonStatus(runIntensityButton, Stop);
    startProgress(n, QStringLiteral("%v/%m"));
    QApplication::processEvents();
    messageEdit->appendMessage(tr("%1>Intensity extraction started.").arg(timeStamp()), Qt::blue);

    QList<Peak3D> all;
    PeakSearchWork work;
    std::vector<RefIntPara> integration;
    bool complete = true;
    for (int i = 0; i < n; ++i) {
        // The flag can change while events are handled at the end of a pass, so a stop takes
        // effect between two frames and never in the middle of one.
        if (!runningIntensityJob) {
            complete = false;
            break;
        }
        setProgressValue(i + 1);
        releaseFrameImages();
        const QString &path = series.frameFiles.at(i);
        if (!loadFrameImages(series.frameImages, path)) {
            complete = false;
            break;
        }
        // The order of the tests matters: front() may be called only on a non-empty list, and
        // isEmpty() only on a non-null image.
        if (series.frameImages.empty() || series.frameImages.front() == nullptr
            || series.frameImages.front()->isEmpty()) {
            messageEdit->appendMessage(tr("No image found in %1.").arg(MessageEdit::escaped(QFileInfo(path).fileName())),
                                       Qt::red);
            complete = false;
            break;
        }
        const CImgObj<float> &frame = *series.frameImages.front();
        // Done for each frame, as the kernels depend on the frame size as well as on the three
        // radii.
        updateFilterKernels(params.peakRadius, params.backgroundRadius, params.integrationRadius,
                            QSize(frame.width(), frame.height()));
        if (!smoothFrame(frame, filters, filters.fftEngine, work)) {
            messageEdit->appendMessage(
                tr("Frame %1 could not be filtered.").arg(MessageEdit::escaped(QFileInfo(path).fileName())), Qt::red);
            complete = false;
            break;
        }
        QList<Peak3D> &framePeaks = peaksPerFrame[i];
        // all.size() is the first number for this frame's peaks. Frames with 12 and 9 peaks start
        // at 0 and 12, and a third starts at 21, so a peak's number is also its place in all.
        if (measurePeakIntensities(work.smoothed, framePeaks, windowRadiusBox->value(), backgroundSizeBox->value(),
                                   all.size(), integration)
            == IntensityMeasure::Outside) {
            messageEdit->appendMessage(tr("Some peaks are outside the frame."), Qt::red);
            complete = false;
            break;
        }
        all.append(framePeaks);

        if (showFoundPeaksCheck->isChecked()) {
            QList<QPointF> points;
            points.reserve(framePeaks.size());
            for (const Peak3D &p : framePeaks)
                points << QPointF(p.x, p.y);
            drawCircleMarkers(points);
            refreshImageView();
        }
        QApplication::processEvents();
    }

    endProgress();
    if (!complete) {
        messageEdit->appendMessage(tr("%1>Intensity extraction did not finish.").arg(timeStamp()), Qt::red);
    } else {
        // The merged peaks are replaced only after a complete run; one that stopped halfway leaves
        // the earlier ones in place.
        peaks.mergedPeaks = all;
        peaks.mergedPeaksCopy = all;
        // The peaks now carry the numbers 0, 1, 2, ...: the chains, the
        // frame of every number and the peak table follow them, so no
        // curve or indexing step reads the chains of an earlier merge.
        peaks.reflectionChains = singlePeakChains(peaksPerFrame, shifts);
        peaks.peakFrameById.clear();
        // The entries are appended in chain order, so entry n is the frame of peak n only while
        // the chains follow the peak numbers.
        for (const QList<Peak3D> &chain : qAsConst(peaks.reflectionChains))
            peaks.peakFrameById.push_back(chain.front().frame);
        view3DMerged->setPeaks(all);
        tabWidget->setCurrentIndex(2);
        fillPeak3DTable(peaks.mergedPeaks);
        messageEdit->appendMessage(tr("%1>Intensity extraction finished.").arg(timeStamp()), Qt::blue);
    }
    // Reached after success and failure alike, since the loop is left by break and not by return;
    // otherwise the button would stay on Stop.
    runningIntensityJob = false;
    setButtonStatus(runIntensityButton, Run);
    return true;
}

void MainWindow::refine2DPeakPosition(QList<double> &xs, QList<double> &ys, const CImgObj<float> &image,
                                      std::vector<RefIntPara> records)
{
    // The records are this method's own copy; the centroids go back to the caller through xs and
    // ys.
    spotCentroids(image, records, xs, ys);
}
