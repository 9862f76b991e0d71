// The item delegate that keeps the sizes of the texts it has laid out.
#include "viewers/textsizedelegate.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QPixmap>
#include <QTableWidget>

namespace {

// A table whose view options (those its header uses to size columns to
// their contents) the test can take.
class Table : public QTableWidget
{
public:
    Table() : QTableWidget(1, 1) {}
    QStyleOptionViewItem options() const { return viewOptions(); }
};

} // namespace

// Whatever changed between two questions, the delegate's answer is the
// plain delegate's: a size it keeps is never given for another text, font,
// alignment or wrapping width.
TEST(TextSizeDelegate, GivesThePlainDelegatesSizesAsTheCellsAndTheTableChange)
{
    Table table;
    table.show();
    TextSizeDelegate cached;
    QStyledItemDelegate plain;
    QFont bold = table.font();
    bold.setBold(true);
    QFont large = table.font();
    large.setPointSize(large.pointSize() + 9);
    const QString texts[] = {QString(), QStringLiteral("0.00\u00B0"), QStringLiteral("-60.00\u00B0"),
                             QStringLiteral("frame name with words_0001.mrc"), QStringLiteral("two\nlines"),
                             QStringLiteral("\u00C4\u00D6 \u4E2D\u6587")};
    int compared = 0;
    for (int pass = 0; pass < 2; ++pass) {  // the second pass answers from the cache
        for (const QFont &font : {table.font(), bold, large}) {
            for (int alignment : {int(Qt::AlignRight), int(Qt::AlignLeft | Qt::AlignVCenter)}) {
                for (int wrapWidth : {0, 40, 400}) {
                    for (const QString &text : texts) {
                        auto *item = new QTableWidgetItem(text);
                        item->setTextAlignment(alignment);
                        item->setFont(font);
                        table.setItem(0, 0, item);
                        const QModelIndex index = table.model()->index(0, 0);
                        QStyleOptionViewItem option = table.options();
                        if (wrapWidth > 0) {
                            option.features |= QStyleOptionViewItem::WrapText;
                            option.rect = QRect(0, 0, wrapWidth, 20);
                        } else {
                            option.features &= ~QStyleOptionViewItem::WrapText;
                        }
                        EXPECT_EQ(cached.sizeHint(option, index), plain.sizeHint(option, index))
                            << text.toStdString() << " " << font.toString().toStdString() << " wrap " << wrapWidth;
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_EQ(compared, 2 * 3 * 2 * 3 * 6);

    // The table's own font, and a cell with an icon (laid out each time).
    table.setItem(0, 0, new QTableWidgetItem(QStringLiteral("-60.00\u00B0")));
    const QModelIndex index = table.model()->index(0, 0);
    const QSize before = cached.sizeHint(table.options(), index);
    table.setFont(large);
    EXPECT_EQ(cached.sizeHint(table.options(), index), plain.sizeHint(table.options(), index));
    EXPECT_NE(cached.sizeHint(table.options(), index), before);
    QPixmap pixmap(30, 30);
    pixmap.fill(Qt::red);
    table.item(0, 0)->setIcon(QIcon(pixmap));
    EXPECT_EQ(cached.sizeHint(table.options(), index), plain.sizeHint(table.options(), index));
}
