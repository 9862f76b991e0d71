// Exchange of the processing parameters between the page controls and the
// members. Each page adds the rows of its own controls here.
#include "app/mainwindow.h"

#include <QFileInfo>

void MainWindow::syncParameters(bool toFields)
{
    Q_UNUSED(toFields);
}

void MainWindow::rememberLastDirectory(const QString &path)
{
    if (path.isEmpty())
        return;
    workingDir = QFileInfo(path).absolutePath();
}
