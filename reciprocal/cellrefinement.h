// Least-squares refinement of a unit cell against (hkl, d*) observations:
// the six coefficients of the reciprocal metric
//     d*^2 = A h^2 + B k^2 + C l^2 + D hk + E kl + F hl
// are fitted by Levenberg-Marquardt, and the refined cell and its standard
// uncertainties follow from the fitted metric and its covariance.
#ifndef TESRAP_RECIPROCAL_CELLREFINEMENT_H
#define TESRAP_RECIPROCAL_CELLREFINEMENT_H

#include "crystal/peak3d.h"
#include "fit/lmfit.h"

#include <QList>

#include <array>
#include <vector>

// A direct cell: lengths in Å, angles in degrees.
struct CellParameters
{
    double a = 0.0, b = 0.0, c = 0.0;
    double alpha = 0.0, beta = 0.0, gamma = 0.0;
};

using MetricCoefficients = std::array<double, 6>;  // A..F

// The parameters of the fit.
constexpr int kCellParameterCount = 6;

// When a refined cell is not to be trusted: it rests on fewer observations
// than this, or it differs from the cell it started from by more than this
// fraction of any length, or by more than this many of its e.s.d.s in a
// parameter that also moved noticeably (more than kNoticeableLengthChange
// of a length or kNoticeableAngleChange degrees). (A refinement is a small
// correction of a cell that indexes; on few groups of difference vectors
// it can move several e.s.d.s away, to a cell worse than the one it
// started from. On good data the e.s.d.s are so small that the right
// correction of a cell found by the search, a few hundredths of a percent,
// is itself many e.s.d.s: that alone is no doubt.)
constexpr int kObservationsForTrust = 25;
constexpr double kTrustedChangeInEsd = 3.0;
constexpr double kTrustedLengthChange = 0.005;
constexpr double kNoticeableLengthChange = 0.002;
constexpr double kNoticeableAngleChange = 0.2;

// The reciprocal metric A..F of a direct cell.
MetricCoefficients reciprocalMetricFromCell(const CellParameters &cell);

// True when the metric is positive definite, i.e. describes a real cell.
bool isPositiveDefiniteMetric(const MetricCoefficients &m);

// The fit of A..F. The lmder callbacks get no user pointer: the
// reflections they read are the program-wide list uclsFitPeaks, which run
// and residuals fill; so one such fit runs at a time.
class UclsFit : public LmFit
{
public:
    explicit UclsFit(int n = 6);

    // uclsFitPeaks := reflections, then lmder with evaluate over them.
    // The lmder info, -1 for an empty list.
    int run(const std::vector<Peak3D> &reflections);

    // lmder callback: residuals Q_i - d*_i^2 (any iflag but 0 and 2), or the
    // Jacobian columns h^2, k^2, l^2, hk, kl, hl (iflag 2).
    static int evaluate(void *p, int m, int n, const double *x, double *fvec, double *fjac, int ldfjac,
                        int iflag);
    // Residuals on d* itself: sqrt(Q_i) - d*_i (nothing for iflag 0).
    static int evaluateDStar(void *p, int m, int n, const double *x, double *fvec, int iflag);

    // sqrt(Q_i) - d*_i of every reflection; empty unless exactly six
    // parameters are given.
    static std::vector<double> residuals(const std::vector<double> &parameters,
                                         const std::vector<Peak3D> &reflections);
    // sqrt(sum r^2 / N) and sum |r| / sum d*; 0 without residuals.
    static double rmsError(const std::vector<double> &parameters, const std::vector<Peak3D> &reflections);
    static double relativeError(const std::vector<double> &parameters, const std::vector<Peak3D> &reflections);

    // Empties uclsFitPeaks and drops the residuals and covariance of the
    // last run; the object stays usable.
    void release();
};

// How far a refined cell lies from the cell it started from, and whether
// it can be trusted.
struct CellTrust
{
    bool fewObservations = false;  // fewer than kObservationsForTrust
    bool movedFar = false;         // beyond kTrustedLengthChange, or noticeably and beyond kTrustedChangeInEsd e.s.d.s
    // The parameter farthest beyond its limit (0..5: a, b, c, alpha, beta,
    // gamma), its refined minus starting value, that difference in e.s.d.s
    // (infinite for an e.s.d. of 0) and, for a length, as a fraction of it.
    int largest = 0;
    double difference = 0.0;
    double inEsd = 0.0;
    double relative = 0.0;
    bool trusted() const { return !fewObservations && !movedFar; }
};

// The trust in refined (with its e.s.d.s) against start, from observations.
CellTrust cellTrust(const CellParameters &start, const CellParameters &refined, const CellParameters &esd,
                    int observations);

// What one refinement found, in the order it is reported.
struct UclsRefinement
{
    int pointCount = 0;
    bool tooFew = false;              // no more reflections than parameters: nothing else is set
    MetricCoefficients startMetric{};
    CellParameters before;            // cell of the start metric (as the metric gives it back)
    double rmsBefore = 0.0, relativeBefore = 0.0;
    MetricCoefficients fittedMetric{};
    MetricCoefficients metricEsd{};
    int info = 0;                     // lmder termination code
    bool failed = false;              // the fitted metric is not positive definite
    CellParameters after;             // refined cell
    CellParameters afterEsd;          // its standard uncertainties (Å, degrees)
    double rmsAfter = 0.0, relativeAfter = 0.0;
    CellTrust trust;                  // of after against before
};

// The least-squares refinement of start against the reflections (h, k, l
// and dStar are read). With six reflections or fewer the fit would have no
// degree of freedom and is not run (tooFew).
UclsRefinement refineUnitCell(const QList<Peak3D> &reflections, const CellParameters &start);

#endif
