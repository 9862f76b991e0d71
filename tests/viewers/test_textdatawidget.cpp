// The pixel-value view: the grid around a point, its cell width rule, the
// colours of its cells and the cases in which it shows nothing.
#include "image/imgobj.h"
#include "viewers/paletteset.h"
#include "viewers/textdatawidget.h"
#include "viewers/textitem.h"

#include <gtest/gtest.h>

#include <QGraphicsScene>
#include <QMap>
#include <QPair>
#include <QTest>
#include <QWidget>
#include <memory>

namespace {

// Two images of one size: the view prints numbers from floats and picks their colours with bytes.
// It is given pointers to both members, so a test declares the Frame before it calls show().
struct Frame {
    Frame(int w, int h, float value)
    {
        floats.resize(w, h);
        bytes.resize(w, h);
        for (int i = 0; i < w * h; ++i) {
            floats.data()[i] = value;
            // The bytes run through the palette indices so that neighbouring pixels differ in
            // colour. In a frame 64 wide, pixel (30, 20) is element 20 * 64 + 30 = 1310 and holds
            // 1310 % 256 = 30.
            bytes.data()[i] = static_cast<unsigned char>(i % 256);
        }
    }
    // Rows lie one after another, so x and y must be inside the frame. The byte of the pixel stays
    // as it was: a changed number keeps its colour index.
    void set(int x, int y, float v) { floats.data()[y * floats.width() + x] = v; }
    CImgObj<float> floats;
    CImgObj<unsigned char> bytes;
};

// The cells of the grid by their column and row.
QMap<QPair<int, int>, TextItem *> cells(const TextDataWidget &view)
{
    QMap<QPair<int, int>, TextItem *> map;
    const QSize cell = view.cellSize();
    for (QGraphicsItem *item : view.gridScene()->items()) {
        // Items carry no grid index, so it is derived from their position. Rounding keeps an
        // inexact quotient such as 2.9999 in column 3, where a plain cast would give 2.
        const int i = qRound(item->pos().x() / cell.width());
        const int j = qRound(item->pos().y() / cell.height());
        // The cast is unchecked and relies on the scene holding nothing but TextItem objects. A
        // second item in the same cell would replace the first in the map, so map sizes count
        // cells, not items.
        map.insert(qMakePair(i, j), static_cast<TextItem *>(item));
    }
    return map;
}

// The view sits in a window as in its dock, so that resizing it takes
// effect at once.
class TextDataView : public ::testing::Test
{
protected:
    void SetUp() override { host.resize(1700, 1300); }
    // The ASSERT at the end only leaves this helper, not the test that called it; the tests
    // therefore assert updateView() themselves before they read the grid.
    void show(const Frame &frame, QPointF at, QSize size = QSize(600, 300))
    {
        view.resize(size);
        view.setFloatImage(&frame.floats);
        view.setDisplayImage(&frame.bytes);
        view.setPosition(at);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    QWidget host;
    // The host is the parent and deletes the view, so the reference needs no cleanup. The host
    // must stay declared first, because this initializer uses its address.
    TextDataWidget &view = *new TextDataWidget(&host);
};

} // namespace

TEST_F(TextDataView, CellWidthFollowsTheLargestNumberShown)
{
    // The expected count is the length of the longest number plus one: -10 has three characters
    // and needs 4, -150 has four and needs 5. The last case shows the upper limit of 8, although
    // 1e9 has ten digits.
    const struct {
        const char *name;
        int w, h;
        QPoint at;
        float special;
        int chars;
    } cases[] = {
        {"values and coordinates below 100", 50, 50, {25, 25}, 99, 3},
        {"value -9 still fits", 50, 50, {25, 25}, -9, 3},
        {"value -10 does not", 50, 50, {25, 25}, -10, 4},
        {"coordinates of a 512 frame", 512, 512, {300, 300}, 5, 4},
        {"value 1000", 50, 50, {25, 25}, 1000, 5},
        {"value -150", 50, 50, {25, 25}, -150, 5},
        {"value beyond every width", 50, 50, {25, 25}, 1e9f, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame(c.w, c.h, 5);
        frame.set(c.at.x(), c.at.y(), c.special);
        show(frame, c.at);
        ASSERT_TRUE(view.updateView());
        EXPECT_EQ(view.cellCharacters(), c.chars);
        EXPECT_EQ(view.cellSize(), view.textCellSize(c.chars));
        const QSize grid = view.gridSize();
        // Two pixels of the width are not available to cells, and the division drops a partial
        // column. With cells 24 wide, a view of 600 gives 598 / 24 = 24 columns and leaves 22
        // pixels over.
        EXPECT_EQ(grid.width(), (view.width() - 2) / view.cellSize().width());
        EXPECT_EQ(grid.height(), (view.height() - 2) / view.cellSize().height());
        EXPECT_EQ(view.gridScene()->sceneRect(),
                  QRectF(0, 0, grid.width() * view.cellSize().width(), grid.height() * view.cellSize().height()));
        // The chosen pixel is in the block shown.
        EXPECT_TRUE(view.shownRegion().contains(QPointF(c.at) + QPointF(0.5, 0.5)));
    }
}

TEST_F(TextDataView, CellsTextsAndColours)
{
    Frame frame(64, 48, 7);
    frame.set(30, 20, 42);
    // The fractions are there to show that the position is cut down to a pixel, not rounded: 30.7
    // must choose column 30, the one that holds 42.
    show(frame, QPointF(30.7, 20.2));
    ASSERT_TRUE(view.updateView());
    const int n = view.cellCharacters();
    ASSERT_EQ(n, 3);
    const QRectF region = view.shownRegion();
    const int left = static_cast<int>(region.left());
    const int top = static_cast<int>(region.top());
    const QSize grid = view.gridSize();
    // Centred on the pixel: left = x - w/2 with w = cols - 1.
    EXPECT_EQ(left, 30 - (grid.width() - 1) / 2);
    // With 11 rows this is 20 - 10 / 2 = 15. The formula holds only while the block fits inside
    // the frame; near a border the block is shifted, as the test with the point (0, 0) shows.
    EXPECT_EQ(top, 20 - (grid.height() - 1) / 2);

    const auto map = cells(view);
    TextItem *corner = map.value(qMakePair(0, 0));
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->text(), QStringLiteral(" I."));
    EXPECT_EQ(corner->textColor(), QColor(0xFF, 0, 0));
    EXPECT_EQ(corner->backgroundColor(), QColor(32, 32, 32));

    TextItem *columnHeader = map.value(qMakePair(1, 0));
    TextItem *rowHeader = map.value(qMakePair(0, 2));
    ASSERT_TRUE(columnHeader && rowHeader);
    // Column 0 and row 0 of the grid are headers, so grid column 1 belongs to image column left.
    // The number is padded with blanks to the three characters of the cell.
    EXPECT_EQ(columnHeader->text(), QStringLiteral("%1").arg(left, 3));
    EXPECT_EQ(rowHeader->text(), QStringLiteral("%1").arg(top + 1, 3));
    EXPECT_EQ(columnHeader->backgroundColor(), QColor(Qt::darkGray));
    EXPECT_EQ(columnHeader->textColor(), QColor(Qt::black));

    const QVector<QRgb> &blueRed = paletteSet.rainbow;
    // The added 1 skips the header column. If left is 19, pixel 30 is in grid column 30 - 19 + 1 =
    // 12.
    const int ci = 30 - left + 1;
    const int cj = 20 - top + 1;
    TextItem *chosen = map.value(qMakePair(ci, cj));
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->text(), QStringLiteral(" 42"));
    EXPECT_EQ(chosen->textColor(), QColor(blueRed[frame.bytes.data()[20 * 64 + 30]]));
    EXPECT_EQ(chosen->backgroundColor(), QColor(32, 32, 32));

    // The chosen pixel's row and column form a cross with a lighter background. These two cells
    // lie on its arms, and the third is one step off diagonally, so it must stay black.
    TextItem *inColumn = map.value(qMakePair(ci, 1));
    TextItem *inRow = map.value(qMakePair(1, cj));
    TextItem *elsewhere = map.value(qMakePair(ci + 1, cj + 1));
    ASSERT_TRUE(inColumn && inRow && elsewhere);
    EXPECT_EQ(inColumn->backgroundColor(), QColor(32, 32, 32));
    EXPECT_EQ(inRow->backgroundColor(), QColor(32, 32, 32));
    EXPECT_EQ(elsewhere->backgroundColor(), QColor(Qt::black));
    EXPECT_EQ(elsewhere->text(), QStringLiteral("  7"));
    // Grid column ci + 1 shows image column left + ci, again because of the header. That is pixel
    // (31, 21), whose byte is (21 * 64 + 31) % 256 = 95.
    const int ex = left + ci, ey = top + cj;
    EXPECT_EQ(elsewhere->textColor(), QColor(blueRed[frame.bytes.data()[ey * 64 + ex]]));
}

TEST_F(TextDataView, PointAtTheCornerAndFrameSmallerThanTheGrid)
{
    Frame big(64, 48, 1);
    show(big, QPointF(0, 0));
    ASSERT_TRUE(view.updateView());
    EXPECT_EQ(view.shownRegion().topLeft(), QPointF(0, 0));
    auto map = cells(view);
    ASSERT_TRUE(map.value(qMakePair(1, 3)) && map.value(qMakePair(3, 1)) && map.value(qMakePair(2, 2)));
    // The block cannot start before pixel 0, so the cross moves to grid column 1 and row 1 instead
    // of the middle. Cells (1, 3) and (3, 1) are on it, (2, 2) is not.
    EXPECT_EQ(map.value(qMakePair(1, 3))->backgroundColor(), QColor(32, 32, 32));
    EXPECT_EQ(map.value(qMakePair(3, 1))->backgroundColor(), QColor(32, 32, 32));
    EXPECT_EQ(map.value(qMakePair(2, 2))->backgroundColor(), QColor(Qt::black));

    Frame small(4, 3, 2);
    view.setFloatImage(&small.floats);
    view.setDisplayImage(&small.bytes);
    view.setPosition(QPointF(1, 1));
    ASSERT_TRUE(view.updateView());
    EXPECT_EQ(view.shownRegion(), QRectF(0, 0, 4, 3));
    map = cells(view);
    const QSize grid = view.gridSize();
    int values = 0;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        values += it.key().first >= 1 && it.key().second >= 1;
    EXPECT_EQ(values, 4 * 3);
    // The headers still run across the whole grid.
    EXPECT_EQ(map.size() - values, grid.width() + grid.height() - 1);
    EXPECT_EQ(map.value(qMakePair(grid.width() - 1, 0))->text(), QStringLiteral("%1").arg(grid.width() - 2, 3));
}

TEST_F(TextDataView, NothingShownWhenItCannotBe)
{
    Frame frame(20, 20, 3);
    show(frame, QPointF(5, 5));
    ASSERT_TRUE(view.updateView());
    const int shown = view.gridScene()->items().size();

    // Outside the frame, or images of different sizes: the old grid stays.
    view.setPosition(QPointF(25, 5));
    EXPECT_FALSE(view.updateView());
    EXPECT_EQ(view.gridScene()->items().size(), shown);
    view.setPosition(QPointF(5, 5));
    CImgObj<unsigned char> other;
    other.resize(21, 20);
    view.setDisplayImage(&other);
    EXPECT_FALSE(view.updateView());
    EXPECT_EQ(view.gridScene()->items().size(), shown);
    // The matching image must be back before the sizes are tried, or updateView() would fail for
    // the images and prove nothing about the size.
    view.setDisplayImage(&frame.bytes);

    // A dock too small for a value cell beside the headers shows nothing.
    const QSize cell = view.textCellSize(3);
    // The first size leaves room for one column and the second for one row, which the headers use
    // up. Unlike the failures above, these empty the scene.
    for (QSize size : {QSize(cell.width() + 2, 200), QSize(300, cell.height() + 2), QSize(1, 1)}) {
        SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
        view.resize(size);
        QCoreApplication::processEvents();
        EXPECT_FALSE(view.updateView());
        EXPECT_TRUE(view.gridScene()->items().isEmpty());
    }
    // Larger again: the grid comes back by itself.
    view.resize(300, 200);
    QCoreApplication::processEvents();
    // No updateView() call comes before this check: the resize alone has to refill the scene.
    EXPECT_FALSE(view.gridScene()->items().isEmpty());

    // Hidden: only the stored position changes.
    view.hide();
    view.setPosition(QPointF(7, 7));
    EXPECT_FALSE(view.updateView());
    EXPECT_EQ(view.currentPosition(), QPointF(7, 7));
}

TEST_F(TextDataView, PoolsAreReusedAndGrowByDoubling)
{
    EXPECT_EQ(view.headerPoolSize(), 100);
    EXPECT_EQ(view.valuePoolSize(), 2000);
    EXPECT_EQ(view.crossPoolSize(), 100);
    Frame frame(500, 500, 1);
    show(frame, QPointF(10, 10));
    const QSize cell = view.textCellSize(3);
    // Enough room for more than 2000 value cells and 100 header cells.
    view.resize(cell.width() * 70 + 2, cell.height() * 40 + 2);
    QCoreApplication::processEvents();
    ASSERT_TRUE(view.updateView());
    ASSERT_EQ(view.gridSize(), QSize(70, 40));
    // The grid needs 70 + 40 - 1 = 109 headers, 69 + 39 - 1 = 107 cross cells and 69 * 39 - 107 =
    // 2584 other values. Each exceeds its starting pool, and one doubling covers it.
    EXPECT_EQ(view.headerPoolSize(), 200);
    EXPECT_EQ(view.crossPoolSize(), 200);
    EXPECT_EQ(view.valuePoolSize(), 4000);
    // Only the cells in use are in the scene, 109 + 107 + 2584 = 2800, while the pools together
    // hold 4400 items.
    EXPECT_EQ(view.gridScene()->items().size(), 70 * 40);
    ASSERT_TRUE(view.updateView());
    EXPECT_EQ(view.valuePoolSize(), 4000);
    EXPECT_TRUE(TextDataWidget::makeTextItems(0, Qt::black).isEmpty());
    QList<TextItem *> empty;
    // Twice nothing is nothing: a pool has to start with at least one item to be able to grow.
    TextDataWidget::growPool(empty, Qt::black);
    EXPECT_TRUE(empty.isEmpty());
}
