// Helpers of the tilt-refinement and cubic-cell tests: the generator's
// reflections with their rocking-curve centres, turned bases, and how far
// two bases differ in what tilts can tell of them.
#ifndef TESRAP_TESTS_SUPPORT_TILTFITS_H
#define TESRAP_TESTS_SUPPORT_TILTFITS_H

#include "reciprocal/tiltrefinement.h"
#include "support/syntheticseries.h"

#include <cmath>

// The true merged reflections of the series, each with its fitCentre at
// the rocking-curve centre of its lattice point.
inline QList<Peak3D> trueReflectionsWithRockingCurves(const SyntheticSeries &series)
{
    QList<Peak3D> reflections = trueMergedReflections(series);
    for (Peak3D &r : reflections)
        r.fitCentre = trueRockingCurveCentre(series, r.xyz, r.frame);
    return reflections;
}

// The basis turned by degrees about a unit axis (by default the rotation
// axis x).
inline QList<Vec3D> turnedBasis(const QList<Vec3D> &basis, double degrees, const Vec3D &axis = Vec3D(1, 0, 0))
{
    const Matrix33 r = rotationAboutAxis(axis, float(degrees * 3.141592653589793 / 180.0));
    return {r * basis[0], r * basis[1], r * basis[2]};
}

// RMS difference, in degrees, of the reflections' crossing angles under
// two bases: what tilts can tell of a basis (the components along the
// rotation axis hardly change a crossing angle). -1 when none is cut.
inline double crossingDifference(const QList<Peak3D> &reflections, const QList<Vec3D> &u, const QList<Vec3D> &v)
{
    double sum = 0;
    int n = 0;
    for (const Peak3D &r : reflections) {
        double a = 0, b = 0;
        if (crossingAngleDegrees(r, u[0], u[1], u[2], a) && crossingAngleDegrees(r, v[0], v[1], v[2], b)) {
            sum += (a - b) * (a - b);
            ++n;
        }
    }
    return n > 0 ? std::sqrt(sum / n) : -1.0;
}

// The cubic crystal of edge 12 Å at a general orientation.
inline SyntheticSeriesSpec cubicCrystalSpec()
{
    SyntheticSeriesSpec spec;
    spec.a = spec.b = spec.c = 12.0;
    spec.alpha = spec.beta = spec.gamma = 90.0;
    spec.orientation[0] = 20.0;
    spec.orientation[1] = 35.0;
    spec.orientation[2] = 110.0;
    return spec;
}

#endif
