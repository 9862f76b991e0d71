/*
 * Serves a table of strings to Qt views, with a sorting proxy that compares cells as numbers where
 * it can. The column count is derived from the rows and the header labels, so a setter stores its
 * data first and then refits the column alignments, inside a model reset when the shape may
 * change.
 */
#include "viewers/tablemodel.h"

#include "parallel/blocks.h"

#include <algorithm>

TableModel::TableModel(QObject *parent) : QAbstractTableModel(parent) {}

TableModel::~TableModel() = default;

int TableModel::rowCount(const QModelIndex & /*parent*/) const
{
    return int(rows.size());
}

int TableModel::columnCount(const QModelIndex & /*parent*/) const
{
    // Only the first row is measured: 5 cells under 3 labels give 5 columns, and without rows the
    // labels alone decide.
    const size_t first = rows.empty() ? 0 : rows.front().size();
    return int(std::max(first, labels.size()));
}

QVariant TableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0)
        return QVariant();
    const size_t column = size_t(index.column());
    if (role == Qt::TextAlignmentRole)
        return column < columnAlignments.size() ? columnAlignments[column] : defaultAlignment;
    if (role == Qt::DisplayRole) {
        const QString *text = cellText(index.row(), index.column());
        return text ? QVariant(*text) : QVariant();
    }
    return QVariant();
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal)
        return section >= 0 && size_t(section) < labels.size() ? labels[size_t(section)] : QString();
    return section >= 0 && size_t(section) < rows.size() ? QString::number(section) : QString();
}

void TableModel::setTableData(const std::vector<std::vector<QString>> &newRows)
{
    beginResetModel();
    rows = newRows;
    resizeColumnAlignments(columnCount());
    endResetModel();
}

void TableModel::setTableData(std::vector<std::vector<QString>> &&newRows)
{
    beginResetModel();
    // Swapping copies no strings and leaves the old rows in the caller's vector, to be freed after
    // the reset has ended.
    rows.swap(newRows);
    resizeColumnAlignments(columnCount());
    endResetModel();
    // The rows replaced are freed here, a long table's (a few strings per
    // reflection) on a few threads.
    std::vector<std::vector<QString>> &old = newRows;
    // The blocks empty each row, so clear() has only empty vectors left to destroy; a smaller
    // table is freed by clear() alone.
    if (old.size() >= 1024) {
        forEachBlock(int(old.size()), 256, defaultBlockWorkers(), [&old](int first, int last) {
            for (int i = first; i < last; ++i)
                std::vector<QString>().swap(old[size_t(i)]);
        });
    }
    old.clear();
}

void TableModel::setHeaderLabels(const std::vector<QString> &newLabels)
{
    // Only a change of the column count needs the views to know.
    const bool reshaped = std::max(rows.empty() ? 0 : rows.front().size(), newLabels.size()) != size_t(columnCount());
    // With rows of 4 cells, going from 3 labels to 4 keeps 4 columns, while 5 labels make 5 and
    // need a reset.
    if (reshaped)
        beginResetModel();
    labels = newLabels;
    if (reshaped) {
        resizeColumnAlignments(columnCount());
        endResetModel();
    }
}

void TableModel::resizeColumnAlignments(int n)
{
    // Columns that remain keep their alignment; added ones get the default.
    columnAlignments.resize(size_t(std::max(0, n)), defaultAlignment);
}

MySortFilterProxyModel::MySortFilterProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent), locale(QLocale::system())
{
}

MySortFilterProxyModel::MySortFilterProxyModel(const QLocale &numberLocale, QObject *parent)
    : QSortFilterProxyModel(parent), locale(numberLocale)
{
}

bool MySortFilterProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const QString a = sourceModel()->data(left, Qt::DisplayRole).toString();
    const QString b = sourceModel()->data(right, Qt::DisplayRole).toString();
    bool okA = false, okB = false;
    const double va = locale.toDouble(a, &okA);
    const double vb = locale.toDouble(b, &okB);
    // As numbers 9 comes before 10, which plain text order would reverse; a pair with an empty or
    // non-numeric cell is compared as text.
    if (okA && okB)
        return va < vb;
    return QString::localeAwareCompare(a, b) < 0;
}
