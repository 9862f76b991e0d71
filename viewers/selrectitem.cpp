/*
 * Draws a movable rectangle with a red cross at its centre and holds it to a limit area. Whether
 * the user drags it or code calls setPos(), the move arrives in itemChange(), which corrects the
 * position and then signals the selection. The corrections use setPos() too and so take the same
 * path.
 */
#include "viewers/selrectitem.h"

#include <QPainter>

namespace {

bool fuzzySame(const QRectF &a, const QRectF &b)
{
    return qFuzzyCompare(a.x() + 1.0, b.x() + 1.0) && qFuzzyCompare(a.y() + 1.0, b.y() + 1.0)
           && qFuzzyCompare(a.width() + 1.0, b.width() + 1.0) && qFuzzyCompare(a.height() + 1.0, b.height() + 1.0);
}

// One coordinate of the position that keeps a rectangle of the given size
// inside [start, start + length]: a position outside the allowed range goes
// half a pixel inside its nearer end; a rectangle longer than the range is
// centred on it, since no position satisfies both ends.
double keptInside(double p, double start, double length, double size)
{
    // For the range 0 to 100 and size 20 the lowest centre is 10, so p = 5 becomes 10.5.
    const double lowest = start + size / 2;
    const double highest = start + length - size / 2;
    if (lowest > highest)
        return start + length / 2;
    if (lowest > p)
        return lowest + 0.5;
    if (p > highest)
        return highest + 0.5;
    return p;
}

} // namespace

SelRectItem::SelRectItem(QGraphicsItem *parent) : QObject(nullptr), QGraphicsRectItem(parent)
{
    itemPen.setWidthF(1.0);
    setPen(itemPen);
    setFlag(QGraphicsItem::ItemIsMovable, true);
    // Without this flag itemChange() is not told of moves, and a drag would be neither limited nor
    // signalled.
    setFlag(QGraphicsItem::ItemSendsGeometryChanges, true);
}

void SelRectItem::setPenWidth(float width)
{
    itemPen.setWidthF(width);
    setPen(itemPen);
}

void SelRectItem::setPenColor(const QColor &color)
{
    itemPen.setColor(color);
    setPen(itemPen);
}

void SelRectItem::setLimitRect(const QRectF &rect)
{
    if (fuzzySame(rect, limitRectangle))
        return;
    limitRectangle = rect;
    keepInsideLimitRect();
}

void SelRectItem::setSize(int w, int h)
{
    setRect(0.5 - w / 2.0, 0.5 - h / 2.0, w, h);
    // A new size changes the allowed positions. While the limit is still the empty default, a
    // rectangle of positive size goes to (0, 0).
    keepInsideLimitRect();
}

void SelRectItem::keepInsideLimitRect()
{
    const QPointF p = scenePos();
    const QRectF r = rect();
    const QPointF kept(keptInside(p.x(), limitRectangle.x(), limitRectangle.width(), r.width()),
                       keptInside(p.y(), limitRectangle.y(), limitRectangle.height(), r.height()));
    // setPos() re-enters this method through itemChange(); the recursion ends once the kept
    // position equals the current one. The item needs to be without a parent, since scenePos() is
    // compared but setPos() takes parent coordinates.
    if (kept != p)
        setPos(kept);
}

QVariant SelRectItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    if (change == ItemPositionHasChanged) {
        keepInsideLimitRect();
        // Read again after the correction, so the signal carries the kept position: at (100, 50) a
        // 20 by 10 item reports (90, 45, 20, 10).
        const QPointF p = scenePos();
        const QRectF r = rect();
        emit positionChanged(QRectF(r.x() + p.x() - 0.5, r.y() + p.y() - 0.5, r.width(), r.height()));
    }
    return QGraphicsRectItem::itemChange(change, value);
}

void SelRectItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    QPen crossPen = pen();
    crossPen.setColor(QColor(0xFF, 0, 0));
    painter->save();
    painter->setPen(crossPen);
    const QPointF c = rect().center();
    painter->drawLine(QPointF(c.x() - 5, c.y()), QPointF(c.x() + 5, c.y()));
    painter->drawLine(QPointF(c.x(), c.y() - 5), QPointF(c.x(), c.y() + 5));
    painter->restore();
    QGraphicsRectItem::paint(painter, option, widget);
}
