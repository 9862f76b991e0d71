// The local noise map of a band-passed frame: each tile's robust spread
// (1.4826 x the median absolute deviation of every second pixel each way),
// the median over the tile and its neighbours, and the tiles' median as the
// frame's own; and the map measured only about a frame's candidates.
#include "frames/localnoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <random>
#include <vector>

namespace {

// The map as its definition states it, with a plain selection of the
// middle value.
struct PlainMap
{
    std::vector<float> spread;
    float reference = 0;
};

float upperMedian(std::vector<float> v)
{
    if (v.empty())
        return 0.0f;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

PlainMap plainMap(const FloatRows &rows)
{
    const int tilesX = rows.width / localNoiseTile, tilesY = rows.height / localNoiseTile;
    const int tw = rows.width / tilesX, th = rows.height / tilesY;
    std::vector<float> raw(std::size_t(tilesX) * std::size_t(tilesY));
    for (int ty = 0; ty < tilesY; ++ty)
        for (int tx = 0; tx < tilesX; ++tx) {
            std::vector<float> samples;
            const int x1 = tx + 1 == tilesX ? rows.width : (tx + 1) * tw;
            const int y1 = ty + 1 == tilesY ? rows.height : (ty + 1) * th;
            for (int y = ty * th; y < y1; y += 2)
                for (int x = tx * tw; x < x1; x += 2)
                    if (std::isfinite(rows.row(y)[x]))
                        samples.push_back(rows.row(y)[x]);
            const float median = upperMedian(samples);
            for (float &v : samples)
                v = std::fabs(v - median);
            raw[std::size_t(ty * tilesX + tx)] = 1.4826f * upperMedian(samples);
        }
    PlainMap map;
    for (int ty = 0; ty < tilesY; ++ty)
        for (int tx = 0; tx < tilesX; ++tx) {
            std::vector<float> around;
            for (int ny = std::max(0, ty - 1); ny <= std::min(tilesY - 1, ty + 1); ++ny)
                for (int nx = std::max(0, tx - 1); nx <= std::min(tilesX - 1, tx + 1); ++nx)
                    around.push_back(raw[std::size_t(ny * tilesX + nx)]);
            map.spread.push_back(upperMedian(around));
        }
    map.reference = upperMedian(map.spread);
    return map;
}

// A band-passed frame's like: noise that grows towards a beam, whole
// counts in one band (many equal values), a tile of zeros, a tile with no
// finite value, scattered NaN and infinite pixels and a bright spot; the
// frame size not a multiple of the tiles'.
std::vector<float> awkwardFrame(int w, int h, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> frame(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float r = std::hypot(float(x - w / 3), float(y - h / 2));
            float v = noise(random) * (1.0f + 6.0f * std::exp(-r / 40.0f));
            if (y > h / 2 && y < h / 2 + 40)
                v = std::round(v);
            frame[std::size_t(y) * std::size_t(w) + std::size_t(x)] = v;
        }
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            frame[std::size_t(y) * std::size_t(w) + std::size_t(x)] = 0.0f;
            frame[std::size_t(y) * std::size_t(w) + std::size_t(w - 1 - x)] = std::numeric_limits<float>::quiet_NaN();
        }
    for (int i = 0; i < 300; ++i)
        frame[random() % frame.size()] =
            i % 3 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    for (int y = h / 4; y < h / 4 + 5; ++y)
        for (int x = w / 2; x < w / 2 + 5; ++x)
            frame[std::size_t(y) * std::size_t(w) + std::size_t(x)] = 500.0f;
    return frame;
}

} // namespace

// The map holds every tile's spread and the reference as the definition
// gives them, bit for bit, on frames with ties, empty and non-finite tiles;
// measured about a few positions, it reads the same there.
TEST(LocalNoiseMap, SpreadsAreTheDefinitionsAndTheMapAboutCandidatesReadsTheSame)
{
    struct Case {
        int w, h;
        unsigned seed;
    };
    for (const Case &c : {Case{200, 170, 1}, Case{512, 512, 2}, Case{97, 64, 3}}) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const std::vector<float> frame = awkwardFrame(c.w, c.h, c.seed);
        const FloatRows rows(frame.data(), c.w, c.h, std::size_t(c.w));
        LocalNoiseMap map;
        std::vector<float> scratch;
        ASSERT_TRUE(map.measure(rows, scratch));
        const PlainMap plain = plainMap(rows);
        ASSERT_EQ(map.spread.size(), plain.spread.size());
        for (std::size_t i = 0; i < plain.spread.size(); ++i)
            EXPECT_EQ(map.spread[i], plain.spread[i]) << "tile " << i;
        EXPECT_EQ(map.reference, plain.reference);
        EXPECT_GT(map.reference, 0.5f);

        // positions anywhere, at the corners and borders
        std::mt19937 random(c.seed + 10);
        std::list<double> xs{0.0, double(c.w - 1), 0.0, double(c.w - 1), double(c.w / 2)};
        std::list<double> ys{0.0, double(c.h - 1), double(c.h - 1), 0.0, double(c.h / 2)};
        for (int i = 0; i < 12; ++i) {
            xs.push_back(double(random() % unsigned(c.w)));
            ys.push_back(double(random() % unsigned(c.h)));
        }
        LocalNoiseMap about;
        ASSERT_TRUE(about.measureAbout(rows, xs, ys, scratch));
        EXPECT_EQ(about.reference, 0.0f);
        for (auto x = xs.begin(), y = ys.begin(); x != xs.end(); ++x, ++y) {
            EXPECT_EQ(about.spreadAt(*x, *y), map.spreadAt(*x, *y)) << *x << ", " << *y;
            EXPECT_EQ(about.thresholdFactor(*x, *y, 0.8), map.thresholdFactor(*x, *y, 0.8));
        }
    }
}

// A frame smaller than two tiles either way has no map, and changes no
// threshold.
TEST(LocalNoiseMap, FrameOfFewerThanTwoTilesHasNoMap)
{
    const std::vector<float> frame(std::size_t(63) * 200, 1.0f);
    const FloatRows rows(frame.data(), 63, 200, 63);
    LocalNoiseMap map;
    std::vector<float> scratch;
    EXPECT_FALSE(map.measure(rows, scratch));
    EXPECT_FALSE(map.measureAbout(rows, {10.0}, {10.0}, scratch));
    EXPECT_EQ(map.thresholdFactor(10, 10, 1.0), 1.0);
}
