// Command of frames/frameloading.cpp: the window loads the frame file shown or
// processed, with its hot pixels repaired, and owns its float images.
#include "app/mainwindow.h"

#include "frames/frameloading.h"
#include "image/imgobj.h"
#include "viewers/messageedit.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

// Brings one frame file's float images into a caller's vector, either by taking over the kept
// first frame or by reading the file with the hot pixel list, and then admits them only if they
// fit the series. The vectors hold owning raw pointers, so images are handed from one vector to
// another or deleted, never shared. The series' first frame sets the reference size and MRC mode
// when it is accepted, so later frames can be checked only after it has been loaded.
void MainWindow::releaseFrameImages()
{
    deleteFrameImages(series.frameImages);
}

// Clearing after the deletes leaves no dangling pointers, so a second call on the same vector does
// nothing. Null entries are harmless.
void MainWindow::deleteFrameImages(std::vector<CImgObj<float> *> &images)
{
    for (CImgObj<float> *image : images)
        delete image;
    images.clear();
}

// Splits the points into parallel lists: entry i of both belongs to one pixel. Points (3, 7) and
// (10, 2) give xs {3, 10} and ys {7, 2}.
void MainWindow::hotPixelColumnsAndRows(std::vector<int> &xs, std::vector<int> &ys) const
{
    xs.clear();
    ys.clear();
    xs.reserve(std::size_t(series.hotPixels.size()));
    ys.reserve(std::size_t(series.hotPixels.size()));
    for (const QPoint &p : qAsConst(series.hotPixels)) {
        xs.push_back(p.x());
        ys.push_back(p.y());
    }
}

void MainWindow::logFrameLoadFailure(const QString &path, int status, const QString &reason)
{
    // Running out of memory is reported by its reason alone, without naming the file as failed.
    if (FrameLoadStatus(status) == FrameLoadStatus::OutOfMemory) {
        messageEdit->appendMessage(tr("Error: %1").arg(MessageEdit::escaped(reason)), Qt::red);
        return;
    }
    messageEdit->appendMessage(tr("%1: failed to load").arg(MessageEdit::escaped(QFileInfo(path).fileName())),
                               Qt::red);
    if (!reason.isEmpty())
        messageEdit->appendMessage(MessageEdit::escaped(reason), Qt::black);
}

// Appends to images and leaves the entries already there alone. notesOut is filled even when the
// load fails or the frame is refused, whatever logFailure says.
bool MainWindow::loadFrameImages(std::vector<CImgObj<float> *> &images, const QString &path, bool logFailure,
                                 FrameLoadNotes *notesOut)
{
    const std::size_t before = images.size();
    FrameLoadNotes notes;
    if (takeOpeningFirstFrame(images, path, notes)) {
        if (notesOut)
            *notesOut = notes;
        return acceptLoadedFrame(path, images, before, notes, logFailure);
    }
    std::vector<int> xs, ys;
    hotPixelColumnsAndRows(xs, ys);
    QString error;
    const FrameLoadStatus status = readFrameFile(path, xs, ys, images, &error, &notes);
    if (notesOut)
        *notesOut = notes;
    if (status == FrameLoadStatus::Loaded)
        return acceptLoadedFrame(path, images, before, notes, logFailure);
    if (logFailure)
        logFrameLoadFailure(path, int(status), error);
    return false;
}

namespace {

// A missing file yields -1 bytes, which keeps it distinct from an existing empty file with 0.
void fileStamp(const QString &path, qint64 &bytes, qint64 &modified)
{
    const QFileInfo info(path);
    bytes = info.exists() ? info.size() : -1;
    modified = info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0;
}

} // namespace

// Takes over the images in every case: they are either kept or deleted, and the caller's vector
// ends up empty.
void MainWindow::keepOpeningFirstFrame(std::vector<CImgObj<float> *> &images, const FrameLoadNotes &notes)
{
    dropOpeningFirstFrame();
    if (!keepingFirstFrame_ || series.frameFiles.isEmpty()) {
        deleteFrameImages(images);
        return;
    }
    KeptFrame &kept = keptFirstFrame_;
    kept.path = series.frameFiles.first();
    kept.hotPixels = series.hotPixels;
    fileStamp(kept.path, kept.bytes, kept.modified);
    kept.images.swap(images);
    images.clear();
    kept.notes = notes;
}

// Hands the kept images over once; the next request for that path reads the file again. Another
// path leaves them kept for later.
bool MainWindow::takeOpeningFirstFrame(std::vector<CImgObj<float> *> &images, const QString &path,
                                       FrameLoadNotes &notes)
{
    KeptFrame &kept = keptFirstFrame_;
    if (kept.images.empty() || path != kept.path)
        return false;
    qint64 bytes = 0, modified = 0;
    fileStamp(path, bytes, modified);
    // The kept pixels are stale if the hot pixel list, the file's size or its modification time
    // has changed since; they are then deleted and the caller reads the file.
    if (kept.hotPixels != series.hotPixels || bytes != kept.bytes || modified != kept.modified) {
        dropOpeningFirstFrame();
        return false;
    }
    images.insert(images.end(), kept.images.begin(), kept.images.end());
    // Cleared without deleting, since the pointers now belong to images.
    kept.images.clear();
    notes = kept.notes;
    return true;
}

void MainWindow::dropOpeningFirstFrame()
{
    deleteFrameImages(keptFirstFrame_.images);
}

// The first frame is accepted unconditionally and renews the reference. A negative mode on either
// side skips the mode comparison, and an unset reference size skips the size comparison.
bool MainWindow::acceptFrameSize(const QString &path, int width, int height, int mrcMode, bool log)
{
    const QSize size(width, height);
    if (!series.frameFiles.isEmpty() && path == series.frameFiles.first()) {
        firstFrameSize_ = size;
        firstFrameMode_ = mrcMode;
        return true;
    }
    if (mrcMode >= 0 && firstFrameMode_ >= 0 && mrcMode != firstFrameMode_) {
        if (log)
            messageEdit->appendMessage(
                tr("%1: MRC mode %2, but the first frame of the series has mode %3; the frame is not used.")
                    .arg(MessageEdit::escaped(QFileInfo(path).fileName()))
                    .arg(mrcMode)
                    .arg(firstFrameMode_),
                Qt::red);
        return false;
    }
    if (!firstFrameSize_.isValid() || size == firstFrameSize_)
        return true;
    if (log)
        messageEdit->appendMessage(tr("%1: %2\u00D7%3 pixels, but the first frame of the series has %4\u00D7%5; the "
                                      "frame is not used.")
                                       .arg(MessageEdit::escaped(QFileInfo(path).fileName()))
                                       .arg(width)
                                       .arg(height)
                                       .arg(firstFrameSize_.width())
                                       .arg(firstFrameSize_.height()),
                                   Qt::red);
    return false;
}

// With 3 images held before the load, firstNew is 3: images[3] is checked, and a refusal deletes
// from there on and shrinks the vector back to 3.
bool MainWindow::acceptLoadedFrame(const QString &path, std::vector<CImgObj<float> *> &images, std::size_t firstNew,
                                   const FrameLoadNotes &notes, bool log)
{
    if (log)
        logFrameLoadNotes(path, notes);
    // With no new image to measure, there is nothing to refuse.
    if (images.size() <= firstNew || images[firstNew] == nullptr)
        return true;
    if (acceptFrameSize(path, images[firstNew]->width(), images[firstNew]->height(), notes.mrcMode, log))
        return true;
    for (std::size_t i = firstNew; i < images.size(); ++i)
        delete images[i];
    images.resize(firstNew);
    return false;
}

// Names at most ten files and counts the rest: 13 missing files give ten lines and then "3 more".
void MainWindow::logMissingFrames(const QStringList &paths)
{
    const int named = 10;
    int missing = 0;
    for (const QString &path : paths) {
        if (QFileInfo::exists(path))
            continue;
        if (++missing <= named)
            messageEdit->appendMessage(
                tr("%1: no such file").arg(MessageEdit::escaped(QDir::toNativeSeparators(path))), Qt::red);
    }
    if (missing > named)
        messageEdit->appendMessage(tr("%L1 more frames of the series: no such file").arg(missing - named), Qt::red);
}

void MainWindow::logFrameLoadNotes(const QString &path, const FrameLoadNotes &notes)
{
    // Each path is reported once, however often it is reloaded. A load without notes does not mark
    // the path, so notes from a later load still appear.
    if (!notes.any() || notedFrames_.contains(path))
        return;
    notedFrames_.append(path);
    const QString name = MessageEdit::escaped(QFileInfo(path).fileName());
    if (notes.nonFinitePixels > 0)
        messageEdit->appendMessage(
            tr("%1: %2 pixels are not finite numbers; they are set to 0.").arg(name).arg(notes.nonFinitePixels),
            Qt::red);
    if (notes.hugePixels > 0)
        messageEdit->appendMessage(tr("%1: %2 pixels lie beyond \u00B1%3, far outside any detector's range; they are "
                                      "set to 0.")
                                       .arg(name)
                                       .arg(notes.hugePixels)
                                       .arg(double(kLargestPixelValue), 0, 'g', 6),
                                   Qt::red);
    if (notes.extraBytes > 0)
        messageEdit->appendMessage(
            tr("%1: the file holds %2 bytes more than its header declares; they are not read.")
                .arg(name)
                .arg(notes.extraBytes),
            Qt::black);
}
