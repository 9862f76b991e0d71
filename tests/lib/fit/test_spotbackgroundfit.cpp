// The spot fit on a local background plane: a spot on a sloping, noisy
// background with a neighbour in its window, the neighbour's pixels left
// out, and the fits that are not taken.
#include "fit/lorentzian2dfit.h"
#include "fit/spotbackgroundfit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// 120 x 120: a background of 200 + 3 x - 2 y (the halo's slope, steep),
// noise of sigma 4, a Gaussian spot (sigma 1.3, height 600) at (60.3,
// 58.7) and a brighter one at (69.6, 55.2).
CImgObj<float> spotsOnASlope(bool neighbour)
{
    CImgObj<float> img;
    EXPECT_EQ(img.resize(120, 120), 1);
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 4.0f);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x) {
            double v = 200 + 3.0 * x - 2.0 * y;
            const double a = std::hypot(x - 60.3, y - 58.7), b = std::hypot(x - 69.6, y - 55.2);
            v += 600 * std::exp(-a * a / (2 * 1.3 * 1.3));
            if (neighbour)
                v += 2000 * std::exp(-b * b / (2 * 1.3 * 1.3));
            img.data()[y * 120 + x] = float(v) + noise(random);
        }
    return img;
}

} // namespace

// (a Gaussian spot is not a Lorentzian one: in a window that is not
// centred on the spot the two profiles' tails differ unevenly, which moves
// the fitted centre by up to about 0.07 pixel)
TEST(SpotOnBackgroundFit, FindsTheCentreOnASlopeWithItsNeighbourLeftOut)
{
    const CImgObj<float> slope = spotsOnASlope(false);
    const SpotOnBackgroundFit alone = fitLorentzian2DOnBackground(slope, 60, 59, 20, 1e9);
    ASSERT_TRUE(alone.converged);
    EXPECT_NEAR(alone.x, 60.3, 0.1);
    EXPECT_NEAR(alone.y, 58.7, 0.1);
    EXPECT_NEAR(alone.slopeX, 3.0, 0.1);
    EXPECT_NEAR(alone.slopeY, -2.0, 0.1);
    ASSERT_EQ(alone.values.size(), size_t(SpotFitResultSize));
    EXPECT_NEAR(alone.values[SpotFitX], 60.3 - 40, 0.1);  // window from column 40
    EXPECT_GE(alone.values[SpotFitInfo], 1);
    EXPECT_GT(alone.values[SpotFitErrorsBegin + 1], 0);
    // the profile without a background is pulled up the slope
    double x = 60, y = 59;
    fitLorentzian2D(slope, &x, &y, 20, 1e9);
    EXPECT_GT(std::hypot(x - 60.3, y - 58.7), 0.3);

    // a neighbour in the window: left out by its disc
    const CImgObj<float> both = spotsOnASlope(true);
    const SpotOnBackgroundFit pulled = fitLorentzian2DOnBackground(both, 60, 59, 20, 1e9);
    const std::vector<double> xs{60, 70}, ys{59, 55};
    const SpotOnBackgroundFit fit = fitLorentzian2DOnBackground(both, 60, 59, 20, 1e9, xs, ys, 4.0);
    ASSERT_TRUE(fit.converged);
    EXPECT_NEAR(fit.x, 60.3, 0.1);
    EXPECT_NEAR(fit.y, 58.7, 0.1);
    const double pulledOff = std::hypot(pulled.x - 60.3, pulled.y - 58.7);
    const double fitOff = std::hypot(fit.x - 60.3, fit.y - 58.7);
    EXPECT_TRUE(!pulled.converged || pulledOff > fitOff + 0.04)
        << pulled.x << ", " << pulled.y << " against " << fit.x << ", " << fit.y;
}

TEST(SpotOnBackgroundFit, FitsThatAreNotTakenKeepTheStart)
{
    const CImgObj<float> slope = spotsOnASlope(false);
    // no window: eleven values of -1
    const SpotOnBackgroundFit outside = fitLorentzian2DOnBackground(slope, -50, 10, 20, 1e9);
    EXPECT_FALSE(outside.converged);
    EXPECT_EQ(outside.values, std::vector<double>(SpotFitResultSize, -1.0));
    EXPECT_EQ(outside.x, -50);
    // every pixel saturated: too few pixels to fit
    const SpotOnBackgroundFit saturated = fitLorentzian2DOnBackground(slope, 60, 59, 20, 0.0);
    EXPECT_FALSE(saturated.converged);
    EXPECT_EQ(saturated.x, 60);
    // a start on bare background, far from the spot: whatever the fit
    // does, it is not taken as a spot unless it ends inside the window
    const SpotOnBackgroundFit bare = fitLorentzian2DOnBackground(slope, 20, 100, 10, 1e9);
    if (bare.converged) {
        EXPECT_GE(bare.x, 10);
        EXPECT_LE(bare.x, 30);
        EXPECT_GE(bare.y, 90);
        EXPECT_LE(bare.y, 110);
    } else {
        EXPECT_EQ(bare.x, 20);
        EXPECT_EQ(bare.y, 100);
    }
}
