// Command of frames/stretchingtest.cpp
#include "app/mainwindow.h"

#include "frames/sidefileio.h"
#include "frames/stretchingtest.h"
#include "viewers/messageedit.h"

// Each result line goes both to the log and, ended by a newline, into the text saved as UTF-8, so
// the file repeats what the log shows.
void MainWindow::testStreching(QList<Peak3D> peaks)
{
    const QStringList lines = stretchingTestLines(peaks, shifts, cell.unitCellBasis);
    QString report;
    for (const QString &line : lines) {
        messageEdit->appendMessage(line, Qt::black);
        report += line + QLatin1Char('\n');
    }

    const QString path = resultFilePath(QStringLiteral("_pos.txt"));
    sweepSaveFolder(path);
    if (!saveFileWhole(path, report.toUtf8())) {
        // An empty path would leave the message without a file name, so the project name with the
        // suffix stands in.
        const QString shown = path.isEmpty() ? series.projectName + QStringLiteral("_pos.txt") : path;
        messageEdit->appendMessage(tr("Failed to open %1 for writing.").arg(MessageEdit::escaped(shown)), Qt::red);
    }
}
