#include "frames/localnoise.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double madToSigma = 1.4826;

// Insertion sort of a few values.
void sortFew(float *v, std::size_t n)
{
    for (std::size_t i = 1; i < n; ++i) {
        const float x = v[i];
        std::size_t j = i;
        for (; j > 0 && x < v[j - 1]; --j)
            v[j] = v[j - 1];
        v[j] = x;
    }
}

// Moves the values of v[lo, hi) below pivot (or, with orEqual, at most
// pivot) to its front and returns where the others start. Without a branch
// on the values (a tile's values fall either side of a pivot at random,
// which a branch mispredicts half the time): every value is swapped with
// the first of the others, and that boundary moves on past it when it
// belongs in front.
std::size_t partitionAt(float *v, std::size_t lo, std::size_t hi, float pivot, bool orEqual)
{
    std::size_t store = lo;
    if (orEqual)
        for (std::size_t i = lo; i < hi; ++i) {
            const float x = v[i];
            v[i] = v[store];
            v[store] = x;
            store += std::size_t(!(pivot < x));
        }
    else
        for (std::size_t i = lo; i < hi; ++i) {
            const float x = v[i];
            v[i] = v[store];
            v[store] = x;
            store += std::size_t(x < pivot);
        }
    return store;
}

// The k-th smallest (from 0) of the n finite values, reordering them: the
// value std::nth_element puts at k, found by partitioning about the median
// of three values until the range holds k alone.
float kthSmallest(float *v, std::size_t n, std::size_t k)
{
    std::size_t lo = 0, hi = n;
    while (hi - lo > 16) {
        const float a = v[lo], b = v[lo + (hi - lo) / 2], c = v[hi - 1];
        const float pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
        const std::size_t below = partitionAt(v, lo, hi, pivot, false);
        if (k < below) {
            hi = below;
            continue;
        }
        // (the pivot is one of the values: at least one is not below it)
        if (below > lo) {
            lo = below;
            continue;
        }
        // none below the pivot, which is then the least: the values equal
        // to it come first, and k is one of them or lies beyond
        const std::size_t equal = partitionAt(v, lo, hi, pivot, true);
        if (k < equal)
            return pivot;
        lo = equal;
    }
    sortFew(v + lo, hi - lo);
    return v[k];
}

// The upper of the middle two (the middle one of an odd count) of the
// values, reordering them; 0 for none.
float upperMedianOf(float *v, std::size_t n)
{
    return n == 0 ? 0.0f : kthSmallest(v, n, n / 2);
}

// kthSmallest for values whose k-th smallest is likely to lie in [low,
// high] (neighbouring tiles of a frame have much the same median and
// spread): two passes set apart the values below low and above high, and
// the selection runs on the few between. A wrong guess costs a pass or two
// and gives the same value.
float kthSmallestNear(float *v, std::size_t n, std::size_t k, float low, float high)
{
    if (n < 64 || !(low <= high))
        return kthSmallest(v, n, k);
    const std::size_t below = partitionAt(v, 0, n, low, false);
    if (k < below)
        return kthSmallest(v, below, k);
    const std::size_t upto = partitionAt(v, below, n, high, true);
    if (k >= upto)
        return kthSmallest(v + upto, n - upto, k - upto);
    return kthSmallest(v + below, upto - below, k - below);
}

float upperMedianNear(float *v, std::size_t n, float low, float high)
{
    return n == 0 ? 0.0f : kthSmallestNear(v, n, n / 2, low, high);
}

} // namespace

bool LocalNoiseMap::layOut(const FloatRows &bandPassed)
{
    width = bandPassed.width;
    height = bandPassed.height;
    tilesX = width / localNoiseTile;
    tilesY = height / localNoiseTile;
    spread.clear();
    reference = 0;
    if (bandPassed.data == nullptr || tilesX < 2 || tilesY < 2) {
        tilesX = tilesY = 0;
        return false;
    }
    // (the tiles share the frame out evenly; the last pixels of a row or
    // column that the tiles do not divide go with the last tile)
    tileWidth = width / tilesX;
    tileHeight = height / tilesY;
    return true;
}

float LocalNoiseMap::tileSpread(const FloatRows &bandPassed, int tx, int ty, std::vector<float> &scratch,
                                TileGuess &guess) const
{
    // every second pixel each way: the band pass is smooth over more than
    // that, and a quarter of the samples say as much
    const int x0 = tx * tileWidth, x1 = tx + 1 == tilesX ? width : x0 + tileWidth;
    const int y0 = ty * tileHeight, y1 = ty + 1 == tilesY ? height : y0 + tileHeight;
    scratch.resize(std::size_t((x1 - x0 + 1) / 2) * std::size_t((y1 - y0 + 1) / 2));
    float *samples = scratch.data();
    std::size_t n = 0;
    for (int y = y0; y < y1; y += 2) {
        const float *row = bandPassed.row(y);
        for (int x = x0; x < x1; x += 2) {
            const float v = row[x];
            samples[n] = v;
            n += std::size_t(std::isfinite(v));
        }
    }
    // (the values either side of the last tile's median and deviation)
    const float median = upperMedianNear(samples, n, guess.median - 0.1f * guess.deviation,
                                         guess.median + 0.1f * guess.deviation);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] = std::fabs(samples[i] - median);
    const float deviation = upperMedianNear(samples, n, 0.9f * guess.deviation, 1.11f * guess.deviation);
    guess.median = median;
    guess.deviation = deviation;
    return float(madToSigma) * deviation;
}

void LocalNoiseMap::neighbourMedian(int tx, int ty)
{
    float around[9];
    std::size_t n = 0;
    for (int ny = std::max(0, ty - 1); ny <= std::min(tilesY - 1, ty + 1); ++ny)
        for (int nx = std::max(0, tx - 1); nx <= std::min(tilesX - 1, tx + 1); ++nx)
            around[n++] = raw[std::size_t(ny) * std::size_t(tilesX) + std::size_t(nx)];
    sortFew(around, n);
    spread[std::size_t(ty) * std::size_t(tilesX) + std::size_t(tx)] = around[n / 2];
}

bool LocalNoiseMap::measure(const FloatRows &bandPassed, std::vector<float> &scratch)
{
    if (!layOut(bandPassed))
        return false;
    const std::size_t tiles = std::size_t(tilesX) * std::size_t(tilesY);
    raw.resize(tiles);
    TileGuess guess;
    for (int ty = 0; ty < tilesY; ++ty)
        for (int tx = 0; tx < tilesX; ++tx)
            raw[std::size_t(ty) * std::size_t(tilesX) + std::size_t(tx)] =
                tileSpread(bandPassed, tx, ty, scratch, guess);
    spread.resize(tiles);
    for (int ty = 0; ty < tilesY; ++ty)
        for (int tx = 0; tx < tilesX; ++tx)
            neighbourMedian(tx, ty);
    scratch.assign(spread.begin(), spread.end());
    reference = upperMedianOf(scratch.data(), scratch.size());
    return true;
}

bool LocalNoiseMap::measureAbout(const FloatRows &bandPassed, const std::list<double> &xs,
                                 const std::list<double> &ys, std::vector<float> &scratch)
{
    if (!layOut(bandPassed))
        return false;
    const std::size_t tiles = std::size_t(tilesX) * std::size_t(tilesY);
    auto at = [this](int tx, int ty) { return std::size_t(ty) * std::size_t(tilesX) + std::size_t(tx); };
    // the tiles spreadAt reads at the positions, and their neighbours
    wanted.assign(tiles, 0);
    for (auto x = xs.cbegin(), y = ys.cbegin(); x != xs.cend() && y != ys.cend(); ++x, ++y) {
        int u0 = 0, v0 = 0;
        double fu = 0, fv = 0;
        cornerTile(*x, *y, u0, v0, fu, fv);
        wanted[at(u0, v0)] = wanted[at(u0 + 1, v0)] = wanted[at(u0, v0 + 1)] = wanted[at(u0 + 1, v0 + 1)] = 1;
    }
    rawWanted.assign(tiles, 0);
    for (int ty = 0; ty < tilesY; ++ty)
        for (int tx = 0; tx < tilesX; ++tx)
            if (wanted[at(tx, ty)])
                for (int ny = std::max(0, ty - 1); ny <= std::min(tilesY - 1, ty + 1); ++ny)
                    for (int nx = std::max(0, tx - 1); nx <= std::min(tilesX - 1, tx + 1); ++nx)
                        rawWanted[at(nx, ny)] = 1;
    raw.resize(tiles);
    TileGuess guess;
    for (int ty = 0; ty < tilesY; ++ty)
        for (int tx = 0; tx < tilesX; ++tx)
            raw[at(tx, ty)] = rawWanted[at(tx, ty)] ? tileSpread(bandPassed, tx, ty, scratch, guess) : 0.0f;
    spread.assign(tiles, 0.0f);
    for (int ty = 0; ty < tilesY; ++ty)
        for (int tx = 0; tx < tilesX; ++tx)
            if (wanted[at(tx, ty)])
                neighbourMedian(tx, ty);
    return true;
}

void LocalNoiseMap::cornerTile(double x, double y, int &u0, int &v0, double &fu, double &fv) const
{
    // tile coordinates of the pixel, tile centres at whole numbers
    const double u = std::clamp((x + 0.5) / tileWidth - 0.5, 0.0, double(tilesX - 1));
    const double v = std::clamp((y + 0.5) / tileHeight - 0.5, 0.0, double(tilesY - 1));
    u0 = std::min(int(u), tilesX - 2);
    v0 = std::min(int(v), tilesY - 2);
    fu = u - u0;
    fv = v - v0;
}

double LocalNoiseMap::spreadAt(double x, double y) const
{
    if (spread.empty())
        return 0.0;
    int u0 = 0, v0 = 0;
    double fu = 0, fv = 0;
    cornerTile(x, y, u0, v0, fu, fv);
    auto at = [this](int tx, int ty) { return double(spread[std::size_t(ty) * std::size_t(tilesX) + std::size_t(tx)]); };
    return (1 - fv) * ((1 - fu) * at(u0, v0) + fu * at(u0 + 1, v0)) +
           fv * ((1 - fu) * at(u0, v0 + 1) + fu * at(u0 + 1, v0 + 1));
}

double LocalNoiseMap::thresholdFactor(double x, double y, double noise) const
{
    const double against = noise > 0 ? noise : double(reference);
    if (spread.empty() || !(against > 0))
        return 1.0;
    return std::max(1.0, spreadAt(x, y) / against - localNoiseAllowance);
}

void keepLocallySignificant(const FloatRows &bandPassed, const LocalNoiseMap &map, double threshold,
                            double noise, std::list<double> &xs, std::list<double> &ys)
{
    if (!(threshold > 0) || map.spread.empty() || xs.size() != ys.size())
        return;
    // (the kept positions move up in the lists, whose nodes the next
    // frame's search writes over, and only the tail is freed)
    auto keptX = xs.begin(), keptY = ys.begin();
    for (auto x = xs.begin(), y = ys.begin(); x != xs.end(); ++x, ++y) {
        const double value = bandPassed.row(int(*y))[int(*x)];
        if (value >= threshold * map.thresholdFactor(*x, *y, noise)) {
            *keptX++ = *x;
            *keptY++ = *y;
        }
    }
    xs.erase(keptX, xs.end());
    ys.erase(keptY, ys.end());
}
