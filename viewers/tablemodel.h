// The model of the peak table: rows of text cells with header labels and
// alignments, and the sorting proxy that orders numbers numerically and
// everything else by locale-aware text.
#ifndef TESRAP_VIEWERS_TABLEMODEL_H
#define TESRAP_VIEWERS_TABLEMODEL_H

#include <QAbstractTableModel>
#include <QLocale>
#include <QSortFilterProxyModel>
#include <QString>

#include <vector>

class TableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit TableModel(QObject *parent = nullptr);
    ~TableModel() override;

    // Rows may differ in length; the column count is that of the header
    // labels, or of the first row when that is longer, so that a fill with
    // no rows keeps the columns (and with them the view's hidden columns
    // and widths).
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Replaces all rows (a model reset).
    void setTableData(const std::vector<std::vector<QString>> &rows);
    void setTableData(std::vector<std::vector<QString>> &&rows);
    // Replaces the horizontal labels; no signal.
    void setHeaderLabels(const std::vector<QString> &labels);
    std::vector<QString> &headerLabels() { return labels; }
    // The text of a cell as data() shows it, null outside the rows.
    const QString *cellText(int row, int column) const
    {
        if (row < 0 || column < 0 || std::size_t(row) >= rows.size() || std::size_t(column) >= rows[std::size_t(row)].size())
            return nullptr;
        return &rows[std::size_t(row)][std::size_t(column)];
    }
    void setDefaultAlignment(int alignment) { defaultAlignment = alignment; }
    // Keeps the first entries; new ones take the default alignment.
    void resizeColumnAlignments(int n);

private:
    std::vector<std::vector<QString>> rows;
    std::vector<QString> labels;
    int defaultAlignment = 0;
    std::vector<int> columnAlignments;
};

// Numbers (parsed with the system locale taken at construction) sort by
// value; a pair that is not both numeric sorts by locale-aware text.
class MySortFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit MySortFilterProxyModel(QObject *parent = nullptr);
    // With a locale of its own instead of the system one.
    MySortFilterProxyModel(const QLocale &locale, QObject *parent);

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    QLocale locale;
};

#endif
