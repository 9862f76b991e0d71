// A cubic test cell of fixed edge described by its orientation alone: the
// reciprocal basis of three angles, the search of the spin that lines it up
// with a given basis, and the two residuals over the angles (reciprocal
// positions and crossing angles) that its fits minimise.
//
// Angles, in radians, always in the order theta (polar angle of a* from
// +z), phi (azimuth of a* about z, from +x towards +y), psi (spin of b*
// about a*). The residual functions read the program-wide cellFitPeaks.
#ifndef TESRAP_RECIPROCAL_CUBICCELL_H
#define TESRAP_RECIPROCAL_CUBICCELL_H

#include "crystal/peak3d.h"
#include "reciprocal/tiltrefinement.h"

#include <QList>

// Edge of the cubic test cell, Å.
extern const double cubicTestCellEdge;

// a* = s r, b* = s (t cos psi + f sin psi), c* = s (f cos psi - t sin psi),
// s = 1/edge, r, t, f the radial, polar and azimuthal unit vectors of
// (theta, phi): perpendicular, right-handed, each of length s.
QList<Vec3D> cubicReciprocalBasis(float theta, float phi, float psi);

// Polar angles of a*: theta = arccos(a*z / |a*|), phi = atan2(a*y, a*x)
// (0 for a* along z).
void cubicPolarAngles(const Vec3D &aStar, float &theta, float &phi);

struct CubicSpinSearch
{
    float psi = 0.0f;        // the spin 2 pi k / trials of the smallest distance
    int index = 0;           // its k
    float distance = 0.0f;   // |b*k - b*|^2 + |c*k - c*|^2 there
};

// The spin, on the grid 2 pi k / trials, whose cubic b* and c* lie closest
// to b* and c*; the first of equal distances wins.
CubicSpinSearch searchCubicSpin(float theta, float phi, const Vec3D &bStar, const Vec3D &cStar, int trials);

// Orientation residual: each reflection's predicted position h a* + k b* +
// l c* (rounded indices) minus its observed xyz, one residual per
// component, so m = 3 x the reflections of cellFitPeaks. A print request
// (iflag 0) computes nothing.
int cubicOrientationResidual(void *p, int m, int n, const double *x, double *fvec, int iflag);
// Crossing-angle residual: refinedTilt minus the angle (degrees) at which
// the predicted point crosses the sphere of 0.0251 Å, 0 when it never does
// (or g = 0); one residual per reflection.
int cubicCellFitResidual(void *p, int m, int n, const double *x, double *fvec, int iflag);

// The orientation fit: cellFitPeaks := reflections, then the fit of the
// three angles over their 3 m residuals.
LmdifFitOutcome fitCubicOrientationAngles(const QList<Peak3D> &reflections, QList<double> &parameters,
                                          QList<double> &errors);

#endif
