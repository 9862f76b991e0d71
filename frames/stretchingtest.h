// The stretching test: for indexed peaks of one zone, each spot's direction
// from the beam centre of its frame and its distance over the length of its
// rounded (h, k); an elliptical distortion shows as a ratio that changes
// with the direction. With a cell, the directions of a* and b* and the
// angle between them follow.
#ifndef TESRAP_FRAMES_STRETCHINGTEST_H
#define TESRAP_FRAMES_STRETCHINGTEST_H

#include "state/windowstate.h"
#include "crystal/peak3d.h"
#include "crystal/vec3d.h"

#include <QList>
#include <QStringList>

// One line per peak, in list order: running number, rounded H and K,
// intensity, g / 27.5 with g = sqrt(H^2 + K^2), x and y on the frame, the
// direction atan2(dy, dx) in degrees and r / g, where (dx, dy) is the
// position minus the beam centre of the peak's frame ((0, 0) when the frame
// has no shift correction). A peak with H = K = 0 has no ratio: its line
// ends after the direction. With three basis vectors, the lines of a*, b*
// (components and direction in the frame plane) and of the angle between
// their projections onto the frame plane (left without a value when one of
// them projects to a point).
QStringList stretchingTestLines(const QList<Peak3D> &peaks, const ShiftState &shifts,
                                const QList<Vec3D> &unitCellBasis);

#endif
