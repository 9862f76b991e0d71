/*
 * Remembers the width Qt measured for a column and returns it while the state it was measured in
 * still holds. Staleness is caught in two ways: signals of the model and the vertical header, and
 * change events, empty the whole cache through forget, while settings such as word wrap or the
 * icon size are compared at each lookup by sameConditions. Only when no stored entry matches is
 * QTableWidget asked again.
 */
#include "viewers/contentsizedtable.h"

#include <QEvent>
#include <QHeaderView>

ContentSizedTable::ContentSizedTable(int rows, int columns, QWidget *parent) : QTableWidget(rows, columns, parent)
{
    const QAbstractItemModel *m = model();
    // The slot takes no arguments and so fits all these signals. The handles are collected because
    // the destructor has to cut the connections before measures_ is destroyed.
    connections_ << connect(m, &QAbstractItemModel::dataChanged, this, &ContentSizedTable::forget);
    connections_ << connect(m, &QAbstractItemModel::headerDataChanged, this, &ContentSizedTable::forget);
    connections_ << connect(m, &QAbstractItemModel::rowsInserted, this, &ContentSizedTable::forget);
    connections_ << connect(m, &QAbstractItemModel::rowsRemoved, this, &ContentSizedTable::forget);
    connections_ << connect(m, &QAbstractItemModel::rowsMoved, this, &ContentSizedTable::forget);
    connections_ << connect(m, &QAbstractItemModel::columnsInserted, this, &ContentSizedTable::forget);
    connections_ << connect(m, &QAbstractItemModel::columnsRemoved, this, &ContentSizedTable::forget);
    connections_ << connect(m, &QAbstractItemModel::columnsMoved, this, &ContentSizedTable::forget);
    connections_ << connect(m, &QAbstractItemModel::modelReset, this, &ContentSizedTable::forget);
    connections_ << connect(m, &QAbstractItemModel::layoutChanged, this, &ContentSizedTable::forget);
    // (a row hidden or shown is a section resized to or from 0)
    connections_ << connect(verticalHeader(), &QHeaderView::sectionResized, this, &ContentSizedTable::forget);
    connections_ << connect(verticalHeader(), &QHeaderView::sectionMoved, this, &ContentSizedTable::forget);
    connections_ << connect(verticalHeader(), &QHeaderView::sectionCountChanged, this, &ContentSizedTable::forget);
}

ContentSizedTable::~ContentSizedTable()
{
    // The model and the headers are children, freed (and signalling) after
    // this part of the table is gone.
    for (const QMetaObject::Connection &c : qAsConst(connections_))
        disconnect(c);
}

bool ContentSizedTable::Measure::sameConditions(const Measure &o) const
{
    // width is left out, being the result and not a condition. Delegates and style are compared by
    // address alone, so the stored pointers are not dereferenced.
    return rows == o.rows && delegate == o.delegate && columnDelegate == o.columnDelegate && style == o.style &&
           dpiX == o.dpiX && dpiY == o.dpiY && pixelRatio == o.pixelRatio && wordWrap == o.wordWrap &&
           showGrid == o.showGrid && iconSize == o.iconSize && elideMode == o.elideMode &&
           precision == o.precision && font == o.font;
}

ContentSizedTable::Measure ContentSizedTable::conditions(int column) const
{
    Measure m;
    m.rows = rowCount();
    m.delegate = itemDelegate();
    m.columnDelegate = itemDelegateForColumn(column);
    m.style = style();
    m.font = font();
    m.dpiX = logicalDpiX();
    m.dpiY = logicalDpiY();
    m.pixelRatio = devicePixelRatioF();
    m.wordWrap = wordWrap();
    m.showGrid = showGrid();
    m.iconSize = iconSize();
    m.elideMode = int(textElideMode());
    m.precision = horizontalHeader()->resizeContentsPrecision();
    return m;
}

int ContentSizedTable::sizeHintForColumn(int column) const
{
    Measure now = conditions(column);
    // A precision of 0 measures the rows in view, and so does one below the
    // number of rows (-1: every row).
    const int rowPrecision = verticalHeader()->resizeContentsPrecision();
    // A measure over the rows in view changes with scrolling, which no condition records, so it
    // bypasses the cache. With a precision of 1000, a table of 400 rows is cached and one of 1001
    // rows is measured on each call.
    for (const int precision : {now.precision, rowPrecision})
        if (precision == 0 || (precision > 0 && now.rows > precision))
            return QTableWidget::sizeHintForColumn(column);
    const auto known = measures_.constFind(column);
    if (known != measures_.constEnd() && known->sameConditions(now))
        return known->width;
    now.width = QTableWidget::sizeHintForColumn(column);
    // The insert replaces an outdated entry of the same column, so the cache holds at most one
    // width per column.
    measures_.insert(column, now);
    return now.width;
}

void ContentSizedTable::changeEvent(QEvent *event)
{
    // The cache is emptied first, so a width asked for while the base class handles the change is
    // measured afresh.
    forget();
    QTableWidget::changeEvent(event);
}
