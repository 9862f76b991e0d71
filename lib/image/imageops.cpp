#include "image/imageops.h"
#include "image/vectorclones.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <xmmintrin.h>
#endif

// (built for AVX2 as well: every frame read is looked at once, right after
// it is read, and the wider compares take half the time)
TESRAP_VECTOR_CLONES
std::int64_t countUnusableValues(const float *values, std::size_t n)
{
    // (counted in 32 bits a few thousand at a time: the compiler then
    // compares and counts a register of values at once, twice as fast as
    // into the 64-bit total)
    std::int64_t bad = 0;
    for (std::size_t start = 0; start < n; start += 4096) {
        const std::size_t end = std::min(n, start + 4096);
        std::uint32_t inBlock = 0;
        for (std::size_t i = start; i < end; ++i)
            inBlock += !(std::fabs(values[i]) <= kLargestPixelValue);
        bad += inBlock;
    }
    return bad;
}

void complexAdd(COMPLEX *a, const COMPLEX *b, int n)
{
    if (a == nullptr || b == nullptr)
        return;
    for (int i = 0; i < n; ++i) {
        a[i].re += b[i].re;
        a[i].im += b[i].im;
    }
}

void complexScale(COMPLEX *a, int n, double factor)
{
    if (a == nullptr)
        return;
    const float f = static_cast<float>(factor);
    for (int i = 0; i < n; ++i) {
        a[i].re *= f;
        a[i].im *= f;
    }
}

void complexMultiplyByMask(COMPLEX *a, const signed char *mask, int n)
{
    if (a == nullptr || mask == nullptr)
        return;
    for (int i = 0; i < n; ++i) {
        const float m = static_cast<float>(mask[i]);
        a[i].re *= m;
        a[i].im *= m;
    }
}

void complexMultiplyByReal(COMPLEX *a, const float *f, int n)
{
    if (a == nullptr || f == nullptr)
        return;
    for (int i = 0; i < n; ++i) {
        a[i].re *= f[i];
        a[i].im *= f[i];
    }
}

void realAdd(float *a, const float *b, int n)
{
    if (a == nullptr || b == nullptr)
        return;
    for (int i = 0; i < n; ++i)
        a[i] += b[i];
}

void complexToReal(const COMPLEX *in, float *out, int n, int part)
{
    if (in == nullptr || out == nullptr)
        return;
    switch (part) {
    case ComplexAmplitude:
        for (int i = 0; i < n; ++i)
            out[i] = std::sqrt(in[i].re * in[i].re + in[i].im * in[i].im);
        break;
    case ComplexPhase:
        for (int i = 0; i < n; ++i)
            out[i] = std::atan2(in[i].im, in[i].re);
        break;
    case ComplexRealPart:
        for (int i = 0; i < n; ++i)
            out[i] = in[i].re;
        break;
    case ComplexImagPart:
        for (int i = 0; i < n; ++i)
            out[i] = in[i].im;
        break;
    default:
        break;
    }
}

int findMaximum(const float *img, int w, int h, double *value, int *x, int *y)
{
    if (img == nullptr || w < 1 || h < 1)
        return 0;
    float best = img[0];
    int bestX = 0;
    int bestY = 0;
    for (int row = 0; row < h; ++row) {
        const float *line = img + static_cast<std::size_t>(row) * w;
        for (int col = 0; col < w; ++col) {
            if (line[col] > best) {
                best = line[col];
                bestX = col;
                bestY = row;
            }
        }
    }
    if (value != nullptr)
        *value = best;
    if (x != nullptr)
        *x = bestX;
    if (y != nullptr)
        *y = bestY;
    return 1;
}

namespace {

// The largest of start and the numbers of a[0..n-1] (NaNs are passed
// over); start is a number.
float largestNumber(const float *a, int n, float start)
{
    float largest = start;
    int i = 0;
#if defined(__SSE2__)
    // max(x, m) gives m when x is NaN, and m starts as a number.
    __m128 m0 = _mm_set1_ps(start), m1 = m0, m2 = m0, m3 = m0;
    for (; i + 16 <= n; i += 16) {
        m0 = _mm_max_ps(_mm_loadu_ps(a + i), m0);
        m1 = _mm_max_ps(_mm_loadu_ps(a + i + 4), m1);
        m2 = _mm_max_ps(_mm_loadu_ps(a + i + 8), m2);
        m3 = _mm_max_ps(_mm_loadu_ps(a + i + 12), m3);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_max_ps(_mm_max_ps(m0, m1), _mm_max_ps(m2, m3)));
    for (const float v : lanes)
        if (v > largest)
            largest = v;
#endif
    for (; i < n; ++i)
        if (a[i] > largest)
            largest = a[i];
    return largest;
}

// The first i with a[i] == value (+0 and -0 alike); n when there is none.
int firstEqual(const float *a, int n, float value)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 target = _mm_set1_ps(value);
    for (; i + 8 <= n; i += 8) {
        const int hits = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(a + i), target))
                         | (_mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(a + i + 4), target)) << 4);
        if (hits != 0)
            return i + __builtin_ctz(unsigned(hits));
    }
#endif
    for (; i < n; ++i)
        if (a[i] == value)
            return i;
    return n;
}

// What the plain scan of argMax (best = i whenever a[i] > a[best]) keeps,
// continued over the rows of an image one row at a time: a leading NaN is
// never left; otherwise NaNs are never taken and the scan ends on the first
// element equal to the largest number.
struct FirstMaximum
{
    int index = -1;
    float value = 0;

    void scan(const float *a, int n, int offset)
    {
        if (n < 1)
            return;
        if (index < 0) {
            index = offset;
            value = a[0];
        }
        if (std::isnan(value))
            return;
        const float largest = largestNumber(a, n, value);
        if (largest > value) {
            index = offset + firstEqual(a, n, largest);
            value = largest;
        }
    }
};

} // namespace

int argMax(const float *a, int n)
{
    if (a == nullptr || n < 1)
        return -1;
    // Two passes that need not wait for each comparison, as the plain scan
    // does.
    FirstMaximum first;
    first.scan(a, n, 0);
    return first.index;
}

int indexToXY(int index, int w, int h, int *x, int *y)
{
    if (index < 0 || w < 1 || h < 1)
        return 0;
    if (x != nullptr)
        *x = index % w;
    if (y != nullptr)
        *y = index / w;
    return 1;
}

int circularShift(float *data, int w, int h, int dx, int dy)
{
    if (data == nullptr || w < 1 || h < 1)
        return 0;
    // Bring the shifts into [0, w) and [0, h).
    int sx = dx % w;
    if (sx < 0)
        sx += w;
    int sy = dy % h;
    if (sy < 0)
        sy += h;
    if (sx == 0 && sy == 0)
        return 1;

    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::unique_ptr<float[]> work(new (std::nothrow) float[n]);
    if (!work)
        return 0;
    // Source row y lands in row (y + sy) mod h; within it, the first w - sx
    // pixels move right by sx and the last sx wrap round to the start.
    const std::size_t head = static_cast<std::size_t>(w - sx);
    const std::size_t tail = static_cast<std::size_t>(sx);
    for (int row = 0; row < h; ++row) {
        const float *from = data + static_cast<std::size_t>(row) * w;
        int target = row + sy;
        if (target >= h)
            target -= h;
        float *to = work.get() + static_cast<std::size_t>(target) * w;
        std::memcpy(to + tail, from, head * sizeof(float));
        std::memcpy(to, from + head, tail * sizeof(float));
    }
    std::memcpy(data, work.get(), n * sizeof(float));
    return 1;
}

int shiftWithFill(float *data, int w, int h, int dx, int dy, float fill)
{
    if (data == nullptr || w < 1 || h < 1)
        return 0;
    const std::size_t stride = static_cast<std::size_t>(w);
    if (dx <= -w || dx >= w || dy <= -h || dy >= h) {
        std::fill(data, data + stride * static_cast<std::size_t>(h), fill);
        return 1;
    }
    // Rows are visited so that a row is read before it is overwritten; the
    // part of a row that stays in the image moves with memmove.
    const std::size_t kept = static_cast<std::size_t>(w - std::abs(dx));
    const int from = dx < 0 ? -dx : 0, to = dx > 0 ? dx : 0;
    for (int k = 0; k < h; ++k) {
        const int target = dy > 0 ? h - 1 - k : k;
        float *row = data + static_cast<std::size_t>(target) * stride;
        const int source = target - dy;
        if (source < 0 || source >= h) {
            std::fill(row, row + stride, fill);
            continue;
        }
        const float *src = data + static_cast<std::size_t>(source) * stride;
        std::memmove(row + to, src + from, kept * sizeof(float));
        std::fill(row, row + to, fill);
        std::fill(row + to + kept, row + stride, fill);
    }
    return 1;
}

float cubicBSplineWeight(float t)
{
    // Truncated powers; the last term is zero on (-2, 2], the range the
    // resampling uses, and makes the kernel vanish beyond 2 as well.
    auto cube = [](float u) { return u > 0.0f ? u * u * u : 0.0f; };
    return (cube(t + 2.0f) - 4.0f * cube(t + 1.0f) + 6.0f * cube(t) - 4.0f * cube(t - 1.0f)
            + cube(t - 2.0f))
           * 0.16666667f;
}

namespace {

// The four source indices (edges repeated) and kernel weights of one output
// coordinate along one axis, exactly as the resampling defines them.
struct Taps
{
    int index[4];
    float weight[4];
};

void buildTaps(std::vector<Taps> &taps, int dstN, int srcN)
{
    taps.resize(static_cast<std::size_t>(dstN));
    for (int i = 0; i < dstN; ++i) {
        const float s = static_cast<float>(static_cast<std::int64_t>(i) * srcN) / static_cast<float>(dstN);
        const float frac = s - std::trunc(s);
        Taps &t = taps[static_cast<std::size_t>(i)];
        for (int k = 0; k < 4; ++k) {
            const float p = s + static_cast<float>(k - 1);
            int idx;
            if (p < 0.0f)
                idx = 0;
            else if (p >= static_cast<float>(srcN))
                idx = srcN - 1;
            else
                idx = static_cast<int>(std::trunc(p));
            if (idx > srcN - 1)  // guards rounding of very large sizes
                idx = srcN - 1;
            t.index[k] = idx;
            t.weight[k] = cubicBSplineWeight(static_cast<float>(k - 1) - frac);
        }
    }
}

// The same taps as four weights on four consecutive source pixels starting
// at base, so that a row can be filtered with one 4-wide load per output.
// Taps that share a pixel (repeated edge pixels) have their weights added.
// An output whose taps do not fit in four consecutive pixels (float
// rounding of very large positions) is listed in irregular and filtered
// from its own taps.
struct QuadTaps
{
    std::vector<int> base;
    std::vector<float> weight;   // four per output
    std::vector<float> grouped;  // by groups of eight outputs: the first
                                 // weights of the eight, then the second...
    std::vector<int> irregular;
};

void buildQuadTaps(QuadTaps &quad, const std::vector<Taps> &taps, int srcN)
{
    const std::size_t n = taps.size();
    quad.base.assign(n, 0);
    quad.weight.assign(4 * n, 0.0f);
    quad.irregular.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const Taps &t = taps[i];
        const int base = t.index[0] < srcN - 4 ? t.index[0] : srcN - 4;
        quad.base[i] = base;
        bool fits = true;
        for (int k = 0; k < 4; ++k) {
            const int offset = t.index[k] - base;
            if (offset < 0 || offset > 3)
                fits = false;
            else
                quad.weight[4 * i + static_cast<std::size_t>(offset)] += t.weight[k];
        }
        if (!fits)
            quad.irregular.push_back(static_cast<int>(i));
    }
    const std::size_t groups = n / 8;
    quad.grouped.assign(32 * groups, 0.0f);
    for (std::size_t g = 0; g < groups; ++g)
        for (std::size_t j = 0; j < 8; ++j)
            for (std::size_t k = 0; k < 4; ++k)
                quad.grouped[32 * g + 8 * k + j] = quad.weight[4 * (8 * g + j) + k];
}

inline float filterTaps(const float *line, const Taps &t)
{
    return t.weight[0] * line[t.index[0]] + t.weight[1] * line[t.index[1]] + t.weight[2] * line[t.index[2]]
           + t.weight[3] * line[t.index[3]];
}

#if defined(__GNUC__) && defined(__x86_64__)
#define TESRAP_RESAMPLE_AVX 1

bool haveAvx()
{
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

// Eight outputs at a time: the source quads of outputs i..i+3 and i+4..i+7
// share registers, and a 4 x 4 transpose in each half gives the k-th tap of
// all eight in one register.  Returns the number of outputs done.
__attribute__((target("avx"))) int filterGroupsAvx(const float *line, float *out, int groups,
                                                   const int *base, const float *gw)
{
    for (int g = 0; g < groups; ++g) {
        const int i = 8 * g;
        __m256 s[4];
        for (int a = 0; a < 4; ++a)
            s[a] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(line + base[i + a])),
                                        _mm_loadu_ps(line + base[i + a + 4]), 1);
        const __m256 s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
        const __m256 t0 = _mm256_unpacklo_ps(s0, s1);
        const __m256 t1 = _mm256_unpackhi_ps(s0, s1);
        const __m256 t2 = _mm256_unpacklo_ps(s2, s3);
        const __m256 t3 = _mm256_unpackhi_ps(s2, s3);
        const __m256 k0 = _mm256_shuffle_ps(t0, t2, 0x44);
        const __m256 k1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        const __m256 k2 = _mm256_shuffle_ps(t1, t3, 0x44);
        const __m256 k3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        const float *wg = gw + 32 * g;
        const __m256 sum = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(wg), k0),
                                        _mm256_mul_ps(_mm256_loadu_ps(wg + 8), k1)),
                          _mm256_mul_ps(_mm256_loadu_ps(wg + 16), k2)),
            _mm256_mul_ps(_mm256_loadu_ps(wg + 24), k3));
        _mm256_storeu_ps(out + i, sum);
    }
    return 8 * groups;
}

// One output row from four filtered rows; with stream the stores bypass
// the cache (a large output is not read back soon, and its lines then need
// not be fetched before they are overwritten).
__attribute__((target("avx"))) void combineRowsAvx(float *out, int n, const float *r0, const float *r1,
                                                   const float *r2, const float *r3, float w0,
                                                   float w1, float w2, float w3, bool stream)
{
    const __m256 v0 = _mm256_set1_ps(w0), v1 = _mm256_set1_ps(w1);
    const __m256 v2 = _mm256_set1_ps(w2), v3 = _mm256_set1_ps(w3);
#define TESRAP_COMBINE_AT(i)                                                                       \
    _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(v0, _mm256_loadu_ps(r0 + (i))),              \
                                              _mm256_mul_ps(v1, _mm256_loadu_ps(r1 + (i)))),             \
                                _mm256_mul_ps(v2, _mm256_loadu_ps(r2 + (i)))),                           \
                  _mm256_mul_ps(v3, _mm256_loadu_ps(r3 + (i))))
    int i = 0;
    if (stream) {
        for (; i < n && (reinterpret_cast<std::uintptr_t>(out + i) & 31) != 0; ++i)
            out[i] = w0 * r0[i] + w1 * r1[i] + w2 * r2[i] + w3 * r3[i];
        for (; i + 8 <= n; i += 8)
            _mm256_stream_ps(out + i, TESRAP_COMBINE_AT(i));
    } else {
        for (; i + 8 <= n; i += 8)
            _mm256_storeu_ps(out + i, TESRAP_COMBINE_AT(i));
    }
#undef TESRAP_COMBINE_AT
    for (; i < n; ++i)
        out[i] = w0 * r0[i] + w1 * r1[i] + w2 * r2[i] + w3 * r3[i];
}
#endif

// One source row filtered horizontally onto the dstW output columns.
void filterRow(const float *line, float *out, const std::vector<Taps> &taps, const QuadTaps *quad)
{
    const int dstW = static_cast<int>(taps.size());
    if (quad == nullptr) {
        for (int i = 0; i < dstW; ++i)
            out[i] = filterTaps(line, taps[static_cast<std::size_t>(i)]);
        return;
    }
    const int *base = quad->base.data();
    const float *w = quad->weight.data();
    const float *gw = quad->grouped.data();
    const int groups = dstW / 8;
    int i = 0;
#if defined(TESRAP_RESAMPLE_AVX)
    if (haveAvx())
        i = filterGroupsAvx(line, out, groups, base, gw);
#endif
#if defined(__SSE2__)
    // Four outputs at a time: the four source quads, transposed, give the
    // k-th tap of each output in one register.
    for (; i + 4 <= 8 * groups; i += 4) {
        __m128 s0 = _mm_loadu_ps(line + base[i]);
        __m128 s1 = _mm_loadu_ps(line + base[i + 1]);
        __m128 s2 = _mm_loadu_ps(line + base[i + 2]);
        __m128 s3 = _mm_loadu_ps(line + base[i + 3]);
        _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
        const float *wg = gw + 32 * (i / 8) + 4 * ((i / 4) & 1);
        const __m128 sum = _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(wg), s0), _mm_mul_ps(_mm_loadu_ps(wg + 8), s1)),
                       _mm_mul_ps(_mm_loadu_ps(wg + 16), s2)),
            _mm_mul_ps(_mm_loadu_ps(wg + 24), s3));
        _mm_storeu_ps(out + i, sum);
    }
#endif
    for (; i < dstW; ++i) {
        const float *q = line + base[i];
        const float *wi = w + 4 * i;
        out[i] = wi[0] * q[0] + wi[1] * q[1] + wi[2] * q[2] + wi[3] * q[3];
    }
    for (int j : quad->irregular)
        out[j] = filterTaps(line, taps[static_cast<std::size_t>(j)]);
}

// One output row from four horizontally filtered rows.
void combineRows(float *out, int n, const float *r0, const float *r1, const float *r2, const float *r3,
                 float w0, float w1, float w2, float w3, bool stream)
{
#if defined(TESRAP_RESAMPLE_AVX)
    if (haveAvx()) {
        combineRowsAvx(out, n, r0, r1, r2, r3, w0, w1, w2, w3, stream);
        return;
    }
#endif
    (void)stream;
    for (int i = 0; i < n; ++i)
        out[i] = w0 * r0[i] + w1 * r1[i] + w2 * r2[i] + w3 * r3[i];
}

} // namespace

namespace {

// The resampling one output row at a time.  The kernel is separable: the
// needed source rows are filtered horizontally into a small cache, and four
// cached rows are combined per output row.  The rows of one output row lie
// within a window of at most five (float rounding of the positions may
// stretch the nominal four), so they fall into distinct slots (row mod 8).
class BSplineRows
{
public:
    // The taps of these sizes (kept when they are the sizes of the last
    // call), for the source src (srcW x srcH).
    void start(int dstW, int dstH, const float *src, int srcW, int srcH)
    {
        if (dstW != dstW_ || dstH != dstH_ || srcW != srcW_ || srcH != srcH_) {
            buildTaps(colTaps, dstW, srcW);
            buildTaps(rowTaps, dstH, srcH);
            useQuads = srcW >= 4;
            if (useQuads)
                buildQuadTaps(quad, colTaps, srcW);
            cache.assign(8 * static_cast<std::size_t>(dstW), 0.0f);
            dstW_ = dstW;
            dstH_ = dstH;
            srcW_ = srcW;
            srcH_ = srcH;
        }
        source = src;
        std::fill(std::begin(cachedRow), std::end(cachedRow), -1);
    }

    // Output row j into out (dstW values); stream: past the cache.
    void row(int j, float *out, bool stream)
    {
        const Taps &rt = rowTaps[static_cast<std::size_t>(j)];
        const float *r0 = filteredRow(rt.index[0]);
        const float *r1 = filteredRow(rt.index[1]);
        const float *r2 = filteredRow(rt.index[2]);
        const float *r3 = filteredRow(rt.index[3]);
        combineRows(out, dstW_, r0, r1, r2, r3, rt.weight[0], rt.weight[1], rt.weight[2], rt.weight[3], stream);
    }

    // The taps of output row j: four filtered source rows and their weights.
    const Taps &rowTapsOf(int j) const { return rowTaps[static_cast<std::size_t>(j)]; }
    // Source row r filtered horizontally (valid until the next call).
    const float *filtered(int r) { return filteredRow(r); }
    int sourceRows() const { return srcH_; }

private:
    const float *filteredRow(int r)
    {
        const int slot = r & 7;
        float *out = cache.data() + static_cast<std::size_t>(slot) * static_cast<std::size_t>(dstW_);
        if (cachedRow[slot] != r) {
            filterRow(source + static_cast<std::size_t>(r) * static_cast<std::size_t>(srcW_), out, colTaps,
                      useQuads ? &quad : nullptr);
            cachedRow[slot] = r;
        }
        return out;
    }

    int dstW_ = 0, dstH_ = 0, srcW_ = 0, srcH_ = 0;
    std::vector<Taps> colTaps, rowTaps;
    QuadTaps quad;
    bool useQuads = false;
    std::vector<float> cache;
    int cachedRow[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    const float *source = nullptr;
};

} // namespace

int resampleBSpline(float *dst, int dstW, int dstH, const float *src, int srcW, int srcH)
{
    if (dst == nullptr || src == nullptr || dstW < 1 || dstH < 1 || srcW < 1 || srcH < 1)
        return 0;
    BSplineRows rows;
    rows.start(dstW, dstH, src, srcW, srcH);
    // An output of more than 8 MiB is written past the cache.
    const bool stream = static_cast<std::int64_t>(dstW) * dstH >= (std::int64_t(2) << 20);
    for (int j = 0; j < dstH; ++j)
        rows.row(j, dst + static_cast<std::size_t>(j) * static_cast<std::size_t>(dstW), stream);
#if defined(TESRAP_RESAMPLE_AVX)
    if (stream)
        _mm_sfence();
#endif
    return 1;
}

int argMaxOfResampledBSpline(int dstW, int dstH, const float *src, int srcW, int srcH)
{
    if (src == nullptr || dstW < 1 || dstH < 1 || srcW < 1 || srcH < 1)
        return -1;
    // The taps of the last sizes and one output row stay with the thread.
    thread_local BSplineRows rows;
    thread_local std::vector<float> line;
    thread_local std::vector<double> bound;
    thread_local std::vector<float> low, high, size;
    rows.start(dstW, dstH, src, srcW, srcH);
    line.resize(static_cast<std::size_t>(dstW));

    // An output row is a weighted sum of four filtered source rows, so no
    // value of it exceeds the sum of each row's weight times that row's
    // largest (smallest, for a negative weight) value, give or take the
    // rounding of four products and three sums, far below the margin
    // allowed here.  A row whose bound lies below a value some output row
    // reaches cannot hold the largest value, and is not made; without NaNs
    // the first largest value of the rows made is that of every row.
    const int sources = rows.sourceRows();
    low.resize(static_cast<std::size_t>(sources));
    high.resize(static_cast<std::size_t>(sources));
    size.resize(static_cast<std::size_t>(sources));
    bool numbers = true;
    for (int r = 0; r < sources && numbers; ++r) {
        const float *f = rows.filtered(r);
        float lo = f[0], hi = f[0], big = std::fabs(f[0]);
        for (int i = 0; i < dstW; ++i) {
            // (and far from overflowing in the sums)
            numbers = numbers && std::fabs(f[i]) <= 1e30f;
            lo = std::min(lo, f[i]);
            hi = std::max(hi, f[i]);
            big = std::max(big, std::fabs(f[i]));
        }
        low[static_cast<std::size_t>(r)] = lo;
        high[static_cast<std::size_t>(r)] = hi;
        size[static_cast<std::size_t>(r)] = big;
    }
    int seed = -1;
    if (numbers) {
        bound.resize(static_cast<std::size_t>(dstH));
        for (int j = 0; j < dstH; ++j) {
            const Taps &t = rows.rowTapsOf(j);
            double b = 0, scale = 0;
            for (int k = 0; k < 4; ++k) {
                const std::size_t r = static_cast<std::size_t>(t.index[k]);
                const double w = t.weight[k];
                b += w * (w >= 0 ? high[r] : low[r]);
                scale += std::fabs(w) * size[r];
            }
            bound[static_cast<std::size_t>(j)] = b + 1e-5 * scale + 1e-30;
            if (seed < 0 || bound[static_cast<std::size_t>(j)] > bound[static_cast<std::size_t>(seed)])
                seed = j;
        }
    }
    double reached = 0;
    if (seed >= 0) {
        rows.row(seed, line.data(), false);
        reached = largestNumber(line.data(), dstW, line[0]);
    }
    FirstMaximum first;
    for (int j = 0; j < dstH; ++j) {
        if (seed >= 0 && bound[static_cast<std::size_t>(j)] < reached)
            continue;
        rows.row(j, line.data(), false);
        first.scan(line.data(), dstW, j * dstW);
    }
    return first.index;
}
