#include "frames/hotpixelfile.h"

#include "app/mainwindow.h"
#include "frames/sidefileio.h"
#include "frames/textlinefile.h"
#include "viewers/messageedit.h"

#include <QApplication>

#include <climits>
#include <cmath>

int truncatedCoordinate(double value)
{
    if (std::isnan(value) || value <= double(INT_MIN))
        return INT_MIN;
    if (value >= double(INT_MAX))
        return INT_MAX;
    return static_cast<int>(value);
}

bool HotPixelFile::readHotPixelList(const QString &path)
{
    TextLineFile file;
    if (!file.readTextLines(path))
        return false;
    file.removeEmptyLines();
    const QStringList lines = file.linesWithoutPrefix(QStringLiteral("#"));

    m_positions.clear();
    int expected = 1;
    for (const QString &line : lines) {
        const QByteArray bytes = line.toLatin1();
        int number = 0;
        double x = 0, y = 0;
        if (scanCLocale(bytes.constData(), "%d %lf %lf", &number, &x, &y) != 3)
            continue;
        if (number != expected)
            return false;
        m_positions.append(QPoint(truncatedCoordinate(x), truncatedCoordinate(y)));
        ++expected;
    }
    return true;
}

bool MainWindow::loadHotPixelFile(const QString &path)
{
    HotPixelFile file;
    if (!file.readHotPixelList(path))
        return false;
    series.hotPixels = file.positions();
    return true;
}

void MainWindow::loadHotPixels()
{
    const QString path = series.dataDir + QStringLiteral("/hotpixels.txt");
    if (loadHotPixelFile(path))
        messageEdit->appendMessage(tr("%L1 hot pixel positions loaded.").arg(series.hotPixels.size()), Qt::black);
    else
        messageEdit->appendMessage(tr("No hot pixel positions were loaded."), Qt::black);
    QApplication::processEvents();
}
