#include "frames/localnoise.h"

#include "fit/median.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double madToSigma = 1.4826;

} // namespace

bool LocalNoiseMap::measure(const FloatRows &bandPassed, std::vector<float> &scratch)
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
    std::vector<float> raw(std::size_t(tilesX) * std::size_t(tilesY));
    for (int ty = 0; ty < tilesY; ++ty)
        for (int tx = 0; tx < tilesX; ++tx) {
            // every second pixel each way: the band pass is smooth over
            // more than that, and a quarter of the samples say as much
            scratch.clear();
            const int x0 = tx * tileWidth, x1 = tx + 1 == tilesX ? width : x0 + tileWidth;
            const int y0 = ty * tileHeight, y1 = ty + 1 == tilesY ? height : y0 + tileHeight;
            for (int y = y0; y < y1; y += 2) {
                const float *row = bandPassed.row(y);
                for (int x = x0; x < x1; x += 2)
                    if (std::isfinite(row[x]))
                        scratch.push_back(row[x]);
            }
            const float median = upperMedianInPlace(scratch);
            for (float &v : scratch)
                v = std::fabs(v - median);
            raw[std::size_t(ty) * std::size_t(tilesX) + std::size_t(tx)] = float(madToSigma) * upperMedianInPlace(scratch);
        }
    spread.resize(raw.size());
    for (int ty = 0; ty < tilesY; ++ty)
        for (int tx = 0; tx < tilesX; ++tx) {
            scratch.clear();
            for (int ny = std::max(0, ty - 1); ny <= std::min(tilesY - 1, ty + 1); ++ny)
                for (int nx = std::max(0, tx - 1); nx <= std::min(tilesX - 1, tx + 1); ++nx)
                    scratch.push_back(raw[std::size_t(ny) * std::size_t(tilesX) + std::size_t(nx)]);
            spread[std::size_t(ty) * std::size_t(tilesX) + std::size_t(tx)] = upperMedianInPlace(scratch);
        }
    scratch.assign(spread.begin(), spread.end());
    reference = upperMedianInPlace(scratch);
    return true;
}

double LocalNoiseMap::spreadAt(double x, double y) const
{
    if (spread.empty())
        return 0.0;
    // tile coordinates of the pixel, tile centres at whole numbers
    const double u = std::clamp((x + 0.5) / tileWidth - 0.5, 0.0, double(tilesX - 1));
    const double v = std::clamp((y + 0.5) / tileHeight - 0.5, 0.0, double(tilesY - 1));
    const int u0 = std::min(int(u), tilesX - 2), v0 = std::min(int(v), tilesY - 2);
    const double fu = u - u0, fv = v - v0;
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
