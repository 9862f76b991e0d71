/*
 * Refines a reciprocal basis by fitting the tilt at which each reflection crosses the Ewald sphere
 * to the tilt it was seen at, and prepares and judges such fits. The residual functions take no
 * data through their arguments: they read the reflections from cellFitPeaks and the held cell from
 * tiltFitCell and tiltFitCellWeight, so these must be set before a fit starts and left alone until
 * it ends. The filters choose the reflections beforehand, and filterReflections also computes the
 * refined tilts that the frameNo residuals compare. Afterwards tiltFitFailure decides whether the
 * result counts, and the two table functions set the tilts under two bases side by side.
 */
#include "reciprocal/tiltrefinement.h"

#include "state/constants.h"
#include "reciprocal/cellhunting.h"
#include "reciprocal/ewaldgeometry.h"
#include "fit/median.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

const double kPi = 3.141592653589793;
const double kDegreesPerRadian = 57.29577951308232;

QString tr(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

// The tilt residual of both residual functions; target picks the tilt.
// The basis and the crossing are taken in double precision: the Jacobian's
// forward differences step each component by 1e-7 of itself, below the
// resolution of a single-precision basis, which would give derivatives of
// 0 or of a whole rounding step and a fit that runs anywhere.
template <double Peak3D::*target>
int tiltResidual(int m, const double *x, double *fvec, int iflag)
{
    // In lmdif's convention iflag 0 is a call for printing progress, so fvec is left as it is.
    if (iflag == 0)
        return 0;
    // m may exceed the number of peaks; the entries left over are set to 0 below, so that they add
    // nothing to the sum of squares.
    const int count = std::min(m, int(cellFitPeaks.size()));
    for (int i = 0; i < count; ++i) {
        const Peak3D &r = cellFitPeaks.at(i);
        // The indices are made whole first, since the crossing wanted is that of the lattice
        // point. x holds the three vectors one after another: for h k l = 1 0 2, gx is -(x[0] + 2
        // x[6]).
        const double h = double(int(roundHalfAway(r.h)));
        const double k = double(int(roundHalfAway(r.k)));
        const double l = double(int(roundHalfAway(r.l)));
        // the Friedel mate on the mirror sphere, as crossingAngleRadians
        const double gx = -(h * x[0] + k * x[3] + l * x[6]);
        const double gy = -(h * x[1] + k * x[4] + l * x[7]);
        const double gz = -(h * x[2] + k * x[5] + l * x[8]);
        double phi = 0.0;
        if (ewaldCrossingAngle(tiltRefinementWavelength, gx, gy, gz, phi))
            fvec[i] = r.*target - phi * kDegreesPerRadian;
        else
            fvec[i] = notCrossingResidual;
    }
    for (int i = count; i < m; ++i)
        fvec[i] = 0.0;
    return 0;
}

// The tilt residuals of the first m - 6, then the held cell: its lengths
// relative to tiltFitCell's, its angles in degrees from them, each times
// its weight (all 0 while nothing is held, or where the trial basis is
// co-planar).
template <double Peak3D::*target>
int heldTiltResidual(int m, const double *x, double *fvec, int iflag)
{
    if (iflag == 0)
        return 0;
    // With m = 106 the entries 0 .. 99 are tilts and 100 .. 105 belong to the cell. For an m below
    // the held count there are no tilts, and the last loop stops at m, so nothing is written past
    // the end.
    const int tilts = std::max(0, m - tiltFitHeldResiduals);
    tiltResidual<target>(tilts, x, fvec, iflag);
    double held[tiltFitHeldResiduals] = {};
    double cell[6];
    // While nothing is held tiltFitCell is all zeros too, and the relative change below would
    // divide by it; testing the weights first avoids that and spares computing the cell.
    if (std::any_of(&tiltFitCellWeight[0][0], &tiltFitCellWeight[0][0] + 36, [](double w) { return w != 0.0; })
        && directCellOfComponents(x, cell)) {
        double change[6];
        // A length of 10.1 against a held 10.0 counts as 0.01, an angle of 91 against 90 as 1. The
        // weights and the covariance use these same units, so a change here has to be made there
        // as well.
        for (int k = 0; k < 3; ++k)
            change[k] = cell[k] / tiltFitCell[k] - 1.0;
        for (int k = 3; k < 6; ++k)
            change[k] = cell[k] - tiltFitCell[k];
        for (int j = 0; j < 6; ++j)
            for (int k = 0; k < 6; ++k)
                held[j] += tiltFitCellWeight[j][k] * change[k];
    }
    for (int j = 0; j < tiltFitHeldResiduals && tilts + j < m; ++j)
        fvec[tilts + j] = held[j];
    return 0;
}

bool isBasis(const QList<Vec3D> &basis)
{
    return basis.size() == 3;
}

float length(const Vec3D &v)
{
    return std::sqrt(dot(v, v));
}

} // namespace

float TiltSeriesGeometry::distanceToRotationAxis(int frame, const QPointF &p) const
{
    // A frame without a shift gives distance 0, which filterReflections rejects for every dRA of 0
    // or more.
    if (frame < 0 || frame >= shiftCorrections.size())
        return 0.0f;
    // The axis passes through the beam centre of this very frame, which is the common centre moved
    // by the frame's shift.
    const QPointF &shift = shiftCorrections.at(frame);
    return distanceToAxisLine(QPointF(beamCenterX + shift.x(), beamCenterY + shift.y()), rotationAxisAngle, p);
}

QPointF TiltSeriesGeometry::shiftOf(int frame) const
{
    if (frame < 0 || frame >= shiftCorrections.size())
        return QPointF(0.0, 0.0);
    return shiftCorrections.at(frame);
}

namespace {

// The tilt at a fractional frame index, between the recorded tilts of the
// frames on either side. Where the camera left slots without a frame the
// steps differ, so the first step is not every frame's; beyond the ends
// the first or the last step goes on.
double tiltAtFrameIndex(const QList<double> &tilts, double index)
{
    // Needs at least two tilts, which filterReflections checks before it calls. For the tilts 0,
    // 1, 3, index 1.5 gives 1 + 0.5 * 2 = 2, index 3 goes on with the last step to 5, and index -1
    // with the first to -1.
    const int last = tilts.size() - 2;
    const int i = int(std::clamp(std::floor(index), 0.0, double(last)));
    return tilts.at(i) + (index - double(i)) * (tilts.at(i + 1) - tilts.at(i));
}

} // namespace

ReflectionFilterResult filterReflections(const QList<Peak3D> &reflections, double dRA, double minIntensity,
                                         const TiltSeriesGeometry &geometry)
{
    ReflectionFilterResult result;
    // With fewer than two tilts there is no step to interpolate on, so nothing is kept and the
    // message says why.
    if (geometry.tiltAngles.size() < 2) {
        result.tooFewTilts = true;
        result.message = tr("Count of overall tilt is %1 in filterReflections.").arg(geometry.tiltAngles.size());
        return result;
    }
    for (const Peak3D &r : reflections) {
        // Each test strict, so that a NaN fails it.
        if (!(geometry.distanceToRotationAxis(r.frame, QPointF(r.x, r.y)) > dRA))
            continue;
        if (!(r.intensity > minIntensity))
            continue;
        // fitCentre counts frames from 1 and r.frame from 0: a centre of 5.4 on frame index 4
        // gives 0.4.
        const double d = r.fitCentre - (double(r.frame) + 1.0);
        if (!(d < 2.0))
            continue;
        Peak3D kept = r;
        // the centre's offset from the peak's own frame, in the tilts recorded
        // (frame numbers count from 1, the tilt list from 0)
        const double ownTilt = r.frame >= 0 && r.frame < geometry.tiltAngles.size()
                                   ? geometry.tiltAngles.at(r.frame)
                                   : tiltAtFrameIndex(geometry.tiltAngles, double(r.frame));
        // Only the difference of two interpolated tilts is added, so an offset of r.tilt against
        // the list is preserved. With tilts 0, 1, 3, a peak on frame index 1 with fitCentre 2.5
        // and tilt 1 gets 1 + (2 - 1) = 2.
        kept.refinedTilt = r.tilt + (tiltAtFrameIndex(geometry.tiltAngles, r.fitCentre - 1.0) - ownTilt);
        result.kept.append(kept);
    }
    result.message = tr("Filtering gvecPeak: %1 remained after filtering %2 reflections with dRA=%3 and Int=%4.")
                         .arg(result.kept.size())
                         .arg(reflections.size())
                         .arg(dRA, 0, 'g', 6)
                         .arg(minIntensity, 0, 'g', 6);
    return result;
}

LmdifFitOutcome runLmdifFitOutcome(LmdifFunction fcn, int m, QList<double> &parameters, QList<double> &errors)
{
    LmdifFitOutcome outcome;
    const int n = parameters.size();
    // With nothing to fit, parameters and errors stay as the caller passed them.
    if (m < 1 || n < 1)
        return outcome;
    LmSettings settings;
    // lmdif steps each parameter by the root of epsfcn relative to its size, here 1e-7, which is
    // why the residuals are computed in double precision.
    settings.epsfcn = 1e-14;
    std::vector<double> x(parameters.begin(), parameters.end());
    std::vector<double> err;
    outcome.info = runLmdif(settings, fcn, m, x, err);
    outcome.evaluations = settings.evaluations;
    // With fewer residuals than parameters the problem is underdetermined and there is no variance
    // to estimate, hence the NaN.
    outcome.refused = m < n;
    if (outcome.refused) {
        outcome.covfac = std::numeric_limits<double>::quiet_NaN();
    } else {
        // The residual variance per degree of freedom: 109 residuals and 9 parameters divide the
        // sum of squares by 100.
        double sum = 0.0;
        for (double r : settings.residuals)
            sum += r * r;
        outcome.covfac = sum / double(m - n);
    }
    // The parameters are written back whatever the result code, so a caller that needs the old
    // basis after a failed fit has to keep its own copy and test info.
    for (int i = 0; i < n; ++i)
        parameters[i] = x[size_t(i)];
    errors.clear();
    for (double e : err)
        errors.append(e);
    return outcome;
}

int runLmdifFit(LmdifFunction fcn, int m, QList<double> &parameters, QList<double> &errors)
{
    return runLmdifFitOutcome(fcn, m, parameters, errors).info;
}

// These four functions give the template instances the signature the fitter calls. The user
// pointer is ignored because the data come from the shared variables.
int basisVectorFitResidual(void *, int m, int, const double *x, double *fvec, int iflag)
{
    return tiltResidual<&Peak3D::tilt>(m, x, fvec, iflag);
}

// Compares refinedTilt, so the peaks in cellFitPeaks must have had it computed, as
// filterReflections does.
int frameNoFitResidual(void *, int m, int, const double *x, double *fvec, int iflag)
{
    return tiltResidual<&Peak3D::refinedTilt>(m, x, fvec, iflag);
}

// The held variants need an m that is larger by tiltFitHeldResiduals than the number of
// reflections; with the plain count the last reflections would lose their places to the cell.
int basisVectorFitResidualHeld(void *, int m, int, const double *x, double *fvec, int iflag)
{
    return heldTiltResidual<&Peak3D::tilt>(m, x, fvec, iflag);
}

int frameNoFitResidualHeld(void *, int m, int, const double *x, double *fvec, int iflag)
{
    return heldTiltResidual<&Peak3D::refinedTilt>(m, x, fvec, iflag);
}

// The held cell, lengths before angles, and its weights: row j of the weights forms residual j
// from the six changes. All zero means that nothing is held. The values outlive a fit, so they go
// on acting on the next held fit until they are set again or cleared.
double tiltFitCell[6] = {0, 0, 0, 0, 0, 0};
double tiltFitCellWeight[6][6] = {};

bool directCellOfComponents(const double *x, double (&cell)[6])
{
    // x lists the vectors one after another while the matrix wants them as columns: x[3], the
    // first component of the second vector, goes to m[0][1].
    Matrix33 columns;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            columns.m[i][k] = x[3 * k + i];
    return cellOfColumns(columns, cell);
}

namespace {

// The covariance of the cell of the components x (lengths relative to
// hold.cell, angles in degrees) from the covariance of the positions' fit
// (entry 3 i + j: component i of vector j), carried by the cell's
// derivatives (central differences), each row and column scaled so that
// its diagonal holds the e.s.d.s the hold gives (which count what the
// reflections' halves disagree by as well); false where a derivative or
// the covariance cannot be had.
bool cellCovarianceOf(const double (&x)[9], const CellUncertainty &fit, TiltFitCellHold &hold)
{
    double derivative[6][9];
    for (int e = 0; e < 9; ++e) {
        // The step is a millionth of the component but never below 1e-9, so that a component of 0
        // still moves and the division by the step stays defined.
        const double step = 1e-6 * std::max(std::fabs(x[e]), 1e-3);
        double up[9], down[9];
        std::copy(x, x + 9, up);
        std::copy(x, x + 9, down);
        up[e] += step;
        down[e] -= step;
        double above[6], below[6];
        if (!directCellOfComponents(up, above) || !directCellOfComponents(down, below))
            return false;
        // Dividing by the held length makes the first three rows relative changes, as
        // heldTiltResidual measures them; the angles stay in degrees.
        for (int j = 0; j < 6; ++j)
            derivative[j][e] = (above[j] - below[j]) / (2.0 * step) / (j < 3 ? hold.cell[j] : 1.0);
    }
    // x[3 v + i] is component i of vector v: entry 3 i + v of the fit
    auto fitCovariance = [&](int e, int f) { return fit.covariance[3 * (e % 3) + e / 3][3 * (f % 3) + f / 3]; };
    double c[6][6];
    for (int j = 0; j < 6; ++j)
        for (int k = 0; k < 6; ++k) {
            // The usual propagation of errors, J F J^T. The fit's covariance is ordered by
            // component first, so e = 5 (component 2 of vector 1) reads its row 7.
            double v = 0.0;
            for (int e = 0; e < 9; ++e)
                for (int f = 0; f < 9; ++f)
                    v += derivative[j][e] * fitCovariance(e, f) * derivative[k][f];
            c[j][k] = v;
        }
    const double esd[6] = {hold.lengths[0], hold.lengths[1], hold.lengths[2],
                           hold.angles[0],  hold.angles[1],  hold.angles[2]};
    double scale[6];
    for (int j = 0; j < 6; ++j) {
        // A variance that is zero, negative or not finite cannot be scaled. The caller then marks
        // the hold as not correlated, and the e.s.d.s are used one by one.
        if (!(c[j][j] > 0.0) || !std::isfinite(c[j][j]))
            return false;
        // Scaling row and column alike changes the variances and leaves the correlations: an
        // e.s.d. of 0.002 over a propagated 0.001 gives the factor 2.
        scale[j] = esd[j] / std::sqrt(c[j][j]);
    }
    // (a millionth, relative or in radians, added on the diagonal: the
    // positions are single precision, and below that they fix nothing,
    // however exactly they fit; it keeps combinations that exact positions
    // fix to rounding from weighing without bound)
    const double floor[6] = {1e-6, 1e-6, 1e-6, 1e-6 * kDegreesPerRadian, 1e-6 * kDegreesPerRadian,
                             1e-6 * kDegreesPerRadian};
    for (int j = 0; j < 6; ++j)
        for (int k = 0; k < 6; ++k)
            hold.covariance[j][k] = scale[j] * c[j][k] * scale[k] + (j == k ? floor[j] * floor[j] : 0.0);
    return true;
}

// L of C = L L^T for a symmetric positive definite C; false otherwise.
bool choleskyFactor(const double (&c)[6][6], double (&l)[6][6])
{
    for (int j = 0; j < 6; ++j)
        for (int k = 0; k < 6; ++k)
            l[j][k] = 0.0;
    // Row by row, since an entry needs the ones to its left and the diagonals of the rows above,
    // which are finished by then.
    for (int j = 0; j < 6; ++j) {
        for (int k = 0; k <= j; ++k) {
            double sum = c[j][k];
            for (int i = 0; i < k; ++i)
                sum -= l[j][i] * l[k][i];
            if (j == k) {
                // Written as a negation so that a NaN is refused along with zero and negative
                // pivots.
                if (!(sum > 0.0))
                    return false;
                l[j][j] = std::sqrt(sum);
            } else {
                l[j][k] = sum / l[k][k];
            }
        }
    }
    return true;
}

// The inverse of a lower triangular L (with a non-zero diagonal).
void invertLowerTriangular(const double (&l)[6][6], double (&inverse)[6][6])
{
    // Forward substitution, one column at a time from the diagonal down, so that the entries above
    // j are ready when they are read. With l00 = 2, l10 = 1 and l11 = 4, inverse[0][0] is 0.5 and
    // inverse[1][0] is -0.5 / 4 = -0.125.
    for (int k = 0; k < 6; ++k)
        for (int j = 0; j < 6; ++j) {
            if (j < k) {
                inverse[j][k] = 0.0;
                continue;
            }
            double sum = j == k ? 1.0 : 0.0;
            for (int i = k; i < j; ++i)
                sum -= l[j][i] * inverse[i][k];
            inverse[j][k] = sum / l[j][j];
        }
}

} // namespace

// Fits the basis to the positions alone and turns the uncertainty of that fit into a hold for the
// tilt fit. Each step that fails returns before known is set, and setTiltFitCellHold then holds
// nothing.
TiltFitCellHold cellHoldFromPositions(const QList<Peak3D> &reflections, const QList<Vec3D> &start)
{
    TiltFitCellHold hold;
    if (start.size() != 3)
        return hold;
    CellUncertainty fit;
    const QList<Vec3D> fitted = fitBasisToReflections(start, reflections, basisFitTolerance, basisFitTolerance, &fit);
    if (!fit.known)
        return hold;
    const CellUncertainty u = foundCellUncertainty(fitted, reflections, fit);
    if (!u.known)
        return hold;
    const QList<double> p = basisParameters(fitted[0], fitted[1], fitted[2]);
    double x[9];
    for (int i = 0; i < 9; ++i)
        x[i] = p.at(i);
    if (!directCellOfComponents(x, hold.cell))
        return hold;
    for (int j = 0; j < 3; ++j) {
        hold.lengths[j] = u.lengths[j];
        hold.angles[j] = u.angles[j];
        // setTiltFitCellHold divides by these e.s.d.s, so one that is zero or NaN makes the whole
        // hold unusable.
        if (!(u.lengths[j] > 0.0) || !(u.angles[j] > 0.0))
            return hold;
    }
    hold.known = true;
    // Failure here costs only the correlations: known is already true, and the cell can still be
    // held by its separate e.s.d.s.
    hold.correlated = cellCovarianceOf(x, u, hold);
    return hold;
}

void setTiltFitCellHold(const TiltFitCellHold &hold, double tiltScatter)
{
    // Cleared first, so that every early return leaves nothing held and not the hold of an earlier
    // fit.
    clearTiltFitCellHold();
    if (!hold.known || !(tiltScatter > 0.0) || !std::isfinite(tiltScatter))
        return;
    for (int j = 0; j < 6; ++j)
        tiltFitCell[j] = hold.cell[j];
    double factor[6][6], inverse[6][6];
    if (hold.correlated && choleskyFactor(hold.covariance, factor)) {
        invertLowerTriangular(factor, inverse);
        // With the inverse of the Cholesky factor as weights, the six squared residuals add up to
        // tiltScatter² times d^T C^-1 d. The changes d are thus weighed with their correlations,
        // in the units of the tilt residuals.
        for (int j = 0; j < 6; ++j)
            for (int k = 0; k < 6; ++k)
                tiltFitCellWeight[j][k] = tiltScatter * inverse[j][k];
        return;
    }
    // Without usable correlations each component stands alone, and a change of one e.s.d. counts
    // like one reflection missing by the scatter: 0.2 degrees over a relative e.s.d. of 0.001 is a
    // weight of 200, and 200 * 0.001 is 0.2 again.
    for (int j = 0; j < 3; ++j) {
        tiltFitCellWeight[j][j] = tiltScatter / hold.lengths[j];
        tiltFitCellWeight[3 + j][3 + j] = tiltScatter / hold.angles[j];
    }
}

// Holds the cell at the one x gives, with one fixed stiffness in place of measured uncertainties.
// A basis without a cell returns false and leaves nothing held.
bool holdTiltFitCellAt(const double *x)
{
    clearTiltFitCellHold();
    double cell[6];
    if (!directCellOfComponents(x, cell))
        return false;
    for (int j = 0; j < 6; ++j)
        tiltFitCell[j] = cell[j];
    // (a relative change of a length as radians, an angle's change in
    // radians, both weighed as degrees of tilt)
    for (int j = 0; j < 3; ++j) {
        // A relative change of 0.01 counts as 0.573 degrees, so that lengths and angles are held
        // about equally hard.
        tiltFitCellWeight[j][j] = tiltFitHoldWeight * kDegreesPerRadian;
        tiltFitCellWeight[3 + j][3 + j] = tiltFitHoldWeight;
    }
    return true;
}

void clearTiltFitCellHold()
{
    std::fill(tiltFitCell, tiltFitCell + 6, 0.0);
    std::fill(&tiltFitCellWeight[0][0], &tiltFitCellWeight[0][0] + 36, 0.0);
}

double tiltResidualRms(LmdifFunction held, int m, const QList<double> &x)
{
    const int tilts = m - tiltFitHeldResiduals;
    if (tilts < 1)
        return 0.0;
    std::vector<double> fvec(size_t(m), 0.0);
    // iflag has to be non-zero, or the function returns without filling fvec. The temporary vector
    // lives until the call is over.
    held(nullptr, m, x.size(), x.toVector().constData(), fvec.data(), 1);
    double sum = 0.0;
    for (int i = 0; i < tilts; ++i)
        sum += fvec[size_t(i)] * fvec[size_t(i)];
    return std::sqrt(sum / tilts);
}

UncutReflections leaveOutCutReflections(const QList<Peak3D> &reflections, int frameCount)
{
    UncutReflections out;
    out.kept.reserve(reflections.size());
    for (const Peak3D &r : reflections) {
        // On the first and last frame a reflection may be recorded in part only. Of 10 frames the
        // indices 1 .. 8 stay; with one or two frames every frame is an edge, and all are kept.
        if (frameCount > 2 && (r.frame <= 0 || r.frame >= frameCount - 1))
            ++out.leftOut;
        else
            out.kept.append(r);
    }
    return out;
}

namespace {

// How far each reflection's tilt (refined or recorded) lies from its
// crossing angle under the basis, in degrees; infinite where the basis
// never takes it through the sphere.
std::vector<double> tiltMisses(const QList<Peak3D> &reflections, const QList<Vec3D> &basis, bool refinedTilts)
{
    // One entry per reflection in the same order, with infinity holding the place of those that do
    // not cross, because leaveOutTiltOutliers pairs the two by index.
    std::vector<double> misses;
    misses.reserve(size_t(reflections.size()));
    for (const Peak3D &r : reflections) {
        double degrees = 0.0;
        misses.push_back(crossingAngleDegrees(r, basis[0], basis[1], basis[2], degrees)
                             ? std::fabs((refinedTilts ? r.refinedTilt : r.tilt) - degrees)
                             : std::numeric_limits<double>::infinity());
    }
    return misses;
}

} // namespace

TiltOutliers leaveOutTiltOutliers(const QList<Peak3D> &reflections, const QList<Vec3D> &basis, bool refinedTilts,
                                  double frameStep)
{
    TiltOutliers out;
    // Starts with the full list, so that every early return leaves out nothing.
    out.kept = reflections;
    if (!isBasis(basis) || reflections.isEmpty())
        return out;
    const std::vector<double> misses = tiltMisses(reflections, basis, refinedTilts);
    // The median reorders its input, and misses must stay in step with the reflections.
    std::vector<double> sorted = misses;
    // 1.4826 times the median miss estimates the standard deviation of normally distributed errors
    // and is hardly moved by the outliers sought. A median of 0.1 gives a limit of 0.593 degrees,
    // or the frame step where that is larger.
    const double spread = 1.4826 * upperMedianInPlace(sorted);
    out.limit = std::max(std::fabs(frameStep), 4.0 * spread);
    // The limit is infinite when so many reflections never cross that the median itself is
    // infinite; no outlier can be told apart then.
    if (!std::isfinite(out.limit))
        return out;
    const int over = int(std::count_if(misses.begin(), misses.end(), [&](double m) { return !(m <= out.limit); }));
    // When the share over the limit is too large the list stays whole, and just the limit is
    // reported.
    if (over == 0 || over > largestTiltOutlierShare * reflections.size())
        return out;
    out.kept.clear();
    for (int i = 0; i < reflections.size(); ++i)
        if (misses[size_t(i)] <= out.limit)
            out.kept.append(reflections.at(i));
    out.leftOut = over;
    return out;
}

// tiltResidual turns the sign of g in the same way. The two have to agree, or filters and tables
// would judge a basis by other crossings than the fit did.
bool crossingAngleRadians(const Vec3D &g, double &radians)
{
    // ewaldCrossingAngle solves on the mirror image of the mapping's sphere,
    // where g's Friedel mate crosses; -g there is g on the mapping's own
    // sphere, at the tilt on which g was seen.
    return ewaldCrossingAngle(tiltRefinementWavelength, Vec3D(-g.x, -g.y, -g.z), radians);
}

Vec3D reciprocalPoint(const Peak3D &reflection, const Vec3D &a, const Vec3D &b, const Vec3D &c)
{
    // Single precision is enough for filters and tables; the fit forms the same sum in double
    // precision in tiltResidual.
    const float h = float(int(roundHalfAway(reflection.h)));
    const float k = float(int(roundHalfAway(reflection.k)));
    const float l = float(int(roundHalfAway(reflection.l)));
    return Vec3D(h * a.x + k * b.x + l * c.x, h * a.y + k * b.y + l * c.y, h * a.z + k * b.z + l * c.z);
}

bool crossingAngleDegrees(const Peak3D &reflection, const Vec3D &a, const Vec3D &b, const Vec3D &c,
                          double &degrees)
{
    // degrees is written only on success, so a caller must test the result before using it.
    double phi = 0.0;
    if (!crossingAngleRadians(reciprocalPoint(reflection, a, b, c), phi))
        return false;
    degrees = phi * 180.0 / kPi;
    return true;
}

CrossingReflections keepCrossingReflections(const QList<Peak3D> &reflections, const Vec3D &a, const Vec3D &b,
                                            const Vec3D &c)
{
    CrossingReflections out;
    out.kept.reserve(reflections.size());
    for (const Peak3D &r : reflections) {
        double phi = 0.0;
        // The test holds for this basis alone: a trial basis during the fit can still take a kept
        // reflection off the sphere.
        if (crossingAngleRadians(reciprocalPoint(r, a, b, c), phi))
            out.kept.append(r);
        else
            ++out.leftOut;
    }
    return out;
}

bool isConvergedLmdifResult(int info)
{
    // lmdif reports 1 to 4 when one of its tolerances was met; 0 is improper input, and higher
    // codes mean that it stopped without meeting them.
    return info >= 1 && info <= 4;
}

// An empty string means that the fit is accepted; otherwise the text names the reason, and for a
// move the vector that moved most.
QString tiltFitFailure(int info, const QList<Vec3D> &start, const QList<Vec3D> &refined)
{
    if (!isConvergedLmdifResult(info))
        return tr("the fit ended with result code %1, which is no convergence").arg(info);
    static const char *const names[] = {"a*", "b*", "c*"};
    int worst = -1;
    double worstMove = 0.0;
    for (int i = 0; i < 3 && i < start.size() && i < refined.size(); ++i) {
        const Vec3D &u = start.at(i), &v = refined.at(i);
        // The move is the length of the difference vector over the starting length, so a pure
        // change of direction counts too: a shift of 0.002 on a vector of 0.1 is 2 %.
        const double move = length(Vec3D(v.x - u.x, v.y - u.y, v.z - u.z)) / length(u);
        // (NaN: moved beyond every limit)
        if (!(move <= largestTiltFitMove) && (worst < 0 || !(move <= worstMove))) {
            worst = i;
            worstMove = move;
        }
    }
    if (worst < 0)
        return QString();
    return tr("it moved %1 by %L2 % of its length (more than %L3 %)")
        .arg(QLatin1String(names[worst]))
        .arg(100.0 * worstMove, 0, 'f', 1)
        .arg(100.0 * largestTiltFitMove, 0, 'f', 0);
}

QString tiltFitFailure(int info, const QList<Vec3D> &start, const QList<Vec3D> &refined, double tiltScatter,
                       double frameStep)
{
    const QString moved = tiltFitFailure(info, start, refined);
    // A missing convergence is reported before anything else. Of the other two reasons the scatter
    // comes first, and the move is named only when the scatter passes.
    if (!isConvergedLmdifResult(info))
        return moved;
    const double step = std::fabs(frameStep);
    // A step of 0 switches this test off, and a NaN scatter fails it.
    if (step > 0.0 && !(tiltScatter <= step))
        return tr("it leaves the reflections %L1\u00B0 from their crossings (rms), more than the mean tilt step "
                  "of %L2\u00B0 between frames")
            .arg(tiltScatter, 0, 'f', 2)
            .arg(step, 0, 'g', 3);
    return moved;
}

double tiltScatterOf(const QList<Peak3D> &reflections, const QList<Vec3D> &basis, bool refinedTilts)
{
    if (!isBasis(basis))
        return 0.0;
    double sum = 0.0;
    int n = 0;
    // Reflections that never cross have no finite miss and are passed over. If none crosses the
    // result is 0, as for a perfect fit, and setTiltFitCellHold holds nothing for a scatter of 0.
    for (double miss : tiltMisses(reflections, basis, refinedTilts))
        if (std::isfinite(miss)) {
            sum += miss * miss;
            ++n;
        }
    return n > 0 ? std::sqrt(sum / n) : 0.0;
}

BasisPrologue basisPrologue(const QList<Vec3D> &unitCellBasis)
{
    BasisPrologue prologue;
    if (unitCellBasis.size() < 3)
        return prologue;
    prologue.a = unitCellBasis.at(0);
    prologue.b = unitCellBasis.at(1);
    prologue.c = unitCellBasis.at(2);
    // A negative triple product means a left-handed basis, and exchanging two vectors turns its
    // sign. Indices that refer to the old order need h and k exchanged as well, which swapped
    // tells the caller.
    if (dot(cross(prologue.a, prologue.b), prologue.c) < 0.0f) {
        std::swap(prologue.a, prologue.b);
        prologue.swapped = true;
    }
    const float volume = dot(cross(prologue.a, prologue.b), prologue.c);
    prologue.volume = volume;
    // Co-planar to single precision: a triple product within rounding of
    // zero against the lengths (the vectors' angles to the plane below
    // about 1e-6 radians), a zero vector included.
    const double lengths = std::sqrt(double(dot(prologue.a, prologue.a)) * dot(prologue.b, prologue.b)
                                     * dot(prologue.c, prologue.c));
    // Measured against the lengths, the test does not depend on the size of the cell: three
    // vectors of length 0.1 have the limit 1e-9, against a volume of 1e-3 when orthogonal. A NaN
    // counts as co-planar.
    const bool coPlanar = !(std::fabs(double(volume)) > 1e-6 * lengths);
    prologue.status = coPlanar ? BasisPrologue::CoPlanar : BasisPrologue::Ready;
    return prologue;
}

QString basisVectorLine(const QString &name, const Vec3D &v)
{
    return QStringLiteral("%1 %2 %3 %4").arg(name).arg(v.x, 10, 'f', 7).arg(v.y, 10, 'f', 7).arg(v.z, 10, 'f', 7);
}

QStringList basisVectorLines(const QList<Vec3D> &basis)
{
    // value() gives a default vector where the basis is too short, so there are always three
    // lines.
    return {basisVectorLine(QStringLiteral("a*"), basis.value(0)), basisVectorLine(QStringLiteral("b*"), basis.value(1)),
            basisVectorLine(QStringLiteral("c*"), basis.value(2))};
}

QList<double> basisParameters(const Vec3D &a, const Vec3D &b, const Vec3D &c)
{
    // This order is the layout of x in the residual functions and in directCellOfComponents.
    return {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z};
}

QList<Vec3D> basisFromParameters(const QList<double> &p)
{
    QList<Vec3D> basis;
    // An incomplete triple is dropped: 8 values give two vectors, which isBasis then refuses.
    for (int i = 0; i + 2 < p.size() && basis.size() < 3; i += 3)
        basis.append(Vec3D(float(p.at(i)), float(p.at(i + 1)), float(p.at(i + 2))));
    return basis;
}

QString valueListLine(const QString &heading, const QList<double> &values, bool fixed)
{
    QString line = heading;
    for (double v : values)
        line += fixed ? QStringLiteral(" %1").arg(v, 10, 'f', 7) : QStringLiteral(" %1").arg(v, 0, 'g', 6);
    return line;
}

BasisTiltComparison compareBasisTilts(const QList<Peak3D> &reflections, const QList<Vec3D> &start,
                                      const QList<Vec3D> &refined, const TiltSeriesGeometry &geometry)
{
    BasisTiltComparison out;
    // The heading is written before the bases are checked, so an unusable basis gives a table
    // without rows.
    out.table = QString::asprintf("%4s %4s %4s %8s %4s %8s %8s %8s %8s %8s %8s %8s\n", "h", "k", "l", "Int", "FNo",
                                  "d-RA", "TiltO", "TiltC1", "TiltC2", "Delta1", "Delta2", "DD");
    if (!isBasis(start) || !isBasis(refined))
        return out;
    for (const Peak3D &r : reflections) {
        double phi1 = 0.0, phi2 = 0.0;
        // A reflection must cross under both bases, so that the two sums cover the same
        // reflections and can be compared.
        if (!crossingAngleDegrees(r, start[0], start[1], start[2], phi1)
            || !crossingAngleDegrees(r, refined[0], refined[1], refined[2], phi2))
            continue;
        // Measured against the recorded tilt, unlike expectedTiltTable, which takes the refined
        // one. In the last column 0.30 - 0.12 = 0.18 is positive where the refined basis comes
        // closer.
        const double delta1 = std::fabs(r.tilt - phi1);
        const double delta2 = std::fabs(r.tilt - phi2);
        out.table += QString::asprintf(
            "%4d %4d %4d %8.1f %4d %8.1f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n", int(roundHalfAway(r.h)),
            int(roundHalfAway(r.k)), int(roundHalfAway(r.l)), r.intensity, r.frame + 1,
            double(geometry.distanceToRotationAxis(r.frame, QPointF(r.x, r.y))), r.tilt, phi1, phi2, delta1, delta2,
            delta1 - delta2);
        out.sum1 += delta1 * delta1;
        out.sum2 += delta2 * delta2;
        ++out.rows;
    }
    return out;
}

ExpectedTiltTable expectedTiltTable(const QList<Vec3D> &first, const QList<Vec3D> &second,
                                    const QList<Peak3D> &reflections, const TiltSeriesGeometry &geometry,
                                    const SpaceGroup &spaceGroup)
{
    ExpectedTiltTable out;
    out.table = QString::asprintf(
        "%4s %4s %4s %2s %8s %4s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %3s\n", "h", "k", "l", "A", "Int",
        "FNo", "d-RA", "TiltO", "TiltF", "TiltC1", "TiltC2", "Delta1", "Delta2", "DD", "Avg", "ErrDiff", "d-value",
        "Alpha", "BTFrame");
    if (!isBasis(first) || !isBasis(second))
        return out;

    // Beam-tilt segment and position within it of every frame; -1 before
    // the first start.
    const int frames = geometry.tiltSegmentStarts.size();
    QList<int> segment, position;
    segment.reserve(frames);
    position.reserve(frames);
    // With starts at frames 2 and 5 of 7, the segments are -1 -1 0 0 0 1 1 and the positions -1 -1
    // 0 1 2 0 1.
    int s = -1, p = -1, segments = 0;
    for (int f = 0; f < frames; ++f) {
        if (geometry.tiltSegmentStarts.at(f)) {
            ++s;
            p = 0;
            ++segments;
        }
        segment.append(s);
        position.append(p);
        if (p >= 0)
            ++p;
    }
    auto segmentOf = [&](int frame) { return frame >= 0 && frame < frames ? segment.at(frame) : -1; };

    struct Kept
    {
        // Points into the caller's list, which stays unchanged for the whole call.
        const Peak3D *r;
        double phi1, phi2, delta1, delta2;
    };
    QList<Kept> kept;
    for (const Peak3D &r : reflections) {
        double phi1 = 0.0, phi2 = 0.0;
        if (!crossingAngleDegrees(r, first[0], first[1], first[2], phi1)
            || !crossingAngleDegrees(r, second[0], second[1], second[2], phi2))
            continue;
        // Left out because there is no average to compare with. It also ensures that the frame of
        // every kept row is a valid index for the lookups below.
        if (segmentOf(r.frame) < 0) {
            ++out.withoutSegment;
            continue;
        }
        // The differences keep their signs, since the segment averages are to show a common shift:
        // 0.2 and -0.2 average to 0.
        kept.append({&r, phi1, phi2, r.refinedTilt - phi1, r.refinedTilt - phi2});
    }

    QList<double> sums, averages;
    QList<int> counts;
    for (int i = 0; i < segments; ++i) {
        sums.append(0.0);
        counts.append(0);
    }
    // A pass of its own, because each row prints the average of its whole segment.
    for (const Kept &k : kept) {
        const int g = segmentOf(k.r->frame);
        sums[g] += k.delta2;
        ++counts[g];
    }
    // A segment without kept reflections gets 0 in place of a division by zero.
    for (int i = 0; i < segments; ++i)
        averages.append(counts.at(i) > 0 ? sums.at(i) / counts.at(i) : 0.0);

    for (const Kept &k : kept) {
        const Peak3D &r = *k.r;
        const int h = int(roundHalfAway(r.h)), kk = int(roundHalfAway(r.k)), l = int(roundHalfAway(r.l));
        const double average = averages.at(segmentOf(r.frame));
        const QPointF shift = geometry.shiftOf(r.frame);
        // The peaks carry frame positions here, not positions relative to the beam as in the
        // chains of the rotation-axis test, so centre and shift are taken off before the angle is
        // formed.
        const double dx = r.x - (shift.x() + geometry.beamCenterX);
        const double dy = r.y - (shift.y() + geometry.beamCenterY);
        double alpha = std::atan2(-dy, dx) * 180.0 / kPi;
        if (alpha < 0.0)
            alpha += 360.0;
        // ErrDiff is what remains of the second difference after its segment's average: 0.25 with
        // an average of 0.20 leaves 0.05. DD compares magnitudes and is positive where the second
        // basis fits better.
        out.table += QString::asprintf(
            "%4d %4d %4d %2d %8.1f %4d %8.1f %8.2f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.1f %8d\n",
            h, kk, l, spaceGroup.isSystematicallyAbsent(h, kk, l) ? 0 : 1, r.intensity, r.frame + 1,
            double(geometry.distanceToRotationAxis(r.frame, QPointF(r.x, r.y))), r.tilt, r.refinedTilt, k.phi1,
            k.phi2, k.delta1, k.delta2, std::fabs(k.delta1) - std::fabs(k.delta2), average, k.delta2 - average,
            1.0 / r.dStar, alpha, position.at(r.frame));
        out.sum1 += k.delta1 * k.delta1;
        out.sum2 += k.delta2 * k.delta2;
        ++out.rows;
    }
    return out;
}
