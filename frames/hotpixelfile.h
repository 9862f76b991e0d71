// The hot-pixel list "hotpixels.txt" of a series: numbered pixel positions
// of the detector that are repaired whenever a frame is loaded.
//
//   # comment
//   1 10.9 20.2
//   2 512 7
//
// Every line that reads as "%d %lf %lf" is an entry; the running numbers
// must be 1, 2, 3, ... in file order.  x (column) and y (row) are truncated
// towards zero.  Lines with fewer fields are skipped and take no number.
#ifndef TESRAP_FRAMES_HOTPIXELFILE_H
#define TESRAP_FRAMES_HOTPIXELFILE_H

#include "frames/sidefileio.h"

#include <QList>
#include <QPair>
#include <QPoint>
#include <QString>

class HotPixelFile
{
public:
    // False when the file cannot be opened, and when it is refused (no
    // entry is then held, and refused() names the line and why): a
    // running number breaks the sequence, or a position is not finite or
    // lies beyond the frame bound. A line that does not read as a running
    // number, x and y is skipped and listed in skippedLines(); the running
    // number may pass over such lines (a damaged entry keeps its number).
    bool readHotPixelList(const QString &path);
    QList<QPoint> positions() const { return m_positions; }
    const RefusedValue &refused() const { return m_refused; }
    // The number and text of every line that was skipped.
    QList<QPair<int, QString>> skippedLines() const { return m_skipped; }

private:
    QList<QPoint> m_positions;
    RefusedValue m_refused;
    QList<QPair<int, QString>> m_skipped;
};

// A coordinate read from a file, truncated towards zero and clamped to the
// int range (NaN gives INT_MIN), so that it can be compared with an image
// size without overflow.
int truncatedCoordinate(double value);

#endif
