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
#include <QPoint>
#include <QString>

class HotPixelFile
{
public:
    // False when the file cannot be opened or a running number breaks the
    // sequence (the entries before it are then held), and when a position
    // is not finite or lies beyond the frame bound (refused() then names
    // it, and no entry is held).
    bool readHotPixelList(const QString &path);
    QList<QPoint> positions() const { return m_positions; }
    const RefusedValue &refused() const { return m_refused; }

private:
    QList<QPoint> m_positions;
    RefusedValue m_refused;
};

// A coordinate read from a file, truncated towards zero and clamped to the
// int range (NaN gives INT_MIN), so that it can be compared with an image
// size without overflow.
int truncatedCoordinate(double value);

#endif
