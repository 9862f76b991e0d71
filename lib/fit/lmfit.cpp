#include "fit/lmfit.h"

#include <cminpack.h>

#include <cmath>
#include <limits>

namespace {

// Working storage of one run, zero-filled, allocated once per run.
struct LmWorkspace
{
    LmWorkspace(int m, int n)
        : fvec(size_t(m), 0.0), fjac(size_t(m) * size_t(n), 0.0), diag(size_t(n), 0.0),
          ipvt(size_t(n), 0), qtf(size_t(n), 0.0), wa1(size_t(n), 0.0), wa2(size_t(n), 0.0),
          wa3(size_t(n), 0.0), wa4(size_t(m), 0.0)
    {
    }
    std::vector<double> fvec, fjac, diag;
    std::vector<int> ipvt;
    std::vector<double> qtf, wa1, wa2, wa3, wa4;
};

// Steps 4 to 8 of a run: residuals, chi^2, covariance and uncertainties.
void collectResults(LmSettings &s, int info, int m, int n, LmWorkspace &ws,
                    std::vector<double> &errors)
{
    s.residuals = ws.fvec;
    if (info <= 0) {
        // Refused input or a stop requested by the residual function: the
        // Jacobian storage holds no factorisation, so there is no
        // covariance. covar would also write past an m x n Jacobian with
        // m < n.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        errors.assign(size_t(n), nan);
        s.covarianceMatrix.assign(size_t(n) * size_t(n), nan);
        return;
    }
    const double eps = __cminpack_func__(dpmpar)(1);
    const double norm = __cminpack_func__(enorm)(m, ws.fvec.data());
    const double chi2 = norm * norm / double(m - n);
    __cminpack_func__(covar)(n, ws.fjac.data(), m, ws.ipvt.data(), eps, ws.wa1.data());

    errors.assign(size_t(n), 0.0);
    s.covarianceMatrix.assign(size_t(n) * size_t(n), 0.0);
    for (int i = 0; i < n; ++i) {
        errors[size_t(i)] = std::sqrt(chi2 * ws.fjac[size_t(i) + size_t(i) * size_t(m)]);
        for (int j = 0; j < n; ++j)
            s.covarianceMatrix[size_t(i) * size_t(n) + size_t(j)] =
                chi2 * ws.fjac[size_t(i) + size_t(j) * size_t(m)];
    }
}

// Fewer residuals than parameters: the Jacobian cannot have full rank and
// its m x n storage is too small for the n x n covariance, so neither the
// fit nor the covariance runs. The residuals are those at the start values.
int refuseFewerResiduals(LmSettings &s, LmdifFunction fcn, int m, std::vector<double> &x, LmWorkspace &ws,
                         std::vector<double> &errors)
{
    const int n = int(x.size());
    s.evaluations = 0;
    fcn(nullptr, m, n, x.data(), ws.fvec.data(), 1);
    collectResults(s, 0, m, n, ws, errors);
    return 0;
}

int refuseFewerResiduals(LmSettings &s, LmderFunction fcn, int m, std::vector<double> &x, LmWorkspace &ws,
                         std::vector<double> &errors)
{
    const int n = int(x.size());
    s.evaluations = 0;
    fcn(nullptr, m, n, x.data(), ws.fvec.data(), ws.fjac.data(), m, 1);
    collectResults(s, 0, m, n, ws, errors);
    return 0;
}

} // namespace

int runLmdif(LmSettings &s, LmdifFunction fcn, int m, std::vector<double> &x,
             std::vector<double> &errors)
{
    const int n = int(x.size());
    if (m < 1 || n < 1 || !fcn)
        return 0;
    LmWorkspace ws(m, n);
    if (m < n)
        return refuseFewerResiduals(s, fcn, m, x, ws, errors);
    const double tol = std::sqrt(__cminpack_func__(dpmpar)(1));
    int nfev = 0;
    const int info = __cminpack_func__(lmdif)(
        fcn, nullptr, m, n, x.data(), ws.fvec.data(), tol, tol, 0.0, s.maxfev, s.epsfcn,
        ws.diag.data(), s.mode, s.factor, 0, &nfev, ws.fjac.data(), m, ws.ipvt.data(),
        ws.qtf.data(), ws.wa1.data(), ws.wa2.data(), ws.wa3.data(), ws.wa4.data());
    s.evaluations = nfev;
    if (info == 0)
        fcn(nullptr, m, n, x.data(), ws.fvec.data(), 1); // residuals at the start values
    collectResults(s, info, m, n, ws, errors);
    return info;
}

int runLmder(LmSettings &s, LmderFunction fcn, int m, std::vector<double> &x,
             std::vector<double> &errors)
{
    const int n = int(x.size());
    if (m < 1 || n < 1 || !fcn)
        return 0;
    LmWorkspace ws(m, n);
    if (m < n)
        return refuseFewerResiduals(s, fcn, m, x, ws, errors);
    const double tol = std::sqrt(__cminpack_func__(dpmpar)(1));
    int nfev = 0;
    int njev = 0;
    const int info = __cminpack_func__(lmder)(
        fcn, nullptr, m, n, x.data(), ws.fvec.data(), ws.fjac.data(), m, tol, tol, 0.0, s.maxfev,
        ws.diag.data(), s.mode, s.factor, 0, &nfev, &njev, ws.ipvt.data(), ws.qtf.data(),
        ws.wa1.data(), ws.wa2.data(), ws.wa3.data(), ws.wa4.data());
    s.evaluations = nfev;
    if (info == 0) {
        fcn(nullptr, m, n, x.data(), ws.fvec.data(), ws.fjac.data(), m, 1);
    }
    collectResults(s, info, m, n, ws, errors);
    return info;
}

LmFit::LmFit(int n) : n(n > 0 ? n : 0), params(size_t(n > 0 ? n : 0), 1.0)
{
}

int LmFit::run(LmderFunction fcn, int m)
{
    if (m < 1)
        return -1;
    return runLmder(settings, fcn, m, params, errs);
}

void LmFit::setParameters(const std::vector<double> &v)
{
    if (int(v.size()) == n)
        params = v;
}
