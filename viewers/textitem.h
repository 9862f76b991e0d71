// A simple text item with an optional filled background.
#ifndef TESRAP_VIEWERS_TEXTITEM_H
#define TESRAP_VIEWERS_TEXTITEM_H

#include <QColor>
#include <QGraphicsSimpleTextItem>

class TextItem : public QGraphicsSimpleTextItem
{
public:
    TextItem();

    using QGraphicsSimpleTextItem::setText;
    // The text colour is the item's brush colour.
    void setTextColor(const QColor &color);
    QColor textColor() const;
    // Filled behind the text when its alpha is above 0; transparent black
    // (nothing drawn) after construction.
    void setBackgroundColor(const QColor &color);
    QColor backgroundColor() const { return background_; }
    void setFontSize(float points);

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    QColor background_{0, 0, 0, 0};
};

#endif
