#include "image/spots.h"

#include <climits>
#include <cmath>
#include <cstring>

std::int32_t roundToInt32(double v)
{
    if (std::isnan(v))
        return INT_MIN;
    const double r = std::round(v);
    if (r <= static_cast<double>(INT_MIN))
        return INT_MIN;
    if (r >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<std::int32_t>(r);
}

void findLocalMaxima(const CImgObj<float> &img, float threshold, std::list<double> &xs,
                     std::list<double> &ys, double maxFraction)
{
    xs.clear();
    ys.clear();
    const int w = img.width();
    const int h = img.height();
    const float *data = img.data();
    if (data == nullptr || w < 3 || h < 3)
        return;

    const double wanted = static_cast<double>(w * h) * maxFraction;
    std::uint64_t limit = 0;
    if (wanted >= 18446744073709549568.0)
        limit = UINT64_MAX;
    else if (wanted > 0.0)
        limit = static_cast<std::uint64_t>(wanted);

    // One row of flags at a time: the comparisons run without branches so
    // the compiler can vectorise them; the flags are then scanned a word at a
    // time, which skips the (usually empty) stretches quickly.
    const std::size_t stride = static_cast<std::size_t>(w);
    const std::size_t flagLen = (stride + 7) & ~static_cast<std::size_t>(7);
    std::vector<unsigned char> flags(flagLen, 0);
    std::uint64_t found = 0;

    for (int y = 1; y < h - 1; ++y) {
        const float *up = data + static_cast<std::size_t>(y - 1) * stride;
        const float *row = up + stride;
        const float *down = row + stride;
        unsigned char *f = flags.data();
        for (int x = 1; x < w - 1; ++x) {
            const float v = row[x];
            f[x] = static_cast<unsigned char>((v >= threshold) & (v > row[x - 1]) & (v > row[x + 1])
                                              & (v > up[x - 1]) & (v > up[x]) & (v > up[x + 1])
                                              & (v > down[x - 1]) & (v > down[x]) & (v > down[x + 1]));
        }
        for (std::size_t base = 0; base < flagLen; base += 8) {
            std::uint64_t word;
            std::memcpy(&word, f + base, sizeof word);
            if (word == 0)
                continue;
            for (std::size_t k = 0; k < 8; ++k) {
                if (f[base + k] == 0)
                    continue;
                if (found > limit) {
                    xs.clear();
                    ys.clear();
                    return;
                }
                xs.push_back(static_cast<double>(base + k));
                ys.push_back(static_cast<double>(y));
                ++found;
            }
        }
    }
}

std::list<double> sampleValues(const CImgObj<float> &img, const std::list<double> &xs,
                               const std::list<double> &ys)
{
    std::list<double> values;
    if (xs.size() != ys.size())
        return values;
    const int w = img.width();
    const int h = img.height();
    const float *data = img.data();
    auto ix = xs.begin();
    auto iy = ys.begin();
    for (; ix != xs.end(); ++ix, ++iy) {
        const std::int32_t col = roundToInt32(*ix);
        const std::int32_t row = roundToInt32(*iy);
        if (data == nullptr || col < 0 || col >= w || row < 0 || row >= h) {
            values.clear();
            return values;
        }
        values.push_back(data[static_cast<std::size_t>(row) * w + col]);
    }
    return values;
}

void buildRefIntParas(std::vector<RefIntPara> &out, const std::list<double> &xs,
                      const std::list<double> &ys, int peakRadius, int ringWidth)
{
    if (xs.size() != ys.size())
        return;
    out.assign(xs.size(), RefIntPara());
    auto ix = xs.begin();
    auto iy = ys.begin();
    for (RefIntPara &p : out) {
        p.peakRadius = peakRadius;
        p.ringWidth = ringWidth;
        p.x = roundToInt32(*ix++);
        p.y = roundToInt32(*iy++);
        p.reserved = 0;
    }
}

void integrateSpots(const CImgObj<float> &img, std::vector<RefIntPara> &spots)
{
    const std::int64_t w = img.width();
    const std::int64_t h = img.height();
    const float *data = img.data();
    for (RefIntPara &s : spots) {
        const std::int64_t r = s.peakRadius;
        const std::int64_t R = r + s.ringWidth;
        if (data == nullptr || r < 0 || s.ringWidth < 0 || s.x - R < 0 || s.x + R >= w || s.y - R < 0
            || s.y + R >= h) {
            s.peakSum = 0.0f;
            s.intensity = 0.0f;
            continue;
        }
        const std::int64_t r2 = r * r;
        const std::int64_t R2 = R * R;
        const int box = static_cast<int>(R);
        std::int32_t peakCount = 0;
        std::int32_t ringCount = 0;
        float peakSum = 0.0f;
        float ringSum = 0.0f;
        const float *centre = data + static_cast<std::size_t>(s.y) * static_cast<std::size_t>(w) + s.x;
        for (int dx = -box; dx <= box; ++dx) {
            const std::int64_t dx2 = static_cast<std::int64_t>(dx) * dx;
            const float *column = centre + dx;
            for (int dy = -box; dy <= box; ++dy) {
                const std::int64_t d2 = dx2 + static_cast<std::int64_t>(dy) * dy;
                if (d2 > R2)
                    continue;
                const float v = column[static_cast<std::ptrdiff_t>(dy) * w];
                if (d2 <= r2) {
                    peakSum += v;
                    ++peakCount;
                } else {
                    ringSum += v;
                    ++ringCount;
                }
            }
        }
        s.peakCount = peakCount;
        s.ringCount = ringCount;
        s.peakSum = peakSum;
        s.ringSum = ringSum;
        if (ringCount > 0)
            s.intensity = static_cast<float>(static_cast<double>(peakSum)
                                             - static_cast<double>(ringSum) / ringCount * peakCount);
        else
            s.intensity = peakSum;
    }
}

void fixBadPixels(CImgObj<float> &img, const std::vector<int> &xs, const std::vector<int> &ys)
{
    if (xs.size() != ys.size())
        return;
    const int w = img.width();
    const int h = img.height();
    float *data = img.data();
    if (data == nullptr)
        return;
    const std::ptrdiff_t stride = w;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const int x = xs[i];
        const int y = ys[i];
        if (x < 1 || x >= w - 1 || y < 1 || y >= h - 1)
            continue;
        float *p = data + static_cast<std::ptrdiff_t>(y) * stride + x;
        const float sum = p[-1] + p[1] + p[stride] + p[-stride] + p[stride + 1] + p[stride - 1]
                          + p[-stride + 1] + p[-stride - 1];
        *p = 0.125f * sum;
    }
}
