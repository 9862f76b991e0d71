/*
 * Rebuilds a grid of pooled text items around a chosen pixel. The setters only store the images,
 * the source and the position, so a caller must run updateView() afterwards to see a change;
 * resize and show events run it themselves. A rebuild picks the narrowest cell that fits the
 * numbers, crops the block of floats, empties the scene and places items from the pools again. The
 * pools own the items throughout, and the scene only borrows them between two rebuilds.
 */
#include "viewers/textdatawidget.h"

#include "image/imageops.h"
#include "viewers/paletteset.h"
#include "viewers/textitem.h"

#include <QFont>
#include <QGraphicsScene>
#include <QResizeEvent>
#include <QShowEvent>
#include <algorithm>
#include <cmath>

namespace {

// The measuring probe and the pool items share this font, so a measured cell fits the text drawn
// in it.
QFont cellFont()
{
    return QFont(QStringLiteral("Courier"));
}

} // namespace

TextDataWidget::TextDataWidget(QWidget *parent) : QGraphicsView(parent)
{
    // The scene has no parent and setScene() does not take ownership, so the destructor has to
    // delete it.
    textScene = new QGraphicsScene();
    // Cells are placed on a fixed grid and never looked up by position.
    textScene->setItemIndexMethod(QGraphicsScene::NoIndex);
    setScene(textScene);
    headerColor = QColor(Qt::darkGray);
    valueColor = QColor(Qt::black);
    crossColor = QColor(32, 32, 32);
    headerItems = makeTextItems(100, headerColor);
    valueItems = makeTextItems(2000, valueColor);
    crossItems = makeTextItems(100, crossColor);
}

TextDataWidget::~TextDataWidget()
{
    // The scene would delete the items it holds; take them out first so
    // that every pool item is deleted exactly once, here.
    clearGrid();
    setScene(nullptr);
    delete textScene;
    qDeleteAll(headerItems);
    qDeleteAll(valueItems);
    qDeleteAll(crossItems);
}

void TextDataWidget::setFloatImage(const CImgObj<float> *image)
{
    if (image != nullptr)
        floatImage.copyFrom(*image);
}

void TextDataWidget::setDisplayImage(const CImgObj<unsigned char> *image)
{
    if (image != nullptr)
        displayImage.copyFrom(*image);
}

void TextDataWidget::setImageSource(ImageSource imageSource)
{
    source = std::move(imageSource);
}

// The pointers lead to the source's images or to this widget's own copies, so they are fetched
// anew for each use and not stored.
TextDataWidget::Images TextDataWidget::shownImages() const
{
    if (source)
        return source();
    Images images;
    images.floatImage = &floatImage;
    images.displayImage = &displayImage;
    return images;
}

void TextDataWidget::clear()
{
    // The position, the source and the pools survive; with a source set, the next updateView()
    // fills the grid again.
    floatImage = CImgObj<float>();
    displayImage = CImgObj<unsigned char>();
    clearGrid();
    cols_ = rows_ = 0;
    region_ = QRectF();
}

bool TextDataWidget::setPosition(const QPointF &p)
{
    // Any point is accepted here; whether it lies in the frame is decided when the grid is built.
    position = p;
    return true;
}

QList<TextItem *> TextDataWidget::makeTextItems(int n, const QColor &background)
{
    QList<TextItem *> items;
    if (n < 1)
        return items;
    items.reserve(n);
    const QFont font = cellFont();
    for (int i = 0; i < n; ++i) {
        auto *item = new TextItem();
        item->setFont(font);
        item->setBackgroundColor(background);
        items.append(item);
    }
    return items;
}

void TextDataWidget::growPool(QList<TextItem *> &pool, const QColor &background)
{
    // One call doubles the pool once, for example from 2000 items to 4000; existing items keep
    // their places in the list.
    const int k = pool.size();
    if (k > 0)
        pool.append(makeTextItems(k, background));
}

QSize TextDataWidget::textCellSize(int n) const
{
    // A default QSize is invalid, which marks a length not measured yet. Lengths outside 0 to 8
    // are measured on every call.
    if (n >= 0 && n < 9 && cellSizes_[n].isValid())
        return cellSizes_[n];
    TextItem probe;
    probe.setFont(cellFont());
    probe.setText(QString(n, QLatin1Char('1')));
    const QRectF r = probe.boundingRect();
    const QSize size(static_cast<int>(r.width()), static_cast<int>(r.height()));
    if (n >= 0 && n < 9)
        cellSizes_[n] = size;
    return size;
}

bool TextDataWidget::cropAround(const QPointF &centre, const QSize &wanted, CImgObj<float> *out,
                                QRectF *region) const
{
    const Images images = shownImages();
    return images.floatImage != nullptr && cropFrom(*images.floatImage, centre, wanted, out, region);
}

bool TextDataWidget::cropFrom(const CImgObj<float> &image, const QPointF &centre, const QSize &wanted,
                              CImgObj<float> *out, QRectF *region) const
{
    const int x = static_cast<int>(centre.x());
    const int y = static_cast<int>(centre.y());
    const int W = image.width();
    const int H = image.height();
    if (x < 0 || x >= W || y < 0 || y >= H)
        return false;
    const int w = std::min(W, wanted.width());
    const int h = std::min(H, wanted.height());
    if (w < 1 || h < 1 || out == nullptr)
        return false;
    // Example with W = 100 and w = 9: x = 50 gives left = 46 and shows 46 to 54; x = 2 is held at
    // 0; x = 98 gives 94, which would end at 103, so left becomes 91. Because w is at most W, the
    // shift back cannot make left negative.
    int left = std::max(x - w / 2, 0);
    int top = std::max(y - h / 2, 0);
    if (left + w > W)
        left = W - w;
    if (top + h > H)
        top = H - h;
    if (!out->resize(w, h))
        return false;
    if (!cropRegion(image.data(), W, H, out->data(), left, top, w, h))
        return false;
    if (region != nullptr)
        *region = QRectF(left, top, w, h);
    return true;
}

void TextDataWidget::clearGrid()
{
    // items() returns a list of its own, so removing while looping is sound. removeItem() hands
    // ownership back, which keeps the items usable in their pools.
    const QList<QGraphicsItem *> shown = textScene->items();
    for (QGraphicsItem *item : shown)
        textScene->removeItem(item);
}

bool TextDataWidget::updateView()
{
    // Nothing is lost by skipping a hidden widget, since showEvent() builds the grid when it
    // appears.
    if (!isVisible())
        return false;
    const Images images = shownImages();
    // The sizes must agree because the colour of a cell is read from the display image at the
    // pixel coordinates of the float image.
    if (images.floatImage == nullptr || images.displayImage == nullptr || images.floatImage->isEmpty()
        || images.displayImage->isEmpty() || images.floatImage->width() != images.displayImage->width()
        || images.floatImage->height() != images.displayImage->height())
        return false;
    const CImgObj<float> &floatFrame = *images.floatImage;
    const CImgObj<unsigned char> &displayFrame = *images.displayImage;

    const int viewW = width() - 2;
    const int viewH = height() - 2;
    int n = 3;
    QSize cell;
    int cols = 0;
    int rows = 0;
    CImgObj<float> block;
    QRectF region;
    // Wider cells mean fewer columns and rows, so the block, and with it the range of values, has
    // to be worked out again for each width tried.
    for (n = 3; n <= 8; ++n) {
        cell = textCellSize(n);
        if (cell.width() < 1 || cell.height() < 1)
            return false;
        cols = viewW / cell.width();
        rows = viewH / cell.height();
        if (cols < 2 || rows < 2) {
            // Not even one value cell beside the headers: show nothing
            // until the widget is larger.
            setUpdatesEnabled(false);
            clearGrid();
            chars_ = n;
            cols_ = rows_ = 0;
            setUpdatesEnabled(true);
            viewport()->update();
            return false;
        }
        // The scene has not been touched yet, so failing here leaves the old grid standing.
        if (!cropFrom(floatFrame, position, QSize(cols - 1, rows - 1), &block, &region))
            return false;
        const float *v = block.data();
        const auto range = std::minmax_element(v, v + block.count());
        const double maxV = *range.second;
        const double minV = *range.first;
        // The right and bottom ends of the region count too, because the coordinates in the
        // headers must fit the same cells.
        const double m = std::max({maxV, region.left() + region.width(), region.top() + region.height()});
        const int k = n - 2;
        // With n = 3 this accepts numbers below 100 and above -10, leaving room for a gap between
        // neighbours. A maximum of 1500 fails at n = 4 (limit 1000) and passes at n = 5 (limit
        // 10000).
        if (m < std::pow(10.0, k + 1) && minV > -std::pow(10.0, k))
            break;
    }
    // Without a break n ends at 9 while the cell, the counts and the block are still those of 8.
    // Longer numbers are then written in full, beyond the cell's width.
    if (n > 8)
        n = 8;

    // Painting stays off until the grid is complete; a return added below this point would have to
    // switch it on again.
    setUpdatesEnabled(false);
    clearGrid();
    textScene->setSceneRect(0, 0, cell.width() * cols, cell.height() * rows);

    // The headers need one corner, cols - 1 and rows - 1 items. The cross needs at most cols +
    // rows - 3, and its pool starts at the same size and grows together with this one, so one test
    // serves both.
    if (headerItems.size() < cols + rows - 1) {
        growPool(headerItems, headerColor);
        growPool(crossItems, crossColor);
    }
    if (valueItems.size() < (cols - 1) * (rows - 1))
        growPool(valueItems, valueColor);

    int nextHeader = 0;
    int nextValue = 0;
    int nextCross = 0;
    auto place = [&](QList<TextItem *> &pool, int &next, int i, int j) -> TextItem * {
        // An exhausted pool yields null, and the callers leave that cell empty.
        if (next >= pool.size())
            return nullptr;
        TextItem *item = pool[next++];
        item->setPos(cell.width() * i, cell.height() * j);
        textScene->addItem(item);
        return item;
    };

    if (TextItem *corner = place(headerItems, nextHeader, 0, 0)) {
        corner->setText(QStringLiteral("%1").arg(QStringLiteral("I."), n));
        corner->setBackgroundColor(QColor(32, 32, 32));
        corner->setTextColor(QColor(0xFF, 0, 0));
    }
    const int left = static_cast<int>(region.left());
    const int top = static_cast<int>(region.top());
    for (int i = 1; i < cols; ++i) {
        if (TextItem *item = place(headerItems, nextHeader, i, 0)) {
            item->setText(QStringLiteral("%1").arg(left + i - 1, n));
            item->setBackgroundColor(headerColor);
            item->setTextColor(Qt::black);
        }
    }
    for (int j = 1; j < rows; ++j) {
        if (TextItem *item = place(headerItems, nextHeader, 0, j)) {
            item->setText(QStringLiteral("%1").arg(top + j - 1, n));
            item->setBackgroundColor(headerColor);
            item->setTextColor(Qt::black);
        }
    }

    // The display value used as index runs from 0 to 255, so the table must hold 256 colours.
    const QVector<QRgb> &blueRed = *paletteSet.table(2);
    const int crossX = static_cast<int>(position.x());
    const int crossY = static_cast<int>(position.y());
    // An image smaller than the grid gives a smaller block, and the value cells beyond it stay
    // empty.
    const int shownCols = std::min(cols - 1, block.width());
    const int shownRows = std::min(rows - 1, block.height());
    const int W = displayFrame.width();
    for (int i = 1; i <= shownCols; ++i) {
        for (int j = 1; j <= shownRows; ++j) {
            // Row 0 and column 0 hold the headers, so grid cell (1, 1) is the block's first pixel.
            const int px = left + i - 1;
            const int py = top + j - 1;
            const bool onCross = px == crossX || py == crossY;
            TextItem *item = onCross ? place(crossItems, nextCross, i, j) : place(valueItems, nextValue, i, j);
            if (item == nullptr)
                continue;
            // The float comes from the cropped block and is indexed by the block's width; the
            // display value comes from the whole frame and is indexed by W.
            const float v = block.data()[static_cast<std::size_t>(j - 1) * block.width() + (i - 1)];
            const unsigned char b = displayFrame.data()[static_cast<std::size_t>(py) * W + px];
            item->setTextColor(QColor::fromRgb(blueRed[b]));
            item->setText(QStringLiteral("%1").arg(static_cast<double>(v), n, 'f', 0));
        }
    }

    chars_ = n;
    cols_ = cols;
    rows_ = rows;
    cell_ = cell;
    region_ = region;
    setUpdatesEnabled(true);
    viewport()->update();
    return true;
}

void TextDataWidget::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    updateView();
    event->accept();
}

void TextDataWidget::showEvent(QShowEvent *event)
{
    // Qt marks the widget visible before it sends this event, so updateView() passes its
    // visibility test.
    QGraphicsView::showEvent(event);
    updateView();
    event->accept();
}
