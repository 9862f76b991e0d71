/*
 * Turns a numbered position list into whole pixels in one pass over its non-comment lines. A line
 * that does not scan is recorded and passed over, while a wrong running number or an unacceptable
 * coordinate drops every position gathered so far and fails the read.
 */
#include "frames/hotpixelfile.h"

#include "frames/sidefileio.h"
#include "frames/textlinefile.h"


#include <climits>
#include <cmath>

int truncatedCoordinate(double value)
{
    // NaN needs its own test because it compares false with both bounds, and casting it or an
    // out-of-range double to int is undefined.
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
    const QVector<TextLineFile::NumberedLine> lines = file.numberedLinesWithoutPrefix(QStringLiteral("#"));

    m_positions.clear();
    m_skipped.clear();
    m_refused = RefusedValue();
    int expected = 1;
    int skippedSince = 0;  // lines skipped since the last entry
    for (const TextLineFile::NumberedLine &line : lines) {
        const QByteArray bytes = line.text.toLatin1();
        int number = 0;
        double x = 0, y = 0;
        if (!scanWholeLine(bytes, "%d %lf %lf", &number, &x, &y)) {
            m_skipped.append(qMakePair(line.number, shownLineText(line.text)));
            ++skippedSince;
            continue;
        }
        // Each skipped line may have held one number: after entry 1 and two skipped lines, 2 to 4
        // are accepted, and 4 makes 5 due next.
        if (number < expected || number > expected + skippedSince) {
            m_positions.clear();
            return refuseLine(m_refused, line.number,
                              QStringLiteral("gives the running number %1 where %2 is due").arg(number).arg(expected));
        }
        if (!acceptValue(x, -frameCoordinateLimit, frameCoordinateLimit, line.number, "x", m_refused)
            || !acceptValue(y, -frameCoordinateLimit, frameCoordinateLimit, line.number, "y", m_refused)) {
            m_positions.clear();
            return false;
        }
        m_positions.append(QPoint(truncatedCoordinate(x), truncatedCoordinate(y)));
        expected = number + 1;
        skippedSince = 0;
    }
    return true;
}
