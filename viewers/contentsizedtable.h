#ifndef TESRAP_VIEWERS_CONTENTSIZEDTABLE_H
#define TESRAP_VIEWERS_CONTENTSIZEDTABLE_H

// A table widget that measures a column for its contents once for each
// state of the table.
//
// Qt measures a column whose section is sized to its contents again on
// every change of the table's geometry (five times while a series of 400
// frames opens), each time asking the delegate for the size of every cell.
// This table keeps the width it measured for a column until its contents
// or anything the measure depends on change: items, rows or columns (any
// signal of the model), hidden or moved rows, the font, the style, the
// screen, the delegates, word wrap, the grid, the icon size, the eliding
// or the header's precision. A table of more rows than that precision is
// measured over the rows in view and is measured each time. The widths are
// those of QTableWidget; the table opens no editors of its own.

#include <QHash>
#include <QList>
#include <QTableWidget>

class ContentSizedTable : public QTableWidget
{
public:
    ContentSizedTable(int rows, int columns, QWidget *parent = nullptr);
    ~ContentSizedTable() override;

protected:
    int sizeHintForColumn(int column) const override;
    void changeEvent(QEvent *event) override;

private:
    struct Measure
    {
        int width = 0;
        int rows = 0;
        const void *delegate = nullptr;
        const void *columnDelegate = nullptr;
        const void *style = nullptr;
        QFont font;
        int dpiX = 0, dpiY = 0;
        qreal pixelRatio = 1;
        bool wordWrap = false, showGrid = false;
        QSize iconSize;
        int elideMode = 0;
        int precision = 0;
        bool sameConditions(const Measure &o) const;
    };
    Measure conditions(int column) const;
    void forget() { measures_.clear(); }

    mutable QHash<int, Measure> measures_;
    QList<QMetaObject::Connection> connections_;
};

#endif
