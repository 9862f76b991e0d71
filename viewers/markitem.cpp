/*
 * Draws crosses and circles whose size and pen live in the shared base class, and intersects lines
 * given as point pairs. The setters change that shared state and request a repaint, in which
 * boundingRect() and paint() read it.
 */
#include "viewers/markitem.h"

#include <QPainter>

#include <cmath>

MarkItem::MarkItem(QGraphicsItem *parent) : QGraphicsItem(parent) {}

MarkItem::~MarkItem() = default;

void MarkItem::setSize(float s)
{
    // Must come before size changes, because the scene still knows the item by its old
    // boundingRect().
    prepareGeometryChange();
    size = s;
    update();
}

void MarkItem::setColor(const QColor &color)
{
    pen.setColor(color);
    update();
}

void MarkItem::setPenWidth(float width)
{
    prepareGeometryChange();
    pen.setWidthF(width);
    update();
}

QRectF MarkItem::boundingRect() const
{
    const qreal reach = std::fabs(size) + 1.0;
    const qreal margin = pen.widthF() / 2 + 0.5;
    return QRectF(-reach - margin, -reach - margin, 2 * (reach + margin) + 1, 2 * (reach + margin) + 1);
}

void CrossItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->setPen(pen);
    painter->drawLine(QPointF(0.5 - size, 0.5), QPointF(size + 0.5, 0.5));
    painter->drawLine(QPointF(0.5, 0.5 - size), QPointF(0.5, size + 0.5));
}

void CircleItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->setPen(pen);
    // A whole size of 5 gives the square from -5 to 6, centred on 0.5; the casts drop fractions
    // towards zero.
    const double a = double(int(-size));
    const double b = double(int(2 * size + 1));
    painter->drawArc(QRectF(a, a, b, b), 0, 5760);
}

int lineIntersection(const QLineF &a, const QLineF &b, QPointF *at)
{
    const double x1 = a.x1(), y1 = a.y1(), x2 = a.x2(), y2 = a.y2();
    const double x3 = b.x1(), y3 = b.y1(), x4 = b.x2(), y4 = b.y2();
    const double d = (x1 - x2) * (y3 - y4) - (x3 - x4) * (y1 - y2);
    // d is the cross product of the two directions, so it vanishes for parallel lines and for a
    // line of zero length.
    if (std::fabs(d) < 1e-7)
        return 0;
    const double u = x1 * y2 - y1 * x2;
    const double v = x3 * y4 - y3 * x4;
    if (at)
        *at = QPointF(((x3 - x4) * u - (x1 - x2) * v) / d, ((y3 - y4) * u - (y1 - y2) * v) / d);
    return 2;
}
