// Pairs of indexed peaks on one frame and the grouping of their difference
// records by index difference (equal or exactly opposite).
#ifndef TESRAP_RECIPROCAL_PEAKPAIRS_H
#define TESRAP_RECIPROCAL_PEAKPAIRS_H

#include "crystal/peak3d.h"
#include "crystal/spacegroup.h"

#include <QList>
#include <QVector>

#include <array>
#include <functional>

// h, k, l rounded half away from zero.
std::array<int, 3> roundedIndices(const Peak3D &p);

// Per frame, the peaks with low <= intensity <= high (bounds swapped when
// reversed); one list per input frame, also when empty.
QVector<QList<Peak3D>> filterPeaksByIntensity(const QVector<QList<Peak3D>> &peaksPerFrame, double low, double high);

// Per frame, the pairs (a, b), a before b in the frame's list, of peaks
// whose rounded indices are neither (0, 0, 0) nor absent in spaceGroup and
// whose distance on the frame times pixelSize lies in [low, high] (bounds
// swapped when reversed). frameStarted(i) runs at the start of frame i.
QVector<QList<PeakPair>> buildPeakPairs(const QVector<QList<Peak3D>> &peaksPerFrame, double low, double high,
                                        double pixelSize, const SpaceGroup &spaceGroup,
                                        const std::function<void(int)> &frameStarted = {});

// The pair lists of all frames, concatenated in frame order.
QList<PeakPair> flattenPeakPairs(const QVector<QList<PeakPair>> &pairsPerFrame);

// Rounded indices equal, or b's exactly the negatives of a's.
bool isSameOrFriedelReflection(const Peak3D &a, const Peak3D &b);

// Groups of record indices whose index differences are the same or
// opposite: groups in the order of their first index, indices ascending.
QList<QList<int>> groupDifferenceVectors(const QList<Peak3D> &records);

// For every record index, the size of its group (-1 where no group names
// the index).
QList<int> groupSizePerRecord(const QList<QList<int>> &groups);

// The peaks without the six fixed reflections of the experimental
// refinements, order kept.
QList<Peak3D> excludeFixedReflections(const QList<Peak3D> &peaks);

#endif
