// The 2D Lorentzian spot fit.
#include "fit/lorentzian2dfit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

void renderSpot(CImgObj<float> &img, int w, int h, double a, double x0, double y0, double sx,
                double sy, float clip = 1e30f)
{
    ASSERT_EQ(img.resize(w, h), 1);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const double v = a / (1.0 + (i - x0) * (i - x0) / sx + (j - y0) * (j - y0) / sy);
            img.data()[j * w + i] = std::min(float(v), clip);
        }
}

} // namespace

TEST(Lorentzian2DFit, RecoversTheSyntheticSpot)
{
    CImgObj<float> img;
    renderSpot(img, 100, 100, 1000.0, 30.3, 40.7, 4.0, 9.0);
    double x = 31, y = 40;
    const std::vector<double> r = fitLorentzian2D(img, &x, &y, 10, 100000.0);
    ASSERT_EQ(r.size(), 11u);
    EXPECT_NEAR(x, 30.3, 1e-4);
    EXPECT_NEAR(y, 40.7, 1e-4);
    EXPECT_NEAR(r[0], 1000.0, 1e-2);
    EXPECT_NEAR(r[1], 9.3, 1e-4);
    EXPECT_NEAR(r[2], 4.0, 1e-4);
    EXPECT_NEAR(r[3], 10.7, 1e-4);
    EXPECT_NEAR(r[4], 9.0, 1e-4);
    // Exact data (up to float rounding): the uncertainties are tiny.
    for (int i = 5; i < 10; ++i) {
        EXPECT_TRUE(std::isfinite(r[size_t(i)]));
        EXPECT_GE(r[size_t(i)], 0.0);
        EXPECT_LT(r[size_t(i)], 1e-3);
    }
    EXPECT_GE(r[10], 1.0);
    EXPECT_LE(r[10], 4.0);
    EXPECT_TRUE(spotFitIsFinite(r));
    EXPECT_EQ(spotFitImage.width(), 21);
    EXPECT_EQ(spotFitImage.height(), 21);
}

// Scatter on the pixels gives uncertainties that grow with it.
TEST(Lorentzian2DFit, UncertaintiesFollowTheScatter)
{
    std::vector<double> centreErrors;
    for (double amplitude : {2.0, 20.0}) {
        CImgObj<float> img;
        renderSpot(img, 64, 64, 1000.0, 32.4, 31.6, 6.0, 5.0);
        for (int k = 0; k < 64 * 64; ++k)
            img.data()[k] += float(amplitude * std::sin(k * 12.9898) );
        double x = 32, y = 32;
        const std::vector<double> r = fitLorentzian2D(img, &x, &y, 12, 1e9);
        EXPECT_NEAR(x, 32.4, 0.05);
        EXPECT_NEAR(y, 31.6, 0.05);
        EXPECT_GT(r[6], 0.0);
        centreErrors.push_back(r[6]);
    }
    EXPECT_NEAR(centreErrors[1] / centreErrors[0], 10.0, 1.0);
}

TEST(Lorentzian2DFit, WindowIsClampedToTheImage)
{
    struct Case { double x, y; int radius, w, h; };
    const Case cases[] = {
        {2.5, 3.5, 10, 13, 14},     // columns 0..12, rows 0..13
        {97.2, 95.9, 10, 13, 15},   // columns 87..99, rows 85..99
        {50.9, 50.1, 3, 7, 7},
        {-5.5, 50.0, 10, 5, 21},    // trunc(-5.5 + 10) = 4
    };
    CImgObj<float> img;
    renderSpot(img, 100, 100, 100.0, 50.0, 50.0, 4.0, 4.0);
    for (const Case &c : cases) {
        double x = c.x, y = c.y;
        fitLorentzian2D(img, &x, &y, c.radius, 1e9);
        EXPECT_EQ(spotFitImage.width(), c.w) << c.x << "," << c.y;
        EXPECT_EQ(spotFitImage.height(), c.h) << c.x << "," << c.y;
    }
}

TEST(Lorentzian2DFit, StartOutsideTheImageGivesMinusOnes)
{
    CImgObj<float> img;
    renderSpot(img, 100, 100, 100.0, 50.0, 50.0, 4.0, 4.0);
    for (double sx : {-20.0, 120.0, std::nan("")}) {
        double x = sx, y = 5;
        const std::vector<double> r = fitLorentzian2D(img, &x, &y, 10, 1e9);
        EXPECT_EQ(r, std::vector<double>(11, -1.0));
        EXPECT_TRUE(x == sx || (std::isnan(x) && std::isnan(sx)));
        EXPECT_EQ(y, 5.0);
        EXPECT_FALSE(spotFitIsFinite(r));
    }
}

TEST(Lorentzian2DFit, SaturatedPixelsCarryNoWeight)
{
    CImgObj<float> img;
    ASSERT_EQ(img.resize(20, 20), 1);
    for (int k = 0; k < 400; ++k)
        img.data()[k] = 10.0f;
    img.data()[10 * 20 + 10] = 500.0f;
    img.data()[10 * 20 + 11] = 499.99f;
    double x = 10, y = 10;
    fitLorentzian2D(img, &x, &y, 3, 500.0);
    ASSERT_EQ(spotFitWeights.width(), 7);
    const float *weights = spotFitWeights.data();
    EXPECT_EQ(weights[3 * 7 + 3], 0.0f); // exactly at the level
    EXPECT_EQ(weights[3 * 7 + 4], 1.0f);
    EXPECT_EQ(weights[0], 1.0f);
}

// A spot clipped by the detector: left out, the clipped core does not bias
// the fit, which recovers the true height from the flanks.
TEST(Lorentzian2DFit, ClippedCoreIsFittedFromTheFlanks)
{
    CImgObj<float> img;
    renderSpot(img, 80, 80, 5000.0, 40.3, 39.8, 9.0, 9.0, 3000.0f);
    double x = 40, y = 40;
    std::vector<double> r = fitLorentzian2D(img, &x, &y, 15, 3000.0);
    EXPECT_NEAR(r[0], 5000.0, 1.0);
    EXPECT_NEAR(x, 40.3, 1e-3);
    EXPECT_NEAR(y, 39.8, 1e-3);

    x = 40, y = 40;
    r = fitLorentzian2D(img, &x, &y, 15, 1e9);
    EXPECT_LT(r[0], 4000.0);
}

// A window where every pixel is saturated has only zero residuals: the
// parameters stay at their start values, and the start height is the pixel
// under the truncated start position, or 1.0 when that lies outside.
TEST(Lorentzian2DFit, FullySaturatedWindowKeepsTheStartValues)
{
    CImgObj<float> img;
    ASSERT_EQ(img.resize(100, 100), 1);
    for (int k = 0; k < 100 * 100; ++k)
        img.data()[k] = float(k % 100);
    struct Case { double x, y, startHeight; };
    for (const Case &c : {Case{50.7, 40.2, 50.0}, Case{100.5, 40.0, 1.0}}) {
        double x = c.x, y = c.y;
        const std::vector<double> r = fitLorentzian2D(img, &x, &y, 10, -1.0);
        EXPECT_DOUBLE_EQ(r[0], c.startHeight);
        EXPECT_DOUBLE_EQ(r[2], 1.0);
        EXPECT_DOUBLE_EQ(r[4], 1.0);
        EXPECT_NEAR(x, c.x, 1e-12);
        EXPECT_NEAR(y, c.y, 1e-12);
    }
}

// A fit that ends with non-finite values keeps them in its result, where the
// finite check shows them, and never moves the position to a non-finite
// value.
TEST(Lorentzian2DFit, NonFiniteFitIsVisibleAndKeepsThePositionFinite)
{
    CImgObj<float> img;
    renderSpot(img, 40, 40, 1000.0, 20.3, 19.6, 4.0, 9.0);
    img.data()[20 * 40 + 20] = -INFINITY; // the start pixel: the height starts at -inf
    double x = 20, y = 20;
    const std::vector<double> r = fitLorentzian2D(img, &x, &y, 10, 1e9);
    ASSERT_EQ(r.size(), 11u);
    EXPECT_GE(r[10], 0.0);
    EXPECT_FALSE(std::isfinite(r[0]));
    EXPECT_FALSE(spotFitIsFinite(r));
    EXPECT_TRUE(std::isfinite(x));
    EXPECT_TRUE(std::isfinite(y));
}

TEST(Lorentzian2DFit, FiniteCheckOfAResult)
{
    std::vector<double> r(11, 0.5);
    r[10] = 2;
    EXPECT_TRUE(spotFitIsFinite(r));
    r[3] = std::nan("");
    EXPECT_FALSE(spotFitIsFinite(r));
    r[3] = 0.5;
    r[2] = INFINITY;
    EXPECT_FALSE(spotFitIsFinite(r));
    EXPECT_FALSE(spotFitIsFinite(std::vector<double>(5, 1.0)));
}
