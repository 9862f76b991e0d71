/*
 * Draws simple text over a filled rectangle: the text colour is kept in the inherited brush, and
 * paint() fills the bounding rectangle before the base class draws.
 */
#include "viewers/textitem.h"

#include <QBrush>
#include <QFont>
#include <QPainter>

TextItem::TextItem() = default;

void TextItem::setTextColor(const QColor &color)
{
    setBrush(QBrush(color));
}

QColor TextItem::textColor() const
{
    return brush().color();
}

void TextItem::setBackgroundColor(const QColor &color)
{
    background_ = color;
    // The base class does not know this colour, so the repaint must be requested here.
    update();
}

void TextItem::setFontSize(float points)
{
    QFont f = font();
    f.setPointSizeF(points);
    setFont(f);
}

void TextItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    if (background_.alpha() > 0)
        painter->fillRect(boundingRect(), background_);
    QGraphicsSimpleTextItem::paint(painter, option, widget);
}
