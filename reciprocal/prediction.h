// The resolution limit of observed reflections (the d* below which 95 % of
// them lie), the lattice points of a cell inside that limit and the
// measured wedge (the reflections the series should have recorded), and
// the observed reflections as integer triples.
#ifndef TESRAP_RECIPROCAL_PREDICTION_H
#define TESRAP_RECIPROCAL_PREDICTION_H

#include "crystal/peak3d.h"

#include <QList>

// The dStar at index floor(0.95 n) of the reflections sorted by dStar; 0 for
// none.
float getEffectiveDStar(const QList<Peak3D> &reflections);

// Every (h, k, l) with |h a* + k b* + l c*| below the effective d* of the
// reflections whose rotation angle (or that of its opposite) lies strictly
// inside the first and last tilts shrunk by 2 degrees, h outermost, l
// innermost, as HKLRef (h, k, l, 0, 0). Empty without tilts, without three
// basis vectors, or when a basis vector is too short to bound the index
// ranges (zero, or more than 10000 indices to the limit).
QList<HKLRef> calAllReflections2(const QList<Peak3D> &reflections, const QList<double> &tiltAngles,
                                 const QList<Vec3D> &basis);

// The same lattice points with the wedge tested through the slopes z / y
// (points with y = 0 are never kept).
QList<HKLRef> calAllReflections(const QList<Peak3D> &reflections, const QList<double> &tiltAngles,
                                const QList<Vec3D> &basis);

// One HKLRef per reflection: rounded h, k, l and the intensity.
QList<HKLRef> getRoundedHKLRef(const QList<Peak3D> &reflections);

// True when some entry has the same h, k and l (Friedel mates differ).
bool hklInList(const HKLRef &ref, const QList<HKLRef> &list);

#endif
