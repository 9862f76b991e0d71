// Commands of frames/seriesorder.h: the selected rows of the file table moved
// up, down, to the top or to the bottom, with the images of the frame.
#include "frames/seriesorder.h"

#include "app/mainwindow.h"
#include "viewers/originalimgscene.h"

#include <QItemSelectionModel>
#include <QTableWidget>

void MainWindow::applyFileTableOrder(const QList<QTableWidgetItem *> &newOrder)
{
    QList<QTableWidgetItem *> oldOrder;
    fileTableItems(oldOrder);
    fileTable->setUpdatesEnabled(false);
    const int m = newOrder.size();
    for (int r = 0; r < m && r < fileTable->rowCount(); ++r)
        fileTable->takeItem(r, 0);
    for (int r = 0; r < m && r < fileTable->rowCount(); ++r)
        fileTable->setItem(r, 0, newOrder[r]);
    fileTable->setUpdatesEnabled(true);

    const std::vector<int> permutation = computeItemPermutation(oldOrder, newOrder);
    imageScene->reorderImages(permutation);
    applyPermutation(series.frameImages, permutation);
}

void MainWindow::moveSelectedFiles(const std::function<int(int f, int k, int n)> &target)
{
    // Frame navigation under the busy guard (CommandShowsFrames): the order
    // of the frames shown stays while a command runs.
    if (isBusy() && commandShowsFrames_ == 0) {
        refuseWhileBusy(tr("Moving frames"));
        return;
    }
    QList<QTableWidgetItem *> items;
    fileTableItems(items);
    // The selected name cells, in the order the table reports them; the
    // table selects whole rows, whose other cells stay where they are.
    QList<QTableWidgetItem *> selected;
    for (QTableWidgetItem *item : fileTable->selectedItems()) {
        if (item->column() == 0)
            selected.append(item);
    }
    if (selected.isEmpty())
        return;
    const int n = items.size();
    const int k = selected.size();
    const int f = items.indexOf(selected.first());
    // Only a block of name cells, starting at the first one selected, moves.
    bool block = f >= 0 && f + k <= n;
    for (int r = 0; block && r < k; ++r)
        block = selected.contains(items[f + r]);
    const int to = block ? target(f, k, n) : -1;
    if (to >= 0) {
        for (int r = 0; r < k; ++r)
            items.removeAt(f);
        for (int r = 0; r < k; ++r)
            items.insert(to + r, selected[r]);
        applyFileTableOrder(items);
        QItemSelectionModel *selection = fileTable->selectionModel();
        for (int r = 0; r < k; ++r)
            selection->select(fileTable->model()->index(f + r, 0), QItemSelectionModel::Deselect);
        for (int r = 0; r < k; ++r)
            selection->select(fileTable->model()->index(to + r, 0), QItemSelectionModel::Select);
    }
    fileTable->setFocus();
}

void MainWindow::moveSelFileUp()
{
    moveSelectedFiles([](int f, int, int) { return f >= 1 ? f - 1 : -1; });
}

void MainWindow::moveSelFileDown()
{
    moveSelectedFiles([](int f, int k, int n) { return f + k - 1 < n - 1 ? f + 1 : -1; });
}

void MainWindow::moveSelFileTop()
{
    moveSelectedFiles([](int f, int, int) { return f >= 1 ? 0 : -1; });
}

void MainWindow::moveSelFileBottom()
{
    moveSelectedFiles([](int f, int k, int n) { return f + k - 1 < n - 1 ? n - k : -1; });
}
