// The peak-table model and its sorting proxy.
#include "viewers/tablemodel.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

std::vector<std::vector<QString>> column(const QStringList &cells)
{
    std::vector<std::vector<QString>> rows;
    for (const QString &c : cells)
        rows.push_back({c});
    return rows;
}

// The first column in the order the proxy sorts it.
QStringList sorted(const QStringList &cells, const QLocale &locale)
{
    TableModel model;
    model.setTableData(column(cells));
    MySortFilterProxyModel proxy(locale, nullptr);
    proxy.setSourceModel(&model);
    proxy.sort(0, Qt::AscendingOrder);
    QStringList out;
    for (int r = 0; r < proxy.rowCount(); ++r)
        out << proxy.data(proxy.index(r, 0)).toString();
    return out;
}

} // namespace

TEST(TableModel, CellsHeadersAndAlignment)
{
    TableModel model;
    model.setHeaderLabels({QStringLiteral("ID"), QStringLiteral("h")});
    // without rows: the columns of the labels (a fill with no rows keeps
    // the view's columns), and the header shows nothing beyond them
    EXPECT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("h"));
    EXPECT_EQ(model.headerData(0, Qt::Vertical, Qt::DisplayRole).toString(), QString());

    model.setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
    model.setTableData({{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}, {QStringLiteral("4")}});
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 3);
    EXPECT_EQ(model.data(model.index(0, 2), Qt::DisplayRole).toString(), QStringLiteral("3"));
    // a short row shows invalid cells where it has none
    EXPECT_FALSE(model.data(model.index(1, 1), Qt::DisplayRole).isValid());
    EXPECT_EQ(model.data(model.index(1, 2), Qt::TextAlignmentRole).toInt(), 130);
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::EditRole).isValid());
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("h"));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QString());
    EXPECT_EQ(model.headerData(1, Qt::Vertical, Qt::DisplayRole).toString(), QStringLiteral("1"));
    EXPECT_EQ(model.headerData(2, Qt::Vertical, Qt::DisplayRole).toString(), QString());
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_EQ(model.headerLabels().size(), 2u);
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
}

TEST(TableModel, SortsNumbersByValueAndTextByLocale)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case {
        const char *what;
        QStringList cells;
        QLocale locale;
        QStringList order;
    };
    const Case cases[] = {
        {"10 after 9", {"10", "9", "-2.5"}, english, {"-2.5", "9", "10"}},
        {"decimal comma", {"2", "1,5", "1,25"}, german, {"1,25", "1,5", "2"}},
        {"group separators", {"1,234.5", "999"}, english, {"999", "1,234.5"}},
        {"text against numbers", {"b", "a", "abc"}, english, {"a", "abc", "b"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sorted(c.cells, c.locale), c.order) << c.what;

    // a number against text or an empty cell compares as text
    TableModel model;
    model.setTableData(column({"12", "abc", ""}));
    MySortFilterProxyModel proxy(english, nullptr);
    proxy.setSourceModel(&model);
    // lessThan is protected: a member pointer named in a derived class
    // reaches it on the proxy itself, without a cast.
    struct Less : MySortFilterProxyModel {
        static bool (MySortFilterProxyModel::*pointer())(const QModelIndex &, const QModelIndex &) const
        {
            return &Less::lessThan;
        }
    };
    const auto lessThan = Less::pointer();
    EXPECT_EQ((proxy.*lessThan)(model.index(0, 0), model.index(1, 0)),
              QString::localeAwareCompare(QStringLiteral("12"), QStringLiteral("abc")) < 0);
    EXPECT_EQ((proxy.*lessThan)(model.index(2, 0), model.index(0, 0)),
              QString::localeAwareCompare(QString(), QStringLiteral("12")) < 0);
}
