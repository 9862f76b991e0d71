#ifndef TESRAP_FRAMES_SERIESORDER_H
#define TESRAP_FRAMES_SERIESORDER_H

// The natural order of frame file names: runs of digits compare by their
// value, so frame_2 comes before frame_10.

#include <QString>
#include <QStringList>

bool naturalNameLess(const QString &a, const QString &b);
// The files in natural order of their paths (a stable sort).
QStringList naturallyOrdered(const QStringList &files);

#endif
