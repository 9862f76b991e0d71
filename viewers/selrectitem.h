// The movable selection rectangle of the frame view, kept inside a limit
// area (the shown image).
//
// Its rectangle in item coordinates is (0.5 - w/2, 0.5 - h/2, w, h); with p
// the item position, the selection it reports is (p.x - w/2, p.y - h/2, w,
// h), and the drawn outline lies half a pixel right of and below it, on
// pixel centres when the reported corner is whole.
#ifndef TESRAP_VIEWERS_SELRECTITEM_H
#define TESRAP_VIEWERS_SELRECTITEM_H

#include <QGraphicsRectItem>
#include <QObject>
#include <QPen>
#include <QRectF>

class SelRectItem : public QObject, public QGraphicsRectItem
{
    Q_OBJECT

public:
    explicit SelRectItem(QGraphicsItem *parent = nullptr);

    void setPenWidth(float width);
    void setPenColor(const QColor &color);
    QRectF limitRect() const { return limitRectangle; }
    void setLimitRect(const QRectF &rect);
    void setSize(int w, int h);
    // Moves the item back inside the limit area.  A rectangle wider or
    // higher than the area is centred on it in that direction.
    void keepInsideLimitRect();

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

Q_SIGNALS:
    void positionChanged(QRectF rectSel);

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

private:
    QPen itemPen;
    QRectF limitRectangle;
};

#endif
