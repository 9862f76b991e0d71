// Command of frames/shiftevaluation.cpp.
// The shift evaluation of the main window: the reference region of every
// frame against the running sum of the aligned frames, the direct beam on
// their average, the shift table and the shift file; and the direct-beam
// fit on every whole frame.
#include "frames/shiftevaluation.h"
#include "frames/beamregiondoubt.h"

#include "frames/framereadahead.h"
#include "frames/frameloading.h"

#include "state/constants.h"
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "state/numbertext.h"
#include "fit/lorentzian2dfit.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"
#include "viewers/tabwidget.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace {

QString regionProblemText(ShiftRegionProblem problem, const ShiftRegion &region, int width, int height)
{
    switch (problem) {
    case ShiftRegionProblem::None:
        break;
    case ShiftRegionProblem::NoRegion:
        return MainWindow::tr("No reference region is selected. Choose a region size first.");
    case ShiftRegionProblem::OddSide:
        return MainWindow::tr("The side of the reference region (%1 pixels) must be even.").arg(region.side);
    case ShiftRegionProblem::OutsideFrame:
        return MainWindow::tr("The reference region (%1, %2) %3\u00D7%3 does not lie inside the frame of "
                              "%4\u00D7%5 pixels. Choose a smaller region or move it onto the frame.")
            .arg(region.x)
            .arg(region.y)
            .arg(region.side)
            .arg(width)
            .arg(height);
    }
    return QString();
}

// A frame's region as the read-ahead workers leave it.
struct RegionSpectrum
{
    bool noImage = false;
    int width = 0, height = 0;
    // The frame row of the first image's first row: 0 for a whole frame,
    // more when only the rows of the region were read.
    int firstRow = 0;
    bool transformed = false;
    double beamPeak = 0.0;  // regionBeamPeak of the region
    CImgObj<COMPLEX> spectrum;
};

// The "Delay" pause after each frame of the shift evaluation, to watch the
// frames go by: at most kShiftFramePauseMax ms (the box also sets the
// auto-play's interval, up to 1000 s, which would hold the run for hours),
// and the window keeps taking events meanwhile.
constexpr int kShiftFramePauseMax = 1000;

void pauseAfterShiftFrame(int delay)
{
    QElapsedTimer paused;
    paused.start();
    const qint64 length = std::min(delay, kShiftFramePauseMax);
    for (qint64 left = length; left > 0; left = length - paused.elapsed()) {
        QApplication::processEvents(QEventLoop::AllEvents, int(left));
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, 10)));
    }
}

// What the running sum made of one frame, for the window.
struct FrameOutcome
{
    FrameLoadStatus status = FrameLoadStatus::Failed;
    QString error;
    bool noImage = false;
    int width = 0, height = 0;
    FrameLoadNotes notes;
    bool added = false;
    QPointF shift;
    double beamPeak = 0.0;
    std::unique_ptr<CImgObj<float>> aligned;
};

// Runs step(0), step(1), ... on a thread of its own, at most `ahead` frames
// beyond the one taken last, until a step returns false (that frame's
// outcome is the last one) or all n are done; the outcomes are taken in
// the same order.
class InOrderOutcomes
{
public:
    using Step = std::function<bool(int index, FrameOutcome &outcome)>;

    InOrderOutcomes(int n, int ahead, Step step) : count(n), depth(std::max(1, ahead)), work(std::move(step))
    {
        thread = std::thread([this] { run(); });
    }
    ~InOrderOutcomes() { finish(); }
    InOrderOutcomes(const InOrderOutcomes &) = delete;
    InOrderOutcomes &operator=(const InOrderOutcomes &) = delete;

    // The outcome of frame index, the next in order, once it is there;
    // pump is called every few milliseconds while waiting. A frame past the
    // last one made gives an outcome with status Failed and no error.
    FrameOutcome take(int index, const std::function<void()> &pump)
    {
        std::unique_lock<std::mutex> lock(mutex);
        taken = index;
        moved.notify_all();
        for (;;) {
            if (!ready.empty() && ready.front().first == index) {
                FrameOutcome outcome = std::move(ready.front().second);
                ready.pop_front();
                taken = index + 1;
                lock.unlock();
                moved.notify_all();
                return outcome;
            }
            if (ended && (ready.empty() || ready.front().first != index))
                return FrameOutcome();
            made.wait_for(lock, std::chrono::milliseconds(5));
            if ((!ready.empty() && ready.front().first == index) || ended)
                continue;
            lock.unlock();
            pump();
            lock.lock();
        }
    }

    // Stops the thread after its current frame and waits for it.
    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        moved.notify_all();
        if (thread.joinable())
            thread.join();
    }

private:
    void run()
    {
        for (int i = 0; i < count; ++i) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                moved.wait(lock, [&] { return stopping || i <= taken + depth; });
                if (stopping)
                    break;
            }
            FrameOutcome outcome;
            const bool goOn = work(i, outcome);
            {
                std::lock_guard<std::mutex> lock(mutex);
                ready.emplace_back(i, std::move(outcome));
                if (!goOn)
                    ended = true;
            }
            made.notify_all();
            if (!goOn)
                return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
        }
        made.notify_all();
    }

    const int count;
    const int depth;
    const Step work;
    std::mutex mutex;
    std::condition_variable made, moved;
    std::deque<std::pair<int, FrameOutcome>> ready;
    int taken = 0;
    bool stopping = false;
    bool ended = false;
    std::thread thread;
};

} // namespace

QPointF MainWindow::correlationPeakShift(const CImgObj<COMPLEX> &spectrum)
{
    return ::correlationPeakShift(spectrum.data(), spectrum.width(), spectrum.height(), filters.fftEngine);
}

void MainWindow::runShiftEvaluation()
{
    if (refuseWhileBusy(tr("Shift evaluation")))
        return;
    BusyScope busy(this, tr("shift evaluation"));

    const QRectF selection = imageScene->currentSelectionRect();
    messageEdit->appendMessage(tr("Reference region: (%L1, %L2) %L3\u00D7%L4")
                                   .arg(ungroupedNumber(selection.x()))
                                   .arg(ungroupedNumber(selection.y()))
                                   .arg(ungroupedNumber(selection.width()))
                                   .arg(ungroupedNumber(selection.height())),
                               Qt::black);
    const ShiftRegion region = shiftRegionFromSelection(selection);

    selectionSizeActions.at(0)->setChecked(true);
    clearCrossMarkers();
    stopImagePlay();
    {
        // (emptying the table asks for no frame)
        const QSignalBlocker blockTable(shiftTable);
        shiftTable->clearContents();
        shiftTable->setRowCount(0);
    }

    const int n = series.frameFiles.size();
    if (n == 0)
        return;

    // A run that cannot start leaves the shifts as they were.
    auto refuse = [this](const QString &text) {
        messageEdit->appendMessage(text, Qt::red);
        fillShiftTable();
    };
    const ShiftRegionProblem sideProblem = checkShiftRegion(region, INT_MAX, INT_MAX);
    if (sideProblem != ShiftRegionProblem::None) {
        refuse(regionProblemText(sideProblem, region, 0, 0));
        return;
    }
    // The evaluator transforms on the thread of the running sum, with a plan
    // object of its own (the same plans as the window's).
    Fft2dPlan evaluatorPlan;
    evaluatorPlan.setSpreadLargeTransforms(filters.fftEngine.spreadsLargeTransforms());
    ShiftEvaluator evaluator(evaluatorPlan);
    if (!evaluator.start(region)) {
        refuse(tr("Error: %1").arg(tr("not enough memory for the reference region.")));
        return;
    }

    QElapsedTimer clock;
    clock.start();
    messageEdit->appendMessage(tr("%1>Image shift evaluation started.").arg(timeStamp()), Qt::blue);
    startProgress(n, QStringLiteral("%v/%m"), true);

    // The frames are read, and their regions transformed, on worker threads
    // a few frames ahead; a thread of its own takes them in series order,
    // correlates each with the running sum and adds it; here the outcomes
    // are taken in the same order, logged and shown.
    using Ahead = FrameReadAhead<RegionSpectrum>;
    const int workers =
        shiftEvaluationThreads > 0 ? shiftEvaluationThreads : std::max(1, std::min(4, usableCores()));
    std::vector<std::unique_ptr<Fft2dPlan>> plans;
    for (int t = 0; t < workers; ++t)
        plans.emplace_back(new Fft2dPlan);
    const std::vector<unsigned char> &mask = evaluator.frequencyMask();
    std::vector<int> hotX, hotY;
    hotPixelColumnsAndRows(hotX, hotY);
    // Nothing of a frame but its region is used (the whole frame shown at
    // the end is read again): of a float MRC frame only the rows of the
    // region are read, with the rows its hot-pixel repairs need; any other
    // frame is read whole.
    auto load = [region](const QString &path, const std::vector<int> &hx, const std::vector<int> &hy,
                         Ahead::Frame &frame) {
        std::unique_ptr<CImgObj<float>> rows(new CImgObj<float>);
        if (readFrameRows(path, hx, hy, region.y, region.side, *rows, frame.result.firstRow, frame.result.width,
                          frame.result.height, &frame.notes)) {
            frame.status = FrameLoadStatus::Loaded;
            frame.images.push_back(rows.release());
            return;
        }
        frame.result.firstRow = 0;
        frame.status = readFrameFile(path, hx, hy, frame.images, &frame.error, &frame.notes);
        if (frame.status == FrameLoadStatus::Loaded && !frame.images.empty()) {
            frame.result.width = frame.images.front()->width();
            frame.result.height = frame.images.front()->height();
        }
    };
    Ahead ahead(
        series.frameFiles, hotX, hotY, workers, 2 * workers,
        [&plans, &mask, region](int, Ahead::Frame &frame, int worker) {
            if (frame.status != FrameLoadStatus::Loaded)
                return;
            if (frame.images.empty()) {
                frame.result.noImage = true;
                return;
            }
            if (checkShiftRegion(region, frame.result.width, frame.result.height) == ShiftRegionProblem::None) {
                // The region within the rows read.
                ShiftRegion within = region;
                within.y -= frame.result.firstRow;
                frame.result.beamPeak = regionBeamPeak(*frame.images.front(), within);
                frame.result.transformed = ShiftEvaluator::regionSpectrum(
                    *frame.images.front(), within, mask, *plans[std::size_t(worker)], frame.result.spectrum);
            }
            // Only the region's spectrum goes on.
            frame.releaseImages();
        },
        load);
    // The running sum runs while this thread logs and shows the frames
    // before; it stops after the first frame that stops the run.
    // (frames of another size than the first are not added)
    const QSize frameSize = seriesFrameSize();
    const int frameMode = seriesFrameMode();
    InOrderOutcomes outcomes(n, 2 * workers + 2, [&ahead, &evaluator, region, frameSize, frameMode](int i,
                                                                                                     FrameOutcome &outcome) {
        Ahead::Frame frame = ahead.take(i);
        outcome.status = frame.status;
        outcome.error = frame.error;
        outcome.noImage = frame.result.noImage;
        outcome.width = frame.result.width;
        outcome.height = frame.result.height;
        outcome.notes = frame.notes;
        outcome.beamPeak = frame.result.beamPeak;
        if (i > 0 && ((frameSize.isValid() && QSize(outcome.width, outcome.height) != frameSize)
                      || (frameMode >= 0 && frame.notes.mrcMode >= 0 && frame.notes.mrcMode != frameMode)))
            return false;
        if (frame.status != FrameLoadStatus::Loaded || frame.result.noImage ||
            checkShiftRegion(region, frame.result.width, frame.result.height) != ShiftRegionProblem::None)
            return false;
        try {
            outcome.aligned.reset(new CImgObj<float>);
            outcome.added = frame.result.transformed &&
                            evaluator.addSpectrum(frame.result.spectrum, outcome.shift, outcome.aligned.get());
        } catch (const std::bad_alloc &) {
            outcome.added = false;
        }
        if (!outcome.added)
            outcome.aligned.reset();
        return outcome.added;
    });

    QElapsedTimer sincePump;
    sincePump.start();
    bool refused = false;
    std::vector<double> beamPeaks;
    beamPeaks.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        setProgressValue(i + 1);
        const QString &path = series.frameFiles.at(i);
        FrameOutcome frame = outcomes.take(i, [] {
            QApplication::processEvents();
        });
        if (frame.status != FrameLoadStatus::Loaded) {
            logFrameLoadFailure(path, int(frame.status), frame.error);
            messageEdit->appendMessage(tr("Failed to load %1. Stop.").arg(MessageEdit::escaped(path)), Qt::red);
            break;
        }
        if (frame.noImage) {
            messageEdit->appendMessage(tr("No image found in %1. Stop.").arg(MessageEdit::escaped(path)), Qt::red);
            break;
        }
        logFrameLoadNotes(path, frame.notes);
        if (!acceptFrameSize(path, frame.width, frame.height, frame.notes.mrcMode))
            break;
        const ShiftRegionProblem problem = checkShiftRegion(region, frame.width, frame.height);
        if (problem != ShiftRegionProblem::None) {
            const QString text = regionProblemText(problem, region, frame.width, frame.height);
            if (i == 0) {
                refused = true;
                refuse(text);
            } else {
                messageEdit->appendMessage(
                    tr("%1 (%2) Stop.").arg(text, MessageEdit::escaped(path)), Qt::red);
            }
            break;
        }
        if (!frame.added) {
            messageEdit->appendMessage(tr("Error: %1").arg(tr("the spectrum of %1 could not be computed. Stop.")
                                                              .arg(MessageEdit::escaped(path))),
                                       Qt::red);
            break;
        }
        appendShiftTableRow(frame.shift);
        beamPeaks.push_back(frame.beamPeak);
        releaseFrameImages();
        series.frameImages.push_back(frame.aligned.release());

        // The table scrolls, the view is redrawn and the events are pumped
        // after every frame while a "Delay" is set, else at most every
        // kProgressPumpInterval milliseconds and after the last frame: a frame's
        // own work takes far less than a redraw.
        const int delay = playDelayBox->value();
        if (delay != 0 || i == n - 1 || sincePump.elapsed() >= kProgressPumpInterval) {
            shiftTable->scrollToBottom();
            refreshImageView();
            QApplication::processEvents();
            sincePump.restart();
        }
        if (delay != 0)
            pauseAfterShiftFrame(delay);
    }
    // The running sum is done with (or stopped) before it is read below.
    outcomes.finish();
    // From here on the frame images are not read, and the frame shown
    // comes back by the command's own hand. Until it does, the window holds
    // no frame of the series but the last one's aligned region.
    const CommandShowsFrames ownFrames(this);
    shownFrame_ = 0;

    endProgress();
    QApplication::processEvents();
    if (refused) {
        if (tabWidget->currentIndex() == 0)
            switchToImgIndex(frameSlider->value());
        return;
    }

    const int done = evaluator.frameCount();
    const QList<QPointF> previousShifts = shifts.shiftCorrections;
    shifts.shiftCorrections = evaluator.shifts();
    if (done == 0) {
        if (tabWidget->currentIndex() == 0)
            switchToImgIndex(frameSlider->value());
        return;
    }

    const DirectBeamFit beam = evaluator.findDirectBeam(n);
    // The region starts at the truncated corner, so positions inside it are
    // measured from there.
    const double x0 = region.x, y0 = region.y;
    messageEdit->appendMessage(tr("Direct beam position from summed map: (%L1, %L2)")
                                   .arg(ungroupedNumber(x0 + beam.coarse.x()))
                                   .arg(ungroupedNumber(y0 + beam.coarse.y())),
                               Qt::black);
    QApplication::processEvents();
    messageEdit->appendMessage(tr("Direct beam position from fitting of the summed map:  (%L1, %L2), "
                                  "err=(%L3, %L4), code=%L5.")
                                   .arg(ungroupedNumber(x0 + beam.fitted.x(), 8, 'f', 2))
                                   .arg(ungroupedNumber(y0 + beam.fitted.y(), 8, 'f', 2))
                                   .arg(ungroupedNumber(beam.values[SpotFitErrorsBegin + 1], 6, 'f', 3))
                                   .arg(ungroupedNumber(beam.values[SpotFitErrorsBegin + 3], 6, 'f', 3))
                                   .arg(beam.values[SpotFitInfo], 0, 'g', 6),
                               Qt::black);
    const BeamRegionEvidence evidence = beamRegionEvidence(beam, evaluator.averagedMap());
    const QString doubt = beamRegionDoubtText(beamRegionDoubt(evidence), evidence);
    if (!doubt.isEmpty())
        messageEdit->appendMessage(doubt, Qt::red);
    else
        replaceShiftsOfFramesWithoutBeam(beamPeaks);
    QApplication::processEvents();

    const bool beamUsable = !refuseFittedBeamCentre(beam, x0 + beam.fitted.x(), y0 + beam.fitted.y());
    if (beamUsable) {
        // (what the controls show first, so that a value typed and not yet
        // used by a run is not put back by the exchange that shows the centre)
        syncParameters(true);
        shifts.beamCenterX = x0 + beam.fitted.x();
        shifts.beamCenterY = y0 + beam.fitted.y();
        syncParameters(false);
        takeDStarMaxFromFrameCorner(false);
    } else if (done == n) {
        // the shifts that go with the centre kept
        shifts.shiftCorrections = previousShifts;
        fillShiftTable();
    }
    QApplication::processEvents();

    if (done == n && !beamUsable) {
        messageEdit->appendMessage(tr("%1>Image shift evaluation finished without a usable direct beam; the shift "
                                      "correction file was not updated.")
                                       .arg(timeStamp()),
                                   Qt::red);
    } else if (done == n) {
        const QString path =
            QDir(series.dataDir).absolutePath() + QLatin1Char('/') + series.projectName + QLatin1Char('.')
            + shiftFileExtension;
        if (saveShiftFile(path))
            messageEdit->appendMessage(tr("Shift correction data saved to %1.").arg(MessageEdit::escaped(path)),
                                       Qt::black);
        else
            messageEdit->appendMessage(tr("Updating shift data file failed."), Qt::red);

        const qint64 seconds = clock.elapsed() / 1000;
        messageEdit->appendMessage(tr("%1>Image shift evaluation finished in %L2 min %L3 sec.")
                                       .arg(timeStamp())
                                       .arg(seconds / 60)
                                       .arg(seconds % 60),
                                   Qt::blue);
    } else {
        // A short list would make the shift file unreadable for this series:
        // the file on disk stays as it was.
        messageEdit->appendMessage(tr("%1>Image shift evaluation stopped after frame %2 of %3; the shift "
                                      "correction file was not updated.")
                                       .arg(timeStamp())
                                       .arg(done)
                                       .arg(n),
                                   Qt::red);
    }
    QApplication::processEvents();

    if (tabWidget->currentIndex() == 0)
        switchToImgIndex(frameSlider->value());
}

void MainWindow::replaceShiftsOfFramesWithoutBeam(const std::vector<double> &beamPeaks)
{
    // (a region without the beam on every frame is the region's doubt)
    const QList<int> frames = framesWithoutBeam(beamPeaks);
    if (frames.isEmpty() || frames.size() == shifts.shiftCorrections.size())
        return;
    takeNeighbourShifts(shifts.shiftCorrections, frames);
    fillShiftTable();
    constexpr int kNamed = 10;
    QStringList named;
    for (int k = 0; k < frames.size() && k < kNamed; ++k) {
        const int i = frames.at(k);
        named << tr("%1 (%2)").arg(i + 1).arg(MessageEdit::escaped(QFileInfo(series.frameFiles.at(i)).fileName()));
    }
    QString list = named.join(QStringLiteral(", "));
    if (frames.size() > kNamed)
        list = tr("%1 and %2 more").arg(list).arg(frames.size() - kNamed);
    const QString why = tr("its peak below %L1 % of the series' median").arg(beamlessPeakFraction * 100.0);
    const QString text =
        frames.size() == 1
            ? tr("Frame %1 holds no direct beam in the reference region (%2): it takes its neighbours' shift. To "
                 "leave it out, remove its FILE line from the project file (or leave it out of the images picked) "
                 "and open the series again.")
            : tr("Frames %1 hold no direct beam in the reference region (%2): they take their neighbours' shift. "
                 "To leave them out, remove their FILE lines from the project file (or leave them out of the "
                 "images picked) and open the series again.");
    messageEdit->appendMessage(text.arg(list, why), Qt::red);
}

bool MainWindow::fitDirectBeam()
{
    stopImagePlay();
    if (runningIntensityJob) {
        runningIntensityJob = false;
        return false;
    }
    if (refuseWhileBusy())
        return false;

    const int n = series.frameFiles.size();
    if (shifts.shiftCorrections.isEmpty() && n > 0) {
        messageEdit->appendMessage(tr("No shift correction data. Run shift evaluation first."), Qt::red);
        return true;
    }
    if (shifts.shiftCorrections.size() < n) {
        messageEdit->appendMessage(tr("The shift correction data cover %1 of %2 frames. Run shift evaluation "
                                      "first.")
                                       .arg(shifts.shiftCorrections.size())
                                       .arg(n),
                                   Qt::red);
        return true;
    }

    BusyScope busy(this, tr("the direct-beam fit"));
    runningIntensityJob = true;
    setButtonStatus(runIntensityButton, Stop);
    startProgress(n, QStringLiteral("%v/%m"));
    QApplication::processEvents();
    messageEdit->appendMessage(tr("%1>Evaluation of the direct beam started.").arg(timeStamp()), Qt::blue);

    for (int i = 0; i < n; ++i) {
        if (!runningIntensityJob)
            break;
        setProgressValue(i + 1);
        releaseFrameImages();
        const QString &path = series.frameFiles.at(i);
        if (!loadFrameImages(series.frameImages, path)) {
            QApplication::processEvents();
            continue;
        }
        if (series.frameImages.empty()) {
            messageEdit->appendMessage(tr("No image found in %1.").arg(MessageEdit::escaped(path)), Qt::red);
            QApplication::processEvents();
            continue;
        }
        const QPointF shift = shifts.shiftCorrections.at(i);
        const QPointF c(shifts.beamCenterX + shift.x(), shifts.beamCenterY + shift.y());
        double fx = c.x(), fy = c.y();
        const std::vector<double> fit = fitLorentzian2D(*series.frameImages.front(), &fx, &fy, 50, 3000.0);
        messageEdit->appendMessage(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11")
                                       .arg(i + 1, 4)
                                       .arg(c.x(), 8, 'f', 1)
                                       .arg(c.y(), 8, 'f', 1)
                                       .arg(fx, 8, 'f', 2)
                                       .arg(fy, 8, 'f', 2)
                                       .arg(fx - c.x(), 8, 'f', 2)
                                       .arg(fy - c.y(), 8, 'f', 2)
                                       .arg(fit[SpotFitHeight], 15, 'f', 1)
                                       .arg(fit[SpotFitWidthX], 10, 'f', 6)
                                       .arg(fit[SpotFitWidthY], 10, 'f', 6)
                                       .arg(int(fit[SpotFitInfo])),
                                   Qt::black);
        drawCircleMarkers({QPointF(fx, fy)});
        refreshImageView();
        QApplication::processEvents();
    }

    endProgress();
    if (runningIntensityJob)
        messageEdit->appendMessage(tr("%1>Evaluation of the direct beam finished.").arg(timeStamp()), Qt::blue);
    else
        messageEdit->appendMessage(tr("%1>Evaluation of the direct beam did not finish.").arg(timeStamp()),
                                   Qt::red);
    runningIntensityJob = false;
    setButtonStatus(runIntensityButton, Run);
    return true;
}

void MainWindow::loadEDShift()
{
    if (refuseWhileBusy())
        return;
    const QString path = Dialogs::getOpenFileName(this, tr("Load ED Shift"), series.workingDir,
                                                  tr("Shift Correction Files (*.%1);;All Files (*.*)")
                                                      .arg(shiftFileExtension));
    if (path.isEmpty())
        return;
    if (!loadShiftFile(path))
        messageEdit->appendMessage(tr("Error occured when loading %1 as shift data.").arg(MessageEdit::escaped(path)),
                                   Qt::red);
}

void MainWindow::saveEDShift()
{
    if (refuseWhileBusy())
        return;
    const QString path = Dialogs::getSaveFileName(this, tr("Export Shift Data to File"), series.workingDir,
                                                  tr("Shift Correction Files (*.%1);;All Files (*.*)")
                                                      .arg(shiftFileExtension));
    if (path.isEmpty())
        return;
    syncParameters(true);
    saveShiftFile(path);
}
