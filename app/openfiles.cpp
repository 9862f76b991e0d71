// Every way of opening data (the open dialog, a drop on the window, an entry
// of the recent-series list) ends in openFiles, which chooses the loader by
// the suffix of the first file.
#include "app/mainwindow.h"

#include "viewers/dialogs.h"
#include "app/openfiles.h"
#include "frames/sidefileio.h"
#include "reciprocal/reflectionlists.h"
#include "viewers/messageedit.h"
#include "viewers/tabwidget.h"
#include "viewers/vexawidget.h"

#include <QDoubleSpinBox>
#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

// Turns a list of paths into one load: a reflection list, a project or an image series. The
// dialog, the drop and the recent-file action only gather paths; openFiles gets the kind from
// openKindOf, refuses while a command runs, and then calls the one loader for that kind.
OpenKind openKindOf(const QStringList &files)
{
    if (files.isEmpty())
        return OpenKind::Nothing;
    // Only the part after the last dot counts: scan.01.TXT gives txt, and a list starting with
    // a.mrc is a Series even if b.vexa follows.
    const QString suffix = QFileInfo(files.first()).suffix().toLower();
    if (suffix == QLatin1String("txt"))
        return OpenKind::ReflectionList;
    if (suffix == QLatin1String("vexa"))
        return OpenKind::Project;
    return OpenKind::Series;
}

void MainWindow::open()
{
    if (refuseWhileBusy(tr("Open")))
        return;
    const QStringList files = Dialogs::getOpenFileNames(
        this, tr("Open Files"), series.workingDir,
        tr("Vexa Project(*.vexa);;Images(*.dm3 *.mrc *.bmp *.jpg *.jpeg *.gif *.tif *.tiff *.png);;All Files (*.*)"));
    openFiles(files);
}

void MainWindow::openFiles(const QStringList &files)
{
    const OpenKind kind = openKindOf(files);
    // Has to come before the files.first() calls below, which need a list that is not empty.
    if (kind == OpenKind::Nothing)
        return;
    // Every opener replaces or frees what a running command works on.
    if (refuseWhileBusy(tr("Opening %1").arg(MessageEdit::escaped(QFileInfo(files.first()).fileName()))))
        return;
    // Placed after the busy check, so a refused open leaves the remembered directory alone; a load
    // that fails later has still changed it.
    rememberLastDirectory(files.first());
    switch (kind) {
    case OpenKind::ReflectionList: {
        QString refusal;
        if (loadReflectionListText(files.first(), peaks.loadedReflectionPositions, peaks.loadedReflections,
                                   &refusal)) {
            // The point size the "Size" box shows now.
            view3DRaw->setPointSizeRatio(pointSizeBox->value());
            view3DRaw->setPoints(peaks.loadedReflectionPositions, peaks.loadedReflections);
            tabWidget->setCurrentIndex(1);
        } else if (!refusal.isEmpty()) {
            messageEdit->appendMessage(MessageEdit::escaped(fileRefusalMessage(files.first(), refusal)), Qt::red);
        }
        break;
    }
    case OpenKind::Project:
        loadDataset(files.first());
        break;
    case OpenKind::Series:
        // The one kind that takes the whole list; the others load the first file and ignore the
        // rest.
        setupSeriesFromFiles(files);
        break;
    case OpenKind::Nothing:
        break;
    }
}

void MainWindow::openRecentFile()
{
    // sender() is null when no signal made the call, and the cast gives null for anything but a
    // QAction.
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    openFiles(action->data().toStringList());
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty())
        return;
    QStringList files;
    for (const QUrl &url : urls)
        files << url.toLocalFile();
    openFiles(files);
}
