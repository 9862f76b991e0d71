#include "image/spots.h"

#include "image/vectorclones.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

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

namespace {

// The half-size of the window spotCentroid reads about its start pixel
// (the ring's outer radius, and the weight's reach); 0 where it reads
// nothing.
int centroidWindow(double x, double y, double sigma, double ringInner)
{
    if (!(sigma > 0.0) || !(ringInner > 0.0) || ringInner > 30.0 || !std::isfinite(x) || !std::isfinite(y))
        return 0;
    return int(std::ceil(std::max(1.45 * ringInner, 3.0 * sigma)));
}

// spotCentroid on a frame of width x height pixels whose row y rowAt gives.
template <class RowAt>
bool centroidOnRows(const RowAt &rowAt, int width, int height, double &x, double &y, double sigma,
                    double ringInner)
{
    const int ringOuter = centroidWindow(x, y, sigma, ringInner);
    if (ringOuter == 0)
        return false;
    const int x0 = roundToInt32(x), y0 = roundToInt32(y);
    const double ringOuterRadius = 1.45 * ringInner;
    if (x0 - ringOuter < 0 || y0 - ringOuter < 0 || x0 + ringOuter >= width || y0 + ringOuter >= height)
        return false;
    // The background: a plane through the medians of the ring's four
    // quarters (right, left, below, above), so that a background falling
    // steeply from the beam does not pull the centre uphill; a neighbour's
    // spot or a hot pixel in one quarter moves its median little.
    const double inner2 = ringInner * ringInner, outer2 = ringOuterRadius * ringOuterRadius;
    float quarters[4][1024];
    int counts[4] = {0, 0, 0, 0};
    double offsets[4] = {0.0, 0.0, 0.0, 0.0};
    for (int dy = -ringOuter; dy <= ringOuter; ++dy)
        for (int dx = -ringOuter; dx <= ringOuter; ++dx) {
            const double r2 = double(dx) * dx + double(dy) * dy;
            if (r2 < inner2 || r2 > outer2)
                continue;
            const int q = std::abs(dx) >= std::abs(dy) ? (dx > 0 ? 0 : 1) : (dy > 0 ? 2 : 3);
            if (counts[q] >= 1024)
                continue;
            quarters[q][counts[q]++] = rowAt(y0 + dy)[x0 + dx];
            offsets[q] += q < 2 ? std::abs(dx) : std::abs(dy);
        }
    double medians[4];
    for (int q = 0; q < 4; ++q) {
        if (counts[q] == 0)
            return false;
        std::nth_element(quarters[q], quarters[q] + counts[q] / 2, quarters[q] + counts[q]);
        medians[q] = quarters[q][counts[q] / 2];
        offsets[q] /= counts[q];
    }
    const double background = 0.25 * (medians[0] + medians[1] + medians[2] + medians[3]);
    const double slopeX = (medians[0] - medians[1]) / (offsets[0] + offsets[1]);
    const double slopeY = (medians[2] - medians[3]) / (offsets[2] + offsets[3]);

    const int half = int(std::ceil(3.0 * sigma));
    const double spread = 2.0 * sigma * sigma;
    // The Gaussian weight is the product of one along the row and one
    // across: 2 (2 half + 1) exponentials a pass instead of their square.
    // (on the stack for a sigma up to 21 pixels)
    constexpr int kStackHalf = 64;
    double stackWeights[2 * (2 * kStackHalf + 1)];
    std::vector<double> wideWeights;
    double *alongRow = stackWeights;
    if (half > kStackHalf) {
        wideWeights.resize(2 * std::size_t(2 * half + 1));
        alongRow = wideWeights.data();
    }
    double *acrossRows = alongRow + (2 * half + 1);
    double cx = x0, cy = y0;
    for (int pass = 0; pass < 8; ++pass) {
        for (int d = -half; d <= half; ++d) {
            const double ux = x0 + d - cx, uy = y0 + d - cy;
            alongRow[d + half] = std::exp(-(ux * ux) / spread);
            acrossRows[d + half] = std::exp(-(uy * uy) / spread);
        }
        double sum = 0.0, sx = 0.0, sy = 0.0;
        for (int dy = -half; dy <= half; ++dy) {
            const float *row = rowAt(y0 + dy);
            for (int dx = -half; dx <= half; ++dx) {
                const double ux = x0 + dx - cx, uy = y0 + dy - cy;
                const double v = (row[x0 + dx] - background - slopeX * dx - slopeY * dy)
                                 * (alongRow[dx + half] * acrossRows[dy + half]);
                sum += v;
                sx += v * ux;
                sy += v * uy;
            }
        }
        if (!(sum > 0.0))
            return false;
        const double stepX = sx / sum, stepY = sy / sum;
        cx += stepX;
        cy += stepY;
        if (std::hypot(cx - x0, cy - y0) > 1.5)
            return false;
        if (std::fabs(stepX) < 1e-3 && std::fabs(stepY) < 1e-3)
            break;
    }
    x = cx;
    y = cy;
    return true;
}

} // namespace

bool spotCentroid(const FloatRows &img, double &x, double &y, double sigma, double ringInner)
{
    return centroidOnRows([&img](int row) { return img.row(row); }, img.width, img.height, x, y, sigma, ringInner);
}

bool spotCentroidRows(double x, double y, double sigma, double ringInner, int &first, int &last)
{
    const int ringOuter = centroidWindow(x, y, sigma, ringInner);
    const int y0 = roundToInt32(y);
    if (ringOuter == 0 || y0 < INT_MIN / 2 || y0 > INT_MAX / 2)
        return false;
    first = y0 - ringOuter;
    last = y0 + ringOuter;
    return true;
}

bool spotCentroid(const FloatRows &rows, int firstRow, int frameHeight, double &x, double &y, double sigma,
                  double ringInner)
{
    int first = 0, last = 0;
    if (!spotCentroidRows(x, y, sigma, ringInner, first, last) || first < 0 || last >= frameHeight)
        return false;
    if (first < firstRow || last >= firstRow + rows.height)
        return false;
    return centroidOnRows([&rows, firstRow](int row) { return rows.row(row - firstRow); }, rows.width, frameHeight,
                          x, y, sigma, ringInner);
}

namespace {

// f[x] = 1 where row[x] >= threshold and row[x] is strictly greater than its
// eight neighbours in up, row and down, for x = 1 ... w - 2; 0 there
// otherwise.  NaN compares false, so it is never a maximum and blocks its
// neighbours.
TESRAP_VECTOR_CLONES
void flagMaxima(const float *up, const float *row, const float *down, int w, float threshold,
                unsigned char *f)
{
    for (int x = 1; x < w - 1; ++x) {
        const float v = row[x];
        f[x] = static_cast<unsigned char>((v >= threshold) & (v > row[x - 1]) & (v > row[x + 1])
                                          & (v > up[x - 1]) & (v > up[x]) & (v > up[x + 1])
                                          & (v > down[x - 1]) & (v > down[x]) & (v > down[x + 1]));
    }
}

// f[x] = 1 where row[x] >= threshold, for x = 1 ... w - 2, the first test of
// a maximum; most pixels of a filtered frame fail it, and only the rest are
// compared with their neighbours (confirmMaximaNoNaN).  Returns whether down
// holds a NaN.
TESRAP_VECTOR_CLONES
bool flagAtThreshold(const float *row, const float *down, int w, float threshold, unsigned char *f)
{
    int nan = (down[0] != down[0]) | (down[w - 1] != down[w - 1]);
    for (int x = 1; x < w - 1; ++x) {
        f[x] = static_cast<unsigned char>(row[x] >= threshold);
        nan |= down[x] != down[x];
    }
    return nan != 0;
}

// Keeps the flags of flagAtThreshold only where row[x] is greater than its
// eight neighbours, for rows up, row and down without NaN: then v is
// greater than all eight exactly when it is greater than the largest of
// them. A word of eight clear flags is passed over at once.
void confirmMaximaNoNaN(const float *up, const float *row, const float *down, std::size_t flagLen,
                        unsigned char *f)
{
    auto larger = [](float a, float b) { return a > b ? a : b; };
    for (std::size_t base = 0; base < flagLen; base += 8) {
        std::uint64_t word;
        std::memcpy(&word, f + base, sizeof word);
        if (word == 0)
            continue;
        for (std::size_t x = base; x < base + 8; ++x) {
            if (f[x] == 0)
                continue;
            const float above = larger(larger(up[x - 1], up[x]), up[x + 1]);
            const float below = larger(larger(down[x - 1], down[x]), down[x + 1]);
            const float m = larger(larger(above, below), larger(row[x - 1], row[x + 1]));
            f[x] = static_cast<unsigned char>(row[x] > m);
        }
    }
}

// Whether row[0 .. w - 1] holds a NaN.
bool holdsNaN(const float *row, int w)
{
    for (int x = 0; x < w; ++x)
        if (row[x] != row[x])
            return true;
    return false;
}

// The largest q with q*q <= n, for n >= 0.
std::int64_t floorSqrt(std::int64_t n)
{
    std::int64_t q = static_cast<std::int64_t>(std::sqrt(static_cast<double>(n)));
    while (q > 0 && q * q > n)
        --q;
    while ((q + 1) * (q + 1) <= n)
        ++q;
    return q;
}

} // namespace

void findLocalMaxima(const FloatRows &img, float threshold, std::list<double> &xs,
                     std::list<double> &ys, double maxFraction)
{
    const int w = img.width;
    const int h = img.height;
    const float *data = img.data;
    if (data == nullptr || w < 3 || h < 3 || xs.size() != ys.size()) {
        xs.clear();
        ys.clear();
        if (data == nullptr || w < 3 || h < 3)
            return;
    }
    // The lists' nodes are written over in turn, and only those left over
    // at the end are freed: a search frame after frame takes and frees few
    // nodes, where emptying the lists and filling them again freed every one
    // (and the heap gathered them up again at the next large block).
    auto xAt = xs.begin(), yAt = ys.begin();

    const double wanted = static_cast<double>(w * h) * maxFraction;
    std::uint64_t limit = 0;
    if (wanted >= 18446744073709549568.0)
        limit = UINT64_MAX;
    else if (wanted > 0.0)
        limit = static_cast<std::uint64_t>(wanted);

    // One row of flags at a time: the comparisons run without branches so
    // the compiler can vectorise them; the flags are then scanned a word at a
    // time, which skips the (usually empty) stretches quickly.  Rows are
    // checked for NaN once, as they come in.
    const std::size_t stride = img.stride;
    const std::size_t flagLen = (static_cast<std::size_t>(w) + 7) & ~static_cast<std::size_t>(7);
    std::vector<unsigned char> flags(flagLen, 0);
    std::uint64_t found = 0;
    bool nanUp = holdsNaN(data, w);
    bool nanRow = holdsNaN(data + stride, w);

    for (int y = 1; y < h - 1; ++y) {
        const float *row = data + static_cast<std::size_t>(y) * stride;
        const float *up = row - stride;
        const float *down = row + stride;
        unsigned char *f = flags.data();
        bool nanDown;
        if (nanUp || nanRow) {
            nanDown = holdsNaN(down, w);
            flagMaxima(up, row, down, w, threshold, f);
        } else {
            nanDown = flagAtThreshold(row, down, w, threshold, f);
            if (nanDown)
                flagMaxima(up, row, down, w, threshold, f);
            else
                confirmMaximaNoNaN(up, row, down, flagLen, f);
        }
        nanUp = nanRow;
        nanRow = nanDown;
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
                if (xAt != xs.end()) {
                    *xAt++ = static_cast<double>(base + k);
                    *yAt++ = static_cast<double>(y);
                } else {
                    xs.push_back(static_cast<double>(base + k));
                    ys.push_back(static_cast<double>(y));
                }
                ++found;
            }
        }
    }
    xs.erase(xAt, xs.end());
    ys.erase(yAt, ys.end());
}

std::list<double> sampleValues(const FloatRows &img, const std::list<double> &xs,
                               const std::list<double> &ys)
{
    std::list<double> values;
    if (xs.size() != ys.size())
        return values;
    const int w = img.width;
    const int h = img.height;
    const float *data = img.data;
    auto ix = xs.begin();
    auto iy = ys.begin();
    for (; ix != xs.end(); ++ix, ++iy) {
        const std::int32_t col = roundToInt32(*ix);
        const std::int32_t row = roundToInt32(*iy);
        if (data == nullptr || col < 0 || col >= w || row < 0 || row >= h) {
            values.clear();
            return values;
        }
        values.push_back(data[static_cast<std::size_t>(row) * img.stride + static_cast<std::size_t>(col)]);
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

namespace {

// The column structure shared by every spot of one disc radius and ring
// width: for each column dx of the box, the pixels with dx^2 + dy^2 <= R^2
// run from -outer to outer and those of the disc from -inner to inner
// (inner = -1 when the disc misses the column).
struct SpotShape
{
    std::int32_t peakRadius = -1;
    std::int32_t ringWidth = -1;
    int box = 0;
    std::vector<int> outer;
    std::vector<int> inner;
    std::int32_t peakCount = 0;
    std::int32_t ringCount = 0;

    void set(std::int32_t r, std::int32_t ring)
    {
        if (r == peakRadius && ring == ringWidth)
            return;
        peakRadius = r;
        ringWidth = ring;
        const std::int64_t R = static_cast<std::int64_t>(r) + ring;
        const std::int64_t r2 = static_cast<std::int64_t>(r) * r;
        const std::int64_t R2 = R * R;
        box = static_cast<int>(R);
        outer.assign(static_cast<std::size_t>(2 * R + 1), 0);
        inner.assign(static_cast<std::size_t>(2 * R + 1), -1);
        peakCount = 0;
        ringCount = 0;
        for (int dx = -box; dx <= box; ++dx) {
            const std::size_t c = static_cast<std::size_t>(dx + box);
            const std::int64_t dx2 = static_cast<std::int64_t>(dx) * dx;
            outer[c] = static_cast<int>(floorSqrt(R2 - dx2));
            if (dx2 <= r2)
                inner[c] = static_cast<int>(floorSqrt(r2 - dx2));
            const int disc = inner[c] >= 0 ? 2 * inner[c] + 1 : 0;
            peakCount += disc;
            ringCount += 2 * outer[c] + 1 - disc;
        }
    }
};

// Disc and ring sums of N spots of one shape, whose centre pixels are given.
// Each sum is accumulated in single precision column by column (dx outside,
// dy inside), in the order of one walk down each column deciding pixel by
// pixel; running N spots side by side only lets their additions overlap.
template <int N>
void sumSpots(const SpotShape &shape, const float *const *centres, std::ptrdiff_t stride, float *peak,
              float *ring)
{
    float p[N];
    float q[N];
    for (int k = 0; k < N; ++k) {
        p[k] = 0.0f;
        q[k] = 0.0f;
    }
    for (int dx = -shape.box; dx <= shape.box; ++dx) {
        const std::size_t c = static_cast<std::size_t>(dx + shape.box);
        const std::ptrdiff_t outer = shape.outer[c];
        const std::ptrdiff_t inner = shape.inner[c];
        const float *col[N];
        for (int k = 0; k < N; ++k)
            col[k] = centres[k] + dx;
        if (inner < 0) {  // the disc misses the column: all ring
            for (std::ptrdiff_t dy = -outer; dy <= outer; ++dy)
                for (int k = 0; k < N; ++k)
                    q[k] += col[k][dy * stride];
            continue;
        }
        // The ring above the disc, the disc, and the ring below.
        for (std::ptrdiff_t dy = -outer; dy < -inner; ++dy)
            for (int k = 0; k < N; ++k)
                q[k] += col[k][dy * stride];
        for (std::ptrdiff_t dy = -inner; dy <= inner; ++dy)
            for (int k = 0; k < N; ++k)
                p[k] += col[k][dy * stride];
        for (std::ptrdiff_t dy = inner + 1; dy <= outer; ++dy)
            for (int k = 0; k < N; ++k)
                q[k] += col[k][dy * stride];
    }
    for (int k = 0; k < N; ++k) {
        peak[k] = p[k];
        ring[k] = q[k];
    }
}

void storeSpot(RefIntPara &s, const SpotShape &shape, float peakSum, float ringSum)
{
    s.peakCount = shape.peakCount;
    s.ringCount = shape.ringCount;
    s.peakSum = peakSum;
    s.ringSum = ringSum;
    if (shape.ringCount > 0)
        s.intensity = static_cast<float>(static_cast<double>(peakSum)
                                         - static_cast<double>(ringSum) / shape.ringCount * shape.peakCount);
    else
        s.intensity = peakSum;
}

} // namespace

void integrateSpots(const FloatRows &img, std::vector<RefIntPara> &spots)
{
    const std::int64_t w = img.width;
    const std::int64_t h = img.height;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(img.stride);
    const float *data = img.data;

    // Spots of the current shape wait in a group of four and are summed
    // together; a spot of another shape, or the end of the list, sums what
    // is waiting one by one.
    constexpr int group = 4;
    SpotShape shape;
    RefIntPara *waiting[group];
    const float *centres[group];
    int count = 0;
    auto flush = [&]() {
        for (int k = 0; k < count; ++k) {
            float peak, ring;
            sumSpots<1>(shape, centres + k, stride, &peak, &ring);
            storeSpot(*waiting[k], shape, peak, ring);
        }
        count = 0;
    };

    for (RefIntPara &s : spots) {
        const std::int64_t r = s.peakRadius;
        const std::int64_t R = r + s.ringWidth;
        if (data == nullptr || r < 0 || s.ringWidth < 0 || s.x - R < 0 || s.x + R >= w || s.y - R < 0
            || s.y + R >= h) {
            s.peakSum = 0.0f;
            s.intensity = 0.0f;
            continue;
        }
        if (s.peakRadius != shape.peakRadius || s.ringWidth != shape.ringWidth) {
            flush();
            shape.set(s.peakRadius, s.ringWidth);
        }
        waiting[count] = &s;
        centres[count] = data + static_cast<std::ptrdiff_t>(s.y) * stride + s.x;
        if (++count == group) {
            float peak[group], ring[group];
            sumSpots<group>(shape, centres, stride, peak, ring);
            for (int k = 0; k < group; ++k)
                storeSpot(*waiting[k], shape, peak[k], ring[k]);
            count = 0;
        }
    }
    flush();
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
