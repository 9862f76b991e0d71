/*
 * Turns float frames into 8-bit display images once and draws the current one through a colour
 * table, so a palette change recolours the stored bytes without scaling the frames again. Loading
 * runs through buildImages, which scales one frame at a time and hands the result to appendImage;
 * the first image after a clear becomes current and is drawn. Frame switches, palette changes and
 * reordering all end in updateScene, which redraws the picture and then the overlay. The scene
 * owns the raw pointers in images and overlayImages, which share the index current.
 */
#include "viewers/baseimgscene.h"
#include "frames/seriesorder.h"

#include "image/histogram.h"
#include "image/imgobj.h"
#include "image/sharedpass.h"
#include "viewers/paletteset.h"
#include "viewers/textitem.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QGraphicsSceneMouseEvent>
#include <QImage>
#include <QPen>
#include <QPixmap>
#include <QProgressDialog>
#include <memory>

namespace {

// The display image's bytes as an 8-bit indexed picture, w bytes per line
// (no padding between rows), without copying them.
QImage indexedPicture(const CImgObj<unsigned char> &image, const QVector<QRgb> &colors)
{
    // The QImage borrows the buffer, so it must not outlive image; the callers turn it into a
    // pixmap at once. The line length is passed because QImage otherwise expects rows padded to 4
    // bytes: a row of 5 pixels would be read as 8 bytes.
    QImage picture(image.data(), image.width(), image.height(), image.width(), QImage::Format_Indexed8);
    picture.setColorTable(colors);
    return picture;
}

// Writes the colour of every byte: out[i] = colors[in[i]], shared among
// the frame workers for a large picture.
void paintThroughTable(const unsigned char *in, QRgb *out, int n, const QRgb *colors)
{
    // Bytes index colors unchecked, so the table must hold 256 entries; picture() tests this
    // before calling. Since out[i] depends on in[i] alone, separate ranges can be painted in any
    // order without locking.
    runSharedPhases(
        n, workersFor(n), 1,
        [&](int, int begin, int end, int) {
            for (int i = begin; i < end; ++i)
                out[i] = colors[in[i]];
        },
        [](int) {});
}

// Whether every colour of the table is opaque, so that the picture can be
// an RGB32 one with the same look.
bool opaque(const QVector<QRgb> &colors)
{
    for (QRgb c : colors)
        if (qAlpha(c) != 255)
            return false;
    return true;
}

} // namespace

BaseImgScene::BaseImgScene(QWidget *parent) : QGraphicsScene(parent), progressParent(parent)
{
    // Both pixmap items keep the default z value, so the order of the addItem calls is what stacks
    // the overlay above the picture. The text gets z 200 and lies above both.
    imageItem = new QGraphicsPixmapItem();
    overlayItem = new QGraphicsPixmapItem();
    addItem(imageItem);
    addItem(overlayItem);
    overlayItem->hide();
    overlayOn = false;
    infoTextOn = false;

    infoText = new TextItem();
    infoText->setTextColor(Qt::green);
    infoText->setPen(QPen(QBrush(Qt::black), 0.2));
    infoText->setFontSize(10);
    infoText->setZValue(200);
    addItem(infoText);
    infoText->hide();

    // This has to follow the creation of overlayItem, because setOverlayAlpha ends in
    // updateOverlay, which shows or hides that item.
    setOverlayAlpha(160);
    paletteNo = 0;
    colorTable = paletteSet.table(0);
}

BaseImgScene::~BaseImgScene()
{
    // Only the image buffers are freed here. The graphics items belong to the scene since addItem,
    // and the base class deletes them.
    for (CImgObj<unsigned char> *image : images)
        delete image;
    for (CImgObj<unsigned char> *image : overlayImages)
        delete image;
}

QSize BaseImgScene::currentImageSize() const
{
    if (current < 0 || static_cast<std::size_t>(current) >= images.size())
        return QSize(-1, -1);
    return QSize(images[static_cast<std::size_t>(current)]->width(),
                 images[static_cast<std::size_t>(current)]->height());
}

void BaseImgScene::updateScene()
{
    // Both early returns come before any item is touched, so with no valid index or an empty image
    // the last picture, rectangle and overlay stay as they were.
    if (current < 0 || static_cast<std::size_t>(current) >= images.size())
        return;
    const CImgObj<unsigned char> &image = *images[static_cast<std::size_t>(current)];
    if (image.isEmpty())
        return;
    setSceneRect(0, 0, image.width(), image.height());
    imageItem->setPixmap(picture(image));
    updateOverlay();
}

QPixmap BaseImgScene::picture(const CImgObj<unsigned char> &image)
{
    const QVector<QRgb> &colors = *colorTable;
    // Painting straight to 32 bits needs a full table, as a byte can hold any index from 0 to 255,
    // and opaque colours, as RGB32 keeps no alpha. Other tables go through the indexed picture and
    // leave the conversion to Qt.
    if (colors.size() != 256 || !opaque(colors))
        return QPixmap::fromImage(indexedPicture(image, colors));
    // The item lets go of the old pixmap first, so that the picture it
    // shared is written in place; should anyone else still hold that
    // pixmap, writing detaches and theirs keeps its pixels.
    imageItem->setPixmap(QPixmap());
    // The buffer is allocated anew only when the size changes, so stepping through frames of one
    // size reuses it.
    if (picture32.width() != image.width() || picture32.height() != image.height())
        picture32 = QImage(image.width(), image.height(), QImage::Format_RGB32);
    // The painting below writes count() colours in one run, which fits only rows without padding:
    // a width of 512 must give 2048 bytes per line. A failed allocation leaves a null image, which
    // also takes the indexed path.
    if (picture32.isNull() || picture32.bytesPerLine() != 4 * image.width())
        return QPixmap::fromImage(indexedPicture(image, colors));
    paintThroughTable(image.data(), reinterpret_cast<QRgb *>(picture32.bits()), image.count(), colors.constData());
    // A copy of the handle, not of the pixels: the pixmap takes the picture
    // as it is when its format is the screen's.
    return QPixmap::fromImage(QImage(picture32));
}

int BaseImgScene::switchToIndex(int nIndex)
{
    if (nIndex < 0 || static_cast<std::size_t>(nIndex) >= images.size())
        return 0;
    // Asking for the image already shown counts as success but skips the redraw; only an index out
    // of range gives 0.
    if (nIndex == current)
        return 1;
    current = nIndex;
    updateScene();
    return 1;
}

void BaseImgScene::updateOverlay()
{
    // overlayImages may be shorter than images, so it gets a bounds check of its own; a frame
    // without an overlay hides the layer instead of keeping that of the previous frame.
    if (overlayOn && current >= 0 && static_cast<std::size_t>(current) < overlayImages.size()
        && !overlayImages[static_cast<std::size_t>(current)]->isEmpty()) {
        overlayItem->setPixmap(
            QPixmap::fromImage(indexedPicture(*overlayImages[static_cast<std::size_t>(current)], overlayColorTable)));
        overlayItem->show();
    } else {
        overlayItem->hide();
    }
}

int BaseImgScene::setPaletteIndex(int i)
{
    const QVector<QRgb> *table = paletteSet.table(i);
    if (i == paletteNo || table == nullptr)
        return paletteNo;
    colorTable = table;
    paletteNo = i;
    updateScene();
    return i;
}

void BaseImgScene::setInfoText(int x, int y, const QString &text)
{
    infoText->setText(text);
    infoText->setPos(x, y);
}

void BaseImgScene::setInfoTextVisible(bool on)
{
    infoTextOn = on;
    infoText->setVisible(on);
}

void BaseImgScene::clearImages()
{
    for (CImgObj<unsigned char> *image : images)
        delete image;
    images.clear();
    // The value -1 makes the next appendImage select and draw its image. The overlay images are
    // not cleared here.
    current = -1;
}

void BaseImgScene::appendImage(CImgObj<unsigned char> *image)
{
    images.push_back(image);
    // Only the first image after a clear is drawn: loading 400 frames redraws once, for frame 0,
    // and the other 399 are just stored.
    if (current == -1) {
        current = 0;
        updateScene();
    }
}

void BaseImgScene::addImage(const CImgObj<unsigned char> *image)
{
    if (image == nullptr)
        return;
    // The unique_ptr holds the copy until appendImage takes it over, so an exception while copying
    // does not leak it.
    auto copy = std::make_unique<CImgObj<unsigned char>>();
    copy->copyFrom(*image);
    appendImage(copy.release());
}

// Scales every frame into a display image of its own, with the progress
// dialog that the display loops show while showProgress is on.  Each frame
// is scaled straight into the image the scene keeps, so no scratch copy is
// made.
template <typename Scale>
void BaseImgScene::buildImages(const std::vector<CImgObj<float> *> &frames, Scale scale)
{
    // The old display images go before the new ones are made, so the two sets do not take up
    // memory together.
    clearImages();
    const int n = static_cast<int>(frames.size());
    std::unique_ptr<QProgressDialog> progress;
    if (showProgress) {
        progress = std::make_unique<QProgressDialog>(progressParent, Qt::CustomizeWindowHint);
        progress->setLabelText(tr("Preparing display..."));
        progress->setCancelButton(nullptr);
        // The range ends at the last index: with 400 frames it is 0..399, and the value 399 set
        // for the last frame completes the bar.
        progress->setRange(0, n - 1);
        progress->setValue(0);
    }
    for (int i = 0; i < n; ++i) {
        if (progress) {
            progress->setValue(i);
            // Lets the dialog repaint during the loop. Other pending events are handled here too,
            // at a moment when images holds only the first i entries.
            QApplication::processEvents();
        }
        auto display = std::make_unique<CImgObj<unsigned char>>();
        const CImgObj<float> *frame = frames[static_cast<std::size_t>(i)];
        // A null or empty frame, or a failed resize, skips the scaling but still appends an empty
        // image, so that index i of images remains frame i.
        if (frame != nullptr && !frame->isEmpty() && display->resize(frame->width(), frame->height()))
            scale(i, *frame, display->data());
        appendImage(display.release());
    }
}

void BaseImgScene::setImages(const std::vector<CImgObj<float> *> &frames)
{
    buildImages(frames, [](int, const CImgObj<float> &frame, unsigned char *out) {
        scaleToDisplayByPercentile(frame.data(), out, frame.count(), 0.001f, 0.001f, 1000, 0.0f, 255.0f);
    });
}

void BaseImgScene::setImagesWithRanges(const std::vector<CImgObj<float> *> &frames,
                                       const std::vector<QPointF> &ranges, const std::vector<QPointF> *outRanges)
{
    const std::size_t n = frames.size();
    if (ranges.size() != n)
        return;
    const std::vector<QPointF> defaultOut(n, QPointF(0, 255));
    // The output ranges are used as a whole or not at all: two entries for three frames give
    // 0..255 for all three, not just for the third.
    const std::vector<QPointF> &out = (outRanges != nullptr && outRanges->size() == n) ? *outRanges : defaultOut;
    buildImages(frames, [&](int i, const CImgObj<float> &frame, unsigned char *pixels) {
        const QPointF &r = ranges[static_cast<std::size_t>(i)];
        const QPointF &o = out[static_cast<std::size_t>(i)];
        scaleToDisplayByRange(frame.data(), pixels, frame.count(), static_cast<float>(r.x()),
                              static_cast<float>(r.y()), static_cast<float>(o.x()), static_cast<float>(o.y()));
    });
}

bool BaseImgScene::setOverlayAlpha(unsigned alpha)
{
    if (alpha > 255)
        return false;
    overlayColorTable.resize(256);
    overlayAlpha = static_cast<int>(alpha);
    // Entry 0 is fully transparent, so overlay pixels of value 0 let the picture show through.
    overlayColorTable[0] = 0;
    // Entries 1 to 253 are greens of brightness k that share the given alpha: alpha 160 and k =
    // 100 give 0xA0006400.
    for (unsigned k = 1; k <= 253; ++k)
        overlayColorTable[static_cast<int>(k)] = (alpha << 24) | (k << 8);
    // The last two entries, red and cyan, stay opaque whatever alpha is chosen.
    overlayColorTable[254] = qRgba(255, 0, 0, 255);
    overlayColorTable[255] = qRgba(0, 255, 255, 255);
    updateOverlay();
    return true;
}

bool BaseImgScene::reorderImages(const std::vector<int> &order)
{
    // The overlays are permuted along with the images so that both lists keep matching by index.
    // Only the result for images decides whether to redraw.
    applyPermutation(overlayImages, order);
    if (!applyPermutation(images, order))
        return false;
    // current keeps its position and does not follow the image: with order {2, 0, 1} and current
    // 0, the former image 2 is now shown.
    updateScene();
    return true;
}

void BaseImgScene::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    // The position is in image pixels and may lie outside the picture, so receivers have to check
    // it against the image size.
    emit mouseMoving(event->scenePos());
    QGraphicsScene::mouseMoveEvent(event);
}
