// Least-squares refinement of a unit cell against (hkl, d*) observations:
// the six coefficients of the reciprocal metric
//     d*^2 = A h^2 + B k^2 + C l^2 + D hk + E kl + F hl
// are fitted by Levenberg-Marquardt, and the refined cell and its standard
// uncertainties follow from the fitted metric and its covariance.
#ifndef TESRAP_RECIPROCAL_CELLREFINEMENT_H
#define TESRAP_RECIPROCAL_CELLREFINEMENT_H

#include "crystal/peak3d.h"
#include "fit/lmfit.h"
#include "reciprocal/cellparameters.h"

#include <QList>

#include <array>
#include <vector>

using MetricCoefficients = std::array<double, 6>;  // A..F

// The parameters of the fit.
constexpr int kCellParameterCount = 6;

// A refined cell is judged by its fit, never by how far it moved from its
// start (a refinement exists to move a rough cell): it is trusted when its
// e.s.d.s show that the observations fix it, every length to within
// kDeterminedLengthEsd of itself and every angle to within
// kDeterminedAngleEsd degrees (the accuracy a refined cell is asked for),
// and when it fits the observations at least as well as the start does.
// The same observations give the same verdict from any start. Fewer than
// kObservationsForTrust observations are a sign that is named with a
// doubt, not a doubt by itself.
constexpr double kDeterminedLengthEsd = 0.002;
constexpr double kDeterminedAngleEsd = 0.2;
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

// How a refined cell fits reflections whose reciprocal positions are
// known (the merged reflections), against the basis it was refined from:
// the start as it is, the refined cell turned into the orientation that
// fits them best. The refined cell fits them worse when it indexes fewer of
// them at the tolerance, by more than kIndexedLoss of those the start
// indexes, or when the reflections the start indexes (the direct beam left
// out) lie farther from its lattice points, in rms, by more than
// kRmsRise. (The start was fitted to these positions, and their errors
// along the beam are large and partly systematic: a better cell can
// index a few fewer and lie a few percent farther; a cell that has moved
// away from the truth loses many.)
constexpr double kIndexedLoss = 0.02;
constexpr double kRmsRise = 0.1;
struct CellFitOnReflections
{
    bool compared = false;           // a usable start basis and more than 9 reflections it indexes
    int reflections = 0;             // all those passed
    int indexedStart = 0, indexedRefined = 0;  // of them, indexed at the tolerance
    int compareCount = 0;            // indexed by the start: the ones whose distances are compared
    double rmsStart = 0.0, rmsRefined = 0.0;   // their distances from their lattice points, 1/Å
    // (when compared) the refined cell as a reciprocal basis a*, b*, c*
    // in the orientation that fits the reflections best, in the setting
    // and hand of the start
    QList<Vec3D> refinedBasis;
    bool fitsWorse() const
    {
        return compared && (double(indexedRefined) < double(indexedStart) * (1.0 - kIndexedLoss) ||
                            rmsRefined > rmsStart * (1.0 + kRmsRise));
    }
};

// The fit of refined (in the setting of startBasis, a*, b*, c*) and of
// startBasis itself on reflections (xyz read) at the index tolerance.
CellFitOnReflections cellFitOnReflections(const QList<Vec3D> &startBasis, const CellParameters &refined,
                                          const QList<Peak3D> &reflections, float tolerance);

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
