/*
 * Fits the linear map from index differences to 2D differences on one frame. Peak pairs become
 * difference records through projectionRecord, solveProjectionStart turns the first three into an
 * exact starting matrix, and FrameProjectionFit refines the parameters over all of them. Both
 * residuals and sumOfSquares go through recordError, so the driver and the reported sum use one
 * model. setPeaks has to come before run and sumOfSquares, which otherwise return -1.
 */
#include "reciprocal/projectionfit.h"

#include "crystal/matrix33.h"
#include "fit/lmfit.h"
#include "reciprocal/peakpairs.h"

#include <QPointF>

#include <algorithm>

namespace {

// The records of the fit being run.
QList<Peak3D> projectionFitPeaks;

// A parameter beyond the fitted count reads as 0. With n = 4, x[4] and x[5] are never touched and
// l drops out of the model.
double parameter(const double *x, int n, int i)
{
    return i < n ? x[i] : 0.0;
}

// x and y error of record r under the parameters.
void recordError(const Peak3D &r, const double *x, int n, double &ex, double &ey)
{
    // Even parameter positions feed x and odd ones feed y; setParameters and the starting values
    // must keep this interleaving.
    ex = parameter(x, n, 0) * r.h + parameter(x, n, 2) * r.k + parameter(x, n, 4) * r.l - r.x;
    ey = parameter(x, n, 1) * r.h + parameter(x, n, 3) * r.k + parameter(x, n, 5) * r.l - r.y;
}

} // namespace

Peak3D projectionRecord(const PeakPair &pair, double amplitude, double azimuth)
{
    const QPointF d(pair.firstPeak.x - pair.secondPeak.x, pair.firstPeak.y - pair.secondPeak.y);
    const QPointF s = applyStretching(d, amplitude, azimuth);
    // Indices are rounded per peak before subtracting: h of 1.4 and 0.6 gives 1 - 1 = 0, whereas
    // rounding the difference 0.8 would give 1.
    const std::array<int, 3> a = roundedIndices(pair.firstPeak), b = roundedIndices(pair.secondPeak);
    Peak3D r;
    r.x = s.x();
    r.y = s.y();
    r.setHKL(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    return r;
}

bool solveProjectionStart(const QList<Peak3D> &records, ProjectionMatrix &P)
{
    if (records.size() < 3)
        return false;
    const Peak3D &r1 = records.at(0), &r2 = records.at(1), &r3 = records.at(2);
    const Matrix33 M = Matrix33::fromRows(float(r1.h), float(r1.k), float(r1.l), float(r2.h), float(r2.k),
                                          float(r2.l), float(r3.h), float(r3.k), float(r3.l));
    // The order of the records matters: (1,0,0), (0,1,0), (0,0,1) has determinant 1 and passes,
    // but swapping the first two gives -1 and is refused although it could be inverted.
    if (!M.hasPositiveDeterminant())
        return false;
    const Matrix33 N = Matrix33::fromRows(r1.x, r1.y, 0, r2.x, r2.y, 0, r3.x, r3.y, 0);
    // Each record states (h, k, l) times P transposed = (x, y, 0), so the inverse of M times N
    // yields P transposed. The zero third column of N becomes the zero third row of P.
    const Matrix33 solved = (M.inverse() * N).transposed();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            P[std::size_t(i)][std::size_t(j)] = solved.m[i][j];
    return true;
}

std::array<double, 3> predictedSeparation(const ProjectionMatrix &P, double h, double k, double l)
{
    std::array<double, 3> s{};
    for (std::size_t i = 0; i < 3; ++i)
        s[i] = P[i][0] * h + P[i][1] * k + P[i][2] * l;
    return s;
}

FrameProjectionFit::FrameProjectionFit(int n) : n(n), params(std::size_t(n > 0 ? n : 0), 1.0)
{
}

void FrameProjectionFit::setParameters(const std::vector<double> &p)
{
    if (int(p.size()) == n)
        params = p;
}

void FrameProjectionFit::setPeaks(const QList<Peak3D> &list)
{
    projectionFitPeaks = list;
    // Every instance that has called setPeaks points at the same list, so the latest call on any
    // of them decides what all of them fit and sum.
    records = &projectionFitPeaks;
}

int FrameProjectionFit::run()
{
    if (records == nullptr)
        return -1;
    const int m = 2 * records->size();
    // The driver needs at least as many residuals as parameters; without
    // them there is neither a fit nor a covariance.
    if (m < n || n < 1)
        return 0;
    LmSettings settings;
    return runLmdif(settings, &FrameProjectionFit::residuals, m, params, errs);
}

double FrameProjectionFit::sumOfSquares() const
{
    if (records == nullptr)
        return -1.0;
    double sum = 0.0;
    for (const Peak3D &r : *records) {
        double ex, ey;
        recordError(r, params.data(), n, ex, ey);
        sum += ex * ex + ey * ey;
    }
    return sum;
}

int FrameProjectionFit::residuals(void *, int m, int n, const double *x, double *fvec, int iflag)
{
    if (iflag == 0)
        return 0;
    // The driver sizes fvec as m values, so no more than m / 2 records are written; a longer list
    // cannot overrun it.
    const int count = std::min(projectionFitPeaks.size(), m / 2);
    for (int i = 0; i < count; ++i) {
        recordError(projectionFitPeaks.at(i), x, n, fvec[2 * i], fvec[2 * i + 1]);
    }
    // Residuals without a record count as perfect: m = 8 with three records fills six values and
    // zeroes the last two.
    for (int i = 2 * count; i < m; ++i)
        fvec[i] = 0.0;
    return 0;
}
