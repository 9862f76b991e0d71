#ifndef TESRAP_VIEWERS_TEXTSIZEDELEGATE_H
#define TESRAP_VIEWERS_TEXTSIZEDELEGATE_H

// An item delegate that keeps the sizes of the plain texts it has laid out.
//
// A table whose columns are sized to their contents has Qt work out every
// column's width again whenever the table's geometry changes (five times
// while a series of 400 frames opens), each time laying out the text of
// every cell. This delegate answers a size it has laid out before, for the
// same text, font, options, style and screen, from its cache, and leaves
// every other cell (icons, check boxes, a size of the model's own) to the
// plain delegate. The sizes are those of QStyledItemDelegate.

#include <QFont>
#include <QHash>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStyledItemDelegate>

class TextSizeDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    struct Key
    {
        QString text;
        QFont font;
        const void *style = nullptr;
        int features = 0;
        int alignment = 0;
        int direction = 0;
        int decorationPosition = 0;
        QRect rect;
        int dpiX = 0;
        int dpiY = 0;
        qreal pixelRatio = 1;
        bool operator==(const Key &o) const;
    };

private:
    mutable QHash<Key, QSize> sizes_;
};

uint qHash(const TextSizeDelegate::Key &key, uint seed = 0);

#endif
