#include "image/histogram.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline bool isFiniteValue(float v)
{
    return std::fabs(v) <= FLT_MAX;  // false for NaN and +-Inf
}

// Smallest and largest finite value of data[0..n-1] and how many values are
// finite.  mn > mx when none is.
int finiteMinMax(const float *data, int n, float &mn, float &mx)
{
    const float inf = std::numeric_limits<float>::infinity();
    int i = 0;
    int count = 0;
    mn = inf;
    mx = -inf;
#if defined(__SSE2__)
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 largest = _mm_set1_ps(FLT_MAX);
    const __m128 posInf = _mm_set1_ps(inf);
    const __m128 negInf = _mm_set1_ps(-inf);
    __m128 vmin0 = posInf, vmin1 = posInf, vmax0 = negInf, vmax1 = negInf;
    __m128i vcount = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128 a = _mm_loadu_ps(data + i);
        const __m128 b = _mm_loadu_ps(data + i + 4);
        const __m128 fa = _mm_cmple_ps(_mm_and_ps(a, absMask), largest);
        const __m128 fb = _mm_cmple_ps(_mm_and_ps(b, absMask), largest);
        vmin0 = _mm_min_ps(vmin0, _mm_or_ps(_mm_and_ps(fa, a), _mm_andnot_ps(fa, posInf)));
        vmin1 = _mm_min_ps(vmin1, _mm_or_ps(_mm_and_ps(fb, b), _mm_andnot_ps(fb, posInf)));
        vmax0 = _mm_max_ps(vmax0, _mm_or_ps(_mm_and_ps(fa, a), _mm_andnot_ps(fa, negInf)));
        vmax1 = _mm_max_ps(vmax1, _mm_or_ps(_mm_and_ps(fb, b), _mm_andnot_ps(fb, negInf)));
        vcount = _mm_sub_epi32(vcount, _mm_castps_si128(fa));
        vcount = _mm_sub_epi32(vcount, _mm_castps_si128(fb));
    }
    float lmin[4], lmax[4];
    std::int32_t lcount[4];
    _mm_storeu_ps(lmin, _mm_min_ps(vmin0, vmin1));
    _mm_storeu_ps(lmax, _mm_max_ps(vmax0, vmax1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lcount), vcount);
    for (int k = 0; k < 4; ++k) {
        if (lmin[k] < mn)
            mn = lmin[k];
        if (lmax[k] > mx)
            mx = lmax[k];
        count += lcount[k];
    }
#endif
    for (; i < n; ++i) {
        const float v = data[i];
        if (!isFiniteValue(v))
            continue;
        if (v < mn)
            mn = v;
        if (v > mx)
            mx = v;
        ++count;
    }
    return count;
}

// Clamps the output range of the display mapping into 0..255.
void clampOutputRange(float &outMin, float &outMax)
{
    if (!(outMin >= 0.0f))
        outMin = 0.0f;  // also NaN
    if (outMin > 255.0f)
        outMin = 255.0f;
    if (!(outMax <= 255.0f))
        outMax = 255.0f;
    if (outMax < 0.0f)
        outMax = 0.0f;
}

} // namespace

Histogram::Histogram() = default;
Histogram::~Histogram() = default;

bool Histogram::initialize(double maxValue, double minValue, int binCount)
{
    if (!(minValue < maxValue) || binCount < 1)
        return false;
    max = maxValue;
    min = minValue;
    bins = binCount;
    counts.assign(static_cast<std::size_t>(binCount), 0);
    total = 0;
    return true;
}

bool Histogram::fill(const float *data, int n, int binCount)
{
    if (binCount < 1 || n < 1 || data == nullptr)
        return false;
    initialize(1.0, 0.0, binCount);

    float mn, mx;
    const int finite = finiteMinMax(data, n, mn, mx);
    if (finite == 0) {
        min = 0.0;
        max = 0.0;
        return false;
    }
    min = mn;
    max = mx;
    total = finite;
    if (max == min) {
        counts[0] = finite;
        return true;
    }

    // Bin numbers are computed a block at a time (a loop the compiler
    // vectorises), non-finite values going to an extra bin that is dropped;
    // four interleaved count arrays keep runs of equal bins from waiting on
    // each other.
    const double scale = 1.0 / (max - min);
    const double span = static_cast<double>(bins - 1);
    const double lowest = min;
    const int dropBin = bins;
    const std::size_t stride = static_cast<std::size_t>(bins) + 1;
    std::vector<std::int32_t> partial(4 * stride, 0);
    std::int32_t *c0 = partial.data();
    std::int32_t *c1 = c0 + stride;
    std::int32_t *c2 = c1 + stride;
    std::int32_t *c3 = c2 + stride;

    constexpr int block = 1024;
    std::int32_t index[block];
    for (int start = 0; start < n; start += block) {
        const int len = n - start < block ? n - start : block;
        const float *p = data + start;
        for (int i = 0; i < len; ++i) {
            const float v = p[i];
            double t = ((static_cast<double>(v) - lowest) * span) * scale;
            t = t >= 0.0 ? t : 0.0;  // also NaN
            t = t < span ? t : span;
            const std::int32_t b = static_cast<std::int32_t>(t);
            index[i] = isFiniteValue(v) ? b : dropBin;
        }
        int i = 0;
        for (; i + 4 <= len; i += 4) {
            ++c0[index[i]];
            ++c1[index[i + 1]];
            ++c2[index[i + 2]];
            ++c3[index[i + 3]];
        }
        for (; i < len; ++i)
            ++c0[index[i]];
    }
    for (int b = 0; b < bins; ++b)
        counts[static_cast<std::size_t>(b)] = c0[b] + c1[b] + c2[b] + c3[b];
    return true;
}

double Histogram::upperLevel(double tail) const
{
    if (bins < 1 || total < 1)
        return min;
    const double target = 1.0 - tail;
    double c = 0.0;
    int i = 0;
    for (; i < bins; ++i) {
        c += counts[static_cast<std::size_t>(i)];
        if (c / total > target)
            break;
    }
    return (max - min) * (i + 1) / bins + min;
}

double Histogram::lowerLevel(double tail) const
{
    if (bins < 1 || total < 1)
        return min;
    const double target = 1.0 - tail;
    double c = 0.0;
    for (int i = bins - 1; i >= 0; --i) {
        c += counts[static_cast<std::size_t>(i)];
        if (c / total > target)
            return (max - min) * (i + 1) / bins + min;
    }
    return min;
}

bool percentileLimits(const float *in, int n, float lowTail, float highTail, int bins, double *low,
                      double *high)
{
    Histogram histogram;
    if (!histogram.fill(in, n, bins))
        return false;
    const float h = static_cast<float>(histogram.upperLevel(highTail));
    const float l = static_cast<float>(histogram.lowerLevel(lowTail));
    if (high != nullptr)
        *high = h;
    if (low != nullptr)
        *low = l;
    return true;
}

void scaleToDisplayByPercentile(const float *in, unsigned char *out, int n, float lowTail,
                                float highTail, int bins, float outMin, float outMax)
{
    if (in == nullptr || out == nullptr || n < 1)
        return;
    clampOutputRange(outMin, outMax);
    Histogram histogram;
    float low = 0.0f;
    float high = 0.0f;
    // Without a histogram (no bins, no finite value) both levels are 0: the
    // finite pixels all become outMin.
    if (histogram.fill(in, n, bins)) {
        high = static_cast<float>(histogram.upperLevel(highTail));
        low = static_cast<float>(histogram.lowerLevel(lowTail));
    }
    scaleToDisplayByRange(in, out, n, low, high, outMin, outMax);
}

void scaleToDisplayByRange(const float *in, unsigned char *out, int n, float low, float high,
                           float outMin, float outMax)
{
    if (in == nullptr || out == nullptr || n < 1)
        return;
    clampOutputRange(outMin, outMax);
    const double scale = high == low ? 0.0 : static_cast<double>((outMax - outMin) / (high - low));
    const double om = outMin;
    const double oM = outMax;
    // Clamping before the truncation gives the same result as truncating and
    // then clamping to the truncated limits (the limits are not negative),
    // and keeps every value in range for the conversion.  A NaN level makes
    // v NaN, which the first comparison sends to outMin.
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        double v = static_cast<double>(x - low) * scale + om;
        v = v > om ? v : om;
        v = v < oM ? v : oM;
        const int t = static_cast<int>(v);
        out[i] = isFiniteValue(x) ? static_cast<unsigned char>(t) : 0;
    }
}
