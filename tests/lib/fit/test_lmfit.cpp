// The Levenberg-Marquardt drivers and the generic fit object.
#include "fit/lmfit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Data of the straight-line fits: y = a t + b.
std::vector<double> lineT, lineY;

// Residuals are model minus data, read from the lineT and lineY set by setLine; the user pointer
// is unused. An iflag of 0 is cminpack's call for progress output, where fvec must stay as it is.
// A negative return value would stop the fit, so 0 means carry on.
int lineResidual(void *, int m, int, const double *x, double *fvec, int iflag)
{
    if (iflag == 0)
        return 0;
    for (int i = 0; i < m; ++i)
        fvec[i] = x[0] * lineT[size_t(i)] + x[1] - lineY[size_t(i)];
    return 0;
}

// One callback serves two requests: iflag 1 fills the residuals, iflag 2 the Jacobian. The
// Jacobian is stored by columns, ldfjac apart: with m = ldfjac = 3, entries 0 to 2 hold the
// derivatives by the slope, t, and entries 3 to 5 those by the intercept, 1.
int lineResidualAndJacobian(void *, int m, int, const double *x, double *fvec, double *fjac,
                            int ldfjac, int iflag)
{
    if (iflag == 1) {
        for (int i = 0; i < m; ++i)
            fvec[i] = x[0] * lineT[size_t(i)] + x[1] - lineY[size_t(i)];
    } else if (iflag == 2) {
        for (int i = 0; i < m; ++i) {
            fjac[i] = lineT[size_t(i)];
            fjac[i + ldfjac] = 1.0;
        }
    }
    return 0;
}

// Three parameters, whatever m is: for the runs with fewer residuals.
int threeParameterResidual(void *, int m, int, const double *x, double *fvec, int)
{
    for (int i = 0; i < m; ++i)
        fvec[i] = x[0] + x[1] * i + x[2] * i * i - 1.0;
    return 0;
}

int threeParameterResidualAndJacobian(void *, int m, int, const double *x, double *fvec,
                                      double *fjac, int ldfjac, int iflag)
{
    for (int i = 0; i < m; ++i) {
        if (iflag == 1)
            fvec[i] = x[0] + x[1] * i + x[2] * i * i - 1.0;
        else {
            // The model is linear in its parameters, so the three columns 1, i and i * i don't
            // depend on x.
            fjac[i] = 1.0;
            fjac[i + ldfjac] = i;
            fjac[i + 2 * ldfjac] = double(i) * i;
        }
    }
    return 0;
}

// Call this before each fit of a line. The callbacks index both vectors up to m - 1 without a
// check, so neither may be shorter than the m given to the driver.
void setLine(const std::vector<double> &t, const std::vector<double> &y)
{
    lineT = t;
    lineY = y;
}

} // namespace

// The points lie on y = 2 t + 1. With three points and two parameters one degree of freedom is
// left, so the uncertainties are defined and come out as 0 instead of non-finite. An info of 1 to
// 4 is how MINPACK reports convergence.
TEST(LmDrivers, ExactLineHasZeroResidualsAndUncertainties)
{
    setLine({0, 1, 2}, {1, 3, 5});
    for (bool analytic : {false, true}) {
        LmSettings s;
        std::vector<double> x = {1.0, 1.0}, errors;
        const int info = analytic ? runLmder(s, lineResidualAndJacobian, 3, x, errors)
                                  : runLmdif(s, lineResidual, 3, x, errors);
        EXPECT_GE(info, 1);
        EXPECT_LE(info, 4);
        EXPECT_NEAR(x[0], 2.0, 1e-9);
        EXPECT_NEAR(x[1], 1.0, 1e-9);
        ASSERT_EQ(s.residuals.size(), 3u);
        for (double r : s.residuals)
            EXPECT_NEAR(r, 0.0, 1e-9);
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_NEAR(errors[0], 0.0, 1e-9);
        EXPECT_NEAR(errors[1], 0.0, 1e-9);
        EXPECT_EQ(s.covariance().size(), 4u);
    }
}

// With scatter the uncertainties equal those of ordinary least squares:
// sigma^2 = SSR / (m - 2), var(a) = sigma^2 / Sxx,
// var(b) = sigma^2 (1/m + mean(t)^2 / Sxx), cov(a, b) = -sigma^2 mean(t) / Sxx.
TEST(LmDrivers, UncertaintiesAndCovarianceOfANoisyLine)
{
    const std::vector<double> t = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<double> noise = {0.3, -0.2, 0.1, 0.4, -0.5, 0.2, -0.1, -0.3, 0.25, -0.15};
    std::vector<double> y;
    for (size_t i = 0; i < t.size(); ++i)
        y.push_back(2.0 * t[i] + 1.0 + noise[i]);
    setLine(t, y);

    const double m = double(t.size());
    double meanT = 0, meanY = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        meanT += t[i] / m;
        meanY += y[i] / m;
    }
    double sxx = 0, sxy = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        sxx += (t[i] - meanT) * (t[i] - meanT);
        sxy += (t[i] - meanT) * (y[i] - meanY);
    }
    // The closed-form solution is the reference for both drivers. The noise sums to 0, so the mean
    // of y stays at 2 * 4.5 + 1 = 10, while the scatter still shifts the slope slightly away from
    // 2.
    const double a = sxy / sxx, b = meanY - a * meanT;
    double ssr = 0;
    for (size_t i = 0; i < t.size(); ++i)
        ssr += std::pow(a * t[i] + b - y[i], 2);
    const double sigma2 = ssr / (m - 2);

    for (bool analytic : {false, true}) {
        LmSettings s;
        // The stale single entry in errors must be replaced, not appended to: two values are
        // expected afterwards.
        std::vector<double> x = {1.0, 1.0}, errors = {42.0};
        const int info = analytic ? runLmder(s, lineResidualAndJacobian, int(m), x, errors)
                                  : runLmdif(s, lineResidual, int(m), x, errors);
        EXPECT_GE(info, 1);
        EXPECT_NEAR(x[0], a, 1e-8);
        EXPECT_NEAR(x[1], b, 1e-8);
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_NEAR(errors[0], std::sqrt(sigma2 / sxx), 1e-6);
        EXPECT_NEAR(errors[1], std::sqrt(sigma2 * (1.0 / m + meanT * meanT / sxx)), 1e-6);
        const std::vector<double> cov = s.covariance();
        ASSERT_EQ(cov.size(), 4u);
        // The covariance is negative because the mean of t is positive, 4.5: a steeper line
        // through the same centre of the data has to start lower. The diagonal entry cov[0] is the
        // variance, hence the square of errors[0].
        EXPECT_NEAR(cov[1], -sigma2 * meanT / sxx, 1e-7);
        EXPECT_DOUBLE_EQ(cov[1], cov[2]);
        EXPECT_NEAR(cov[0], errors[0] * errors[0], 1e-12);
        ASSERT_EQ(s.residuals.size(), t.size());
        EXPECT_NEAR(s.residuals[3], a * 3 + b - y[3], 1e-8);
    }
}

// Two points fix a line exactly, so m - n is 0 and the variance of the residuals has no finite
// value. The fit itself still succeeds, with slope (3.5 - 1) / 1 = 2.5.
TEST(LmDrivers, AsManyResidualsAsParametersGivesInfiniteUncertainties)
{
    setLine({0, 1}, {1, 3.5});
    LmSettings s;
    std::vector<double> x = {1.0, 1.0}, errors;
    EXPECT_GE(runLmdif(s, lineResidual, 2, x, errors), 1);
    EXPECT_NEAR(x[0], 2.5, 1e-8);
    ASSERT_EQ(errors.size(), 2u);
    for (double e : errors)
        EXPECT_FALSE(std::isfinite(e));
}

TEST(LmDrivers, NoResidualsOrNoParametersChangeNothing)
{
    setLine({0, 1, 2}, {1, 3, 5});
    LmSettings s;
    // Distinct marker values show which output a refused call touched. With no residuals or no
    // parameters the drivers return 0 before writing anything, unlike the case of too few
    // residuals below, which does fill its outputs.
    s.residuals = {7.0};
    s.covarianceMatrix = {8.0};
    std::vector<double> x = {1.5, 2.5}, errors = {9.0};
    EXPECT_EQ(runLmdif(s, lineResidual, 0, x, errors), 0);
    EXPECT_EQ(runLmder(s, lineResidualAndJacobian, 0, x, errors), 0);
    std::vector<double> none;
    EXPECT_EQ(runLmdif(s, lineResidual, 3, none, errors), 0);
    EXPECT_EQ(x, (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(errors, (std::vector<double>{9.0}));
    EXPECT_EQ(s.residuals, (std::vector<double>{7.0}));
    EXPECT_EQ(s.covariance(), (std::vector<double>{8.0}));
}

// Fewer residuals than parameters are refused before cminpack runs (info
// 0, no evaluation); no covariance is computed then, so nothing is written
// past the m x n Jacobian and the uncertainties stay non-finite. Runs clean
// under AddressSanitizer.
TEST(LmDrivers, FewerResidualsThanParametersIsRefusedSafely)
{
    for (bool analytic : {false, true}) {
        LmSettings s;
        // The marker 99 shows that the counter is reset even though no fit runs.
        s.evaluations = 99;
        std::vector<double> x = {0.5, 0.25, 0.125}, errors;
        const int info = analytic ? runLmder(s, threeParameterResidualAndJacobian, 1, x, errors)
                                  : runLmdif(s, threeParameterResidual, 1, x, errors);
        EXPECT_EQ(info, 0);
        EXPECT_EQ(s.evaluations, 0);  // refused before the fit
        // The second run, with two residuals, reuses the same settings, so the residuals and
        // covariance checked at the end belong to it and not to the run with one.
        std::vector<double> two = x, twoErrors;
        EXPECT_EQ(analytic ? runLmder(s, threeParameterResidualAndJacobian, 2, two, twoErrors)
                           : runLmdif(s, threeParameterResidual, 2, two, twoErrors),
                  0);
        EXPECT_EQ(two, x);
        ASSERT_EQ(twoErrors.size(), 3u);
        EXPECT_TRUE(std::isnan(twoErrors[2]));
        EXPECT_EQ(x, (std::vector<double>{0.5, 0.25, 0.125}));
        ASSERT_EQ(errors.size(), 3u);
        for (double e : errors)
            EXPECT_TRUE(std::isnan(e));
        ASSERT_EQ(s.covariance().size(), 9u);
        for (double c : s.covariance())
            EXPECT_TRUE(std::isnan(c));
        ASSERT_EQ(s.residuals.size(), 2u);
        EXPECT_DOUBLE_EQ(s.residuals[0], 0.5 - 1.0); // at the start values
    }
}

TEST(LmFit, HoldsParametersAndRunsTheAnalyticDriver)
{
    LmFit fit(2);
    EXPECT_EQ(fit.parameters(), (std::vector<double>{1.0, 1.0}));
    EXPECT_TRUE(fit.errors().empty());
    // A vector of the wrong length, longer or shorter, is ignored as a whole and the start values
    // of 1.0 remain.
    fit.setParameters({3.0, 4.0, 5.0});
    EXPECT_EQ(fit.parameters(), (std::vector<double>{1.0, 1.0}));
    fit.setParameters({3.0});
    EXPECT_EQ(fit.parameters(), (std::vector<double>{1.0, 1.0}));
    // Without residuals the fit object reports -1, where the drivers themselves return 0.
    EXPECT_EQ(fit.run(lineResidualAndJacobian, 0), -1);
    EXPECT_TRUE(fit.errors().empty());

    // By hand: the means are 1.5 and 4.125, Sxx is 5 and Sxy is 10.75. That gives the slope 10.75
    // / 5 = 2.15 and the intercept 4.125 - 2.15 * 1.5 = 0.9.
    setLine({0, 1, 2, 3}, {1, 3, 5, 7.5});
    fit.setParameters({0.0, 0.0});
    EXPECT_GE(fit.run(lineResidualAndJacobian, 4), 1);
    const std::vector<double> p = fit.parameters();
    EXPECT_NEAR(p[0], 2.15, 1e-8);
    EXPECT_NEAR(p[1], 0.9, 1e-8);
    ASSERT_EQ(fit.errors().size(), 2u);
    EXPECT_GT(fit.errors()[0], 0.0);
    const std::vector<double> cov = fit.covariance();
    ASSERT_EQ(cov.size(), 4u);
    EXPECT_DOUBLE_EQ(cov[1], cov[2]);
    EXPECT_EQ(fit.lmSettings().residuals.size(), 4u);
}
