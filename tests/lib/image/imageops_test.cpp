/*
 * Checks in-place and buffer-to-buffer image operations: complex and real arithmetic, maximum
 * searches, flips, crops, shifts and cubic B-spline resampling. Images are packed row by row, so
 * pixel (x, y) sits at index y * w + x. Expected results come from small tables worked out by
 * hand, or from slow, plain versions of the same calculation run on seeded random data, so
 * failures repeat. Output buffers and variables are often preset to values the operation would not
 * produce, which shows whether a refused call wrote anything. The tests build their own data and
 * can run in any order.
 */
#include "image/imageops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Each pixel encodes its own position: 2003 is column 3 of row 2. A misplaced pixel therefore
// shows where it came from, as long as the width stays at or below 1000.
std::vector<float> ramp(int w, int h)
{
    // The cast comes before the product so that the size is computed in std::size_t, not int.
    std::vector<float> v(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v[static_cast<std::size_t>(y) * w + x] = static_cast<float>(1000 * y + x);
    return v;
}

// The resampling written out term by term: for every output pixel the 16
// products (wx*wy)*src, rows outside, columns inside.
std::vector<float> referenceResample(const std::vector<float> &src, int srcW, int srcH, int dstW, int dstH)
{
    std::vector<float> dst(static_cast<std::size_t>(dstW) * dstH);
    for (int j = 0; j < dstH; ++j) {
        for (int i = 0; i < dstW; ++i) {
            // The integer product is formed before the division, so positions that fall on a
            // source pixel come out exact: row 40 of 400 from a source of 10 rows gives 400 / 400
            // = 1, with no fractional offset.
            const float sy = static_cast<float>(j * srcH) / static_cast<float>(dstH);
            const float sx = static_cast<float>(i * srcW) / static_cast<float>(dstW);
            float sum = 0.0f;
            for (int m = -1; m <= 2; ++m) {
                const float py = sy + m;
                // Taps beyond the image repeat its border row. With srcH = 4 and sy = 3.5 the four
                // taps are at 2.5, 3.5, 4.5 and 5.5, which read rows 2, 3, 3 and 3. Negative
                // positions are caught first, so trunc acts as floor here.
                const int r = py < 0 ? 0 : (py >= srcH ? srcH - 1 : static_cast<int>(std::trunc(py)));
                // The weight depends on the tap's signed distance from the sampling point. A
                // fraction of 0.5 gives distances -1.5, -0.5, 0.5 and 1.5. The distance uses m,
                // not the clamped row, so repeated border rows keep their separate weights and the
                // sum stays 1.
                const float wy = cubicBSplineWeight(m - (sy - std::trunc(sy)));
                for (int n = -1; n <= 2; ++n) {
                    const float px = sx + n;
                    const int c = px < 0 ? 0 : (px >= srcW ? srcW - 1 : static_cast<int>(std::trunc(px)));
                    const float wx = cubicBSplineWeight(n - (sx - std::trunc(sx)));
                    // Float addition depends on the order of the terms, so another order of
                    // summing can differ in the last digits; comparisons with this result need a
                    // tolerance.
                    sum += (wx * wy) * src[static_cast<std::size_t>(r) * srcW + c];
                }
            }
            dst[static_cast<std::size_t>(j) * dstW + i] = sum;
        }
    }
    return dst;
}

} // namespace

TEST(ComplexOps, ElementWise)
{
    // The steps work on the same array in turn, so each expectation builds on the earlier ones.
    // The numbers are all exact in binary, which allows exact comparison. After the addition a
    // holds (11, 22), (27, 44), (50.5, 59.5).
    std::vector<COMPLEX> a = {{1, 2}, {-3, 4}, {0.5f, -0.5f}};
    const std::vector<COMPLEX> b = {{10, 20}, {30, 40}, {50, 60}};
    complexAdd(a.data(), b.data(), 3);
    EXPECT_EQ(a[1].re, 27.0f);
    EXPECT_EQ(a[1].im, 44.0f);

    // Halving gives (5.5, 11), (13.5, 22), (25.25, 29.75).
    complexScale(a.data(), 3, 0.5);
    EXPECT_EQ(a[0].re, 5.5f);
    EXPECT_EQ(a[2].im, 29.75f);

    // A mask value of 0 clears both parts of an element, and 1 leaves it as it was.
    const signed char mask[3] = {1, 0, 1};
    complexMultiplyByMask(a.data(), mask, 3);
    EXPECT_EQ(a[1].re, 0.0f);
    EXPECT_EQ(a[1].im, 0.0f);
    EXPECT_EQ(a[0].im, 11.0f);

    // The factor 7 meets the element the mask has already cleared; the others become 5.5 * 2 = 11
    // and 25.25 * -1 = -25.25 in their real parts.
    const float kernel[3] = {2.0f, 7.0f, -1.0f};
    complexMultiplyByReal(a.data(), kernel, 3);
    EXPECT_EQ(a[0].re, 11.0f);
    EXPECT_EQ(a[2].re, -25.25f);

    std::vector<float> f = {1, 2, 3};
    const float g[3] = {0.5f, -2, 10};
    realAdd(f.data(), g, 3);
    EXPECT_EQ(f, (std::vector<float>{1.5f, 0.0f, 13.0f}));
}

TEST(ComplexOps, NullBuffersAndEmptyCountsDoNothing)
{
    // Each call has a null buffer or a count below 1. The values at the end must be the starting
    // ones: a count of 0 or -4 taken as 1 would have scaled them to 5.
    COMPLEX a[1] = {{1, 1}};
    float f[1] = {3};
    complexAdd(a, nullptr, 1);
    complexAdd(nullptr, a, 1);
    complexScale(nullptr, 1, 2.0);
    complexMultiplyByMask(a, nullptr, 1);
    complexMultiplyByReal(a, nullptr, 1);
    realAdd(f, nullptr, 1);
    complexScale(a, 0, 5.0);
    complexScale(a, -4, 5.0);
    complexToReal(a, nullptr, 1, 0);
    EXPECT_EQ(a[0].re, 1.0f);
    EXPECT_EQ(a[0].im, 1.0f);
    EXPECT_EQ(f[0], 3.0f);
}

TEST(ComplexOps, ComplexToRealParts)
{
    // The first input has a zero real part, so its phase of -pi/2 cannot come from a plain im / re
    // division. The second is the 3-4-5 triangle, with modulus 5.
    const COMPLEX in[2] = {{0.0f, -1.0f}, {3.0f, 4.0f}};
    struct Case { int part; float first, second; };
    // The part number selects modulus (0), phase as atan2(im, re) (1), real part (2) or imaginary
    // part (3).
    const Case cases[] = {
        {0, 1.0f, 5.0f},
        {1, static_cast<float>(-M_PI / 2), std::atan2(4.0f, 3.0f)},
        {2, 0.0f, 3.0f},
        {3, -1.0f, 4.0f},
    };
    for (const Case &c : cases) {
        float out[2] = {-99, -99};
        complexToReal(in, out, 2, c.part);
        EXPECT_FLOAT_EQ(out[0], c.first) << c.part;
        EXPECT_FLOAT_EQ(out[1], c.second) << c.part;
    }
    // A part number outside 0..3 leaves the output untouched.
    for (int part : {4, -1}) {
        float out[2] = {-99, -99};
        complexToReal(in, out, 2, part);
        EXPECT_EQ(out[0], -99.0f);
        EXPECT_EQ(out[1], -99.0f);
    }
}

TEST(Searches, FindMaximum)
{
    struct Case { std::vector<float> img; int w, h; double value; int x, y; };
    // In the first case the 9s are at indices 2 and 4, that is (2, 0) and (1, 1), and only a
    // strict comparison keeps the first. The all-negative case fails for a search that starts from
    // 0 instead of from a pixel.
    const Case cases[] = {
        {{1, 2, 9, 0, 9, 3}, 3, 2, 9.0, 2, 0},     // twice: first in raster order
        {{8, 2, 3, 8, 1, 7}, 3, 2, 8.0, 0, 0},     // at (0, 0)
        {{-5, -4, -3, -7}, 2, 2, -3.0, 0, 1},      // all negative
        {{1, 2, 3, 4, 5, 6.5f}, 6, 1, 6.5, 5, 0},  // one row
    };
    for (const Case &c : cases) {
        double value = 0;
        int x = -1, y = -1;
        ASSERT_EQ(findMaximum(c.img.data(), c.w, c.h, &value, &x, &y), 1);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

TEST(Searches, EmptyInputsReturnAtOnce)
{
    // These starting values must survive the refused searches, since callers' variables are
    // written on success only.
    double value = -1;
    int x = -1, y = -1;
    const float one = 5;
    EXPECT_EQ(findMaximum(nullptr, 3, 3, &value, &x, &y), 0);
    EXPECT_EQ(findMaximum(&one, 0, 1, &value, &x, &y), 0);
    EXPECT_EQ(findMaximum(&one, 1, 0, &value, &x, &y), 0);
    EXPECT_EQ(findMaximum(&one, -1, -1, &value, &x, &y), 0);
    EXPECT_EQ(value, -1.0);
    EXPECT_EQ(x, -1);

    // An empty list gives -1 because 0 is a valid index.
    EXPECT_EQ(argMax(nullptr, 4), -1);
    EXPECT_EQ(argMax(&one, 0), -1);
    EXPECT_EQ(argMax(&one, -3), -1);

    EXPECT_EQ(circularShift(nullptr, 4, 4, 1, 1), 0);
    float pixel = 2;
    EXPECT_EQ(circularShift(&pixel, 0, 1, 1, 1), 0);
    EXPECT_EQ(circularShift(&pixel, 1, 0, 1, 1), 0);
    EXPECT_EQ(pixel, 2.0f);
}

TEST(Searches, ArgMax)
{
    struct Case { std::vector<float> a; int expected; };
    const Case cases[] = {
        {{3, 5, 5, 1}, 1},
        {{7}, 0},
        {{9, 1}, 0},
        {{1, 1, 1}, 0},
        {{-2, -1, -3}, 1},
        {{0, 1, 2, 3, 4, 5, 6, 100}, 7},
    };
    for (const Case &c : cases)
        EXPECT_EQ(argMax(c.a.data(), static_cast<int>(c.a.size())), c.expected);
}

// The plain scan argMax stands for: best moves to i whenever a[i] > a[best].
int scannedArgMax(const std::vector<float> &a)
{
    // Comparisons with NaN are false, so a NaN at index 0 stays the answer whatever follows, and a
    // NaN further on is passed over. Equal values keep the earlier index.
    int best = 0;
    for (int i = 1; i < static_cast<int>(a.size()); ++i)
        if (a[static_cast<std::size_t>(i)] > a[static_cast<std::size_t>(best)])
            best = i;
    return best;
}

TEST(Searches, ArgMaxIsThePlainScanOnAnyValues)
{
    // The largest value, ties, NaNs, signed zeros and infinities at every
    // position of lists of every length around the widths of the passes.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {nan, -0.0f, 0.0f, inf, -inf, 5.0f, 5.0f, -1.0f};
    std::mt19937 random(7);
    // pick covers the eight entries of specials and must follow their number. level has only seven
    // values, so ties are frequent even in short lists.
    std::uniform_int_distribution<int> pick(0, 7), level(-3, 3);
    for (int n = 1; n <= 70; ++n) {
        for (int trial = 0; trial < 60; ++trial) {
            std::vector<float> a(static_cast<std::size_t>(n));
            for (float &v : a)
                v = trial % 3 == 0 ? specials[pick(random)] : static_cast<float>(level(random));
            // A leading NaN makes the expected index 0. The fills below run later and may replace
            // it: trial 11 ends up as a list of zeros.
            if (trial % 5 == 1)
                a.front() = nan;
            if (trial % 7 == 2)
                std::fill(a.begin(), a.end(), nan);
            // Zeros of either sign compare equal, so the answer is index 0. Trial 3 puts +0 after
            // a run of -0, where a comparison of bit patterns would wrongly prefer the last
            // element; trial 7 has the signs the other way round.
            if (trial % 4 == 3) {
                // zeros of both signs: the first of them
                std::fill(a.begin(), a.end(), trial % 8 == 3 ? -0.0f : 0.0f);
                a.back() = trial % 8 == 3 ? 0.0f : -0.0f;
            }
            ASSERT_EQ(argMax(a.data(), n), scannedArgMax(a)) << "n " << n << " trial " << trial;
        }
    }
    // The correlator's 400 x 400 map: one maximum, far from the start.
    std::vector<float> map(400 * 400);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (float &v : map)
        v = noise(random);
    // Both peaks stand above the noise, which stays below 1, and are equal, so the earlier one
    // must win. Index 123457 is column 257 of row 308.
    map[123457] = 3.0f;
    map[150001] = 3.0f;
    EXPECT_EQ(argMax(map.data(), static_cast<int>(map.size())), 123457);
}

TEST(Searches, IndexToXY)
{
    // The column is index % w and the row index / w: 1203 = 3 * 400 + 3 gives (3, 3). The cases at
    // 399 and 400 straddle a row's end. A refused call leaves x and y at -7.
    struct Case { int index, w, h, result, x, y; };
    const Case cases[] = {
        {1203, 400, 400, 1, 3, 3},
        {0, 400, 400, 1, 0, 0},
        {399, 400, 400, 1, 399, 0},
        {400, 400, 400, 1, 0, 1},
        {-1, 400, 400, 0, -7, -7},
        {5, 0, 400, 0, -7, -7},    // a zero width would divide by zero
        {5, 400, 0, 0, -7, -7},
        {5, -400, 10, 0, -7, -7},
    };
    for (const Case &c : cases) {
        int x = -7, y = -7;
        EXPECT_EQ(indexToXY(c.index, c.w, c.h, &x, &y), c.result) << c.index << " " << c.w;
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

// The fixture holds nothing; it only carries the pixel type, which the test body sees as
// TypeParam.
template <typename T>
class FlipVertical : public ::testing::Test {};
using FlipTypes = ::testing::Types<unsigned char, short, unsigned short, float>;
// Runs the typed test below once for each pixel type in the list.
TYPED_TEST_SUITE(FlipVertical, FlipTypes);

TYPED_TEST(FlipVertical, ReversesRowsAndTwiceRestores)
{
    // One row has nothing to swap, two rows swap completely, and with five the middle row must
    // stay in place.
    for (int h : {1, 2, 5}) {
        const int w = 3;
        std::vector<TypeParam> buf(static_cast<std::size_t>(w) * h);
        // The values run up to 15 at most, so they are distinct and fit the narrowest type,
        // unsigned char.
        for (std::size_t i = 0; i < buf.size(); ++i)
            buf[i] = static_cast<TypeParam>(i + 1);
        const std::vector<TypeParam> original = buf;
        flipVertical(buf.data(), w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(buf[static_cast<std::size_t>(y) * w + x],
                          original[static_cast<std::size_t>(h - 1 - y) * w + x]);
        // Reversing the rows is its own inverse, so a second flip must restore the buffer exactly.
        flipVertical(buf.data(), w, h);
        EXPECT_EQ(buf, original);
    }
    flipVertical(static_cast<TypeParam *>(nullptr), 3, 3);  // no crash
}

TEST(CropRegion, Cases)
{
    const std::vector<float> src = ramp(10, 8);
    struct Case { int x, y, w, h, result; };
    // A block is accepted only when it lies wholly inside the 10 x 8 source. For {3, 2, 4, 5} the
    // last column is 3 + 4 - 1 = 6 and the last row 2 + 5 - 1 = 6, so it fits, and its first pixel
    // is 2003.
    const Case cases[] = {
        {0, 0, 10, 8, 1},    // the whole source
        {3, 2, 4, 5, 1},
        {9, 7, 1, 1, 1},
        {1, 0, 10, 8, 0},    // one column outside
        {0, 1, 10, 8, 0},
        {-1, 0, 3, 3, 0},
        {0, -1, 3, 3, 0},
        {10, 0, 1, 1, 0},
        {0, 0, 0, 3, 0},     // zero and negative sizes are refused
        {0, 0, 3, 0, 0},
        {0, 0, -3, 3, 0},
        {2, 2, 3, -1, 0},
        {5, 0, INT_MAX, 1, 0},  // x + w - 1 overflows 32 bits
    };
    for (const Case &c : cases) {
        // The largest accepted block has 80 pixels, so 100 elements leave room to look at the one
        // just after it.
        std::vector<float> dst(100, -1.0f);
        ASSERT_EQ(cropRegion(src.data(), 10, 8, dst.data(), c.x, c.y, c.w, c.h), c.result)
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
        // A refused crop must not have written part of the block.
        if (c.result == 0) {
            for (float v : dst)
                ASSERT_EQ(v, -1.0f);
            continue;
        }
        // The output is packed with the block's own width, c.w, not the source's.
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                EXPECT_EQ(dst[static_cast<std::size_t>(y) * c.w + x], 1000.0f * (c.y + y) + c.x + x);
        EXPECT_EQ(dst[static_cast<std::size_t>(c.w) * c.h], -1.0f);  // nothing beyond the block
    }

    // Column 1 of the rows 1 2 3 and 4 5 6 is 2 and 5, which also checks a pixel type other than
    // float.
    const unsigned char bytes[6] = {1, 2, 3, 4, 5, 6};
    unsigned char out[2] = {0, 0};
    ASSERT_EQ(cropRegion(bytes, 3, 2, out, 1, 0, 1, 2), 1);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 5);
    // The pixel type is spelled out because it cannot be deduced from nullptr.
    EXPECT_EQ(cropRegion<unsigned char>(nullptr, 3, 2, out, 0, 0, 1, 1), 0);
}

TEST(CircularShift, MatchesModularDefinition)
{
    const int w = 7, h = 5;
    const std::vector<float> original = ramp(w, h);
    struct Case { int dx, dy; };
    // Whole multiples of the size must leave the image as it was. The INT_MAX and INT_MIN shifts
    // catch code that negates or adds to a shift before reducing it, which would overflow.
    const Case cases[] = {
        {0, 0}, {w, 0}, {-w, -h}, {3 * w, 5 * h}, {1, 0}, {0, 1}, {-1, -1},
        {3, 2}, {-10, 13}, {INT_MAX, INT_MIN}, {INT_MIN, INT_MAX},
    };
    for (const Case &c : cases) {
        std::vector<float> buf = original;
        ASSERT_EQ(circularShift(buf.data(), w, h, c.dx, c.dy), 1);
        // The % operator keeps the sign of the dividend, so one step is not enough: for -10 and a
        // width of 7 it gives -3, then adding 7 and reducing again gives 4.
        const int sx = ((c.dx % w) + w) % w;
        const int sy = ((c.dy % h) + h) % h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(buf[static_cast<std::size_t>((y + sy) % h) * w + (x + sx) % w],
                          original[static_cast<std::size_t>(y) * w + x])
                    << c.dx << "," << c.dy << " at " << x << "," << y;
    }
    // By (1, 0) the last column becomes column 0.
    std::vector<float> buf = original;
    // This pins the direction without the modular formula: a positive dx moves pixels right.
    // Element 0 becomes 6 and element 7, the start of row 1, becomes 1006.
    circularShift(buf.data(), w, h, 1, 0);
    EXPECT_EQ(buf[0], original[w - 1]);
    EXPECT_EQ(buf[w], original[2 * w - 1]);
}

TEST(BSpline, KernelValues)
{
    struct Case { float t, weight; };
    // Within distance 1 the weight is 2/3 - t^2 + |t|^3 / 2, so 0.5 gives 23/48; from 1 to 2 it is
    // (2 - |t|)^3 / 6, so 1.5 gives 1/48. Beyond that it is zero, and the sign of t does not
    // matter.
    const Case cases[] = {
        {0.0f, 2.0f / 3.0f}, {1.0f, 1.0f / 6.0f}, {-1.0f, 1.0f / 6.0f},
        {2.0f, 0.0f}, {-2.0f, 0.0f}, {2.5f, 0.0f}, {7.0f, 0.0f}, {-3.0f, 0.0f},
        {0.5f, 23.0f / 48.0f}, {-1.5f, 1.0f / 48.0f},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(cubicBSplineWeight(c.t), c.weight, 1e-6f) << c.t;

    // The four weights of any fractional offset sum to 1.
    for (float frac : {0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 0.999f}) {
        // For a fraction of 0.5 the terms are 1/48 + 23/48 + 23/48 + 1/48. This sum is what keeps
        // the brightness of a resampled image.
        float sum = 0;
        for (int m = -1; m <= 2; ++m)
            sum += cubicBSplineWeight(m - frac);
        EXPECT_NEAR(sum, 1.0f, 3e-6f) << frac;
    }
}

TEST(BSpline, ConstantImageStaysConstant)
{
    const std::vector<float> src(6 * 4, 37.5f);
    // The sizes cover an unchanged image, enlarging, shrinking, a single pixel and a single row.
    for (const auto &size : {std::pair<int, int>{6, 4}, {13, 9}, {3, 2}, {1, 1}, {40, 1}}) {
        std::vector<float> dst(static_cast<std::size_t>(size.first) * size.second, 0.0f);
        ASSERT_EQ(resampleBSpline(dst.data(), size.first, size.second, src.data(), 6, 4), 1);
        for (float v : dst)
            ASSERT_NEAR(v, 37.5f, 37.5f * 4e-6f);  // kernel weights sum to 1 within a few ulps
    }
}

TEST(BSpline, LonePixelKeepsFourNinths)
{
    // At equal sizes the fractional offset is zero, yet the image is still smoothed: the kernel
    // does not reproduce source pixels, and the 9 spreads over its 3 x 3 neighbourhood.
    std::vector<float> src(5 * 5, 0.0f);
    src[2 * 5 + 2] = 9.0f;
    std::vector<float> dst(5 * 5, -1.0f);
    ASSERT_EQ(resampleBSpline(dst.data(), 5, 5, src.data(), 5, 5), 1);
    EXPECT_NEAR(dst[2 * 5 + 2], 4.0f, 1e-5f);       // 2/3 * 2/3 * 9
    EXPECT_NEAR(dst[2 * 5 + 3], 1.0f, 1e-5f);       // 1/6 * 2/3 * 9
    EXPECT_NEAR(dst[1 * 5 + 1], 0.25f, 1e-5f);      // 1/6 * 1/6 * 9
    // The corner is two pixels away in both directions, where the weight is zero. The preset of -1
    // tells a computed zero from a pixel that was not written.
    EXPECT_NEAR(dst[0], 0.0f, 1e-6f);
}

TEST(BSpline, UpsamplingCentresOnSourcePixels)
{
    // 10 x 10 to 400 x 400: output (40k, 40l) sits on source (k, l) with a
    // zero fractional offset, weights 1/6, 2/3, 1/6 in each direction.
    std::vector<float> src(100);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(0.0f, 100.0f);
    for (float &v : src)
        v = dist(rng);
    std::vector<float> dst(400 * 400);
    ASSERT_EQ(resampleBSpline(dst.data(), 400, 400, src.data(), 10, 10), 1);
    const float w1[3] = {1.0f / 6, 2.0f / 3, 1.0f / 6};
    // Rows and columns 1 to 8 have both neighbours inside the 10 x 10 source, so border repetition
    // does not enter the expected sum.
    for (int l = 1; l <= 8; l += 3) {
        for (int k = 1; k <= 8; k += 2) {
            double expected = 0;
            // Three taps are enough here: with no fractional offset the fourth lies at distance 2
            // and has zero weight.
            for (int m = -1; m <= 1; ++m)
                for (int n = -1; n <= 1; ++n)
                    expected += double(w1[m + 1]) * w1[n + 1] * src[static_cast<std::size_t>(l + m) * 10 + k + n];
            EXPECT_NEAR(dst[static_cast<std::size_t>(40 * l) * 400 + 40 * k], expected, 1e-3) << k << "," << l;
        }
    }
}

TEST(BSpline, MatchesTermByTermSum)
{
    struct Case { int srcW, srcH, dstW, dstH; };
    const Case cases[] = {
        {10, 10, 400, 400}, {16, 12, 32, 24}, {33, 17, 20, 11}, {7, 9, 7, 9},
        {50, 40, 13, 7}, {1, 5, 6, 3}, {64, 3, 31, 48},
        {37, 23, 2053, 1031},  // a large output, written past the cache
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-50.0f, 200.0f);
    for (const Case &c : cases) {
        std::vector<float> src(static_cast<std::size_t>(c.srcW) * c.srcH);
        for (float &v : src)
            v = dist(rng);
        std::vector<float> dst(static_cast<std::size_t>(c.dstW) * c.dstH);
        ASSERT_EQ(resampleBSpline(dst.data(), c.dstW, c.dstH, src.data(), c.srcW, c.srcH), 1);
        const std::vector<float> ref = referenceResample(src, c.srcW, c.srcH, c.dstW, c.dstH);
        // The tolerance is absolute. Near 200 neighbouring floats are about 1.5e-5 apart, so 2e-4
        // allows some 13 steps of rounding difference.
        for (std::size_t i = 0; i < dst.size(); ++i)
            ASSERT_NEAR(dst[i], ref[i], 2e-4f) << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x" << c.dstH << " at " << i;
    }
}

TEST(BSpline, ArgMaxOfTheResamplingIsThatOfTheWholeOutput)
{
    // Sizes in turn (the taps kept from one call to the next must be those
    // of its own sizes), sources of noise, ties, NaNs and infinities, and
    // peaked ones like a correlation's, whose rows far from the peak are
    // never made: one peak, two equal peaks (the first wins), a peak on a
    // row's edge and a negative patch.
    struct Case { int srcW, srcH, dstW, dstH; };
    // The 10 x 10 to 400 x 400 case returns after another size, so results kept from the sizes in
    // between would show up.
    const Case cases[] = {
        {10, 10, 400, 400}, {7, 9, 23, 31}, {10, 10, 400, 400}, {3, 10, 17, 40},
        {1, 1, 5, 4}, {16, 12, 32, 24}, {5, 5, 5, 5},
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-50.0f, 200.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case &c : cases) {
        const std::size_t n = static_cast<std::size_t>(c.srcW) * c.srcH;
        for (int kind = 0; kind < 9; ++kind) {
            std::vector<float> src(n);
            for (float &v : src)
                v = kind == 1 ? 3.0f : dist(rng);  // 1: every output equal
            if (kind == 2)
                src[n / 2] = nan;                 // NaNs in the middle rows
            if (kind == 3)
                src[0] = nan;                     // a NaN in the first output
            // Infinity times a zero weight is NaN, so one infinite pixel can bring both kinds of
            // value into a full sum.
            if (kind == 4)
                src[n - 1] = std::numeric_limits<float>::infinity();
            if (kind >= 5) {
                for (int y = 0; y < c.srcH; ++y)
                    for (int x = 0; x < c.srcW; ++x) {
                        // The peak is 1 at its centre, about 0.51 one pixel away and 0.0025 three
                        // pixels away. Scaled by 1000, it leaves distant rows far below the
                        // maximum.
                        auto peak = [&](double px, double py) {
                            return std::exp(-((x - px) * (x - px) + (y - py) * (y - py)) / 1.5);
                        };
                        double v = 1000 * peak(c.srcW / 2.0, c.srcH / 2.0);
                        if (kind == 6)  // the same peak again lower down
                            v = 1000 * peak(c.srcW / 3.0, 1.0) + 1000 * peak(c.srcW / 3.0, c.srcH - 2.0);
                        // The centre lies on the first column of the last row, where taps are
                        // repeated at two borders.
                        if (kind == 7)
                            v = 1000 * peak(0.0, c.srcH - 1.0);
                        // The peak only reaches about -100, so the whole image is negative and a
                        // search that takes 0 as its starting maximum would fail.
                        if (kind == 8)
                            v = -500 + 400 * peak(c.srcW / 2.0, c.srcH / 2.0);
                        src[static_cast<std::size_t>(y) * c.srcW + x] = static_cast<float>(v + 0.01 * dist(rng));
                    }
                // The added noise makes the two peaks differ slightly, so the first three rows are
                // copied over the last three. At least six rows are needed to keep the two groups
                // from overlapping.
                if (kind == 6 && c.srcH >= 6)  // exactly equal peaks
                    for (int y = 0; y < 3; ++y)
                        for (int x = 0; x < c.srcW; ++x)
                            src[static_cast<std::size_t>(c.srcH - 3 + y) * c.srcW + x] =
                                src[static_cast<std::size_t>(y) * c.srcW + x];
            }
            std::vector<float> dst(static_cast<std::size_t>(c.dstW) * c.dstH);
            // The full output is made only to find the expected index; the direct search must
            // return exactly that index, ties and NaNs included.
            ASSERT_EQ(resampleBSpline(dst.data(), c.dstW, c.dstH, src.data(), c.srcW, c.srcH), 1);
            EXPECT_EQ(argMaxOfResampledBSpline(c.dstW, c.dstH, src.data(), c.srcW, c.srcH),
                      argMax(dst.data(), static_cast<int>(dst.size())))
                << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x" << c.dstH << " kind " << kind;
        }
    }
    const float one = 1.0f;
    EXPECT_EQ(argMaxOfResampledBSpline(4, 4, nullptr, 2, 2), -1);
    EXPECT_EQ(argMaxOfResampledBSpline(0, 4, &one, 1, 1), -1);
    EXPECT_EQ(argMaxOfResampledBSpline(4, 4, &one, 1, 0), -1);
}

TEST(BSpline, RefusesEmptyBuffers)
{
    float src[4] = {1, 2, 3, 4};
    float dst[4] = {-1, -1, -1, -1};
    EXPECT_EQ(resampleBSpline(dst, 2, 2, nullptr, 2, 2), 0);
    EXPECT_EQ(resampleBSpline(nullptr, 2, 2, src, 2, 2), 0);
    EXPECT_EQ(resampleBSpline(dst, 2, 2, src, 0, 2), 0);
    EXPECT_EQ(resampleBSpline(dst, 0, 2, src, 2, 2), 0);
    EXPECT_EQ(resampleBSpline(dst, 2, 2, src, 2, -1), 0);
    EXPECT_EQ(dst[0], -1.0f);
}

TEST(ShiftWithFill, MovesInsideTheImageAndFillsWhatNoPixelReaches)
{
    // 5 x 4 pixels numbered 1..20; every direction, none, and shifts as
    // large as the image or larger.
    const int w = 5, h = 4;
    struct Case { int dx, dy; };
    // An in-place move must not overwrite pixels it has yet to read, and the order of copying that
    // ensures this depends on the direction, hence both signs on both axes. The shifts {5, 0}, {0,
    // -4} and {-7, 9} leave only fill.
    const Case cases[] = {{0, 0}, {2, 0}, {-2, 0}, {0, 1}, {0, -3}, {1, 1}, {-1, 2},
                          {3, -1}, {5, 0}, {0, -4}, {-7, 9}};
    for (const Case &c : cases) {
        std::vector<float> data(w * h);
        for (int i = 0; i < w * h; ++i)
            data[i] = float(i + 1);
        const std::vector<float> source = data;
        ASSERT_EQ(shiftWithFill(data.data(), w, h, c.dx, c.dy, -1.0f), 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The pixel arriving at (x, y) started at (x - dx, y - dy). With dx = 2, column 2
                // takes column 0, while columns 0 and 1 would come from outside and get the fill
                // value -1, which no numbered pixel has.
                const int sx = x - c.dx, sy = y - c.dy;
                const float expected = sx >= 0 && sx < w && sy >= 0 && sy < h ? source[sy * w + sx] : -1.0f;
                EXPECT_EQ(data[y * w + x], expected) << c.dx << "," << c.dy << " at " << x << "," << y;
            }
    }
    EXPECT_EQ(shiftWithFill(nullptr, w, h, 1, 1, 0.0f), 0);
}
