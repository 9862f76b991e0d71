// Levenberg-Marquardt drivers over cminpack's lmdif (forward-difference
// Jacobian) and lmder (analytic Jacobian), with the standard uncertainties
// and the covariance of the fitted parameters.
//
// Residual functions have cminpack's signatures and receive a null user
// pointer: the data they fit live in file-scope objects that the owner of a
// fit fills before the run, so fits of one kind run one at a time.
#pragma once

#include <vector>

// cminpack's lmdif residual function: (user, m, n, x, residuals out, iflag).
using LmdifFunction = int (*)(void *p, int m, int n, const double *x, double *fvec, int iflag);
// cminpack's lmder function: iflag 1 asks for the residuals, 2 for the
// Jacobian (column-major, leading dimension ldfjac).
using LmderFunction = int (*)(void *p, int m, int n, const double *x, double *fvec, double *fjac,
                              int ldfjac, int iflag);

struct LmSettings
{
    int maxfev = 10000;   // most calls of the residual function
    double epsfcn = 0.0;  // forward-difference step (lmdif only); 0: machine precision
    int mode = 1;         // 1: variables scaled internally
    double factor = 100.0; // initial step bound

    // After a run: the n x n covariance, row by row, already multiplied by
    // chi^2 = (sum of squared residuals) / (m - n).
    std::vector<double> covarianceMatrix;
    // After a run: the m residuals at the final parameters.
    std::vector<double> residuals;
    // After a run: the calls of the residual function (0 when refused).
    int evaluations = 0;

    std::vector<double> covariance() const { return covarianceMatrix; }
};

// Fits the n = x.size() parameters (start values in, results out) to m
// residuals. Returns cminpack's termination code info; 0 with nothing
// changed when m < 1 or there are no parameters.
//
// errors gets n standard uncertainties sqrt(chi^2 V_ii), s the covariance
// chi^2 V and the residuals. Fewer residuals than parameters (1 <= m < n)
// are refused before cminpack is called: no fit and no covariance, info 0.
// Whenever there is no covariance (that refusal, or cminpack refusing its
// input) errors and covariance are filled with NaN, x keeps its start
// values and the residuals are those at the start values.
int runLmdif(LmSettings &s, LmdifFunction fcn, int m, std::vector<double> &x,
             std::vector<double> &errors);
int runLmder(LmSettings &s, LmderFunction fcn, int m, std::vector<double> &x,
             std::vector<double> &errors);

// A parameter vector for fits with an analytic Jacobian.
class LmFit
{
public:
    explicit LmFit(int n);
    virtual ~LmFit() = default;

    // -1 when m < 1, otherwise runLmder on the object's settings,
    // parameters and uncertainties.
    int run(LmderFunction fcn, int m);

    int parameterCount() const { return n; }
    std::vector<double> parameters() const { return params; }
    // Replaces the parameters only when v holds exactly n values.
    void setParameters(const std::vector<double> &v);
    std::vector<double> errors() const { return errs; }
    std::vector<double> covariance() const { return settings.covariance(); }
    LmSettings &lmSettings() { return settings; }
    const LmSettings &lmSettings() const { return settings; }

protected:
    int n;
    std::vector<double> params;
    std::vector<double> errs;
    LmSettings settings;
};
