// Commands of frames/frameexports.cpp: the frame shown, or every frame of the
// series, saved as a grey picture or as MRC.
#include "frames/frameexports.h"
#include "frames/sidefileio.h"

#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "image/histogram.h"
#include "image/imgobj.h"
#include "image/mrcfile.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QVector>

namespace {

// Saves either the frame on show or the whole series, and both ways meet in saveImage8Bit for the
// grey pictures. The single save gets its name from getImageSaveFileName, whose suffix then
// decides between the float data, for MRC, and the 8-bit display image. The series export reads
// each frame from its file again, scales it with the contrast limits of the window and stops at
// the first failure. Output names are checked before anything is written, so that no frame is
// replaced by its own picture.
struct ImageType
{
    // Also serves as a key: the filter the dialog reports back is compared with this text.
    const char *filter;
    // Without the dot, as QFileInfo::suffix gives it.
    const char *suffix;
};
// The first entry is the first filter of the dialog. getImageSaveFileName joins the filters by
// index, so a type added here must be added to that text as well.
const ImageType imageTypes[] = {
    {"BMP Image (*.bmp)", "bmp"}, {"PNG Image (*.png)", "png"},   {"JPG Image (*.jpg)", "jpg"},
    {"TIFF Image (*.tiff)", "tiff"}, {"MRC Image (*.mrc)", "mrc"},
};

// Maps each index to the grey of the same value, so 128 becomes (128, 128, 128). It is built on
// the first call and shared by all later ones.
const QVector<QRgb> &greyTable()
{
    static const QVector<QRgb> table = [] {
        QVector<QRgb> t(256);
        for (int i = 0; i < 256; ++i)
            t[i] = qRgb(i, i, i);
        return t;
    }();
    return table;
}

} // namespace

// Asks for a file name and completes its suffix; an empty result means the user cancelled. The
// suffix is added after the dialog has closed, so the name returned may be one the dialog never
// checked for an existing file.
QString MainWindow::getImageSaveFileName(bool dialogConfirmsOverwrite)
{
    const QString filter = tr("%1;;%2;;%3;;%4;;%5")
                               .arg(QLatin1String(imageTypes[0].filter), QLatin1String(imageTypes[1].filter),
                                    QLatin1String(imageTypes[2].filter), QLatin1String(imageTypes[3].filter),
                                    QLatin1String(imageTypes[4].filter));
    QString selected;
    QString name = Dialogs::getSaveFileName(this, tr("Save Files"), series.workingDir, filter, &selected,
                                            dialogConfirmsOverwrite);
    if (name.isEmpty())
        return name;
    const QString suffix = QFileInfo(name).suffix();
    // A known suffix that was typed wins over the filter chosen: "a.png" stays so under the BMP
    // filter.
    for (const ImageType &type : imageTypes) {
        if (suffix.compare(QLatin1String(type.suffix), Qt::CaseInsensitive) == 0)
            return name;
    }
    // Any other ending counts as part of the name: "scan.01" under the PNG filter becomes
    // "scan.01.png".
    for (const ImageType &type : imageTypes) {
        if (selected.compare(QLatin1String(type.filter), Qt::CaseInsensitive) == 0)
            return name + QLatin1Char('.') + QLatin1String(type.suffix);
    }
    return name + QStringLiteral(".bmp");
}

// Returns true only once the whole file is committed; a null or empty image is refused before the
// file is opened.
bool MainWindow::saveImage8Bit(CImgObj<unsigned char> *image, const QString &path)
{
    if (image == nullptr || image->isEmpty())
        return false;
    // The pixels wrapped as they are, one byte per pixel, rows of the width.
    QImage picture(image->data(), image->width(), image->height(), image->width(), QImage::Format_Indexed8);
    // An indexed picture holds only indices, so it needs this table to give its bytes a grey.
    picture.setColorTable(greyTable());
    WholeFileWriter file(path);
    if (!file.open())
        return false;
    // The writer is given a device and not a file name, so the format has to be named, here by the
    // suffix in lower case.
    QImageWriter writer(file.device(), QFileInfo(path).suffix().toLower().toLatin1());
    if (!writer.write(picture)) {
        // Drops the partly written picture, so it is never committed under the final name.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void MainWindow::saveCurrent()
{
    if (refuseWhileBusy())
        return;
    QString name;
    // Repeats until a name is free or may be overwritten. The test here is on the completed name:
    // "a" typed in the dialog may have become "a.png", which can exist. A No leads back to the
    // dialog, a cancelled dialog leaves the command.
    for (;;) {
        name = getImageSaveFileName(true);
        if (name.isEmpty())
            return;
        if (!QFileInfo::exists(name))
            break;
        if (Dialogs::question(this, tr("Overwite"), tr("File \"%1\" already exists. Overwrite?").arg(name),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes)
            break;
    }
    // Remembered before the image is looked at, so the next dialog opens in this folder even if
    // nothing gets saved.
    series.workingDir = QFileInfo(name).absolutePath();
    sweepSaveFolder(name);

    std::vector<CImgObj<unsigned char> *> &display = imageScene->displayImages();
    const int index = imageScene->currentIndex();
    if (display.empty()) {
        Dialogs::warning(this, tr("Saving images"), tr("No images to save."));
        return;
    }
    // Guards the access to display below; the frame list is tested separately, as it may be
    // shorter than the list of display images.
    if (index < 0 || index >= int(display.size())) {
        Dialogs::warning(this, tr("Saving images"), tr("Error: Invalid index."));
        return;
    }
    bool saved = false;
    if (QFileInfo(name).suffix().compare(QStringLiteral("mrc"), Qt::CaseInsensitive) == 0) {
        // The float data of the frame, which must be there besides its
        // display image.
        CImgObj<float> *frame = index < int(series.frameImages.size()) ? series.frameImages[std::size_t(index)]
                                                                        : nullptr;
        if (frame == nullptr || frame->isEmpty()) {
            Dialogs::warning(this, tr("Saving images"), tr("No images to save."));
            return;
        }
        saved = writeMrc(std::vector<CImgObj<float> *>{frame}, name.toStdWString());
    } else {
        saved = saveImage8Bit(display[std::size_t(index)], name);
    }
    if (!saved) {
        // (the log keeps what the box said, as for every other save)
        messageEdit->appendMessage(tr("Failed to save to file: %1").arg(MessageEdit::escaped(name)), Qt::red);
        Dialogs::warning(this, tr("Saving images"), tr("Saving file failed."));
    }
}

void MainWindow::saveSeries()
{
    if (refuseWhileBusy())
        return;
    BusyScope busy(this, tr("saving the frames"));
    const QString folder = Dialogs::getExistingDirectory(this, tr("Select image output directory"), series.dataDir);
    if (folder.isEmpty())
        return;
    // The part in parentheses is read back below as the extension, so a translation has to keep it
    // as it is.
    const QStringList types{tr("Bitmap (.bmp)"), tr("Portable Network Graphics (.png)"), tr("JPEG (.jpg)"),
                            tr("TIFF 8-bit (.tif)")};
    bool ok = false;
    const QString type =
        Dialogs::getItem(this, tr("Image Type Selection"), tr("Output Image Type:"), types, 0, false, &ok);
    if (!ok || type.isEmpty())
        return;
    // Cuts out the extension with its dot: in "TIFF 8-bit (.tif)" the parentheses stand at 11 and
    // 16, and mid(12, 4) gives ".tif". A label without such a pair gives an empty text and is
    // refused.
    const int open = type.indexOf(QLatin1Char('('));
    const int close = type.indexOf(QLatin1Char(')'), open + 1);
    const QString ext = open >= 0 && close > open ? type.mid(open + 1, close - open - 1) : QString();
    if (ext.isEmpty()) {
        messageEdit->appendMessage(tr("Invalid export image type."), Qt::red);
        return;
    }

    const int n = series.frameFiles.size();
    // One name per frame in the same order, so index i serves both lists in the loop. Frames of
    // equal stem from different folders would share a name, which the clash test catches.
    QStringList outputs;
    for (const QString &path : series.frameFiles)
        outputs << folder + QLatin1Char('/') + frameFileStem(path) + ext;
    // Next to the frames, in their own format, a name could be a frame's.
    const QString clash = clashingOutput(outputs, series.frameFiles);
    if (!clash.isEmpty()) {
        messageEdit->appendMessage(tr("The output file %1 would overwrite a frame of the series or another "
                                      "output of this export. Nothing was written. Choose another folder.")
                                       .arg(MessageEdit::escaped(clash)),
                                   Qt::red);
        return;
    }
    sweepSaveFolder(folder, true);

    messageEdit->appendMessage(tr("%1>Exporting image series started.").arg(timeStamp()), Qt::blue);
    startProgress(n, QStringLiteral("%v/%m"), true);
    // Read once before the loop: events are handled between frames, and a contrast changed
    // meanwhile would otherwise scale the rest of the series differently.
    const float low = float(contrastMinBox->value());
    const float high = float(contrastMaxBox->value());
    // One buffer for the whole series, resized to each frame in turn.
    CImgObj<unsigned char> grey;
    int written = 0;
    for (int i = 0; i < n; ++i) {
        setProgressValue(i + 1);
        QApplication::processEvents();
        // An Exit stops the export as it would any command; the frames
        // written so far are whole.
        if (closePending())
            break;
        const QString &path = series.frameFiles.at(i);
        std::vector<CImgObj<float> *> images;
        if (!loadFrameImages(images, path)) {
            messageEdit->appendMessage(tr("Failed to load %1. Stop.").arg(MessageEdit::escaped(path)), Qt::red);
            break;
        }
        // Only the first image of a file is exported, even when the file holds more.
        const CImgObj<float> *first = images.empty() ? nullptr : images.front();
        if (first == nullptr || first->isEmpty()) {
            deleteFrameImages(images);
            messageEdit->appendMessage(tr("No image found in %1. Stop.").arg(MessageEdit::escaped(path)), Qt::red);
            break;
        }
        // A failed resize skips the scaling, which would write past the buffer, but not the
        // release of the images that follows; the failure is reported after it.
        const bool sized = grey.resize(first->width(), first->height()) != 0;
        if (sized)
            scaleToDisplayByRange(first->data(), grey.data(), first->count(), low, high, 0.0f, 255.0f);
        deleteFrameImages(images);
        if (!sized || !saveImage8Bit(&grey, outputs.at(i))) {
            messageEdit->appendMessage(tr("Failed to save to file: %1").arg(MessageEdit::escaped(outputs.at(i))),
                                       Qt::red);
            break;
        }
        ++written;
    }
    endProgress();
    // The count tells a full run from any early break. An empty series has 0 of 0 written and so
    // counts as finished.
    if (written == n)
        messageEdit->appendMessage(tr("%1>Exporting image series finished.").arg(timeStamp()), Qt::blue);
    else
        messageEdit->appendMessage(tr("%1>Exporting image series stopped: %2 of %3 frames written.")
                                       .arg(timeStamp())
                                       .arg(written)
                                       .arg(n),
                                   Qt::blue);
}
