#include "image/spots.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

CImgObj<float> makeImage(int w, int h, const std::vector<float> &values)
{
    CImgObj<float> img;
    EXPECT_EQ(img.setData(values.data(), w, h), 1);
    return img;
}

CImgObj<float> constantImage(int w, int h, float value)
{
    return makeImage(w, h, std::vector<float>(static_cast<std::size_t>(w) * h, value));
}

float &at(CImgObj<float> &img, int x, int y)
{
    return img.data()[static_cast<std::size_t>(y) * img.width() + x];
}

std::vector<double> toVector(const std::list<double> &l)
{
    return std::vector<double>(l.begin(), l.end());
}

} // namespace

TEST(LocalMaxima, SmallCases)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *what;
        int w, h;
        std::vector<float> img;
        float threshold;
        std::vector<double> xs, ys;
    };
    const Case cases[] = {
        {"strict maximum", 3, 3, {1, 1, 1, 1, 5, 1, 1, 1, 1}, 5.0f, {1}, {1}},
        {"below threshold", 3, 3, {1, 1, 1, 1, 5, 1, 1, 1, 1}, 5.5f, {}, {}},
        {"diagonal neighbour equal", 3, 3, {1, 1, 5, 1, 5, 1, 1, 1, 1}, 0.0f, {}, {}},
        {"two equal neighbouring peaks", 4, 3, {0, 0, 0, 0, 0, 7, 7, 0, 0, 0, 0, 0}, 0.0f, {}, {}},
        {"border pixels never count", 4, 3, {9, 0, 0, 9, 0, 20, 0, 0, 9, 0, 0, 9}, 0.0f, {1}, {1}},
        {"NaN is no maximum", 3, 3, {0, 0, 0, 0, nan, 0, 0, 0, 0}, -1.0f, {}, {}},
        {"NaN neighbour blocks", 3, 3, {0, nan, 0, 0, 4, 0, 0, 0, 0}, -1.0f, {}, {}},
        {"NaN below blocks", 3, 3, {0, 0, 0, 0, 4, 0, 0, nan, 0}, -1.0f, {}, {}},
        {"NaN on a lower corner blocks", 3, 3, {0, 0, 0, 0, 4, 0, 0, 0, nan}, -1.0f, {}, {}},
        {"too few rows", 3, 2, {0, 9, 0, 0, 0, 0}, 0.0f, {}, {}},
        {"too few columns", 2, 3, {0, 0, 9, 0, 0, 0}, 0.0f, {}, {}},
        {"raster order", 5, 5,
         {0, 0, 0, 0, 0,
          0, 0, 0, 3, 0,
          0, 0, 0, 0, 0,
          0, 2, 0, 0, 0,
          0, 0, 0, 0, 0},
         1.0f, {3, 1}, {1, 3}},
    };
    for (const Case &c : cases) {
        const CImgObj<float> img = makeImage(c.w, c.h, c.img);
        // stale entries are dropped, however many, and lists of unequal
        // length left behind are no matter
        std::list<double> xs = {42.0, 43.0, 44.0}, ys = {42.0, 43.0};
        findLocalMaxima(img, c.threshold, xs, ys, 1.0);
        EXPECT_EQ(toVector(xs), c.xs) << c.what;
        EXPECT_EQ(toVector(ys), c.ys) << c.what;
    }
    std::list<double> xs = {1.0}, ys = {1.0};
    findLocalMaxima(CImgObj<float>(), 0.0f, xs, ys, 1.0);
    EXPECT_TRUE(xs.empty());
    EXPECT_TRUE(ys.empty());
}

TEST(LocalMaxima, MaxFractionLimit)
{
    // Maxima at (2, 2), (5, 2), (2, 5), (5, 5) on a 10 x 10 image.
    CImgObj<float> img = constantImage(10, 10, 0.0f);
    for (int y : {2, 5})
        for (int x : {2, 5})
            at(img, x, y) = 1.0f;
    struct Case { double maxFraction; int peaks; std::size_t expected; };
    const Case cases[] = {
        {0.0, 1, 1},    // limit 0: the first maximum is kept...
        {0.0, 2, 0},    // ...the second empties the lists
        {0.01, 2, 2},   // limit 1: lists may end with limit + 1 entries
        {0.01, 3, 0},
        {0.04, 4, 4},
        {-3.0, 1, 1},   // a negative fraction counts as 0
        {-3.0, 2, 0},
        {1e300, 4, 4},
    };
    for (const Case &c : cases) {
        CImgObj<float> work;
        ASSERT_TRUE(work.copyFrom(img));
        int kept = 0;
        for (int y : {2, 5})
            for (int x : {2, 5})
                if (kept++ >= c.peaks)
                    at(work, x, y) = 0.0f;
        std::list<double> xs, ys;
        findLocalMaxima(work, 0.5f, xs, ys, c.maxFraction);
        EXPECT_EQ(xs.size(), c.expected) << c.maxFraction << " " << c.peaks;
        EXPECT_EQ(ys.size(), c.expected);
    }
}

TEST(LocalMaxima, MatchesNeighbourDefinitionOnNoise)
{
    // Coarsely quantised noise, so that ties and plateaus are common; in the
    // second round a few NaN pixels are mixed in.
    const int w = 67, h = 41;
    std::vector<float> values(static_cast<std::size_t>(w) * h);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> dist(0, 6);
    for (float &v : values)
        v = static_cast<float>(dist(rng));

    // One pair of lists for every search, as a worker keeps them from frame
    // to frame: each search finds what it finds in empty lists, whether the
    // one before found more (threshold 3 after -1) or fewer (-1 after 6).
    std::list<double> xs, ys;
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            std::uniform_int_distribution<std::size_t> where(0, values.size() - 1);
            for (int k = 0; k < 12; ++k)
                values[where(rng)] = std::numeric_limits<float>::quiet_NaN();
        }
        const CImgObj<float> img = makeImage(w, h, values);
        for (float threshold : {-1.0f, 3.0f, 6.0f}) {
            std::vector<double> ex, ey;
            for (int y = 1; y < h - 1; ++y) {
                for (int x = 1; x < w - 1; ++x) {
                    const float v = values[static_cast<std::size_t>(y) * w + x];
                    bool peak = v >= threshold;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            if ((dx != 0 || dy != 0) && !(v > values[static_cast<std::size_t>(y + dy) * w + x + dx]))
                                peak = false;
                    if (peak) {
                        ex.push_back(x);
                        ey.push_back(y);
                    }
                }
            }
            findLocalMaxima(img, threshold, xs, ys, 1.0);
            EXPECT_EQ(toVector(xs), ex) << threshold << " round " << round;
            EXPECT_EQ(toVector(ys), ey) << threshold << " round " << round;
            if (threshold < 0)
                EXPECT_GT(ex.size(), 20u);  // the case is not vacuous
        }
    }
}

TEST(SampleValues, Cases)
{
    CImgObj<float> img = constantImage(5, 4, 0.0f);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            at(img, x, y) = 10.0f * y + x + 0.25f;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { std::list<double> xs, ys; std::vector<double> expected; };
    const Case cases[] = {
        {{0, 4, 2.5, 1.49}, {0, 3, 1.5, 0.5}, {0.25, 34.25, 23.25, 11.25}},  // 2.5 -> 3, 0.5 -> 1
        {{-0.5}, {0}, {}},              // -0.5 rounds to -1: outside
        {{-0.49}, {0}, {0.25}},
        {{1, 5}, {1, 1}, {}},           // one outside empties everything
        {{4.4}, {3.4}, {34.25}},
        {{1, 2}, {1}, {}},              // lengths differ
        {{nan}, {1}, {}},
        {{1e300}, {1}, {}},
        {{}, {}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(toVector(sampleValues(img, c.xs, c.ys)), c.expected);
}

TEST(RefIntParas, BuildRoundsCentres)
{
    std::vector<RefIntPara> out(3);
    out[0].peakSum = 99.0f;
    buildRefIntParas(out, {2.5, -0.5, 7.49}, {-2.5, 3.5, 0.0}, 4, 2);
    ASSERT_EQ(out.size(), 3u);
    const int ex[3] = {3, -1, 7};
    const int ey[3] = {-3, 4, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].x, ex[i]);
        EXPECT_EQ(out[i].y, ey[i]);
        EXPECT_EQ(out[i].peakRadius, 4);
        EXPECT_EQ(out[i].ringWidth, 2);
        EXPECT_EQ(out[i].reserved, 0);
        EXPECT_EQ(out[i].peakCount, 0);
        EXPECT_EQ(out[i].peakSum, 0.0f);
    }
    // Mismatched lists leave the records alone.
    buildRefIntParas(out, {1.0}, {}, 1, 1);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].x, 3);
}

TEST(IntegrateSpots, DiscAndRingPixelCounts)
{
    // Lattice points with dx^2 + dy^2 <= n: 1, 5, 13, 29, 49 for n = 0, 1, 4, 9, 16.
    struct Case { int r, ring, peakCount, ringCount; };
    const Case cases[] = {
        {1, 1, 5, 8}, {0, 1, 1, 4}, {2, 2, 13, 36}, {3, 1, 29, 20}, {1, 3, 5, 44}, {2, 0, 13, 0},
    };
    const CImgObj<float> img = constantImage(21, 21, 3.5f);
    for (const Case &c : cases) {
        std::vector<RefIntPara> spots;
        buildRefIntParas(spots, {10.0}, {10.0}, c.r, c.ring);
        integrateSpots(img, spots);
        EXPECT_EQ(spots[0].peakCount, c.peakCount) << c.r << "+" << c.ring;
        EXPECT_EQ(spots[0].ringCount, c.ringCount) << c.r << "+" << c.ring;
        EXPECT_FLOAT_EQ(spots[0].peakSum, 3.5f * c.peakCount);
        EXPECT_FLOAT_EQ(spots[0].ringSum, 3.5f * c.ringCount);
        if (c.ring > 0)
            EXPECT_FLOAT_EQ(spots[0].intensity, 0.0f);  // flat background cancels
        else
            EXPECT_FLOAT_EQ(spots[0].intensity, spots[0].peakSum);  // no ring: plain sum, not NaN
    }
}

TEST(IntegrateSpots, BackgroundCorrectedIntensity)
{
    CImgObj<float> img = constantImage(9, 9, 10.0f);
    at(img, 4, 4) = 100.0f;
    at(img, 4, 3) = 30.0f;
    at(img, 6, 4) = 26.0f;  // in the ring (d^2 = 4)
    std::vector<RefIntPara> spots;
    buildRefIntParas(spots, {4.0}, {4.0}, 1, 1);
    integrateSpots(img, spots);
    EXPECT_FLOAT_EQ(spots[0].peakSum, 100.0f + 30.0f + 3 * 10.0f);
    EXPECT_FLOAT_EQ(spots[0].ringSum, 7 * 10.0f + 26.0f);
    EXPECT_FLOAT_EQ(spots[0].intensity, 160.0f - 96.0f / 8 * 5);
}

// The integration written pixel by pixel: dx outside, dy inside, each pixel
// added to the disc or the ring sum as it comes.  The library must give the
// same sums bit for bit, whatever order the spots of a list come in.
TEST(IntegrateSpots, MatchesPixelByPixelSumsOnNoise)
{
    const int w = 90, h = 70;
    std::vector<float> values(static_cast<std::size_t>(w) * h);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> dist(-3.0f, 1000.0f);
    for (float &v : values)
        v = dist(rng);
    const CImgObj<float> img = makeImage(w, h, values);

    // Runs of one shape of various lengths, shape changes, and spots whose
    // box leaves the frame mixed in.
    std::vector<RefIntPara> spots;
    std::uniform_int_distribution<int> pos(0, 89);
    const int shapes[][2] = {{3, 2}, {1, 1}, {6, 0}, {0, 3}, {4, 5}};
    for (int run = 0; run < 12; ++run) {
        const int *shape = shapes[run % 5];
        for (int k = 0; k < 1 + run % 7; ++k) {
            RefIntPara s;
            s.peakRadius = shape[0];
            s.ringWidth = shape[1];
            s.x = pos(rng);
            s.y = pos(rng) % h;
            spots.push_back(s);
        }
    }
    std::vector<RefIntPara> result = spots;
    integrateSpots(img, result);

    int integrated = 0;
    for (std::size_t i = 0; i < spots.size(); ++i) {
        const RefIntPara &s = spots[i];
        const int r = s.peakRadius;
        const int R = r + s.ringWidth;
        if (s.x - R < 0 || s.x + R >= w || s.y - R < 0 || s.y + R >= h) {
            EXPECT_EQ(result[i].peakSum, 0.0f);
            EXPECT_EQ(result[i].intensity, 0.0f);
            continue;
        }
        ++integrated;
        float peakSum = 0, ringSum = 0;
        int peakCount = 0, ringCount = 0;
        for (int dx = -R; dx <= R; ++dx) {
            for (int dy = -R; dy <= R; ++dy) {
                const int d2 = dx * dx + dy * dy;
                if (d2 > R * R)
                    continue;
                const float v = values[static_cast<std::size_t>(s.y + dy) * w + s.x + dx];
                if (d2 <= r * r) {
                    peakSum += v;
                    ++peakCount;
                } else {
                    ringSum += v;
                    ++ringCount;
                }
            }
        }
        const float intensity = ringCount > 0 ? static_cast<float>(double(peakSum) - double(ringSum) / ringCount * peakCount)
                                              : peakSum;
        EXPECT_EQ(result[i].peakCount, peakCount) << i;
        EXPECT_EQ(result[i].ringCount, ringCount) << i;
        EXPECT_EQ(result[i].peakSum, peakSum) << i;
        EXPECT_EQ(result[i].ringSum, ringSum) << i;
        EXPECT_EQ(result[i].intensity, intensity) << i;
    }
    EXPECT_GT(integrated, 20);  // the case is not vacuous
}

TEST(IntegrateSpots, BoxMustLieInside)
{
    const CImgObj<float> img = constantImage(20, 15, 1.0f);
    // R = 3.  Inside: x from 3 to 16, y from 3 to 11.
    struct Case { int x, y; bool integrated; };
    const Case cases[] = {
        {3, 7, true}, {2, 7, false}, {16, 7, true}, {17, 7, false},
        {10, 3, true}, {10, 2, false}, {10, 11, true}, {10, 12, false},
        {INT_MIN, 7, false}, {INT_MAX, INT_MAX, false},
    };
    for (const Case &c : cases) {
        std::vector<RefIntPara> spots(1);
        spots[0].peakRadius = 2;
        spots[0].ringWidth = 1;
        spots[0].x = c.x;
        spots[0].y = c.y;
        spots[0].peakSum = -5.0f;
        spots[0].intensity = -5.0f;
        spots[0].peakCount = -7;
        integrateSpots(img, spots);
        if (c.integrated) {
            EXPECT_EQ(spots[0].peakCount, 13) << c.x << "," << c.y;
            EXPECT_FLOAT_EQ(spots[0].peakSum, 13.0f);
        } else {
            EXPECT_EQ(spots[0].peakSum, 0.0f) << c.x << "," << c.y;
            EXPECT_EQ(spots[0].intensity, 0.0f);
            EXPECT_EQ(spots[0].peakCount, -7);  // other fields left as they were
        }
    }
}

TEST(IntegrateSpots, RefusesNegativeAndHugeRadii)
{
    const CImgObj<float> img = constantImage(30, 30, 2.0f);
    struct Case { int r, ring; };
    const Case cases[] = {{-2, 3}, {3, -1}, {INT_MAX, INT_MAX}, {1, INT_MAX}};
    for (const Case &c : cases) {
        std::vector<RefIntPara> spots(1);
        spots[0].peakRadius = c.r;
        spots[0].ringWidth = c.ring;
        spots[0].x = 15;
        spots[0].y = 15;
        spots[0].intensity = 9.0f;
        integrateSpots(img, spots);
        EXPECT_EQ(spots[0].intensity, 0.0f) << c.r << "+" << c.ring;
        EXPECT_EQ(spots[0].peakSum, 0.0f);
    }
}

TEST(FixBadPixels, RepairsInOrderAndSkipsBorder)
{
    CImgObj<float> img = constantImage(5, 4, 8.0f);
    at(img, 2, 1) = 1000.0f;
    at(img, 3, 1) = 2000.0f;
    at(img, 0, 2) = 500.0f;
    at(img, 4, 3) = 600.0f;
    // (2,1) first: its neighbours are 7 x 8 plus 2000.  Then (3,1) sees the
    // repaired (2,1).  Border pixels and outside positions are skipped.
    fixBadPixels(img, {2, 3, 0, 4, 2, -1, 99}, {1, 1, 2, 3, 0, 2, 1});
    const float first = 0.125f * (7 * 8.0f + 2000.0f);
    EXPECT_FLOAT_EQ(at(img, 2, 1), first);
    EXPECT_FLOAT_EQ(at(img, 3, 1), 0.125f * (7 * 8.0f + first));
    EXPECT_EQ(at(img, 0, 2), 500.0f);
    EXPECT_EQ(at(img, 4, 3), 600.0f);
    EXPECT_EQ(at(img, 2, 0), 8.0f);

    // Lists of different lengths change nothing.
    at(img, 1, 1) = 77.0f;
    fixBadPixels(img, {1, 2}, {1});
    EXPECT_EQ(at(img, 1, 1), 77.0f);

    CImgObj<float> empty;
    fixBadPixels(empty, {1}, {1});
    EXPECT_EQ(empty.data(), nullptr);
}

TEST(Rounding, RoundToInt32)
{
    struct Case { double v; std::int32_t expected; };
    const Case cases[] = {
        {2.5, 3}, {-0.5, -1}, {-2.5, -3}, {0.49999, 0}, {1e12, INT_MAX}, {-1e12, INT_MIN},
        {std::numeric_limits<double>::quiet_NaN(), INT_MIN},
        {std::numeric_limits<double>::infinity(), INT_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(roundToInt32(c.v), c.expected) << c.v;
}

// A spot of sigma 1.1 px (or 2.6 px, sampled at the pixel centres) on a
// background that falls steeply away from a beam, with a brighter
// neighbour eight spot widths off: the centroid lands on the spot's centre
// to a tenth of a pixel from the whole pixel nearest it, wherever in the
// pixel the centre lies; the band-passed maximum this starts from can only
// give the whole pixel.
TEST(SpotCentroid, FindsTheCentreOfASpotOnAFallingBackground)
{
    struct Case
    {
        double cx, cy, sigma, weight, ring;
    };
    const Case cases[] = {  // spot centre, spot sigma, weight sigma, ring radius
        {30.0, 31.0, 1.1, 1.0, 5.0}, {30.37, 31.45, 1.1, 1.0, 5.0}, {29.62, 30.81, 1.1, 1.5, 4.5},
        {30.5, 30.5, 1.1, 1.0, 3.3}, {30.21, 30.67, 2.6, 3.0, 9.0}, {29.55, 31.38, 2.6, 1.5, 8.0},
    };
    for (const Case &c : cases) {
        const int w = 64, h = 64;
        std::vector<float> v(std::size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double r = std::hypot(x + 40.0, y + 10.0);  // a beam off to the left
                const double background = 13600.0 / std::pow(r, 1.05);
                auto spot = [&](double sx, double sy, double a, double s) {
                    return a * std::exp(-((x - sx) * (x - sx) + (y - sy) * (y - sy)) / (2.0 * s * s));
                };
                v[std::size_t(y) * w + x] =
                    float(background + spot(c.cx, c.cy, 800.0, c.sigma) + spot(c.cx + 8.0 * c.sigma, c.cy - c.sigma, 1600.0, c.sigma));
            }
        const CImgObj<float> img = makeImage(w, h, v);
        double x = std::round(c.cx), y = std::round(c.cy);
        ASSERT_TRUE(spotCentroid(img, x, y, c.weight, c.ring)) << c.cx << " " << c.cy;
        EXPECT_NEAR(x, c.cx, 0.1) << c.cx << " " << c.cy << " sigma " << c.sigma;
        EXPECT_NEAR(y, c.cy, 0.1) << c.cx << " " << c.cy << " sigma " << c.sigma;
    }
}

TEST(SpotCentroid, LeavesThePositionWhereItGivesNoCentre)
{
    // flat frame: nothing above the ring
    CImgObj<float> flat = constantImage(40, 40, 20.0f);
    double x = 20.0, y = 20.0;
    EXPECT_FALSE(spotCentroid(flat, x, y, 1.5, 4.5));
    EXPECT_EQ(x, 20.0);
    EXPECT_EQ(y, 20.0);
    // the window would leave the frame
    CImgObj<float> img = constantImage(40, 40, 0.0f);
    at(img, 2, 20) = 100.0f;
    x = 2.0;
    y = 20.0;
    EXPECT_FALSE(spotCentroid(img, x, y, 1.5, 4.5));
    EXPECT_EQ(x, 2.0);
    // a start on the flank of a spot 3 px away wanders off: no spot of its own
    CImgObj<float> flank = constantImage(40, 40, 0.0f);
    for (int yy = 0; yy < 40; ++yy)
        for (int xx = 0; xx < 40; ++xx)
            at(flank, xx, yy) = float(1000.0 * std::exp(-((xx - 23) * (xx - 23) + (yy - 20) * (yy - 20)) / 2.42));
    x = 20.0;
    y = 20.0;
    EXPECT_FALSE(spotCentroid(flank, x, y, 1.5, 4.5));
    EXPECT_EQ(x, 20.0);
    // not a number
    x = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(spotCentroid(flank, x, y, 1.5, 4.5));
    EXPECT_FALSE(spotCentroid(flank, y, y, 0.0, 4.5));
}

// Centred on only the rows spotCentroidRows names (in a band of them, as a
// frame's rows are read around its spots), a spot gets the centre it gets
// on the whole frame, to the bit, also where the window touches the
// frame's first or last row; where the band misses a row of the window, or
// the window leaves the frame, no centre is given and the position stays.
TEST(SpotCentroid, OnTheRowsOfItsWindowAsOnTheWholeFrame)
{
    const int w = 48, h = 60;
    std::vector<float> v(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v[std::size_t(y) * w + x] = float(40.0 + 0.3 * x - 0.2 * y + ((x * 7 + y * 13) % 11));
    CImgObj<float> frame = makeImage(w, h, v);
    const double sigma = 1.2, ring = 4.0;
    const double starts[][2] = {{20.3, 30.6}, {24.0, 6.8}, {17.6, 53.2}, {30.0, 5.0}, {26.2, 55.4}};
    int centred = 0;
    for (const auto &s : starts) {
        for (int yy = 0; yy < h; ++yy)  // a spot 0.3 px off the start
            for (int xx = 0; xx < w; ++xx)
                at(frame, xx, yy) += float(900.0 * std::exp(-((xx - s[0] - 0.3) * (xx - s[0] - 0.3) +
                                                               (yy - s[1] + 0.3) * (yy - s[1] + 0.3)) / 3.0));
    }
    for (const auto &s : starts) {
        int first = 0, last = 0;
        ASSERT_TRUE(spotCentroidRows(s[0], s[1], sigma, ring, first, last));
        double wx = s[0], wy = s[1];
        const bool onWhole = spotCentroid(frame, wx, wy, sigma, ring);
        centred += onWhole;
        // bands of exactly the window, and with rows to spare on either side
        for (const int spare : {0, 3}) {
            const int from = std::max(0, first - spare), to = std::min(h - 1, last + spare);
            if (from > to)
                continue;
            const FloatRows band(frame.data() + std::size_t(from) * w, w, to - from + 1, std::size_t(w));
            double bx = s[0], by = s[1];
            EXPECT_EQ(spotCentroid(band, from, h, bx, by, sigma, ring), onWhole) << s[0] << " " << s[1];
            EXPECT_EQ(bx, wx) << s[0] << " " << s[1];
            EXPECT_EQ(by, wy) << s[0] << " " << s[1];
        }
        if (onWhole) {
            // one row short of the window, at its top and at its bottom
            for (const int cut : {0, 1}) {
                const int from = first + (cut == 0 ? 1 : 0), count = last - first;
                const FloatRows band(frame.data() + std::size_t(from) * w, w, count, std::size_t(w));
                double bx = s[0], by = s[1];
                EXPECT_FALSE(spotCentroid(band, from, h, bx, by, sigma, ring));
                EXPECT_EQ(bx, s[0]);
                EXPECT_EQ(by, s[1]);
            }
        }
    }
    EXPECT_GE(centred, 3);  // (the last two starts' windows leave the frame)
}
