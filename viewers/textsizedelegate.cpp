/*
 * Answers size requests for plain text cells from a hash and passes the rest to the base delegate.
 * A key gathers what the layout depends on; a miss is laid out by the base class and stored.
 */
#include "viewers/textsizedelegate.h"

#include <QApplication>
#include <QStyle>
#include <QWidget>

namespace {
// The cache starts afresh beyond this many texts.
const int maximumSizes = 20000;
} // namespace

// Any new input to the layout must be compared here, or cells that differ in it would share a
// size.
bool TextSizeDelegate::Key::operator==(const Key &o) const
{
    return text == o.text && style == o.style && features == o.features && alignment == o.alignment &&
           direction == o.direction && decorationPosition == o.decorationPosition && rect == o.rect && dpiX == o.dpiX && dpiY == o.dpiY && pixelRatio == o.pixelRatio &&
           font == o.font;
}

// The pixel ratio and the rectangle's position are left out; equal keys still hash alike, and
// operator== separates the others.
uint qHash(const TextSizeDelegate::Key &key, uint seed)
{
    seed = qHash(key.text, seed);
    seed = qHash(key.font, seed);
    seed = qHash(quintptr(key.style), seed);
    seed = qHash(key.features ^ (key.alignment << 12) ^ (key.direction << 24) ^ (key.decorationPosition << 28), seed);
    seed = qHash(key.rect.width() ^ (key.rect.height() << 16), seed);
    return qHash(key.dpiX ^ (key.dpiY << 16), seed);
}

QSize TextSizeDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget *widget = opt.widget;
    const int notPlainText = QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator;
    if (!widget || (opt.features & notPlainText) || index.data(Qt::SizeHintRole).isValid())
        return QStyledItemDelegate::sizeHint(option, index);

    Key key;
    key.text = opt.text;
    key.font = opt.font;
    // Only the style's address is kept, for comparison.
    key.style = widget->style();
    key.features = int(opt.features);
    key.alignment = int(opt.displayAlignment);
    key.direction = int(opt.direction);
    key.decorationPosition = int(opt.decorationPosition);
    // (wrapped text is wrapped to the width of the rectangle given)
    if (opt.features & QStyleOptionViewItem::WrapText)
        key.rect = opt.rect;
    key.dpiX = widget->logicalDpiX();
    key.dpiY = widget->logicalDpiY();
    key.pixelRatio = widget->devicePixelRatioF();
    const auto known = sizes_.constFind(key);
    if (known != sizes_.constEnd())
        return known.value();
    const QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Emptying everything bounds the memory without tracking which entries are old.
    if (sizes_.size() >= maximumSizes)
        sizes_.clear();
    sizes_.insert(key, size);
    return size;
}
