// Experimental refinements of the reciprocal basis against the rotation
// angles at which indexed reflections cross the Ewald sphere: the
// reflection filter, the least-squares driver, the tilt residuals over the
// nine basis components, the shared basis prologue and the tables that
// compare the crossing angles of two bases.
//
// The residual functions read the program-wide cellFitPeaks: a command
// fills it just before its fit, so these fits run one at a time.
#ifndef TESRAP_RECIPROCAL_TILTREFINEMENT_H
#define TESRAP_RECIPROCAL_TILTREFINEMENT_H

#include "crystal/peak3d.h"
#include "crystal/spacegroup.h"
#include "fit/lmfit.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

// The Ewald sphere of these refinements; the project's wavelength is not
// consulted.
constexpr double tiltRefinementWavelength = 0.0251;

// The series geometry the filter and the tables read.
struct TiltSeriesGeometry
{
    QList<double> tiltAngles;         // overall tilt per frame, degrees
    QList<bool> tiltSegmentStarts;    // true where a beam-tilt sweep starts
    QList<QPointF> shiftCorrections;  // pixels, per frame
    double beamCenterX = 0.0;
    double beamCenterY = 0.0;
    double rotationAxisAngle = 0.0;   // degrees

    // Pixel distance of p from the rotation-axis line through the frame's
    // beam centre; 0 for a frame without a shift correction.
    float distanceToRotationAxis(int frame, const QPointF &p) const;
    // The frame's shift, zero for a frame without one.
    QPointF shiftOf(int frame) const;
};

// ---- reflection filter

struct ReflectionFilterResult
{
    QList<Peak3D> kept;      // in input order, refinedTilt set
    QString message;         // the one log line
    bool tooFewTilts = false; // the message is the red refusal
};

// Keeps a copy of each reflection farther than dRA pixels from the rotation
// axis, with intensity above minIntensity and a rocking-curve centre less
// than two frames after its own 1-based frame; refinedTilt := tilt + d *
// step, d = fitCentre - (frame + 1), step = the first tilt step.
ReflectionFilterResult filterReflections(const QList<Peak3D> &reflections, double dRA, double minIntensity,
                                         const TiltSeriesGeometry &geometry);

// ---- least-squares driver

struct LmdifFitOutcome
{
    int info = 0;             // lmdif's termination code; 0 when nothing was fitted
    int evaluations = 0;      // residual calls
    double covfac = 0.0;      // sum of squared residuals / (m - n); NaN when refused
    bool refused = false;     // 1 <= m < n: no fit, no covariance
};

// Levenberg-Marquardt fit with a forward-difference Jacobian (step 1e-7
// relative). m < 1 or no parameters: info 0, parameters and errors
// untouched. Fewer residuals than parameters: neither fit nor covariance,
// parameters unchanged, every error NaN, refused set. Otherwise the
// parameters are replaced by the fitted values and errors by n standard
// uncertainties sqrt(covfac * C_ii).
LmdifFitOutcome runLmdifFitOutcome(LmdifFunction fcn, int m, QList<double> &parameters, QList<double> &errors);
// The termination code of the fit above.
int runLmdifFit(LmdifFunction fcn, int m, QList<double> &parameters, QList<double> &errors);

// ---- tilt residuals over p = a*x, a*y, a*z, b*x, ..., c*z

// Residual i: tilt of cellFitPeaks[i] minus the angle (degrees) at which
// h a* + k b* + l c* crosses the sphere. A reflection that the trial basis
// takes off the sphere counts as the largest miss there is, so a fit can
// never gain by moving reflections off it (a residual of 0 would let it
// shrink the cell until nothing crosses). A print request (iflag 0)
// computes nothing.
constexpr double notCrossingResidual = 180.0;
int basisVectorFitResidual(void *p, int m, int n, const double *x, double *fvec, int iflag);
// The same against refinedTilt.
int frameNoFitResidual(void *p, int m, int n, const double *x, double *fvec, int iflag);

// A tilt at which a reflection crosses the sphere fixes the direction of
// its vector about the rotation axis (x): its component along the axis,
// and a common scale of the components across it, only through the
// sphere's curvature, which at 0.0251 Å is too slight. On rocking-curve
// centres good to a tenth of a degree a fit of the nine components alone
// runs off by degrees in the cell's angles and by percents in its lengths.
// The fits therefore take six more residuals after the m - 6 tilt
// residuals, which hold the direct cell: a, b, c relative to the lengths
// of tiltFitCell and alpha, beta, gamma in degrees from its angles, each
// times its weight. They hold what a turn of the lattice leaves as it is,
// so that the orientation follows the tilts alone: a found basis turned
// about an axis across the rotation axis (as a rotation axis a degree off
// on the frames turns it) is turned back without changing its cell, where
// a hold of its components along the axis made the fit bend the cell by
// tenths of a percent to meet the tilts with those components kept.
//
// The first fit holds the starting cell (holdTiltFitCellAt): each length
// and angle times tiltFitHoldWeight in radians as degrees, so that a
// change of 0.1 % of a length, or of a milliradian in an angle, weighs as
// a miss of 0.57 degrees, some four times the scatter of good centres.
// The second weighs the cell against the cell the reflections' positions
// fix (setTiltFitCellHold). Rocking curves of fewer than three frames give
// whole-frame centres, good to a third of a frame step (rms); with them
// the tilts fix the shape of the lattice (its lengths and angles) only to
// some 0.05 %, worse than the positions do, while they fix its
// orientation well. A weight of the tilts' scatter over the positions'
// e.s.d.s, taken with the correlations of the positions' errors (on a thin
// wedge they fix some combinations of the six far better than each one),
// makes the fit the joint estimate of both: on exact centres the tilts
// decide, on whole-frame centres the positions keep the shape.
constexpr int tiltFitHeldResiduals = 6;
constexpr double tiltFitHoldWeight = 10.0;
// a, b, c (Å), alpha, beta, gamma (degrees) the held residuals hold to,
// and their weights: held residual j is the sum over k of weight[j][k]
// times the change d_k of the cell (relative for a length, in degrees for
// an angle), so degrees of tilt; the weights are diagonal, or, where the
// positions' errors of the six are correlated, the inverse of the factor
// of their covariance. All 0 (nothing held) unless a fit has set them.
extern double tiltFitCell[6];
extern double tiltFitCellWeight[6][6];
int basisVectorFitResidualHeld(void *p, int m, int n, const double *x, double *fvec, int iflag);
int frameNoFitResidualHeld(void *p, int m, int n, const double *x, double *fvec, int iflag);

// The direct cell a, b, c (Å), alpha, beta, gamma (degrees) of the nine
// components a*x, ..., c*z in double precision; false when co-planar.
bool directCellOfComponents(const double *x, double (&cell)[6]);

// How well the reflections' positions fix the cell of a basis: the basis
// fitted to the positions (the cell search's fit) and its e.s.d.s.
struct TiltFitCellHold
{
    bool known = false;       // false: too few reflections, or no fit
    double cell[6] = {};      // a, b, c (Å), alpha, beta, gamma (degrees)
    double lengths[3] = {};   // e.s.d.s of a, b, c, relative
    double angles[3] = {};    // e.s.d.s of the angles, degrees
    // The covariance of the six (the lengths relative, the angles in
    // degrees), with those e.s.d.s on its diagonal and the correlations of
    // the positions' fit off it; false: not known, the e.s.d.s alone hold.
    bool correlated = false;
    double covariance[6][6] = {};
};
TiltFitCellHold cellHoldFromPositions(const QList<Peak3D> &reflections, const QList<Vec3D> &start);
// The weights of the six cell residuals: tiltScatter (degrees, the rms
// the tilts leave) times the inverse of the factor L of the covariance
// (C = L L^T), so that the cell is weighed as the positions fix it,
// correlations and all; without a covariance, tiltScatter over each
// e.s.d. All 0 when the hold is not known or the scatter is not a
// positive number.
void setTiltFitCellHold(const TiltFitCellHold &hold, double tiltScatter);
// The cell of the nine components x held with tiltFitHoldWeight; false,
// nothing held, when they are co-planar.
bool holdTiltFitCellAt(const double *x);
void clearTiltFitCellHold();
// The rms of the tilt residuals (the first m - tiltFitHeldResiduals of m)
// of a held residual function at x.
double tiltResidualRms(LmdifFunction held, int m, const QList<double> &x);

// Reflections whose rocking curve the first or the last frame cuts: their
// strongest peak lies on the first or the last frame of the series, so the
// curve's centre may lie outside it and its fitted or whole-frame centre
// is pulled inwards by up to a frame and more. They are left out of the
// tilt fits.
struct UncutReflections
{
    QList<Peak3D> kept;
    int leftOut = 0;
};
UncutReflections leaveOutCutReflections(const QList<Peak3D> &reflections, int frameCount);

// Reflections whose tilt misses its crossing under basis by more than the
// larger of a tilt step and four robust spreads of the misses (1.4826
// times their median): rocking-curve fits that ran off (centres tens of
// frames away, heights of millions) on noisy or broken curves. Whole-frame
// centres miss by half a step at most, so none of them goes. They are
// left out only when they are at most a tenth of the reflections: where
// more miss by that much, the indices or the tilts are wrong, and the fit
// is judged on all of them. A reflection the basis takes off the sphere
// misses by more than any limit.
struct TiltOutliers
{
    QList<Peak3D> kept;
    int leftOut = 0;
    double limit = 0.0;       // degrees
};
constexpr double largestTiltOutlierShare = 0.1;
TiltOutliers leaveOutTiltOutliers(const QList<Peak3D> &reflections, const QList<Vec3D> &basis, bool refinedTilts,
                                  double frameStep);

// The rotation angle (radians) at which g meets the mapping's own Ewald
// sphere (wavelength 0.0251 Å) near the tilt on which a point mapped there
// was seen: rotationAboutX(-angle) g lies on the sphere centred at
// (0, 0, 1/lambda). False, angle untouched, when g is never cut (g = 0).
bool crossingAngleRadians(const Vec3D &g, double &radians);
// h, k, l rounded half away from zero, times the basis, single precision.
Vec3D reciprocalPoint(const Peak3D &reflection, const Vec3D &a, const Vec3D &b, const Vec3D &c);
// The crossing angle of that point in degrees; false when it is never cut.
bool crossingAngleDegrees(const Peak3D &reflection, const Vec3D &a, const Vec3D &b, const Vec3D &c,
                          double &degrees);

// The reflections whose vector meets the sphere under the basis a*, b*, c*,
// in input order, and the count of those that do not: these are left out
// of a fit that starts from that basis.
struct CrossingReflections
{
    QList<Peak3D> kept;
    int leftOut = 0;
};
CrossingReflections keepCrossingReflections(const QList<Peak3D> &reflections, const Vec3D &a, const Vec3D &b,
                                            const Vec3D &c);

// lmdif's codes 1 to 4: one of its convergence tests was met.
bool isConvergedLmdifResult(int info);
// A fit of a basis fails when lmdif did not converge, or when it moved a
// basis vector by more than this fraction of its length: tilts cannot
// tell such a change, so the fit has run off.
constexpr double largestTiltFitMove = 0.10;
// Why the fit from start to refined failed, or an empty text.
QString tiltFitFailure(int info, const QList<Vec3D> &start, const QList<Vec3D> &refined);
// The same, and a fit fails as well when the refined basis leaves the
// reflections' tilts more than the mean tilt step between frames
// (degrees) from their crossings (rms): whole-frame centres scatter by a
// third of a step, so such a fit does not describe the reflections,
// however little the held residuals let it move.
QString tiltFitFailure(int info, const QList<Vec3D> &start, const QList<Vec3D> &refined, double tiltScatter,
                       double frameStep);
// The rms, in degrees, of the reflections' tilt (refinedTilt, or the
// nominal tilt) less their crossing angle under basis; 0 when none is cut.
double tiltScatterOf(const QList<Peak3D> &reflections, const QList<Vec3D> &basis, bool refinedTilts);

// ---- the basis prologue of the nine-parameter refinements

struct BasisPrologue
{
    enum Status { Ready, NotReady, CoPlanar };
    Status status = NotReady;
    bool swapped = false;     // left-handed: a* and b* exchanged
    Vec3D a, b, c;            // the starting basis after the handedness rule
    double volume = 0.0;      // (a* x b*) . c*
};

// The first three vectors of the unit cell: fewer than three is NotReady,
// a triple product within single-precision rounding of 0 (below 1e-6 of
// the product of the lengths) is CoPlanar: no fit may start from it.
BasisPrologue basisPrologue(const QList<Vec3D> &unitCellBasis);

// "name %1 %2 %3" with x, y, z fixed, 7 decimals, field 10.
QString basisVectorLine(const QString &name, const Vec3D &v);
// The lines "a* ...", "b* ...", "c* ..." of the first three vectors.
QStringList basisVectorLines(const QList<Vec3D> &basis);
// The nine components in the order a*x, a*y, a*z, b*x, ..., c*z.
QList<double> basisParameters(const Vec3D &a, const Vec3D &b, const Vec3D &c);
// Three vectors from nine components, each rounded to single precision.
QList<Vec3D> basisFromParameters(const QList<double> &p);
// heading followed by " %1" per value: fixed with 7 decimals in a field of
// 10 (fixed) or 'g' with 6 significant digits.
QString valueListLine(const QString &heading, const QList<double> &values, bool fixed);

// ---- comparison of crossing angles

struct BasisTiltComparison
{
    QString table;            // header and one row per reflection cut under both bases
    double sum1 = 0.0;        // sum of squared |tilt - crossing| before
    double sum2 = 0.0;        // and after
    int rows = 0;
};

// The table of the basis-vector refinement: each reflection's nominal tilt
// against its crossing angles under the starting and the refined basis.
BasisTiltComparison compareBasisTilts(const QList<Peak3D> &reflections, const QList<Vec3D> &start,
                                      const QList<Vec3D> &refined, const TiltSeriesGeometry &geometry);

struct ExpectedTiltTable
{
    QString table;
    double sum1 = 0.0;        // sum of Delta1^2
    double sum2 = 0.0;        // sum of Delta2^2
    int rows = 0;
    int withoutSegment = 0;   // cut under both bases, but on no beam-tilt segment: left out
};

// The refined tilts of the reflections against their crossing angles under
// two bases of three vectors each, with the Delta2 average of every
// beam-tilt segment. Reflections whose frame lies on no segment are left
// out of every figure and counted.
ExpectedTiltTable expectedTiltTable(const QList<Vec3D> &first, const QList<Vec3D> &second,
                                    const QList<Peak3D> &reflections, const TiltSeriesGeometry &geometry,
                                    const SpaceGroup &spaceGroup);

#endif
