// Command of reciprocal/peaktablecells.cpp.
// The "Peak Table" tab: the table view over the sorting proxy of the model,
// its column-visibility actions, the copies of its cells and the row click
// that plots the reflection's rocking curve.
#include "app/mainwindow.h"

#include "viewers/tablemodel.h"
#include "viewers/tabwidget.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>

#include <algorithm>

// Builds the peak table and handles what the user does with it: sorting, hiding columns, dragging
// widths, copying cells and clicking a row. Cell texts live in peakTableModel, the view shows them
// through a sorting proxy, and one column number serves the model, the view, the visibility
// actions and the width flags alike. Two members keep automatic and manual widths apart:
// peakTableColumnSizedByUser marks the dragged columns, and fittingPeakTableColumns is raised
// while the code itself changes sizes. The order of setup matters: the model comes first, then
// widths and hidden columns, then the resize handler and the actions.
void MainWindow::createPeakTableTab()
{
    peakTableView = new QTableView(this);
    peakTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    peakTableView->setSortingEnabled(true);
    peakTableView->setAlternatingRowColors(true);

    std::vector<QString> labels;
    for (auto it = peakTableColumnTitles.cbegin(); it != peakTableColumnTitles.cend(); ++it)
        labels.push_back(it.value());
    peakTableModel = new TableModel(this);
    peakTableModel->setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
    peakTableModel->setHeaderLabels(labels);
    // the start row: a reflection of zeros, not indexed
    std::vector<QString> startRow(labels.size(), QStringLiteral("0"));
    // With 26 titles, columns 1 to 6 and 24 are blank and the others show 0; the size test lets a
    // shorter set of titles pass.
    for (int c : {1, 2, 3, 4, 5, 6, 24})
        if (c < int(startRow.size()))
            startRow[size_t(c)] = QString();
    peakTableModel->setTableData(std::vector<std::vector<QString>>{startRow});
    peakTableView->verticalHeader()->setDefaultSectionSize(20);
    peakTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    auto *proxy = new MySortFilterProxyModel(peakTableView);
    proxy->setSourceModel(peakTableModel);
    // Has to come before the widths and hidden columns below: the header has no sections until a
    // model is set, and settings for missing sections are dropped.
    peakTableView->setModel(proxy);

    // widths and the columns hidden at start; the visibility of the
    // indices and the fit columns is fixed
    const int widths[] = {50, 50, 50, 50, 50, 50, 50, 60, 60, 50, 50, 60, 60,
                          70, 70, 70, 60, 60, 50, 50, 50, 50, 50, 50, 50, 50};
    const int hidden[] = {1, 2, 3, 8, 12, 13, 14, 15};
    // Taken with the list above, columns 8, 12, 13 and 15 stay hidden and 4, 5 and 6 stay shown,
    // while 1, 2, 3 and 14 start hidden but can be switched on.
    const int fixed[] = {4, 5, 6, 8, 12, 13, 15};
    // (never narrower than the header text with its sort indicator)
    QHeaderView *header = peakTableView->horizontalHeader();
    // The limit of 26 is the length of widths; a column beyond it keeps the view's default width.
    // A listed 50 under a header that needs 64 becomes 64.
    for (int c = 0; c < int(labels.size()) && c < 26; ++c)
        peakTableView->setColumnWidth(c, std::max(widths[c], header->sectionSizeHint(c)));
    peakTableColumnSizedByUser = QList<bool>();
    for (int c = 0; c < int(labels.size()); ++c)
        peakTableColumnSizedByUser << false;
    for (int c : hidden)
        peakTableView->setColumnHidden(c, true);
    // a width the user drags is kept by every later fill
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int newSize) {
        // Hiding a column reports a new size of 0, and the code's own resizing runs with the flag
        // raised; neither may count as a drag, or later fills would stop fitting that column. The
        // setup above escapes the handler because it is connected only afterwards.
        if (!fittingPeakTableColumns && newSize > 0 && column >= 0 && column < peakTableColumnSizedByUser.size())
            peakTableColumnSizedByUser[column] = true;
    });
    // Called after the columns are hidden, because each action takes its first check mark from the
    // view.
    createPeakTableColumnActions();
    for (int c : fixed) {
        if (c < peakTableColumnActions.size())
            peakTableColumnActions.at(c)->setEnabled(false);
    }

    peakTableView->horizontalHeader()->setContextMenuPolicy(Qt::ActionsContextMenu);
    peakTableView->horizontalHeader()->addActions(peakTableColumnActions);
    peakTableView->verticalHeader()->hide();
    peakTableView->setContextMenuPolicy(Qt::ActionsContextMenu);
    peakTableView->addAction(copySelectedRowsAction);
    peakTableView->addAction(copyAllRowsAction);
    connect(peakTableView, &QTableView::clicked, this, &MainWindow::updateCurveWindow);

    tabWidget->addTab(peakTableView, tabTitles.value(3));
}

// Makes one checkable action per column in column order, so entry c of the list belongs to column
// c. The list is not cleared here, so that match holds for a single call.
void MainWindow::createPeakTableColumnActions()
{
    if (!peakTableModel || !peakTableView)
        return;
    QAbstractItemModel *model = peakTableView->model();
    const int columns = model->columnCount(QModelIndex());
    for (int c = 0; c < columns; ++c) {
        auto *action = new QAction(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), this);
        action->setCheckable(true);
        action->setChecked(!peakTableView->isColumnHidden(c));
        // Connected after setChecked, so setting the first check mark does not call the slot while
        // the list is still being filled.
        connect(action, &QAction::toggled, this, &MainWindow::updatePeakTableColumnVisability);
        peakTableColumnActions.append(action);
    }
}

// Widens shown columns to their longest cell or their header, and never narrows one. Columns the
// user has dragged are passed over.
void MainWindow::fitPeakTableColumnWidths()
{
    if (!peakTableView || !peakTableModel)
        return;
    const QFontMetrics metrics(peakTableView->font());
    // the text margins of a cell, as the item delegate draws it
    const int margin = 2 * (peakTableView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, peakTableView) + 1);
    const TableModel *model = peakTableModel;
    const int rows = model->rowCount();
    QHeaderView *header = peakTableView->horizontalHeader();
    fittingPeakTableColumns = true;
    // (a hidden column is fitted when it is shown)
    for (int c = 0; c < model->columnCount() && c < peakTableColumnSizedByUser.size(); ++c) {
        if (peakTableColumnSizedByUser.at(c) || peakTableView->isColumnHidden(c))
            continue;
        // The cells are numbers, and digits are equally wide in the fonts
        // used: the text with the most characters is the widest.
        const QString *longest = nullptr;
        for (int r = 0; r < rows; ++r) {
            const QString *text = model->cellText(r, c);
            // Null and empty cells never pass this test, so a blank column leaves longest null and
            // the header alone decides its width.
            if (text && text->size() > (longest ? longest->size() : 0))
                longest = text;
        }
        // With a text 48 wide, a margin of 6 and a header hint of 50, needed is max(50, 48 + 6 +
        // 2) = 56, and a column 50 wide grows to 56.
        const int needed = std::max(header->sectionSizeHint(c),
                                    !longest ? 0 : metrics.horizontalAdvance(*longest) + margin + 2);
        if (needed > peakTableView->columnWidth(c))
            peakTableView->setColumnWidth(c, needed);
    }
    fittingPeakTableColumns = false;
}

// Runs after any toggle and compares every action with its column, so it need not know which one
// changed.
void MainWindow::updatePeakTableColumnVisability()
{
    bool shown = false;
    // Showing a column gives it back its old width, which the header reports as a resize; without
    // the flag it would be marked as dragged by the user.
    fittingPeakTableColumns = true;
    for (int i = 0; i < peakTableColumnActions.size(); ++i) {
        const bool checked = peakTableColumnActions.at(i)->isChecked();
        // Equal values mean that the two disagree: checked but hidden, or unchecked but shown.
        if (checked == peakTableView->isColumnHidden(i)) {
            peakTableView->setColumnHidden(i, !checked);
            shown = shown || checked;
        }
    }
    fittingPeakTableColumns = false;
    // Fits pass over hidden columns, so one that has just appeared may be too narrow for cells
    // filled in the meantime. Hiding alone needs no new fit.
    if (shown)
        fitPeakTableColumnWidths();
}

void MainWindow::copySelectedReflectionsInPeakTable()
{
    QModelIndexList indexes = peakTableView->selectionModel()->selectedIndexes();
    if (indexes.isEmpty())
        return;
    // The selection model promises no order, and the separators below depend on neighbours. Rows
    // are those of the proxy, so the copy follows the sorting on screen.
    std::sort(indexes.begin(), indexes.end(), [](const QModelIndex &a, const QModelIndex &b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    QModelIndexList visible;
    for (const QModelIndex &index : indexes) {
        // Selecting a row also selects its hidden cells, which would otherwise end up in the
        // copied text.
        if (!peakTableView->isColumnHidden(index.column()))
            visible.append(index);
    }
    if (visible.isEmpty())
        return;
    QAbstractItemModel *model = peakTableView->model();
    auto cellText = [model](const QModelIndex &index) {
        return model->data(index, Qt::DisplayRole).toString().remove(QChar(0x00A0));
    };
    QString text = cellText(visible.first());
    for (int i = 1; i < visible.size(); ++i) {
        // Cells at (0,0), (0,4) and (1,0) are joined as first, tab, second, newline, third;
        // nothing follows the last cell.
        text += visible.at(i).row() == visible.at(i - 1).row() ? QLatin1Char('\t') : QLatin1Char('\n');
        text += cellText(visible.at(i));
    }
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void MainWindow::copyAllReflectionsInPeakTable()
{
    // Replaces the user's selection, and all rows stay selected after the copy.
    peakTableView->selectAll();
    copySelectedReflectionsInPeakTable();
}

void MainWindow::updateCurveWindow(const QModelIndex &index)
{
    const QAbstractItemModel *model = peakTableView->model();
    bool ok = false;
    // Goes through the view's model with the clicked row, so the number is right under any
    // sorting, whichever column was clicked. A cell that is not a whole number leaves the curve as
    // it is.
    const int id = model->data(model->index(index.row(), 0), Qt::DisplayRole).toString().toInt(&ok);
    if (ok)
        showPeakInCurve(id);
}
