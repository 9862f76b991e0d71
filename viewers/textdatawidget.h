// The pixel-value view of the "Text Data" dock: the float values of the
// current frame around a chosen point as a grid of text cells, each value
// written in the colour its pixel has in the "Blue-red" table, with the x
// coordinates in a header row and the y coordinates in a header column.
// The row and column through the chosen pixel are set off by a lighter
// background.
//
// The cells are TextItems from three pools filled at construction and
// reused on every rebuild; the pools grow by doubling when a larger widget
// needs more cells.
#ifndef TESRAP_VIEWERS_TEXTDATAWIDGET_H
#define TESRAP_VIEWERS_TEXTDATAWIDGET_H

#include "image/imgobj.h"

#include <QColor>
#include <QGraphicsView>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>

#include <functional>

class QGraphicsScene;
class TextItem;

class TextDataWidget : public QGraphicsView
{
public:
    explicit TextDataWidget(QWidget *parent);
    ~TextDataWidget() override;

    // The images the grid shows, as the frame's owner holds them now: the
    // float frame and its 8-bit display image, either null when there is
    // none.
    struct Images
    {
        const CImgObj<float> *floatImage = nullptr;
        const CImgObj<unsigned char> *displayImage = nullptr;
    };
    using ImageSource = std::function<Images()>;
    // With a source, the view asks it for the images each time it builds
    // the grid (never while it is hidden) and copies only the block it
    // shows; the copies set below are then not used.  An empty source
    // returns to them.
    void setImageSource(ImageSource source);

    // Each copies the image; a null image is ignored.
    void setFloatImage(const CImgObj<float> *image);
    void setDisplayImage(const CImgObj<unsigned char> *image);
    bool setPosition(const QPointF &p);
    // Forgets both copied images and empties the grid.
    void clear();
    QPointF currentPosition() const { return position; }
    // Rebuilds the grid; false, with the old grid kept, when the widget is
    // hidden, the two images differ in size or are empty, or the position
    // lies outside the frame.  A widget too small for one value cell shows
    // nothing and returns false.
    bool updateView();

    // The block of the float image shown in the grid: at most wanted, at
    // the image corner or centred on the pixel under centre, moved inside
    // the image.  False when centre lies outside the image.
    bool cropAround(const QPointF &centre, const QSize &wanted, CImgObj<float> *out, QRectF *region) const;
    // Size of a cell of n characters.
    QSize textCellSize(int n) const;
    static QList<TextItem *> makeTextItems(int n, const QColor &background);
    // Doubles the pool; an empty pool stays empty.
    static void growPool(QList<TextItem *> &pool, const QColor &background);

    // The grid as last built.
    int cellCharacters() const { return chars_; }
    QSize gridSize() const { return QSize(cols_, rows_); }
    QSize cellSize() const { return cell_; }
    QRectF shownRegion() const { return region_; }
    QGraphicsScene *gridScene() const { return textScene; }
    int headerPoolSize() const { return headerItems.size(); }
    int valuePoolSize() const { return valueItems.size(); }
    int crossPoolSize() const { return crossItems.size(); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void clearGrid();
    Images shownImages() const;
    bool cropFrom(const CImgObj<float> &image, const QPointF &centre, const QSize &wanted, CImgObj<float> *out,
                  QRectF *region) const;

    QGraphicsScene *textScene = nullptr;
    CImgObj<float> floatImage;
    CImgObj<unsigned char> displayImage;
    ImageSource source;
    QPointF position{0, 0};
    QColor headerColor;
    QColor valueColor;
    QColor crossColor;
    QList<TextItem *> headerItems;
    QList<TextItem *> valueItems;
    QList<TextItem *> crossItems;

    int chars_ = 0;
    int cols_ = 0;
    int rows_ = 0;
    QSize cell_;
    QRectF region_;
    mutable QSize cellSizes_[9];
};

#endif
