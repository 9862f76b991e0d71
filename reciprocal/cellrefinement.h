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

// A refined cell is judged by its fit, never by how far it moved from its
// start (a refinement exists to move a rough cell): it is trusted when its
// e.s.d.s show that the observations fix it, every length to within
// kDeterminedLengthEsd of itself and every angle to within
// kDeterminedAngleEsd degrees, and when it fits the observations at least
// as well as the start does. The same observations give the same verdict
// from any start. Fewer than kObservationsForTrust observations are a
// sign that is named with a doubt, not a doubt by itself. (On 180
// difference-vector groups of a small cell seen over 60 degrees the
// direction along the beam can stay loose by 0.1 % of a length; such a
// cell is no better than the one the search found.)
constexpr double kDeterminedLengthEsd = 0.001;
constexpr double kDeterminedAngleEsd = 0.1;
constexpr int kObservationsForTrust = 25;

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

// The verdict on a refined cell.
struct CellTrust
{
    // an e.s.d. not finite (a fit without degrees of freedom) or beyond
    // kDeterminedLengthEsd / kDeterminedAngleEsd: the data do not fix the
    // cell
    bool undetermined = false;
    // the refined cell fits the observations worse than the start (rms of
    // the d* residuals): the start is kept
    bool fitsWorse = false;
    bool fewObservations = false;  // fewer than kObservationsForTrust: named, never a reason alone
    // The parameter least well fixed (0..5: a, b, c, alpha, beta, gamma),
    // its e.s.d. (Å or degrees; infinite when not finite) and, for a
    // length, as a fraction of it.
    int loosest = 0;
    double esd = 0.0;
    double relativeEsd = 0.0;
    bool trusted() const { return !undetermined && !fitsWorse; }
};

// The verdict on refined (with its e.s.d.s), refined on observations whose
// d* residuals have the rms rmsStart under the start and rmsRefined under
// refined.
CellTrust cellTrust(const CellParameters &refined, const CellParameters &esd, int observations, double rmsStart,
                    double rmsRefined);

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
    CellTrust trust;                  // of after, by its fit
};

// The least-squares refinement of start against the reflections (h, k, l
// and dStar are read). With six reflections or fewer the fit would have no
// degree of freedom and is not run (tooFew).
UclsRefinement refineUnitCell(const QList<Peak3D> &reflections, const CellParameters &start);

#endif
