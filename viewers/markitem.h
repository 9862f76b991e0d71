// Marker items drawn over the frame: crosses at found peaks and circles at
// integration windows. Positions and sizes are in frame pixels; a marker is
// drawn about position + (0.5, 0.5), the centre of the pixel whose corner
// the position is.
#ifndef TESRAP_VIEWERS_MARKITEM_H
#define TESRAP_VIEWERS_MARKITEM_H

#include <QGraphicsItem>
#include <QPen>

class MarkItem : public QGraphicsItem
{
public:
    explicit MarkItem(QGraphicsItem *parent = nullptr);
    ~MarkItem() override;

    // Each setter stores its value and schedules a repaint of the item.
    void setSize(float size);
    void setColor(const QColor &color);
    void setPenWidth(float width);

    float markSize() const { return size; }
    const QPen &markPen() const { return pen; }

    // Covers what either marker draws: the square from 0.5 - size to
    // size + 0.5 (and the circle's square, which lies inside it), widened
    // by half the pen width.
    QRectF boundingRect() const override;

protected:
    float size = 0;
    QPen pen;
};

class CrossItem : public MarkItem
{
public:
    using MarkItem::MarkItem;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
};

class CircleItem : public MarkItem
{
public:
    using MarkItem::MarkItem;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
};

// The intersection of the two infinite lines through a and b into *at: 2,
// or 0 (nothing written) when they are parallel.
int lineIntersection(const QLineF &a, const QLineF &b, QPointF *at);

#endif
