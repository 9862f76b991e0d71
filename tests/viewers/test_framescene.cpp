// The frame scene: colour tables, display images and their pictures, the
// overlay table, and the selection rectangle with its presets.
#include "image/imgobj.h"
#include "viewers/baseimgscene.h"
#include "viewers/baseimgview.h"
#include "viewers/originalimgscene.h"
#include "viewers/paletteset.h"
#include "viewers/selrectitem.h"

#include <gtest/gtest.h>

#include <QGraphicsPixmapItem>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <QWheelEvent>
#include <cmath>
#include <memory>

namespace {

using Bytes = CImgObj<unsigned char>;
using Floats = CImgObj<float>;

// Every pixel a different-looking byte, so a skewed row shows.
std::unique_ptr<Bytes> patternBytes(int w, int h)
{
    // Pixel (1, 0) holds 7 and pixel (0, 1) holds 31. The values wrap at 256, so the pattern
    // repeats only after 256 pixels along a row.
    auto image = std::make_unique<Bytes>();
    image->resize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->data()[y * w + x] = static_cast<unsigned char>((x * 7 + y * 31) % 256);
    return image;
}

std::unique_ptr<Floats> floatFrame(int w, int h, float value = 0)
{
    auto image = std::make_unique<Floats>();
    image->resize(w, h);
    for (int i = 0; i < w * h; ++i)
        image->data()[i] = value;
    return image;
}

// Reads back the pixmap of the picture item, so the tests judge what is displayed and not the
// bytes it was made from.
QImage shownPicture(const BaseImgScene &scene)
{
    return scene.pictureItem()->pixmap().toImage();
}

// The selection rectangle an OriginalImgScene of the main window holds, on
// a frame of the given size.
struct SelectionScene {
    SelectionScene(int w, int h)
    {
        // The order fixes the preset numbers the tests use: 0 is the empty rectangle, 2 is 128, 3
        // is 256 and 5 is 1024 pixels wide.
        for (int size : {0, 64, 128, 256, 512, 1024})
            scene.addSelectionRect(size, size);
        setFrame(w, h);
    }
    // Clearing first makes the new frame the only one in the scene. The presets and the chosen
    // rectangle are not touched here, so a test can change the frame size under a selection.
    void setFrame(int w, int h)
    {
        auto frame = patternBytes(w, h);
        scene.clearImages();
        scene.addImage(frame.get());
    }
    OriginalImgScene scene{nullptr};
};

} // namespace

TEST(PaletteSet, TablesAsDefined)
{
    // Table 2 runs from blue through cyan, green and yellow to red in steps of 4 per entry. Entry
    // 100 lies 36 past cyan, so its blue is 255 - 4 * 36 = 111; entry 255 lies 63 past yellow, so
    // its green ends at 255 - 4 * 63 = 3 and not at 0.
    const struct {
        int table, k;
        QRgb rgb;
    } cases[] = {
        {0, 0, qRgb(0, 0, 0)},          {0, 200, qRgb(200, 200, 200)},  {0, 255, qRgb(255, 255, 255)},
        {1, 0, qRgb(255, 255, 255)},    {1, 200, qRgb(55, 55, 55)},     {1, 255, qRgb(0, 0, 0)},
        {2, 0, qRgb(0, 0, 255)},        {2, 10, qRgb(0, 40, 255)},      {2, 64, qRgb(0, 255, 255)},
        {2, 100, qRgb(0, 255, 111)},    {2, 128, qRgb(0, 255, 0)},      {2, 150, qRgb(88, 255, 0)},
        {2, 192, qRgb(255, 255, 0)},    {2, 200, qRgb(255, 223, 0)},    {2, 255, qRgb(255, 3, 0)},
        {3, 0, qRgb(255, 3, 0)},        {3, 63, qRgb(255, 255, 0)},     {3, 255, qRgb(0, 0, 255)},
    };
    for (const auto &c : cases) {
        const QVector<QRgb> *table = paletteSet.table(c.table);
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->size(), 256);
        EXPECT_EQ(table->at(c.k), c.rgb) << "table " << c.table << " entry " << c.k;
    }
    for (int t = 0; t < 4; ++t)
        for (QRgb entry : *paletteSet.table(t))
            ASSERT_EQ(qAlpha(entry), 255) << "table " << t;
    // Mirrored indices explain the table 3 cases above: its entry 63 is entry 192 of table 2, pure
    // yellow.
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(paletteSet.reversedRainbow[k], paletteSet.rainbow[255 - k]);
    EXPECT_EQ(paletteSet.table(-1), nullptr);
    EXPECT_EQ(paletteSet.table(4), nullptr);
}

TEST(BaseImgScene, OverlayAlphaTable)
{
    BaseImgScene scene(nullptr);
    // Held by reference, so the later checks see the table change in place after setOverlayAlpha.
    const QVector<QRgb> &t = scene.overlayColors();
    ASSERT_EQ(t.size(), 256);
    // Byte 0 is fully transparent. Bytes 1 to 253 give a green of their own value with the shared
    // alpha, while 254 and 255 are fixed opaque colours.
    EXPECT_EQ(t[0], 0u);
    EXPECT_EQ(t[1], qRgba(0, 1, 0, 160));
    EXPECT_EQ(t[253], qRgba(0, 253, 0, 160));
    EXPECT_EQ(t[254], qRgba(255, 0, 0, 255));
    EXPECT_EQ(t[255], qRgba(0, 255, 255, 255));

    EXPECT_TRUE(scene.setOverlayAlpha(0));
    // The green stays 100 even at alpha 0: the entries are not premultiplied, so a later alpha
    // brings the colour back.
    EXPECT_EQ(t[100], qRgba(0, 100, 0, 0));
    EXPECT_TRUE(scene.setOverlayAlpha(255));
    EXPECT_EQ(t[100], qRgba(0, 100, 0, 255));
    // 256 does not fit an alpha byte; the call returns false and the entry keeps alpha 255.
    EXPECT_FALSE(scene.setOverlayAlpha(256));
    EXPECT_EQ(t[100], qRgba(0, 100, 0, 255));
    // Nothing switches the overlay layer on.
    EXPECT_FALSE(scene.overlayPictureItem()->isVisible());
}

TEST(BaseImgScene, IndexedPicturesOfAnyWidthHaveNoRowSkew)
{
    // QImage pads its own rows to four bytes, while the byte images are packed. At width 37 a
    // padded row takes 40 bytes, so mixing the two layouts would shift row 1 by 3 pixels, row 2 by
    // 6 and so on. Width 1000 needs no padding and serves as the control.
    for (int w : {1, 3, 37, 1000, 1001}) {
        SCOPED_TRACE(w);
        BaseImgScene scene(nullptr);
        const int h = 5;
        auto bytes = patternBytes(w, h);
        scene.addImage(bytes.get());
        EXPECT_EQ(scene.currentIndex(), 0);
        EXPECT_EQ(scene.currentImageSize(), QSize(w, h));
        EXPECT_EQ(scene.sceneRect(), QRectF(0, 0, w, h));
        for (int palette : {0, 3}) {
            scene.setPaletteIndex(palette);
            const QImage picture = shownPicture(scene);
            ASSERT_EQ(picture.size(), QSize(w, h));
            const QVector<QRgb> &table = *paletteSet.table(palette);
            int wrong = 0;
            // Mismatches are counted, so a skewed picture gives one failure per palette instead of
            // thousands.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    wrong += picture.pixel(x, y) != table[bytes->data()[y * w + x]];
            EXPECT_EQ(wrong, 0) << "palette " << palette;
        }
    }
}

// The picture written for each frame into the scene's own buffer, shared
// among the frame workers for a large frame, looks exactly as the indexed
// picture converted by Qt; a pixmap taken earlier keeps its own pixels when
// the next frame is drawn.
TEST(BaseImgScene, PicturesEqualTheIndexedConversionAndEarlierPixmapsKeepTheirs)
{
    // The reference picture. The row length is passed explicitly because the bytes are packed, and
    // the QImage only borrows them, which is fine as the conversion is done before the lambda
    // returns.
    auto oldWay = [](const Bytes &bytes, int palette) {
        QImage indexed(bytes.data(), bytes.width(), bytes.height(), bytes.width(), QImage::Format_Indexed8);
        indexed.setColorTable(*paletteSet.table(palette));
        return QPixmap::fromImage(indexed).toImage().convertToFormat(QImage::Format_RGB32);
    };
    // Both sides are brought to RGB32, so the comparison does not depend on the format the
    // platform's pixmaps use.
    auto shown = [](BaseImgScene &scene) {
        return scene.pictureItem()->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    };
    // 700 x 600 is shared among the workers; 33 x 17 is done on one thread.
    auto first = patternBytes(700, 600);
    auto second = patternBytes(700, 600);
    // No byte equals 255 minus itself, so the second frame differs from the first in every pixel
    // and an overwritten pixmap cannot pass unnoticed.
    for (int i = 0; i < second->count(); ++i)
        second->data()[i] = static_cast<unsigned char>(255 - second->data()[i]);
    auto small = patternBytes(33, 17);

    BaseImgScene scene(nullptr);
    scene.addImage(first.get());
    scene.addImage(second.get());
    scene.addImage(small.get());
    for (int palette = 0; palette < 4; ++palette) {
        SCOPED_TRACE(palette);
        scene.switchToIndex(0);
        scene.setPaletteIndex(palette);
        EXPECT_TRUE(shown(scene) == oldWay(*first, palette));
        // This copy is taken before the switch and compared after it. QPixmap shares its data
        // implicitly, so drawing the next frame into the same memory would show up here.
        const QPixmap held = scene.pictureItem()->pixmap();
        ASSERT_EQ(scene.switchToIndex(1), 1);
        EXPECT_TRUE(shown(scene) == oldWay(*second, palette));
        EXPECT_TRUE(held.toImage().convertToFormat(QImage::Format_RGB32) == oldWay(*first, palette))
            << "the earlier pixmap was overwritten";
        // The return value tells success, not the index: it is 1 for index 2 as well.
        ASSERT_EQ(scene.switchToIndex(2), 1);
        EXPECT_TRUE(shown(scene) == oldWay(*small, palette));
        // Going from 33 x 17 back to 700 x 600 catches a picture left at the smaller size.
        ASSERT_EQ(scene.switchToIndex(1), 1);
        EXPECT_TRUE(shown(scene) == oldWay(*second, palette));
    }
}

TEST(BaseImgScene, PaletteChangeRedrawsOnlyWhenItChanges)
{
    BaseImgScene scene(nullptr);
    auto bytes = patternBytes(8, 4);
    scene.addImage(bytes.get());
    // The cache key of a pixmap changes with its contents, so an equal key shows that nothing was
    // redrawn.
    const qint64 before = scene.pictureItem()->pixmap().cacheKey();
    // setPaletteIndex returns the palette in force afterwards, so a refused number gives back the
    // old one.
    EXPECT_EQ(scene.setPaletteIndex(0), 0);
    EXPECT_EQ(scene.pictureItem()->pixmap().cacheKey(), before);
    EXPECT_EQ(scene.setPaletteIndex(2), 2);
    EXPECT_EQ(scene.paletteIndex(), 2);
    EXPECT_NE(scene.pictureItem()->pixmap().cacheKey(), before);
    // No table with that number: the palette stays.
    EXPECT_EQ(scene.setPaletteIndex(7), 2);
    EXPECT_EQ(scene.paletteIndex(), 2);
}

TEST(BaseImgScene, DisplayByRangeFollowsTheContrastFormula)
{
    BaseImgScene scene(nullptr);
    scene.setShowProgress(false);
    auto frame = floatFrame(6, 1);
    // The values lie below, on, just above, inside and beyond the first range, so each clamp and
    // the truncation of 0.5 to 0 are covered.
    const float values[6] = {-50, 100, 100.5f, 250, 355, 1000};
    std::copy(values, values + 6, frame->data());
    std::vector<Floats *> frames{frame.get()};

    struct Case {
        double min, max;
        unsigned char expected[6];
    } cases[] = {
        // trunc((v - min) * s) with s = 255 / (max - min) in single
        // precision, clamped to 0..255: 255/1000 rounds down, so 1000 maps
        // to 254.
        {100, 355, {0, 0, 0, 150, 255, 255}},
        {0, 1000, {0, 25, 25, 63, 90, 254}},
        {-50, -50, {0, 0, 0, 0, 0, 0}},
        // max below min inverts the mapping
        {355, 100, {255, 255, 254, 105, 0, 0}},
    };
    // Traced for 250: range 100..355 has s = 1 and gives 150; 0..1000 has s = 0.255 and gives
    // 63.75, cut to 63; 355..100 has s = -1 and gives 105. Equal limits leave no scale to divide
    // by, and every value becomes 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
        // Each frame takes one point as its range, x the minimum and y the maximum.
        scene.setImagesWithRanges(frames, {QPointF(c.min, c.max)});
        ASSERT_EQ(scene.displayImages().size(), 1u);
        const Bytes &shown = *scene.displayImages()[0];
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(shown.data()[i], c.expected[i]) << "value " << values[i];
    }

    // A range list that does not match the frames changes nothing.
    Bytes *kept = scene.displayImages()[0];
    // One frame with no range, then one frame with two. The unchanged pointer below shows that the
    // display image was not even rebuilt.
    scene.setImagesWithRanges(frames, {});
    scene.setImagesWithRanges(frames, {QPointF(0, 1), QPointF(0, 1)});
    ASSERT_EQ(scene.displayImages().size(), 1u);
    EXPECT_EQ(scene.displayImages()[0], kept);

    // An output range given per frame replaces 0..255.
    const std::vector<QPointF> out{QPointF(10, 20)};
    scene.setImagesWithRanges(frames, {QPointF(0, 1000)}, &out);
    // -50 would fall just below 10 and is clamped to the lower output limit, not to 0.
    EXPECT_EQ(scene.displayImages()[0]->data()[0], 10);
    EXPECT_EQ(scene.displayImages()[0]->data()[5], 19);  // 10/1000 rounds down too
}

TEST(BaseImgScene, ImagesOfSeveralSectionsFirstShown)
{
    BaseImgScene scene(nullptr);
    scene.setShowProgress(false);
    auto a = floatFrame(4, 3, 10);
    auto b = floatFrame(5, 2, 20);
    scene.setImages({a.get(), b.get()});
    ASSERT_EQ(scene.displayImages().size(), 2u);
    EXPECT_EQ(scene.currentIndex(), 0);
    EXPECT_EQ(scene.currentImageSize(), QSize(4, 3));

    // With two images the valid indices are 0 and 1; a refused switch returns 0 and keeps the
    // current image.
    EXPECT_EQ(scene.switchToIndex(2), 0);
    EXPECT_EQ(scene.switchToIndex(-1), 0);
    EXPECT_EQ(scene.currentIndex(), 0);
    EXPECT_EQ(scene.switchToIndex(1), 1);
    EXPECT_EQ(scene.currentImageSize(), QSize(5, 2));
    EXPECT_EQ(scene.sceneRect(), QRectF(0, 0, 5, 2));

    // The pointers identify the images, so the checks below show that reordering moves the images
    // themselves and copies no pixels.
    Bytes *first = scene.displayImages()[0];
    Bytes *second = scene.displayImages()[1];
    EXPECT_FALSE(scene.reorderImages({0, 1}));  // identity
    // A list must name every image once: a repeated index would lose an image, and a short list
    // would leave one without a place.
    EXPECT_FALSE(scene.reorderImages({1, 1}));
    EXPECT_FALSE(scene.reorderImages({1}));
    EXPECT_TRUE(scene.reorderImages({1, 0}));
    EXPECT_EQ(scene.displayImages()[0], second);
    EXPECT_EQ(scene.displayImages()[1], first);
    // The current index stays and shows what now stands there.
    EXPECT_EQ(shownPicture(scene).size(), QSize(4, 3));

    scene.clearImages();
    // -1 marks an empty scene, both as the index and as each side of the size.
    EXPECT_EQ(scene.currentIndex(), -1);
    EXPECT_EQ(scene.currentImageSize(), QSize(-1, -1));
    // The last picture stays until the next redraw.
    EXPECT_EQ(shownPicture(scene).size(), QSize(4, 3));
}

TEST(SelRectItem, PresetsShownWhenTheyFitAndRememberedWhereLeft)
{
    // On a 512 frame a fresh preset is centred: 256 starts at (512 - 256) / 2 = 128, and 128
    // starts at 192.
    SelectionScene s(512, 512);
    OriginalImgScene &scene = s.scene;
    EXPECT_EQ(scene.currentSelectionRect(), QRectF(0, 0, 0, 0));

    scene.setSelectionRectIndex(3);  // 256
    EXPECT_EQ(scene.selectionRectIndex(), 3);
    EXPECT_TRUE(scene.selectionItem()->isVisible());
    EXPECT_EQ(scene.currentSelectionRect(), QRectF(128, 128, 256, 256));
    // The item's position is the centre of the rectangle, so its own rectangle spans half the size
    // to each side. The half-pixel offset belongs to the drawing alone; currentSelectionRect
    // leaves it out.
    EXPECT_EQ(scene.selectionItem()->rect(), QRectF(0.5 - 128, 0.5 - 128, 256, 256));

    // Larger than the frame: refused.
    scene.setSelectionRectIndex(5);
    // A refused preset does not keep the former one: the selection falls back to the empty preset
    // and is hidden.
    EXPECT_EQ(scene.selectionRectIndex(), 0);
    EXPECT_FALSE(scene.selectionItem()->isVisible());
    EXPECT_EQ(scene.currentSelectionRect().size(), QSizeF(0, 0));

    // The user moves the 256 rectangle, picks 128 and comes back.
    scene.setSelectionRectIndex(3);
    scene.selectionItem()->setPos(200, 150);
    // The corner is the position less half the size: 200 - 128 = 72 and 150 - 128 = 22.
    EXPECT_EQ(scene.currentSelectionRect(), QRectF(72, 22, 256, 256));
    scene.setSelectionRectIndex(2);
    EXPECT_EQ(scene.currentSelectionRect(), QRectF(192, 192, 128, 128));
    scene.setSelectionRectIndex(3);
    // Each preset remembers its own place, so choosing 128 in between, which was never moved and
    // came up centred, does not disturb the 256 one.
    EXPECT_EQ(scene.currentSelectionRect(), QRectF(72, 22, 256, 256));

    scene.setSelectionRectIndex(0);
    EXPECT_EQ(scene.currentSelectionRect(), QRectF(0, 0, 0, 0));
    EXPECT_FALSE(scene.selectionItem()->isVisible());
    EXPECT_EQ(scene.selectionItem()->rect().size(), QSizeF(0, 0));
}

TEST(SelRectItem, KeptInsideTheFrameWhenDragged)
{
    // Unequal sides, so that limits taken from the wrong axis would show.
    SelectionScene s(512, 400);
    OriginalImgScene &scene = s.scene;
    scene.setSelectionRectIndex(2);  // 128
    QSignalSpy moved(&scene, &OriginalImgScene::selRectPosChanged);
    SelRectItem *item = scene.selectionItem();
    const struct {
        QPointF to, kept;
    } cases[] = {
        {{1000, 200}, {512 - 64 + 0.5, 200}},  // past the right edge
        {{-30, 200}, {64 + 0.5, 200}},         // past the left edge
        {{300, 1000}, {300, 400 - 64 + 0.5}},  // past the bottom
        {{300, -5}, {300, 64 + 0.5}},          // past the top
        {{300, 200}, {300, 200}},              // inside
    };
    // The cases share one item, each starting where the last one ended. Only the coordinate that
    // leaves the frame is corrected; the other keeps its value.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.to.x() << ", " << c.to.y());
        // Emptied for each case, so the report read below comes from this move.
        moved.clear();
        item->setPos(c.to);
        EXPECT_EQ(item->pos(), c.kept);
        ASSERT_FALSE(moved.isEmpty());
        // Only the last report counts, as it must agree with where the item came to rest; the
        // corner is again the position less 64.
        const QRectF reported = moved.last().at(0).toRectF();
        EXPECT_EQ(reported, QRectF(c.kept.x() - 64, c.kept.y() - 64, 128, 128));
    }
    // Right edge: the reported corner is lx + lw - w + 0.5.
    item->setPos(5000, 200);
    EXPECT_DOUBLE_EQ(moved.last().at(0).toRectF().x(), 512 - 128 + 0.5);
}

TEST(SelRectItem, RectangleLargerThanTheFrameIsCentredAndSettles)
{
    // A series whose frames differ in size: the 256 rectangle shown on a
    // large frame meets a frame smaller than itself.
    SelectionScene s(512, 512);
    OriginalImgScene &scene = s.scene;
    scene.setSelectionRectIndex(3);
    // Near the lower left of the large frame, and far below the small frame that follows.
    scene.selectionItem()->setPos(100, 400);
    QSignalSpy moved(&scene, &OriginalImgScene::selRectPosChanged);
    s.setFrame(200, 100);
    EXPECT_EQ(scene.selectionItem()->limitRect(), QRectF(0, 0, 200, 100));
    // 256 exceeds both sides of 200 x 100, so no position keeps the rectangle inside and its
    // centre goes to the middle of the frame.
    EXPECT_EQ(scene.selectionItem()->pos(), QPointF(100, 50));
    // Bounds the reports, so that corrections which keep triggering one another are caught.
    EXPECT_LT(moved.count(), 10);

    // Wider than the limit only: centred across, kept inside downwards.
    SelRectItem item;
    item.setLimitRect(QRectF(0, 0, 100, 1000));
    item.setSize(256, 256);
    item.setPos(10, 900);
    // Across, 256 exceeds 100 and the centre goes to 50. Downwards it fits, so 900 is pulled back
    // to 872.5, where the lower edge meets the limit.
    EXPECT_EQ(item.pos(), QPointF(50, 1000 - 128 + 0.5));
}

TEST(OriginalImgScene, PenStaysOneScreenPixelWide)
{
    OriginalImgScene scene(nullptr);
    // At scale 4 a pen of 1 / 4 scene unit covers one pixel on the screen.
    scene.updateViewScale(4);
    EXPECT_DOUBLE_EQ(scene.selectionItem()->pen().widthF(), 0.25);
    EXPECT_EQ(scene.selectionItem()->pen().color(), QColor(Qt::yellow));
}

TEST(BaseImgView, WheelAsksForZoomStepsAndScaleIsSetOnce)
{
    BaseImgScene scene(nullptr);
    BaseImgView view(&scene);
    QSignalSpy in(&view, &BaseImgView::zoomIn);
    QSignalSpy out(&view, &BaseImgView::zoomOut);
    QSignalSpy scaled(&view, &BaseImgView::scaleChanged);
    for (int delta : {120, 0, -120}) {
        // The step is passed as the vertical angle delta; the pixel delta stays empty.
        QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // A graphics view receives its wheel events through the viewport, so the event is sent
        // there and not to the view.
        QCoreApplication::sendEvent(view.viewport(), &wheel);
    }
    EXPECT_EQ(in.count(), 1);
    EXPECT_EQ(out.count(), 2);  // delta 0 zooms out
    // The wheel only emits requests. The scale stays at 1 until setScale is called.
    EXPECT_DOUBLE_EQ(view.currentScale(), 1.0);

    view.setScale(2);
    EXPECT_DOUBLE_EQ(view.currentScale(), 2.0);
    ASSERT_EQ(scaled.count(), 1);
    EXPECT_DOUBLE_EQ(scaled.at(0).at(0).toDouble(), 2.0);
    // A change of 0.0009 counts as none: no signal is sent and the stored scale stays exactly 2.
    view.setScale(2.0009);
    EXPECT_EQ(scaled.count(), 1);
    EXPECT_DOUBLE_EQ(view.currentScale(), 2.0);
    // Scales below 1 are taken too. The transform holds 0.125 itself and not 2 * 0.125, so a new
    // scale replaces the old one instead of multiplying it.
    view.setScale(0.125);
    EXPECT_EQ(scaled.count(), 2);
    EXPECT_DOUBLE_EQ(view.transform().m22(), 0.125);
}
