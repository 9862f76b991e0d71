// Command of frames/peakhunting.cpp.
// Peak hunting through the series, the same search on the frame shown, and
// the smoothed frame written to a file.
#include "app/mainwindow.h"

#include "app/taskbarprogress.h"
#include "frames/framereadahead.h"
#include "frames/noiseestimate.h"
#include "frames/peakhunting.h"
#include "frames/peaklistfile.h"
#include "frames/sidefileio.h"
#include "image/mrcfile.h"
#include "viewers/drawingpaused.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"
#include "viewers/tabwidget.h"
#include "viewers/vexawidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QSlider>
#include <QThread>

#include <memory>
#include <mutex>

namespace {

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

void MainWindow::updateFilterKernels(double peakRadius, double backgroundRadius, double integrationRadius, QSize size)
{
    ::updateFilterKernels(filters, peakRadius, backgroundRadius, integrationRadius, size.width(), size.height());
}

bool MainWindow::bandPassFilterFrame(const CImgObj<COMPLEX> &spectrum, CImgObj<float> &out)
{
    CImgObj<COMPLEX> scratch;
    return bandPassFilterFrame(spectrum, out, scratch);
}

bool MainWindow::bandPassFilterFrame(const CImgObj<COMPLEX> &spectrum, CImgObj<float> &out,
                                     CImgObj<COMPLEX> &scratch)
{
    syncParameters(true);
    if (spectrum.width() < 1 || spectrum.height() < 1)
        return false;
    // The spectrum is the half spectrum of a frame: of the frame shown when
    // it fits that, else of a frame of even width.
    int width = 2 * (spectrum.width() - 1);
    const CImgObj<float> *shown = series.frameImages.empty() ? nullptr : series.frameImages.front();
    if (shown && shown->width() / 2 + 1 == spectrum.width() && shown->height() == spectrum.height())
        width = shown->width();
    updateFilterKernels(params.peakRadius, params.backgroundRadius, params.integrationRadius,
                        QSize(width, spectrum.height()));
    return bandPassSpectrum(spectrum, filters, filters.fftEngine, scratch, out);
}

std::function<void(int)> MainWindow::peakSearchFrameStarts;

void MainWindow::runPeakHunting()
{
    stopImagePlay();
    syncParameters(true);

    // A click while the hunt runs is its Stop: the loop leaves at the top of
    // its next frame.
    if (runningPeakHunting) {
        runningPeakHunting = false;
        return;
    }
    if (refuseWhileBusy(tr("Peak hunting")))
        return;
    if (series.dataDir.isEmpty()) {
        messageEdit->appendMessage(tr("No series is open: open a project or frame files before hunting peaks."),
                                   Qt::red);
        return;
    }
    // (the peaks found are written to the peak list and merged at once)
    const QString command = tr("Peak hunting");
    if (refuseUnlessPositive(command, peakRadiusBox, tr("Peak Radius")) ||
        refuseUnlessPositive(command, backgroundRadiusBox, tr("Background Radius")) ||
        refuseUnlessPositive(command, integration2DRadiusBox, tr("2D Integration: Radius")) ||
        refuseMeaninglessMergeValues(command))
        return;

    BusyScope busy(this, tr("peak hunting"));
    runningPeakHunting = true;
    setButtonStatus(runPeakHuntingButton, Stop);
    // (the survey of the frames opened, waited for if it still runs, with
    // the window's events taken meanwhile: a Stop or a close then leaves
    // the run at its first frame)
    waitForFrameSurvey();
    const int n = series.frameFiles.size();
    const int workers = std::max(1, peakHuntingThreads > 0 ? peakHuntingThreads : usableCores());
    // (on a machine without the frame size's plans: those measured since
    // the open, if they soon will be, are the search's)
    awaitFramePlans(n, workers, [this] { return runningPeakHunting; });

    QElapsedTimer stopwatch;
    stopwatch.start();
    // (the line and the Stop button are drawn once the workers have started,
    // while this thread waits for their first frames)
    messageEdit->appendMessage(tr("%1>Peak hunting started.").arg(timeStamp()), QColor(0, 0, 0xFF));

    // (the kernels the open's measurement built, or those a measurement of
    // the sample frames builds now, are the workers' first: the workers
    // check them as any others)
    std::shared_ptr<FilterCache> sampleKernels = std::move(frameDefaults.keptKernels);
    if (!sampleKernels)
        sampleKernels = std::make_shared<FilterCache>();
    thresholdFollowsBandPass(sampleKernels.get());
    // (the beam is measured before the frames are: beside the workers its
    // dozen frames and band passes would add to the hunt's memory. What the
    // measurement leaves free in the heaps is trimmed while they start.)
    HeapReleaseInBackground trimming;
    const DirectBeamExclusion beam = directBeamExclusion(sampleKernels.get(), &trimming);
    params.frameNoise = frameNoiseOfBandPass();
    startProgress(n, QStringLiteral("%v/%m"), true);

    // The frames are loaded and searched on worker threads, a few frames
    // ahead; here they are taken in series order, numbered, logged and
    // drawn. Each worker has its own plan and buffers; the kernels are
    // shared, built by the first worker that needs them for the parameters
    // and the frame size it works with and read by all until the next
    // change. The parameters and the mask the workers read are those of the
    // controls when the worker starts its frame.
    struct Shared
    {
        std::mutex mutex;
        ProcessingParameters params;
        PeakHuntingMask mask;
        std::shared_ptr<FilterCache> kernels;
    } shared;
    shared.params = params;
    shared.mask = peaks.peakHuntingMask;
    shared.kernels = std::move(sampleKernels);
    struct WorkerState
    {
        Fft2dPlan fft;
        PeakSearchWork work;
    };
    std::vector<std::unique_ptr<WorkerState>> states;
    for (int t = 0; t < workers; ++t)
        states.emplace_back(new WorkerState);
    struct FramePeaks
    {
        bool noImage = false;
        QList<Peak3D> peaks;
    };
    using Ahead = FrameReadAhead<FramePeaks>;
    std::vector<int> hotX, hotY;
    hotPixelColumnsAndRows(hotX, hotY);
    std::unique_ptr<Ahead> ahead(new Ahead(
        // Frames searched but not yet taken keep their images: two a worker
        // (and two more) bound the memory of the run, and let the others go
        // on past a frame that is late, its worker held up by the window's
        // thread or the plan measurement (with one a worker they waited).
        // Beyond those, while the window's thread is held up, the workers go
        // on with frames that keep only their peaks.
        series.frameFiles, hotX, hotY, workers, 2 * workers + 2,
        [&shared, &states](int index, Ahead::Frame &frame, int worker) {
            if (peakSearchFrameStarts)
                peakSearchFrameStarts(index);
            if (frame.status != FrameLoadStatus::Loaded)
                return;
            // A file can be read and still hold no image (an MRC
            // file without sections, say).
            if (frame.images.empty() || frame.images.front() == nullptr || frame.images.front()->isEmpty()) {
                frame.result.noImage = true;
                return;
            }
            // (the frame is the worker's until it is taken: its detector
            // defects are repaired in it for the search, then undone)
            CImgObj<float> &image = *frame.images.front();
            ProcessingParameters p;
            PeakHuntingMask mask;
            std::shared_ptr<const FilterCache> kernels;
            {
                std::lock_guard<std::mutex> lock(shared.mutex);
                p = shared.params;
                mask = shared.mask;
                const std::shared_ptr<FilterCache> &k = shared.kernels;
                if (!k || k->kernelSize != QSize(image.width(), image.height()) ||
                    k->cachedBandPassSigma1 != p.peakRadius || k->cachedBandPassSigma2 != p.backgroundRadius ||
                    k->cachedLowPassSigma != p.integrationRadius) {
                    // New kernels for the others to share; frames in
                    // flight keep the ones they started with.
                    std::shared_ptr<FilterCache> rebuilt(new FilterCache);
                    ::updateFilterKernels(*rebuilt, p.peakRadius, p.backgroundRadius, p.integrationRadius,
                                          image.width(), image.height());
                    shared.kernels = rebuilt;
                }
                kernels = shared.kernels;
            }
            WorkerState &state = *states[std::size_t(worker)];
            frame.result.peaks = huntFramePeaksInPlace(image, index, p, *kernels, mask, state.fft, state.work);
        },
        Ahead::Load(), 8 * workers));
    QApplication::processEvents();

    QList<QList<Peak3D>> found;
    found.reserve(n);
    int nextId = 0;
    int inBeam = 0;
    bool failed = false;
    // What the window shows of the run (the frames' log lines, the progress
    // bar, the frame searched last and its peaks) is brought up to date at
    // most every kProgressPumpInterval ms and when the loop ends: painting
    // the window after every frame cost more than searching it. Events are
    // still taken after every frame, so a Stop takes effect after the frame
    // it was clicked on.
    QStringList unshownLines;
    QList<Peak3D> lastPeaks;
    QElapsedTimer sinceShown;
    sinceShown.start();
    // The frame taken last when it came without its images: read again
    // when the window is to show it.
    int unread = -1;
    auto showRun = [&](int done) {
        if (unread >= 0) {
            std::vector<CImgObj<float> *> images;
            readFrameFile(series.frameFiles[unread], hotX, hotY, images);
            releaseFrameImages();
            series.frameImages = std::move(images);
            unread = -1;
        }
        for (const QString &line : unshownLines)
            messageEdit->appendMessage(line, Qt::black);
        unshownLines.clear();
        if (done > 0) {
            if (showFoundPeaksCheck->isChecked()) {
                drawCrossMarkers(peakPoints(lastPeaks), Qt::green, 5);
                refreshImageView();
            } else {
                clearCrossMarkers();
            }
            setProgressValue(done);
        }
        sinceShown.restart();
    };
    int done = 0;
    for (int i = 0; i < n; ++i) {
        if (!runningPeakHunting)
            break;
        setProgressValue(i + 1, false);

        // A Stop clicked while the frame is awaited ends the run after this
        // frame, as one clicked while it is shown.
        Ahead::Frame frame = ahead->take(i, [] {
            QApplication::processEvents();
            return true;
        });
        if (frame.status != FrameLoadStatus::Loaded) {
            frame.releaseImages();
            showRun(done);
            logFrameLoadFailure(series.frameFiles[i], int(frame.status), frame.error);
            failed = true;
            break;
        }
        // (as acceptLoadedFrame, on the size kept of a frame without its
        // images)
        bool accepted = true;
        if (frame.imagesReleased) {
            logFrameLoadNotes(series.frameFiles[i], frame.notes);
            accepted = !frame.hasImage || acceptFrameSize(series.frameFiles[i], frame.width, frame.height,
                                                          frame.notes.mrcMode);
        } else {
            accepted = acceptLoadedFrame(series.frameFiles[i], frame.images, 0, frame.notes);
        }
        if (!accepted) {
            frame.releaseImages();
            showRun(done);
            failed = true;
            break;
        }
        // The window shows the frame searched last.
        if (frame.imagesReleased) {
            unread = i;
        } else {
            unread = -1;
            releaseFrameImages();
            series.frameImages = std::move(frame.images);
        }
        if (frame.result.noImage) {
            showRun(done);
            messageEdit->appendMessage(
                tr("%1: the file holds no image").arg(MessageEdit::escaped(QFileInfo(series.frameFiles[i]).fileName())),
                Qt::red);
            failed = true;
            break;
        }
        QList<Peak3D> framePeaks = std::move(frame.result.peaks);
        inBeam += beam.removeFrom(framePeaks, i);
        for (Peak3D &p : framePeaks)
            p.id = nextId++;

        unshownLines.append(tr("%L1 peaks found on frame #%L2").arg(framePeaks.size(), 4).arg(i + 1, 4));
        lastPeaks = framePeaks;
        found.append(framePeaks);
        done = i + 1;
        if (sinceShown.elapsed() >= kProgressPumpInterval || done == n)
            showRun(done);
        QApplication::processEvents();

        // Controls edited meanwhile take effect from the frames not yet
        // started.
        syncParameters(true);
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.params = params;
        shared.mask = peaks.peakHuntingMask;
    }
    showRun(done);
    endProgress();
    const bool finished = !failed && runningPeakHunting;
    // The peak list's text (the peaks are new: none has a tag) is made
    // before the release below starts: while the release gives back the
    // workers' memory, the heap gives back what any thread frees and every
    // page taken waits on the unmapping, and the text cost ten times as
    // much made meanwhile.
    const QByteArray peakListText = finished ? formatPeakList(found, PeakTagLists()) : QByteArray();
    // The workers' buffers, the kernels and the frames read ahead go back
    // to the system before the command ends, not when the heap would next
    // shrink: a hunt on many cores leaves the process no larger than a hunt
    // on one. They go while the peak list is written and merged here.
    trimming.wait();
    HeapReleaseInBackground releasing;
    releasing.start([&] {
        ahead.reset();
        states.clear();
        shared.kernels.reset();
    });

    if (!finished) {
        messageEdit->appendMessage(tr("%1>Peak hunting did not finish.").arg(timeStamp()), Qt::red);
    } else {
        peaks.peaksPerFrame = found;
        // The tags of an earlier peak list belong to its peaks, not to these:
        // every new peak starts in the unlabelled group.
        peaks.peakTags.clear();
        const QString path =
            QDir(series.dataDir).absolutePath() + QLatin1Char('/') + series.projectName + QStringLiteral(".pk");
        sweepSaveFolder(path);
        if (saveFileWhole(path, peakListText))
            messageEdit->appendMessage(tr("Peak list saved to %1.").arg(MessageEdit::escaped(path)), Qt::black);
        else
            messageEdit->appendMessage(tr("Updating peak list file failed."), Qt::red);
        if (beam.radius > 0)
            messageEdit->appendMessage(tr("%L1 peaks inside the direct beam (radius %L2 px) left out.")
                                           .arg(inBeam)
                                           .arg(beam.radius, 0, 'f', 0),
                                       Qt::black);

        // The raw view is drawn with its new peaks once, when it is shown at
        // the end: the merge pumps events while it is still in front, and
        // then puts the merged view there.
        DrawingPaused rawViewPaused(view3DRaw);
        transformPeaksTo3D();
        showPeaksIn3D();
        peakReduction3D();
        rawViewPaused.resume();
        tabWidget->setCurrentIndex(1);

        const qint64 seconds = stopwatch.elapsed() / 1000;
        messageEdit->appendMessage(tr("%1>Peak hunting finished in %L2 min %L3 sec.")
                                       .arg(timeStamp())
                                       .arg(seconds / 60)
                                       .arg(seconds % 60),
                                   QColor(0, 0, 0xFF));
    }

    releasing.wait();
    runningPeakHunting = false;
    setButtonStatus(runPeakHuntingButton, Run);
}

void MainWindow::testCurrentPatternForPeaks()
{
    if (series.frameImages.empty() || series.frameImages.front() == nullptr ||
        series.frameImages.front()->isEmpty()) {
        messageEdit->appendMessage(tr("No image is loaded."), Qt::red);
        return;
    }
    // The search of the hunt itself, up to its candidates.
    const CImgObj<float> &frame = *series.frameImages.front();
    syncParameters(true);
    updateFilterKernels(params.peakRadius, params.backgroundRadius, params.integrationRadius,
                        QSize(frame.width(), frame.height()));
    thresholdFollowsBandPass();
    params.peakThreshold = peakThresholdBox->value();
    const DirectBeamExclusion beam = directBeamExclusion();
    params.frameNoise = frameNoiseOfBandPass();
    PeakSearchWork work;
    if (!findFrameCandidates(frame, params, filters, peaks.peakHuntingMask, filters.fftEngine, work))
        return;
    beam.removeFrom(work.xs, work.ys, frameSlider->value() - 1);
    drawCrossMarkers(spotPoints(work.xs, work.ys), Qt::green, 5);
    imageScene->updateScene();
}

void MainWindow::outputSmoothedImage(const QString &path)
{
    if (series.frameImages.empty() || series.frameImages.front() == nullptr ||
        series.frameImages.front()->isEmpty())
        return;
    const CImgObj<float> &frame = *series.frameImages.front();
    updateFilterKernels(params.peakRadius, params.backgroundRadius, params.integrationRadius,
                        QSize(frame.width(), frame.height()));
    PeakSearchWork work;
    if (!frameSpectrum(frame, filters.fftEngine, work.spectrum) ||
        !filterSpectrum(work.spectrum, filters.lowPassKernel, frame.width(), filters.fftEngine, work.filtered,
                        work.smoothed))
        return;
    writeMrc(std::vector<CImgObj<float> *>{&work.smoothed}, smoothedImagePath(path).toStdWString());
}
