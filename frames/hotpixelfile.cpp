#include "frames/hotpixelfile.h"

#include "frames/sidefileio.h"
#include "frames/textlinefile.h"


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
