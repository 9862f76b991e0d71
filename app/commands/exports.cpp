// Commands of frames/frameexports.cpp and frames/reciprocalvolume.cpp: the
// summed, scaled and SMV frames and the reciprocal-space volume.
#include "frames/frameexports.h"
#include "frames/framereadahead.h"
#include "frames/reciprocalvolume.h"

#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "image/imageops.h"
#include "image/mrcfile.h"
#include "image/smvfile.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <thread>

namespace {

// Writes an open series to new files in four forms: summed groups of frames, resampled frames, SMV
// frames and one reciprocal-space volume. Each export refuses to start while another command runs,
// holds a BusyScope, checks the series and then checks its output paths before it writes. The
// summed export loads its frames itself; the others take them in series order from a
// FrameReadAhead and log from the window's thread. Events are pumped all along, so the loops have
// to look at closePending() to notice an Exit.
void pumpEvents()
{
    QApplication::processEvents();
}

// The result is the same in all cases, so an Exit is not reported through it; the export loops ask
// closePending() themselves once take() has returned.
bool pumpWhileWaiting()
{
    QApplication::processEvents();
    return true;
}

// Runs work() on a thread of its own and pumps the window's events until it
// has returned, so that no long step of an export (a volume of gigabytes
// made or written) holds the window; an Exit meanwhile turns stop true,
// which work looks at. What work throws is thrown here.
template <typename Work>
void runWhilePumping(MainWindow *w, std::atomic<bool> &stop, Work &&work)
{
    // The worker writes thrown before it sets done, and the caller reads thrown only after join(),
    // so the exception pointer needs no lock of its own.
    std::atomic<bool> done{false};
    std::exception_ptr thrown;
    // An Exit that came before the call is passed on too, so work can see stop set from its first
    // look.
    if (w->closePending())
        stop = true;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            // An exception that left the thread's function would end the whole program, so it is
            // carried over to the calling thread.
            thrown = std::current_exception();
        }
        done = true;
    });
    while (!done.load()) {
        // Handles events for up to 20 ms; the short sleep below keeps the loop from taking a whole
        // core when there are none.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (w->closePending())
            stop = true;
        if (!done.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The worker refers to local variables of this function, so it has to be finished before the
    // function returns or throws.
    worker.join();
    if (thrown)
        std::rethrow_exception(thrown);
}

} // namespace

// What every frame export needs before it reads a frame: frames, and for
// the exports that move the frames, one shift correction per frame. False
// after logging why.
static bool seriesReadyForExport(MainWindow *w, bool needsShifts)
{
    if (w->series.frameFiles.isEmpty()) {
        w->messageEdit->appendMessage(MainWindow::tr("No frames to export. Open a series first."), Qt::red);
        return false;
    }
    // The sizes must match exactly, because the exports read the corrections with at() for every
    // frame index.
    if (needsShifts && w->shifts.shiftCorrections.size() != w->series.frameFiles.size()) {
        w->messageEdit->appendMessage(MainWindow::tr("No shift correction data. Run shift evaluation first."),
                                      Qt::red);
        return false;
    }
    return true;
}

// False after logging the output that would overwrite a frame of the series
// or another output of the same run.
static bool outputsAreOwn(MainWindow *w, const QStringList &outputs)
{
    // An empty result means no clash. The whole list is checked before the first file is written,
    // so a clash at the last output also leaves the disk untouched.
    const QString clash = clashingOutput(outputs, w->series.frameFiles);
    if (clash.isEmpty()) {
        for (const QString &output : outputs)
            w->sweepSaveFolder(output);
        return true;
    }
    w->messageEdit->appendMessage(
        MainWindow::tr("The output file %1 would overwrite a frame of the series or another output of this "
                       "export. Nothing was written.")
            .arg(MessageEdit::escaped(clash)),
        Qt::red);
    return false;
}

// The line of an export that an Exit stopped: the files written before are
// whole, and no other was begun.
static void logExportStopped(MainWindow *w, const QString &what, int written, int total)
{
    w->messageEdit->appendMessage(MainWindow::tr("%1>Exporting %2 stopped as the window closes: %3 of %4 files "
                                                 "written.")
                                      .arg(w->timeStamp(), what)
                                      .arg(written)
                                      .arg(total),
                                  Qt::blue);
}

static int exportWorkerCount(const MainWindow *w)
{
    // A positive exportThreads overrides the core count: 4 gives 4 workers, while 0 leaves the
    // choice to usableCores().
    return w->exportThreads > 0 ? w->exportThreads : usableCores();
}

// The next frame of an export loop, in series order, with the progress set
// and the events pumped while it is read.
template <typename Ahead>
typename Ahead::Frame takeExportFrame(MainWindow *w, Ahead &ahead, int i)
{
    // Set before the frame is read, so the bar shows the number of the frame in hand, counted from
    // 1, not of those finished.
    w->setProgressValue(i + 1);
    pumpEvents();
    return ahead.take(i, pumpWhileWaiting);
}

// False after logging a frame that could not be read, holds no image or
// is not of the series' size and mode (width x height: its first image's):
// the export loops stop there. What its reading noted is logged.
static bool exportFrameUsable(MainWindow *w, const QString &path, FrameLoadStatus status, const QString &error,
                              bool noImage, const FrameLoadNotes &notes, int width, int height)
{
    // The order of the checks matters: width and height are filled in only for a frame that was
    // loaded and holds an image, so the size is compared last.
    if (status != FrameLoadStatus::Loaded) {
        w->logFrameLoadFailure(path, int(status), error);
        w->messageEdit->appendMessage(MainWindow::tr("Failed to load: %1").arg(MessageEdit::escaped(path)), Qt::red);
        return false;
    }
    if (noImage) {
        w->messageEdit->appendMessage(MainWindow::tr("No image found in %1. Stop.").arg(MessageEdit::escaped(path)),
                                      Qt::red);
        return false;
    }
    w->logFrameLoadNotes(path, notes);
    return w->acceptFrameSize(path, width, height, notes.mrcMode);
}

void MainWindow::runUnitCellRefinementFromLoadingData()
{
    if (refuseWhileBusy())
        return;
    const QString directory = Dialogs::getExistingDirectory(this, tr("Export summed data..."), series.workingDir);
    if (directory.isEmpty())
        return;
    exportSummedFrames(directory);
}

void MainWindow::exportSummedFrames(const QString &directory)
{
    // Checked again because this method can be called without the folder dialog, and the busy
    // scope begins only below, after that dialog has closed.
    if (refuseWhileBusy())
        return;
    // Lasts until the method returns by any path. It is needed because the loops below pump
    // events, through which another command could be started.
    BusyScope busy(this, tr("the summed-frame export"));
    if (!seriesReadyForExport(this, true))
        return;

    const int frameCount = series.frameFiles.size();
    // Flags beyond the last frame are cut off, so that the grouping sees no more flags than there
    // are frames to load.
    QList<QList<int>> groups = summedFrameGroups(series.tiltSegmentStarts.mid(0, frameCount));
    for (int g = 0; g < groups.size(); ++g) {
        QString frames;
        for (int k : groups[g])
            frames += QStringLiteral("%1").arg(k + 1, 5);
        messageEdit->appendMessage(QStringLiteral("#%1:%2").arg(g + 1, 3).arg(frames));
    }

    QStringList outputs;
    // Files are numbered from 1 but the list from 0: group 0 is written to the path made for
    // number 1, found later as outputs.at(0).
    for (int g = 0; g < groups.size(); ++g)
        outputs << summedFramePath(directory, g + 1);
    if (!outputsAreOwn(this, outputs))
        return;

    // The first frame gives the size of every sum.
    const QString &firstPath = series.frameFiles.first();
    int w = 0, h = 0;
    {
        std::vector<CImgObj<float> *> images;
        if (!loadFrameImages(images, firstPath)) {
            messageEdit->appendMessage(tr("Failed to load %1.").arg(MessageEdit::escaped(firstPath)), Qt::red);
            return;
        }
        // Has to be worked out before the images are deleted, as it looks into the first of them.
        const bool none = images.empty() || images.front() == nullptr || images.front()->isEmpty();
        if (!none) {
            w = images.front()->width();
            h = images.front()->height();
        }
        deleteFrameImages(images);
        if (none) {
            messageEdit->appendMessage(tr("No image found in %1.").arg(MessageEdit::escaped(firstPath)), Qt::red);
            return;
        }
    }

    // The frames held by the window are let go before the sum is allocated; the list then holds
    // nothing but the sum during the export.
    releaseFrameImages();
    auto *sum = new CImgObj<float>;
    CImgObj<unsigned short> output;
    if (!sum->resize(w, h) || !output.resize(w, h)) {
        // The sum is not yet in series.frameImages at this point, so it has to be deleted by hand.
        delete sum;
        messageEdit->appendMessage(tr("Error: %1").arg(tr("not enough memory for a sum of %1\u00D7%2 pixels.")
                                                           .arg(w)
                                                           .arg(h)),
                                   Qt::red);
        return;
    }
    // From here the sum belongs to the list, which the scene is given to draw;
    // releaseFrameImages() at the end lets it go.
    series.frameImages.push_back(sum);
    // Read once, so a change to the contrast boxes while events are pumped does not alter how the
    // later sums are shown.
    const std::vector<QPointF> range{QPointF(contrastMinBox->value(), contrastMaxBox->value())};

    startProgress(groups.size(), QStringLiteral("%v/%m"));
    pumpEvents();
    QString shiftText;
    // An Exit stops the export as it would any command: the sum being
    // made is not written.
    bool exiting = false;
    int written = 0;
    for (int g = 0; g < groups.size() && !exiting; ++g) {
        setProgressValue(g + 1);
        pumpEvents();
        // The same buffer serves every group, so what the group before left in it must be cleared.
        sum->setZero();
        QString frames;
        for (int k : groups[g]) {
            if (closePending()) {
                exiting = true;
                break;
            }
            frames += QStringLiteral("%1").arg(k + 1, 5);
            const QString &path = series.frameFiles.at(k);
            std::vector<CImgObj<float> *> images;
            if (!loadFrameImages(images, path)) {
                messageEdit->appendMessage(tr("Failed to load %1. Stop.").arg(MessageEdit::escaped(path)), Qt::red);
                break;
            }
            CImgObj<float> *image = images.empty() ? nullptr : images.front();
            if (image == nullptr || image->isEmpty()) {
                deleteFrameImages(images);
                messageEdit->appendMessage(tr("No image found in %1. Stop.").arg(MessageEdit::escaped(path)),
                                           Qt::red);
                break;
            }
            // The shift and the addition below run over w * h values taken from the first frame; a
            // smaller image would be read past its end.
            if (image->width() != w || image->height() != h) {
                messageEdit->appendMessage(tr("%1 has %2\u00D7%3 pixels, the first frame %4\u00D7%5. Stop.")
                                               .arg(MessageEdit::escaped(path))
                                               .arg(image->width())
                                               .arg(image->height())
                                               .arg(w)
                                               .arg(h),
                                           Qt::red);
                deleteFrameImages(images);
                break;
            }
            const QPoint move = exportShift(shifts.shiftCorrections.at(k));
            shiftText += QStringLiteral("Shift #%1: %2 %3\n")
                             .arg(k + 1, 3, 10, QLatin1Char('0'))
                             .arg(move.x(), 3)
                             .arg(move.y(), 3);
            // The shift is circular: pixels pushed out at one edge come in at the opposite one,
            // unlike in the SMV export, which fills with 0.
            if (move.x() != 0 || move.y() != 0)
                circularShift(image->data(), w, h, move.x(), move.y());
            realAdd(sum->data(), image->data(), w * h);
            deleteFrameImages(images);
            pumpEvents();
        }
        if (exiting)
            break;

        imageScene->setImagesWithRanges(series.frameImages, range);

        OutOfRangePixels outOfRange;
        convertSumToUnsigned16(*sum, 20.0, output, outOfRange);
        if (outOfRange.count > 0)
            messageEdit->appendMessage(tr("Data out of range (%1): %2 pixels of group %3 stored as 65535.")
                                           .arg(outOfRange.largest, 0, 'g', 6)
                                           .arg(outOfRange.count)
                                           .arg(g + 1));
        const QString &outPath = outputs.at(g);
        // A file that cannot be written is logged and left out of the count, and the loop goes on
        // to the next group.
        if (!writeMrc(std::vector<CImgObj<unsigned short> *>{&output}, outPath.toStdWString()))
            messageEdit->appendMessage(tr("Failed to save image:%1").arg(MessageEdit::escaped(outPath)), Qt::red);
        else
            ++written;

        // The log line gives the middle and the half width of the group's tilt range: angles of
        // -10 and -8 give -9.000 and 1.000. An angle missing from the list counts as 0.
        const double first = series.tiltAngles.value(groups[g].first());
        const double last = series.tiltAngles.value(groups[g].last());
        messageEdit->appendMessage(QStringLiteral("#%1:%2: %3 %4")
                                       .arg(g + 1, 3, 10, QLatin1Char('0'))
                                       .arg(frames)
                                       .arg((first + last) / 2, 8, 'f', 3)
                                       .arg(std::fabs(last - first) / 2, 8, 'f', 3));
        pumpEvents();
    }
    // Every shift line ends in a newline; the last one is dropped so that the message does not end
    // in an empty line.
    if (shiftText.endsWith(QLatin1Char('\n')))
        shiftText.chop(1);
    messageEdit->appendMessage(shiftText);
    releaseFrameImages();
    endProgress();
    if (exiting)
        logExportStopped(this, tr("summed frames"), written, groups.size());
}

void MainWindow::exportBinnedFrames()
{
    if (refuseWhileBusy())
        return;
    BusyScope busy(this, tr("the scaled-frame export"));
    // The frames are resampled but not moved, so no shift corrections are asked for.
    if (!seriesReadyForExport(this, false))
        return;
    bool ok = false;
    const double scale = Dialogs::getDouble(this, tr("Frame Scaling"), tr("Scale:"), 0.5, 0.05, 20.0, 2, &ok);
    if (!ok)
        return;

    const int n = series.frameFiles.size();
    QStringList outputs;
    for (const QString &path : series.frameFiles)
        outputs << scaledFramePath(path);
    if (!outputsAreOwn(this, outputs))
        return;

    // The frames are read and resampled on worker threads a few frames
    // ahead, and written here in series order. Enlarged frames are big, so
    // they are made one at a time.
    struct Scaled
    {
        bool noImage = false;
        int width = 0, height = 0;  // of the frame read
        // Workers do not write to the message log. They leave the reason here as text, and the
        // loop below logs it; empty means the frame was scaled.
        QString refusal;
        CImgObj<float> image;
    };
    using Ahead = FrameReadAhead<Scaled>;
    // A scale above 1 uses a single worker. Otherwise there are between 1 and 8: with 12 cores and
    // a scale of 0.5, 8 are used.
    const int workers = scale > 1.0 ? 1 : std::max(1, std::min(8, exportWorkerCount(this)));
    std::vector<int> hotX, hotY;
    hotPixelColumnsAndRows(hotX, hotY);
    Ahead ahead(series.frameFiles, hotX, hotY, workers, workers, [scale](int, Ahead::Frame &frame, int) {
        // The result keeps its defaults here; the loop below recognises the failure by the status,
        // before it looks at the result.
        if (frame.status != FrameLoadStatus::Loaded)
            return;
        const CImgObj<float> *first = frame.images.empty() ? nullptr : frame.images.front();
        if (first == nullptr || first->isEmpty()) {
            frame.result.noImage = true;
        } else {
            frame.result.width = first->width();
            frame.result.height = first->height();
            int sw = 0, sh = 0;
            QString why;
            if (!scaledFrameSize(first->width(), first->height(), scale, sw, sh, why)) {
                // The width and height of the frame are already stored, so the loop can still
                // check its size before it reports the refusal.
                frame.result.refusal = why;
            } else if (!frame.result.image.resize(sw, sh)) {
                frame.result.refusal = QStringLiteral("not enough memory for a scaled frame of %1 x %2 pixels")
                                           .arg(sw)
                                           .arg(sh);
            } else {
                frame.result.image.setZero();
                resampleBSpline(frame.result.image.data(), sw, sh, first->data(), first->width(), first->height());
            }
        }
        // Frees the frame as read while still on the worker, so that only the scaled image waits
        // for its turn to be written.
        frame.releaseImages();
    });

    startProgress(n, QStringLiteral("%v/%m"), true, 1);
    pumpEvents();
    int written = 0;
    bool exiting = false;
    for (int i = 0; i < n; ++i) {
        const QString &path = series.frameFiles.at(i);
        Ahead::Frame frame = takeExportFrame(this, ahead, i);
        // Asked after take(), since an Exit may have come in with the events pumped during the
        // wait; the frame just taken is then not written.
        if (closePending()) {
            exiting = true;
            break;
        }
        if (!exportFrameUsable(this, path, frame.status, frame.error, frame.result.noImage, frame.notes,
                               frame.result.width, frame.result.height))
            break;
        // Comes after the general check, so a frame that failed to load or holds no image gets its
        // own message and not this one.
        if (!frame.result.refusal.isEmpty()) {
            messageEdit->appendMessage(tr("Cannot scale %1: %2. Stop.")
                                           .arg(MessageEdit::escaped(path), MessageEdit::escaped(frame.result.refusal)),
                                       Qt::red);
            break;
        }
        const QString &outPath = outputs.at(i);
        if (!writeMrc(std::vector<CImgObj<float> *>{&frame.result.image}, outPath.toStdWString())) {
            messageEdit->appendMessage(tr("Failed to save %1. Stop.").arg(MessageEdit::escaped(outPath)), Qt::red);
            break;
        }
        ++written;
    }
    endProgress();
    // The other ways out of the loop have logged their reason already, so only an Exit needs this
    // line.
    if (exiting)
        logExportStopped(this, tr("scaled frames"), written, n);
}

void MainWindow::exportSMVImages()
{
    if (refuseWhileBusy())
        return;
    BusyScope busy(this, tr("the SMV export"));
    if (!seriesReadyForExport(this, true))
        return;
    const int n = series.frameFiles.size();
    QStringList outputs;
    for (const QString &path : series.frameFiles)
        outputs << smvFramePath(series.dataDir, path);
    if (!outputsAreOwn(this, outputs))
        return;

    // Holds the values common to the whole series. The workers share it by reference and only copy
    // from it, so it must not be changed once they have started.
    SmvHeader header;
    setSmvSeriesValues(header, constants.wavelength, pixelSizeBox->value(), shifts.beamCenterX, shifts.beamCenterY);

    messageEdit->appendMessage(tr("%1>Exporting SMV files...").arg(timeStamp()), Qt::blue);
    startProgress(n, QStringLiteral("%v/%m"), true);
    pumpEvents();

    // Workers read each frame, move it and build its file; the files are
    // written here in series order, so a failure stops the export exactly
    // where it happened.
    struct SmvFrame
    {
        // Set when the file was loaded but held no image; contents then stays empty and the loop
        // stops at that frame.
        bool noImage = false;
        int width = 0, height = 0;  // of the frame read
        QByteArray contents;
    };
    using Ahead = FrameReadAhead<SmvFrame>;
    const int workers = std::max(1, std::min(8, exportWorkerCount(this)));
    // The workers get copies of both lists, since the window's own could change through the events
    // pumped while they run.
    const QList<QPointF> moves = shifts.shiftCorrections;
    const QList<double> tilts = series.tiltAngles;
    std::vector<int> hotX, hotY;
    hotPixelColumnsAndRows(hotX, hotY);
    Ahead ahead(series.frameFiles, hotX, hotY, workers, 2 * workers,
                [&header, &moves, &tilts](int i, Ahead::Frame &frame, int) {
                    if (frame.status != FrameLoadStatus::Loaded)
                        return;
                    CImgObj<float> *first = frame.images.empty() ? nullptr : frame.images.front();
                    if (first == nullptr || first->isEmpty()) {
                        frame.result.noImage = true;
                    } else {
                        frame.result.width = first->width();
                        frame.result.height = first->height();
                        // Each frame gets a header of its own, because several workers set size,
                        // angle and oscillation at the same time.
                        SmvHeader own(header);
                        const double tilt = tilts.value(i);
                        own.setSize(first->width(), first->height());
                        own.setPhi(tilt);
                        // The whole list of angles is passed with the index, not just the one
                        // angle.
                        own.setOscillation(tilt, smvOscillationRange(tilts, i));
                        // No wrap: what a shift uncovers has no source and is 0.
                        const QPoint move = smvExportShift(moves.at(i));
                        // The frame is moved in its own buffer, which is released below, so no
                        // second image is needed.
                        if (move.x() != 0 || move.y() != 0)
                            shiftWithFill(first->data(), first->width(), first->height(), move.x(), move.y(), 0.0f);
                        // The complete file is put together in memory here, which leaves only the
                        // writing to the window's thread.
                        frame.result.contents = own.fileContents(*first);
                    }
                    frame.releaseImages();
                });

    int written = 0;
    for (int i = 0; i < n; ++i) {
        const QString &path = series.frameFiles.at(i);
        Ahead::Frame frame = takeExportFrame(this, ahead, i);
        // (an Exit stops the export as it would any command)
        if (closePending())
            break;
        if (!exportFrameUsable(this, path, frame.status, frame.error, frame.result.noImage, frame.notes,
                               frame.result.width, frame.result.height))
            break;
        if (!writeSmvFile(frame.result.contents, outputs.at(i))) {
            messageEdit->appendMessage(tr("Failed to save %1. Stop.").arg(MessageEdit::escaped(outputs.at(i))),
                                       Qt::red);
            break;
        }
        ++written;
    }
    endProgress();
    // Failures and an Exit both end the loop early and share the second message: if the 7th of 10
    // frames fails, it reports 6 of 10.
    if (written == n)
        messageEdit->appendMessage(tr("%1>Exporting SMV files finished.").arg(timeStamp()), Qt::blue);
    else
        messageEdit->appendMessage(
            tr("%1>Exporting SMV files stopped: %2 of %3 frames written.").arg(timeStamp()).arg(written).arg(n),
            Qt::blue);
}

// Builds the volume in three stages: the grid is allocated, the frames are added one after
// another, and the result is saved. The first and last run on a worker thread through
// runWhilePumping and share one stop flag, which the frame loop sets as well.
void MainWindow::export3DReciprocalVolmue()
{
    if (refuseWhileBusy())
        return;
    BusyScope busy(this, tr("the reciprocal-space export"));
    if (!seriesReadyForExport(this, true))
        return;
    bool ok = false;
    const int size = Dialogs::getInt(this, tr("Volume Dimensions"), tr("Dimension (pixels):"), 500, 10, 2000, 10, &ok);
    if (!ok)
        return;
    const QString type = Dialogs::getItem(this, tr("Data Type Selection"), tr("Output Data Type"),
                                          QStringList{tr("Raw"), tr("Scaled")}, 0, false, &ok);
    if (!ok || type.isEmpty())
        return;
    // The dialog returns the label as translated, so it is compared with the same translated text.
    const bool scaled = type == tr("Scaled");

    const QString path = series.dataDir + QLatin1Char('/') + series.projectName + QStringLiteral(".mrc");
    if (!outputsAreOwn(this, QStringList{path}))
        return;

    // The grid must fit in memory as it is: on a system that overcommits,
    // an allocation beyond it succeeds and the process is killed later.
    const std::uint64_t needed = ReciprocalVolume::bytesNeeded(size);
    const std::uint64_t available = availableMemoryBytes();
    ReciprocalVolume volume;
    // Gigabytes are zeroed and written on a thread of their own, the window
    // pumped meanwhile; an Exit stops the export before anything is written.
    std::atomic<bool> stop{false};
    bool allocated = false;
    // An available size of 0 counts as unknown, and the allocation is tried. If 3 GB are needed
    // and 2 GB available, it is skipped, and allocated stays false for the message below.
    if (available == 0 || needed <= available)
        runWhilePumping(this, stop, [&] { allocated = volume.allocate(size, size, size); });
    const int n = series.frameFiles.size();
    // Used at each point where an Exit can end the export; it takes the number of frames added so
    // far.
    auto logStopped = [&](int frames) {
        messageEdit->appendMessage(tr("%1>Exporting the reciprocal space volume stopped as the window closes, after "
                                      "%2 of %3 frames: %4 was not written.")
                                       .arg(timeStamp())
                                       .arg(frames)
                                       .arg(n)
                                       .arg(MessageEdit::escaped(path)),
                                   Qt::blue);
    };
    // Looked at before allocated, so that an Exit during the allocation is not reported as a lack
    // of memory.
    if (stop) {
        logStopped(0);
        return;
    }
    if (!allocated) {
        messageEdit->appendMessage(tr("Failed to create reciprocal volume. Not enough memory?"), Qt::red);
        // The figures are given only when the available memory is known. Bytes are divided by 1024
        // twice: 3221225472 bytes are shown as 3072 MB.
        if (available > 0)
            messageEdit->appendMessage(tr("A volume of %1\u00B3 voxels needs %L2 MB; %L3 MB are available.")
                                           .arg(size)
                                           .arg(double(needed) / (1024.0 * 1024.0), 0, 'f', 0)
                                           .arg(double(available) / (1024.0 * 1024.0), 0, 'f', 0));
        return;
    }
    // The geometry and the thread count are set before the first addFrame(), so that every frame
    // is added under the same settings.
    volume.setPixelSize(pixelSizeBox->value());
    volume.setRotationAxis(rotationAxisBox->value());
    volume.setWavelength(constants.wavelength);
    volume.setThreadCount(exportWorkerCount(this));

    messageEdit->appendMessage(tr("%1>Constructing reciprocal space volume...").arg(timeStamp()), Qt::blue);
    startProgress(n, QStringLiteral("%v/%m"), true);
    pumpEvents();
    int added = 0;
    {
        // Frames are read ahead on two workers; each frame's rows are
        // mapped on every core.
        using Ahead = FrameReadAhead<int>;
        std::vector<int> hotX, hotY;
        hotPixelColumnsAndRows(hotX, hotY);
        // No work is given to the reader, so frames arrive with their images still held, and each
        // path through the loop has to release them. The enclosing block destroys the reader
        // before the volume is saved.
        Ahead ahead(series.frameFiles, hotX, hotY, 2, 2, {});
        for (int i = 0; i < n; ++i) {
            Ahead::Frame frame = takeExportFrame(this, ahead, i);
            if (closePending()) {
                stop = true;
                frame.releaseImages();
                break;
            }
            // Stays null for a frame without images, which is why the width and height below fall
            // back to 0.
            const CImgObj<float> *first = frame.images.empty() ? nullptr : frame.images.front();
            if (!exportFrameUsable(this, series.frameFiles.at(i), frame.status, frame.error,
                                   first == nullptr || first->isEmpty(), frame.notes, first ? first->width() : 0,
                                   first ? first->height() : 0)) {
                frame.releaseImages();
                break;
            }
            const QPointF shift = shifts.shiftCorrections.at(i);
            // The frame is not moved; its correction is added to the beam centre instead. A shift
            // of (3, -2) with a beam centre of (512, 512) gives (515, 510).
            const double centre[2] = {shift.x() + shifts.beamCenterX, shift.y() + shifts.beamCenterY};
            volume.addFrame(first, centre, series.tiltAngles.value(i));
            frame.releaseImages();
            ++added;
        }
    }
    endProgress();
    if (stop) {
        logStopped(added);
        return;
    }
    messageEdit->appendMessage(tr("%1>Saving reciprocal space volume to file...").arg(timeStamp()), Qt::blue);
    pumpEvents();
    // Read here because widgets may be used only from the window's thread, while the saving runs
    // on another.
    const double low = contrastMinBox->value(), high = contrastMaxBox->value();
    bool saved = false;
    runWhilePumping(this, stop, [&] {
        // The flag goes into the save as well, so that an Exit can reach a write already under
        // way.
        saved = scaled ? volume.saveScaled(path, low, high, &stop) : volume.save(path, &stop);
    });
    // Asked before stop: when the save succeeded although an Exit came in meanwhile, the file is
    // reported as saved.
    if (saved)
        messageEdit->appendMessage(
            tr("%1>Reciprocal space volume saved to file: %2").arg(timeStamp(), MessageEdit::escaped(path)), Qt::blue);
    else if (stop)
        logStopped(added);
    else
        messageEdit->appendMessage(
            tr("Failed to save reciprocal space volume to file: %1").arg(MessageEdit::escaped(path)), Qt::red);
}
