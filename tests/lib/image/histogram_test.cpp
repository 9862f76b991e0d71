#include "image/histogram.h"
#include "image/sharedpass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

} // namespace

TEST(Histogram, InitializeAndRefusals)
{
    Histogram h;
    EXPECT_EQ(h.bins, 0);
    EXPECT_TRUE(h.counts.empty());
    EXPECT_TRUE(h.initialize(10.0, -2.0, 5));
    EXPECT_EQ(h.counts, std::vector<std::int32_t>(5, 0));
    EXPECT_EQ(h.min, -2.0);
    EXPECT_FALSE(h.initialize(1.0, 1.0, 5));
    EXPECT_FALSE(h.initialize(0.0, 1.0, 5));
    EXPECT_FALSE(h.initialize(1.0, 0.0, 0));
    EXPECT_FALSE(h.initialize(std::nan(""), 0.0, 3));

    const float data[3] = {1, 2, 3};
    EXPECT_FALSE(h.fill(data, 3, 0));
    EXPECT_FALSE(h.fill(data, 0, 10));
    EXPECT_FALSE(h.fill(nullptr, 3, 10));
}

TEST(Histogram, FillAndLevels)
{
    struct Case {
        std::vector<float> data;
        int bins;
        std::vector<std::int32_t> counts;
        double tail, upper, lower;
    };
    const Case cases[] = {
        {{0, 1, 2, 3}, 4, {1, 1, 1, 1}, 0.001, 3.0, 0.75},
        {{3, 0, 2, 1}, 4, {1, 1, 1, 1}, 0.0, 3.75, 0.0},        // tail 0: one bin above max / min
        {{0, 1, 2, 3}, 4, {1, 1, 1, 1}, 0.3, 2.25, 1.5},
        {{5, 5, 5}, 10, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.001, 5.0, 5.0},  // constant
        {{0, 10}, 3, {1, 0, 1}, 0.001, 10.0, 10.0 / 3},          // last bin holds only max
        {{-4, -4, 0, 4}, 2, {3, 1}, 0.001, 4.0, 0.0},
    };
    for (const Case &c : cases) {
        Histogram h;
        ASSERT_TRUE(h.fill(c.data.data(), static_cast<int>(c.data.size()), c.bins));
        EXPECT_EQ(h.counts, c.counts);
        EXPECT_EQ(h.total, static_cast<int>(c.data.size()));
        EXPECT_DOUBLE_EQ(h.upperLevel(c.tail), c.upper) << c.tail;
        EXPECT_DOUBLE_EQ(h.lowerLevel(c.tail), c.lower) << c.tail;
    }
}

TEST(Histogram, SkipsNonFiniteValues)
{
    const float data[] = {kNaN, 2, -kInf, 0, 1, kInf, 3, kNaN};
    Histogram h;
    ASSERT_TRUE(h.fill(data, 8, 4));
    EXPECT_EQ(h.min, 0.0);
    EXPECT_EQ(h.max, 3.0);
    EXPECT_EQ(h.total, 4);
    EXPECT_EQ(h.counts, (std::vector<std::int32_t>{1, 1, 1, 1}));
    EXPECT_DOUBLE_EQ(h.upperLevel(0.001), 3.0);

    const float allBad[] = {kNaN, kInf, -kInf};
    EXPECT_FALSE(h.fill(allBad, 3, 4));
    double low = -1, high = -1;
    EXPECT_FALSE(percentileLimits(allBad, 3, 0.1f, 0.1f, 10, &low, &high));
    EXPECT_EQ(low, -1.0);
}

// Every value must land in bin trunc(((x - min)*(bins - 1))/(max - min)) as
// computed in double precision, also where single precision would round
// across a bin edge.
TEST(Histogram, CountsMatchBinFormula)
{
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(100.0f, 30.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);

    struct Case { const char *what; std::vector<float> data; int bins; };
    std::vector<Case> cases;
    {
        // Spread over the bins, a few non-finite values mixed in.
        std::vector<float> d(10007);
        for (float &v : d)
            v = normal(rng);
        d[123] = kNaN;
        d[10006] = kInf;
        d[5000] = -kInf;
        cases.push_back({"normal", d, 1000});
    }
    {
        // Values on the bin edges (t is an integer) and one step below them.
        std::vector<float> d;
        for (int k = 0; k <= 999; ++k) {
            d.push_back(static_cast<float>(k));
            d.push_back(std::nextafter(static_cast<float>(k), -1.0f));
        }
        d[1] = 0.0f;  // keep min at 0
        cases.push_back({"edges 0..999", d, 1000});
        std::vector<float> e;
        for (int k = 0; k <= 4095; ++k) {
            e.push_back(static_cast<float>(k) * 0.5f);
            e.push_back(std::nextafter(static_cast<float>(k) * 0.5f, 1e9f));
        }
        cases.push_back({"edges, 2-bin steps", e, 1024});
    }
    {
        // Extreme values at both ends.
        std::vector<float> d(3000);
        for (float &v : d)
            v = normal(rng);
        d[17] = -1e30f;
        d[900] = 3e30f;
        cases.push_back({"wide range", d, 1000});
        d[17] = -3e38f;  // a range no float holds
        d[900] = 3e38f;
        cases.push_back({"widest range", d, 1000});
    }
    {
        std::vector<float> d(5000);
        for (float &v : d)
            v = 1e-3f + 1e-9f * unit(rng);
        cases.push_back({"narrow range", d, 7});
        for (float &v : d)
            v = -1e20f + 1e14f * unit(rng);
        cases.push_back({"large negative values", d, 333});
    }
    for (const Case &c : cases) {
        Histogram h;
        ASSERT_TRUE(h.fill(c.data.data(), static_cast<int>(c.data.size()), c.bins)) << c.what;
        std::vector<std::int32_t> expected(static_cast<std::size_t>(c.bins), 0);
        const double s = 1.0 / (h.max - h.min);
        int finite = 0;
        for (float v : c.data) {
            if (!std::isfinite(v))
                continue;
            ++finite;
            ++expected[static_cast<std::size_t>(std::trunc(((v - h.min) * (c.bins - 1)) * s))];
        }
        EXPECT_EQ(h.counts, expected) << c.what;
        EXPECT_EQ(h.total, finite) << c.what;
    }
}

TEST(PercentileLimits, LevelsAndRefusal)
{
    const float data[4] = {0, 1, 2, 3};
    double low = -1, high = -1;
    ASSERT_TRUE(percentileLimits(data, 4, 0.001f, 0.001f, 4, &low, &high));
    EXPECT_EQ(high, 3.0);
    EXPECT_EQ(low, 0.75);

    // The levels are rounded to single precision.
    const float thirds[2] = {0, 1};
    ASSERT_TRUE(percentileLimits(thirds, 2, 0.001f, 0.001f, 3, &low, &high));
    EXPECT_EQ(low, static_cast<double>(static_cast<float>(1.0 / 3)));

    low = high = -1;
    EXPECT_FALSE(percentileLimits(data, 0, 0.1f, 0.1f, 4, &low, &high));
    EXPECT_FALSE(percentileLimits(data, 4, 0.1f, 0.1f, 0, &low, &high));
    EXPECT_FALSE(percentileLimits(nullptr, 4, 0.1f, 0.1f, 4, &low, &high));
    EXPECT_EQ(low, -1.0);
    EXPECT_EQ(high, -1.0);
}

// A few hot pixels stretch the histogram's range so far that every other
// pixel shares its lowest bin: the levels are then found within that bin,
// and a frame whose levels the one histogram already separates keeps them.
TEST(PercentileLimits, LevelsInOneBinAreRefined)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> background(3, 50);
    std::vector<float> frame(256 * 256);
    for (float &v : frame)
        v = float(background(rng));
    const int hot[] = {17, 4000, 22222, 40001, 50505, 65535};
    for (int i : hot)
        frame[std::size_t(i)] = 60000.0f;
    const int n = int(frame.size());

    Histogram single;
    ASSERT_TRUE(single.fill(frame.data(), n, 1000));
    ASSERT_EQ(single.upperLevel(0.001), single.lowerLevel(0.0001)) << "one pass puts both levels in one bin";

    double low = 0, high = 0;
    ASSERT_TRUE(percentileLimits(frame.data(), n, 0.0001f, 0.001f, 1000, &low, &high));
    EXPECT_LT(low, high);
    // The black level cuts off 6.5 pixels from the bottom (the 3s), the
    // white level 65.5 from the top (the six hot pixels and some 50s).
    EXPECT_GE(low, 3.0);
    EXPECT_LT(low, 3.1);
    EXPECT_GE(high, 50.0);
    EXPECT_LT(high, 50.1);

    // All pixels of the bin equal: nothing to refine, the levels stay.
    std::vector<float> flat(2000, 7.0f);
    flat[3] = 9000.0f;
    ASSERT_TRUE(percentileLimits(flat.data(), 2000, 0.0001f, 0.001f, 1000, &low, &high));
    Histogram flatOne;
    ASSERT_TRUE(flatOne.fill(flat.data(), 2000, 1000));
    ASSERT_EQ(flatOne.upperLevel(0.001), flatOne.lowerLevel(0.0001));
    EXPECT_EQ(high, double(float(flatOne.upperLevel(0.001))));
    EXPECT_EQ(low, double(float(flatOne.lowerLevel(0.0001))));

    // Levels the one histogram separates are its own.
    std::normal_distribution<float> spread(1000.0f, 200.0f);
    for (float &v : frame)
        v = spread(rng);
    Histogram wide;
    ASSERT_TRUE(wide.fill(frame.data(), n, 1000));
    ASSERT_TRUE(percentileLimits(frame.data(), n, 0.0001f, 0.001f, 1000, &low, &high));
    EXPECT_EQ(high, double(float(wide.upperLevel(0.001))));
    EXPECT_EQ(low, double(float(wide.lowerLevel(0.0001))));
}

TEST(ScaleToDisplay, ByRange)
{
    struct Case { float x, low, high, outMin, outMax; int expected; };
    const float big = 1e12f;
    const Case cases[] = {
        {50, 0, 100, 0, 255, 127},
        {100, 0, 100, 0, 255, 254},    // 2.55f is 2.5499999523..., truncated
        {101, 0, 100, 0, 255, 255},
        {-5, 0, 100, 0, 255, 0},
        {big, 0, 100, 0, 255, 255},
        {-big, 0, 100, 0, 255, 0},
        {kInf, 0, 100, 0, 255, 255},    // infinite pixels saturate, NaN is 0
        {kInf, 0, 100, 20, 220, 220},
        {kInf, 100, 0, 20, 220, 20},
        {-kInf, 0, 100, 20, 220, 20},
        {-kInf, 100, 0, 20, 220, 220},
        {kInf, 3, 3, 10, 255, 10},
        {-kInf, 0, 100, 0, 255, 0},
        {kNaN, 0, 100, 0, 255, 0},
        {kNaN, 0, 100, 20, 220, 0},
        {kInf, kNaN, 100, 0, 255, 0},
        {50, 0, 100, -10, 300, 127},    // the output range is clamped to 0..255
        {500, 0, 100, -10, 300, 255},
        {-500, 0, 100, -10, 300, 0},
        {50, 0, 100, 20, 220, 120},
        {0, 0, 100, 20, 220, 20},
        {1000, 0, 100, 20, 220, 220},
        {-1000, 0, 100, 20, 220, 20},
        {25, 100, 0, 0, 255, 191},      // high < low inverts
        {200, 100, 0, 0, 255, 0},
        {-200, 100, 0, 0, 255, 255},
        {7, 3, 3, 10, 255, 10},         // equal levels: trunc(outMin)
        {7, 3, 3, 10.9f, 255, 10},
        {50, 0, 100, 400, 500, 255},    // both ends above 255
        {50, 0, 100, -50, -10, 0},      // both ends below 0
        {50, kNaN, 100, 0, 255, 0},     // a NaN level gives outMin, never undefined
        {50, 0, 100, kNaN, kNaN, 127},
    };
    for (const Case &c : cases) {
        unsigned char out = 99;
        scaleToDisplayByRange(&c.x, &out, 1, c.low, c.high, c.outMin, c.outMax);
        EXPECT_EQ(static_cast<int>(out), c.expected)
            << c.x << " in " << c.low << ".." << c.high << " to " << c.outMin << ".." << c.outMax;
    }
}

TEST(ScaleToDisplay, ByPercentile)
{
    // A constant image is uniform at outMin.
    const std::vector<float> flat(64, 12.5f);
    std::vector<unsigned char> out(64, 99);
    scaleToDisplayByPercentile(flat.data(), out.data(), 64, 0.001f, 0.001f, 1000, 0, 255);
    for (unsigned char v : out)
        ASSERT_EQ(v, 0);

    // A ramp of 1000 values: the levels sit at the ends and the values in
    // between are spread linearly; NaN pixels are 0, +Inf pixels 255, and
    // neither moves the levels.
    std::vector<float> ramp(1002);
    for (int i = 0; i < 1000; ++i)
        ramp[i] = static_cast<float>(i);
    ramp[1000] = kNaN;
    ramp[1001] = kInf;
    out.assign(ramp.size(), 99);
    scaleToDisplayByPercentile(ramp.data(), out.data(), 1002, 0.001f, 0.001f, 1000, 0, 255);
    double low = 0, high = 0;
    ASSERT_TRUE(percentileLimits(ramp.data(), 1002, 0.001f, 0.001f, 1000, &low, &high));
    std::vector<unsigned char> viaRange(ramp.size());
    scaleToDisplayByRange(ramp.data(), viaRange.data(), 1002, static_cast<float>(low),
                          static_cast<float>(high), 0, 255);
    EXPECT_EQ(out, viaRange);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[999], 255);
    EXPECT_NEAR(out[500], 127, 1);
    EXPECT_EQ(out[1000], 0);
    EXPECT_EQ(out[1001], 255);

    // With no histogram (no bins, or no finite value) nothing undefined
    // happens: finite pixels take outMin.
    out.assign(4, 99);
    const float some[4] = {1, 2, kNaN, 4};
    scaleToDisplayByPercentile(some, out.data(), 4, 0.01f, 0.01f, 0, 30, 200);
    EXPECT_EQ(out, (std::vector<unsigned char>{30, 30, 0, 30}));

    // n < 1 writes nothing.
    out.assign(4, 99);
    scaleToDisplayByPercentile(some, out.data(), 0, 0.01f, 0.01f, 10, 0, 255);
    EXPECT_EQ(out[0], 99);
}

// A frame large enough to be shared among threads gives the same histogram
// and the same display image whatever the number of threads, and the
// histogram follows the bin formula.  The pixel count is no multiple of the
// chunk the threads take at a time, non-finite values sit at the ends and on
// chunk bounds, and the integer pixels fall on bin edges (blocks redone in
// double precision).
TEST(Histogram, SplitFrameMatchesOneThread)
{
    struct WorkersGuard {
        ~WorkersGuard() { setFrameWorkers(0); }
    } guard;

    const int n = 1100 * 700 + 37;
    ASSERT_GT(n, kSharedPassMinimum);
    ASSERT_NE(n % kPassChunk, 0);
    std::mt19937 rng(11);
    std::normal_distribution<float> background(20.0f, 4.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> frame(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        float v = background(rng);
        if (unit(rng) < 0.002f)
            v += 5000.0f * unit(rng);  // spots
        if ((i / 4096) % 3 == 1)
            v = std::round(v);  // integer counts
        frame[static_cast<std::size_t>(i)] = v;
    }
    const int special[] = {0, 1, kPassChunk - 1, kPassChunk, 5 * kPassChunk - 1, 5 * kPassChunk,
                           n / 2, 2 * n / 3, n - 2, n - 1};
    const float values[] = {kNaN, -kInf, kInf, kNaN, kInf, -kInf, kNaN, kInf, -kInf, kNaN};
    for (std::size_t k = 0; k < sizeof special / sizeof special[0]; ++k)
        frame[static_cast<std::size_t>(special[k])] = values[k];
    frame[12345] = -50.0f;  // the minimum, in the first chunk
    frame[static_cast<std::size_t>(n - 100)] = 9000.0f;  // the maximum, in the last

    const int bins = 1000;
    auto run = [&](int workers, Histogram &h, std::vector<unsigned char> &byPercentile,
                   std::vector<unsigned char> &byRange) {
        setFrameWorkers(workers);
        ASSERT_TRUE(h.fill(frame.data(), n, bins));
        byPercentile.assign(frame.size(), 99);
        scaleToDisplayByPercentile(frame.data(), byPercentile.data(), n, 0.001f, 0.001f, bins, 0, 255);
        byRange.assign(frame.size(), 99);
        scaleToDisplayByRange(frame.data(), byRange.data(), n, 10.0f, 400.0f, 3, 250);
    };

    Histogram one;
    std::vector<unsigned char> onePercentile, oneRange;
    run(1, one, onePercentile, oneRange);
    EXPECT_EQ(one.min, -50.0);
    EXPECT_EQ(one.max, 9000.0);
    EXPECT_EQ(one.total, n - 10);
    std::vector<std::int32_t> expected(bins, 0);
    const double s = 1.0 / (one.max - one.min);
    for (float v : frame)
        if (std::isfinite(v))
            ++expected[static_cast<std::size_t>(std::trunc(((v - one.min) * (bins - 1)) * s))];
    EXPECT_EQ(one.counts, expected);
    for (std::size_t k = 0; k < sizeof special / sizeof special[0]; ++k) {
        const float v = values[k];
        EXPECT_EQ(onePercentile[static_cast<std::size_t>(special[k])], v > 0 && std::isinf(v) ? 255 : 0);
        EXPECT_EQ(oneRange[static_cast<std::size_t>(special[k])],
                  std::isnan(v) ? 0 : (v > 0 ? 250 : 3));
    }

    for (int workers : {2, 3, 4, 7}) {
        Histogram split;
        std::vector<unsigned char> splitPercentile, splitRange;
        run(workers, split, splitPercentile, splitRange);
        EXPECT_EQ(split.counts, one.counts) << workers << " threads";
        EXPECT_EQ(split.min, one.min) << workers << " threads";
        EXPECT_EQ(split.max, one.max) << workers << " threads";
        EXPECT_EQ(split.total, one.total) << workers << " threads";
        EXPECT_TRUE(splitPercentile == onePercentile) << workers << " threads";
        EXPECT_TRUE(splitRange == oneRange) << workers << " threads";
    }
}
