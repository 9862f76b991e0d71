// Peak hunting through the series, the same search on the frame shown, and
// the smoothed frame written to a file.
#include "app/mainwindow.h"

#include "app/taskbarprogress.h"
#include "frames/peakhunting.h"
#include "image/mrcfile.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"
#include "viewers/tabwidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>

namespace {

// Pairs the two lists by position and stops at the shorter one, so three x values with two y
// values give two points.
QList<QPointF> spotPoints(const std::list<double> &xs, const std::list<double> &ys)
{
    QList<QPointF> points;
    points.reserve(int(xs.size()));
    for (auto x = xs.cbegin(), y = ys.cbegin(); x != xs.cend() && y != ys.cend(); ++x, ++y)
        points.append(QPointF(*x, *y));
    return points;
}

QList<QPointF> peakPoints(const QList<Peak3D> &peaks)
{
    QList<QPointF> points;
    points.reserve(peaks.size());
    for (const Peak3D &p : peaks)
        points.append(QPointF(p.x, p.y));
    return points;
}

} // namespace

// Hands the window's own filters to the free function. The leading :: is needed because this
// member hides the free function of the same name.
void MainWindow::updateFilterKernels(double peakRadius, double backgroundRadius, double integrationRadius, QSize size)
{
    ::updateFilterKernels(filters, peakRadius, backgroundRadius, integrationRadius, size.width(), size.height());
}

// For callers without a buffer of their own: the scratch spectrum lives only for this call. A
// caller that already has one passes it to the overload below.
bool MainWindow::bandPassFilterFrame(const CImgObj<COMPLEX> &spectrum, CImgObj<float> &out)
{
    CImgObj<COMPLEX> scratch;
    return bandPassFilterFrame(spectrum, out, scratch);
}

bool MainWindow::bandPassFilterFrame(const CImgObj<COMPLEX> &spectrum, CImgObj<float> &out,
                                     CImgObj<COMPLEX> &scratch)
{
    // The radii used for the kernels below come from params, so the controls are read in first.
    syncParameters(true);
    if (spectrum.width() < 1 || spectrum.height() < 1)
        return false;
    // The kernels are made for the size of the spectrum they are about to be applied to, which is
    // why an empty spectrum is turned away before this point.
    updateFilterKernels(params.peakRadius, params.backgroundRadius, params.integrationRadius,
                        QSize(spectrum.width(), spectrum.height()));
    return bandPassSpectrum(spectrum, filters, filters.fftEngine, scratch, out);
}

// Both starts and stops the hunt. The loop runs inside this call and handles events once per
// frame, so a second click enters the function again while the first call is still on the stack.
void MainWindow::runPeakHunting()
{
    stopImagePlay();
    syncParameters(true);

    // A click while the hunt runs is its Stop: the loop leaves at the top of
    // its next frame.
    if (runningPeakHunting) {
        // The inner call only lowers the flag. The outer call, still in its loop, sees it, reports
        // the unfinished hunt and resets the button.
        runningPeakHunting = false;
        return;
    }
    // Must stay behind the stop branch: a running hunt holds a BusyScope itself, and its own Stop
    // click has to get past.
    if (refuseWhileBusy())
        return;
    if (series.dataDir.isEmpty()) {
        messageEdit->appendMessage(tr("No series is open: open a project or frame files before hunting peaks."),
                                   Qt::red);
        return;
    }

    BusyScope busy(this);
    runningPeakHunting = true;
    setButtonStatus(runPeakHuntingButton, Stop);

    QElapsedTimer stopwatch;
    stopwatch.start();
    messageEdit->appendMessage(tr("%1>Peak hunting started.").arg(timeStamp()), QColor(0, 0, 0xFF));
    QApplication::processEvents();

    const int n = series.frameFiles.size();
    startProgress(n, QStringLiteral("%v/%m"), true);

    // Results gather here and reach peaks.peaksPerFrame only after a full run, so a stopped or
    // failed hunt leaves the earlier peak list as it was.
    QList<QList<Peak3D>> found;
    found.reserve(n);
    // One set of work buffers is handed to the search of every frame.
    PeakSearchWork work;
    // Ids run on across frames: if frame 0 has three peaks they get 0 to 2, and the first peak of
    // the next frame gets 3.
    int nextId = 0;
    bool failed = false;
    for (int i = 0; i < n; ++i) {
        if (!runningPeakHunting)
            break;
        setProgressValue(i + 1);

        releaseFrameImages();
        if (!loadFrameImages(series.frameImages, series.frameFiles[i])) {
            failed = true;
            break;
        }
        // A file can be read and still hold no image (an MRC file without
        // sections, say).
        if (series.frameImages.empty() || series.frameImages.front() == nullptr ||
            series.frameImages.front()->isEmpty()) {
            messageEdit->appendMessage(
                tr("%1: the file holds no image").arg(MessageEdit::escaped(QFileInfo(series.frameFiles[i]).fileName())),
                Qt::red);
            failed = true;
            break;
        }
        // Refers into series.frameImages, so it must not be used once the next turn releases the
        // images.
        const CImgObj<float> &frame = *series.frameImages.front();

        // Controls edited while the previous frame was processed take
        // effect from this frame on.
        syncParameters(true);
        updateFilterKernels(params.peakRadius, params.backgroundRadius, params.integrationRadius,
                            QSize(frame.width(), frame.height()));
        QList<Peak3D> framePeaks =
            huntFramePeaks(frame, i, params, filters, peaks.peakHuntingMask, filters.fftEngine, work);
        for (Peak3D &p : framePeaks)
            p.id = nextId++;

        messageEdit->appendMessage(
            tr("%L1 peaks found on frame #%L2").arg(framePeaks.size(), 4).arg(i + 1, 4), Qt::black);
        // The box is read anew for each frame, so switching it during the hunt shows or clears the
        // markers from the next frame on.
        if (showFoundPeaksCheck->isChecked()) {
            drawCrossMarkers(peakPoints(framePeaks), Qt::green, 5);
            refreshImageView();
        } else {
            clearCrossMarkers();
        }
        // A frame without peaks still adds its empty list. The position in found is thereby the
        // frame number, which formatPeakList relies on when it writes the frame column.
        found.append(framePeaks);
        // Lets a Stop click and edits to the controls through between frames.
        QApplication::processEvents();
    }
    endProgress();

    // The flag is tested again because a Stop handled during the last frame ends the loop by its
    // count, not by the break; that run too counts as unfinished.
    if (failed || !runningPeakHunting) {
        messageEdit->appendMessage(tr("%1>Peak hunting did not finish.").arg(timeStamp()), Qt::red);
    } else {
        peaks.peaksPerFrame = found;
        // The tags of an earlier peak list belong to its peaks, not to these:
        // every new peak starts in the unlabelled group.
        peaks.peakTags.clear();
        const QString path =
            QDir(series.dataDir).absolutePath() + QLatin1Char('/') + series.projectName + QStringLiteral(".pk");
        // A failed write is only reported: the new peaks stay in memory and the 3D steps still
        // follow.
        if (writePeakList(path))
            messageEdit->appendMessage(tr("Peak list saved to %1.").arg(MessageEdit::escaped(path)), Qt::black);
        else
            messageEdit->appendMessage(tr("Updating peak list file failed."), Qt::red);

        transformPeaksTo3D();
        showPeaksIn3D();
        peakReduction3D();
        tabWidget->setCurrentIndex(1);

        // Taken after the 3D steps, so their time is included. Whole seconds are split up: 125
        // gives 2 min 5 sec.
        const qint64 seconds = stopwatch.elapsed() / 1000;
        messageEdit->appendMessage(tr("%1>Peak hunting finished in %L2 min %L3 sec.")
                                       .arg(timeStamp())
                                       .arg(seconds / 60)
                                       .arg(seconds % 60),
                                   QColor(0, 0, 0xFF));
    }

    // Finished, failed and stopped hunts all come through here, so the next click starts a new
    // hunt.
    runningPeakHunting = false;
    setButtonStatus(runPeakHuntingButton, Run);
}

// Takes the loaded frame through spectrum, band-pass filter and candidate search and only draws
// the spots; the stored peak lists are not touched.
void MainWindow::testCurrentPatternForPeaks()
{
    if (series.frameImages.empty() || series.frameImages.front() == nullptr ||
        series.frameImages.front()->isEmpty()) {
        messageEdit->appendMessage(tr("No image is loaded."), Qt::red);
        return;
    }
    PeakSearchWork work;
    if (!frameSpectrum(*series.frameImages.front(), filters.fftEngine, work.spectrum))
        return;
    if (!bandPassFilterFrame(work.spectrum, work.bandPassed, work.filtered))
        return;
    // Read straight from the box after the filter step has synchronised params, so the search uses
    // the value on display, and params keeps it.
    params.peakThreshold = peakThresholdBox->value();
    findSpotCandidates(work.bandPassed, params.peakThreshold, peaks.peakHuntingMask, work.xs, work.ys);
    drawCrossMarkers(spotPoints(work.xs, work.ys), Qt::green, 5);
    imageScene->updateScene();
}

// Writes the loaded frame after the low-pass kernel alone, without the band-pass step of the
// search. With no image loaded it returns silently.
void MainWindow::outputSmoothedImage(const QString &path)
{
    if (series.frameImages.empty() || series.frameImages.front() == nullptr ||
        series.frameImages.front()->isEmpty())
        return;
    const CImgObj<float> &frame = *series.frameImages.front();
    // Brings lowPassKernel to this frame's size before filterSpectrum applies it.
    updateFilterKernels(params.peakRadius, params.backgroundRadius, params.integrationRadius,
                        QSize(frame.width(), frame.height()));
    PeakSearchWork work;
    if (!frameSpectrum(frame, filters.fftEngine, work.spectrum) ||
        !filterSpectrum(work.spectrum, filters.lowPassKernel, filters.fftEngine, work.filtered, work.smoothed))
        return;
    // The list holds a bare pointer into work, which keeps ownership and outlives the call.
    writeMrc(std::vector<CImgObj<float> *>{&work.smoothed}, smoothedImagePath(path).toStdWString());
}
