// The "Text Data" dock with the pixel-value view.
#include "app/mainwindow.h"

#include "viewers/textdatawidget.h"

#include <QAction>
#include <QDockWidget>
#include <QMenu>

void MainWindow::createTextDataDock()
{
    textDataWidget = new TextDataWidget(nullptr);
    textDataDock = new QDockWidget(tr("Text Data"), this);
    // QMainWindow recognises a dock by its object name when it saves and restores the window
    // layout, so the name must be set and stay distinct from other docks' names.
    textDataDock->setObjectName(textDataDock->windowTitle());
    textDataDock->setAllowedAreas(Qt::AllDockWidgetAreas);
    textDataDock->setWidget(textDataWidget);
    addDockWidget(Qt::BottomDockWidgetArea, textDataDock);
    // Qt keeps this checkable action in step with the dock's visibility.
    QAction *toggle = textDataDock->toggleViewAction();
    toggle->setIcon(QIcon(QStringLiteral(":/images/textdata.png")));
    toggle->setShortcut(QKeySequence(tr("Ctrl+T")));
    windowMenu->addAction(toggle);
}
