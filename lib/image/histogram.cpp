#include "image/histogram.h"

#include "image/sharedpass.h"
#include "image/vectorclones.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

inline bool isFiniteValue(float v)
{
    return std::fabs(v) <= FLT_MAX;  // false for NaN and +-Inf
}

#if defined(__GNUC__)
#define TESRAP_HISTOGRAM_VECTORS 1
// Eight floats or eight 32-bit integers; the compiler maps them onto the
// vector registers of the version being built (two SSE registers, or one
// AVX register).  They never cross a function boundary by value, so each
// version keeps its own register layout.
typedef float V8f __attribute__((vector_size(32)));
typedef std::int32_t V8i __attribute__((vector_size(32)));

#define TESRAP_SPLAT(x) (V8f{(x), (x), (x), (x), (x), (x), (x), (x)})
#define TESRAP_ABSOLUTE(v) (reinterpret_cast<V8f>(reinterpret_cast<V8i>(v) & 0x7FFFFFFF))

inline void load8(V8f &v, const float *p)
{
    std::memcpy(&v, p, sizeof v);
}

inline bool anyLane(const V8i &m)
{
    std::uint64_t w[4];
    std::memcpy(w, &m, sizeof w);
    return (w[0] | w[1] | w[2] | w[3]) != 0;
}
#endif

// Smallest and largest finite value of data[0..n-1] and how many values are
// finite.  mn > mx when none is.
TESRAP_VECTOR_CLONES
int finiteMinMax(const float *data, int n, float &mnOut, float &mxOut)
{
    const float inf = std::numeric_limits<float>::infinity();
    int i = 0;
    int count = 0;
    float mn = inf;
    float mx = -inf;
#if defined(TESRAP_HISTOGRAM_VECTORS)
    const V8f largest = TESRAP_SPLAT(FLT_MAX);
    const V8f posInf = TESRAP_SPLAT(inf);
    const V8f negInf = TESRAP_SPLAT(-inf);
    V8f vmin0 = posInf, vmin1 = posInf, vmax0 = negInf, vmax1 = negInf;
    V8i vcount = V8i{0, 0, 0, 0, 0, 0, 0, 0};
    for (; i + 16 <= n; i += 16) {
        V8f a, b;
        load8(a, data + i);
        load8(b, data + i + 8);
        const V8i fa = TESRAP_ABSOLUTE(a) <= largest;
        const V8i fb = TESRAP_ABSOLUTE(b) <= largest;
        const V8f loA = fa ? a : posInf;
        const V8f loB = fb ? b : posInf;
        const V8f hiA = fa ? a : negInf;
        const V8f hiB = fb ? b : negInf;
        vmin0 = loA < vmin0 ? loA : vmin0;
        vmin1 = loB < vmin1 ? loB : vmin1;
        vmax0 = hiA > vmax0 ? hiA : vmax0;
        vmax1 = hiB > vmax1 ? hiB : vmax1;
        vcount -= fa;
        vcount -= fb;
    }
    for (int k = 0; k < 8; ++k) {
        mn = vmin0[k] < mn ? vmin0[k] : mn;
        mn = vmin1[k] < mn ? vmin1[k] : mn;
        mx = vmax0[k] > mx ? vmax0[k] : mx;
        mx = vmax1[k] > mx ? vmax1[k] : mx;
        count += vcount[k];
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
    mnOut = mn;
    mxOut = mx;
    return count;
}

// How the values of a frame are turned into bins: bin(x) =
// trunc(((x - lowest)*span)*scale) in double precision, a non-finite value
// going to bin 0 (the caller takes those off again).
struct BinRule
{
    double lowest;
    double span;   // bins - 1
    double scale;  // 1/(highest - lowest)

    int exact(float x) const
    {
        if (!isFiniteValue(x))
            return 0;
        double t = ((static_cast<double>(x) - lowest) * span) * scale;
        // Finite values lie in [lowest, highest], so t lies in [0, span]; the
        // clamp only guards the conversion.
        t = t < span ? t : span;
        t = t > 0.0 ? t : 0.0;
        return static_cast<int>(t);
    }
};

// Adds the bins of data[0..n-1] to eight interleaved count arrays (c, stride
// apart; runs of equal bins, such as a frame's background, then do not wait
// on each other).
//
// The bins are first found in single precision, t = (x - lowest)*k with
// k = span*scale rounded to float: t is within a relative 2^-22 of the
// double value, so when t*(1 - 2^-20) and t*(1 + 2^-20) truncate to the same
// integer, that is the exact bin.  The rare blocks where they do not are
// done again in double precision.  fast is false when the range is too wide
// or too narrow for single precision; then every bin is found in double.
TESRAP_VECTOR_CLONES
void countBins(const float *data, int n, const BinRule &rule, bool fast, std::int32_t *c,
               std::size_t stride)
{
    constexpr int block = 256;
    // Bin numbers with the offset of their count array (pixel j of a block
    // goes to array j mod 8) already added.
    std::int32_t index[block];
    const std::int32_t s = static_cast<std::int32_t>(stride);
    int i = 0;
#if defined(TESRAP_HISTOGRAM_VECTORS)
    if (fast) {
        const V8f lowest = TESRAP_SPLAT(static_cast<float>(rule.lowest));
        const V8f k = TESRAP_SPLAT(static_cast<float>(rule.span * rule.scale));
        const V8f limit = TESRAP_SPLAT(static_cast<float>(rule.span + 1.0));
        const V8f below = TESRAP_SPLAT(1.0f - 1.0f / 1048576.0f);
        const V8f above = TESRAP_SPLAT(1.0f + 1.0f / 1048576.0f);
        const V8f zero = TESRAP_SPLAT(0.0f);
        const V8i offsets = V8i{0, s, 2 * s, 3 * s, 4 * s, 5 * s, 6 * s, 7 * s};
        for (; i + block <= n; i += block) {
            V8i differ = V8i{0, 0, 0, 0, 0, 0, 0, 0};
            for (int j = 0; j < block; j += 8) {
                V8f x;
                load8(x, data + i + j);
                const V8f t = (x - lowest) * k;
                // NaN and infinite values fail the test and go to bin 0.
                const V8i finite = TESRAP_ABSOLUTE(t) <= limit;
                const V8i lo = __builtin_convertvector(finite ? t * below : zero, V8i);
                const V8i hi = __builtin_convertvector(finite ? t * above : zero, V8i);
                differ |= lo ^ hi;
                const V8i slot = lo + offsets;
                std::memcpy(index + j, &slot, sizeof slot);
            }
            if (anyLane(differ))
                for (int j = 0; j < block; ++j)
                    index[j] = rule.exact(data[i + j]) + (j & 7) * s;
            for (int j = 0; j < block; ++j)
                ++c[index[j]];
        }
    }
#else
    (void)fast;
#endif
    for (; i + block <= n; i += block) {
        for (int j = 0; j < block; ++j)
            index[j] = rule.exact(data[i + j]) + (j & 7) * s;
        for (int j = 0; j < block; ++j)
            ++c[index[j]];
    }
    for (; i < n; ++i)
        ++c[rule.exact(data[i])];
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

namespace {

// The fill of a histogram shared among workers: the minimum and maximum of
// each worker's chunks, then (once they are combined into the bins) each
// worker's counts into count arrays of its own, then the sums of those
// arrays.  The counts are integers, so the split changes nothing.
class SharedFill
{
public:
    SharedFill(Histogram &h, const float *data, int n, int workers)
        : h_(h), data_(data), n_(n), workers_(workers),
          stride_(static_cast<std::size_t>(h.bins)),
          // A whole number of cache lines per worker.
          perWorker_((kLanes * stride_ + 15) & ~static_cast<std::size_t>(15)),
          partial_(static_cast<std::size_t>(workers) * perWorker_, 0)
    {
        for (int k = 0; k < kMaximumWorkers; ++k) {
            min_[k] = std::numeric_limits<float>::infinity();
            max_[k] = -std::numeric_limits<float>::infinity();
        }
    }

    void minMax(int begin, int end, int worker)
    {
        float mn, mx;
        finite_[worker] += finiteMinMax(data_ + begin, end - begin, mn, mx);
        min_[worker] = mn < min_[worker] ? mn : min_[worker];
        max_[worker] = mx > max_[worker] ? mx : max_[worker];
    }

    // Combines the workers' minima and maxima; false when nothing is left to
    // count.
    bool setBins()
    {
        float mn = min_[0];
        float mx = max_[0];
        int finite = 0;
        for (int k = 0; k < workers_; ++k) {
            finite += finite_[k];
            mn = min_[k] < mn ? min_[k] : mn;
            mx = max_[k] > mx ? max_[k] : mx;
        }
        finite_[0] = finite;
        if (finite == 0) {
            h_.min = 0.0;
            h_.max = 0.0;
            ok_ = false;
            return false;
        }
        h_.min = mn;
        h_.max = mx;
        h_.total = finite;
        ok_ = true;
        if (h_.max == h_.min) {
            h_.counts[0] = finite;
            return false;
        }
        rule_ = BinRule{h_.min, static_cast<double>(h_.bins - 1), 1.0 / (h_.max - h_.min)};
        // Single precision needs the range, the factor k and every t to be
        // ordinary floats, and the bin numbers to be exact in a float.
        const double range = h_.max - h_.min;
        fast_ = range >= 1e-30 && range <= 1e37 && h_.bins <= (1 << 22);
        counting_ = true;
        return true;
    }

    void count(int begin, int end, int worker)
    {
        if (!counting_)
            return;
        countBins(data_ + begin, end - begin, rule_, fast_,
                  partial_.data() + static_cast<std::size_t>(worker) * perWorker_, stride_);
    }

    // Sums the count arrays; whether the histogram holds any value.
    bool finish()
    {
        if (!counting_)
            return ok_;
        const std::size_t arrays = static_cast<std::size_t>(workers_) * kLanes;
        for (int b = 0; b < h_.bins; ++b) {
            std::int32_t sum = 0;
            for (std::size_t a = 0; a < arrays; ++a)
                sum += partial_[(a / kLanes) * perWorker_ + (a % kLanes) * stride_
                                + static_cast<std::size_t>(b)];
            h_.counts[static_cast<std::size_t>(b)] = sum;
        }
        // countBins sends the non-finite values to bin 0.
        h_.counts[0] -= n_ - finite_[0];
        return true;
    }

private:
    static constexpr int kLanes = 8;
    Histogram &h_;
    const float *data_;
    int n_;
    int workers_;
    std::size_t stride_;
    std::size_t perWorker_;
    std::vector<std::int32_t> partial_;
    float min_[kMaximumWorkers];
    float max_[kMaximumWorkers];
    int finite_[kMaximumWorkers] = {};
    BinRule rule_{0.0, 0.0, 0.0};
    bool fast_ = false;
    bool counting_ = false;
    bool ok_ = false;
};

// How many workers the histogram of n values in bins bins uses: many bins
// would make the workers' count arrays cost more than the split saves.
int histogramWorkers(int n, int bins)
{
    return bins <= (1 << 16) ? workersFor(n) : 1;
}

} // namespace

bool Histogram::fill(const float *data, int n, int binCount)
{
    if (binCount < 1 || n < 1 || data == nullptr)
        return false;
    initialize(1.0, 0.0, binCount);
    const int workers = histogramWorkers(n, binCount);
    SharedFill fill(*this, data, n, workers);
    bool ok = false;
    runSharedPhases(
        n, workers, 2,
        [&](int phase, int begin, int end, int worker) {
            if (phase == 0)
                fill.minMax(begin, end, worker);
            else
                fill.count(begin, end, worker);
        },
        [&](int phase) {
            if (phase == 0)
                fill.setBins();
            else
                ok = fill.finish();
        });
    return ok;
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

namespace {

// The bin in which the white level falls, counting from the bottom with
// `below` values under the histogram's range: bins when the count never
// passes 1 - tail of total.
int upperBin(const Histogram &h, double below, int total, double tail)
{
    const double target = 1.0 - tail;
    double c = below;
    int i = 0;
    for (; i < h.bins; ++i) {
        c += h.counts[static_cast<std::size_t>(i)];
        if (c / total > target)
            break;
    }
    return i;
}

// The bin in which the black level falls, counting from the top with `above`
// values over the histogram's range: -1 when the count never passes.
int lowerBin(const Histogram &h, double above, int total, double tail)
{
    const double target = 1.0 - tail;
    double c = above;
    for (int i = h.bins - 1; i >= 0; --i) {
        c += h.counts[static_cast<std::size_t>(i)];
        if (c / total > target)
            return i;
    }
    return -1;
}

// The upper edge of bin i, as the levels are reported (min for -1).
double binEdge(const Histogram &h, int i)
{
    return i < 0 ? h.min : (h.max - h.min) * (i + 1) / h.bins + h.min;
}

// Replaces h by the histogram, with as many bins, of the values of data that
// fall into its bin `bin`, over their own smallest and largest value.  False,
// with h unchanged, when those values are all equal (nothing to refine).
bool refineBin(Histogram &h, int bin, const float *data, int n)
{
    const BinRule rule{h.min, static_cast<double>(h.bins - 1), 1.0 / (h.max - h.min)};
    const double lo = h.min;
    const double hi = h.max;
    // The values of one bin form an interval, since the bin rule never
    // decreases with the value.
    auto inBin = [&](float x) {
        return isFiniteValue(x) && x >= lo && x <= hi && rule.exact(x) == bin;
    };
    float mn = std::numeric_limits<float>::infinity();
    float mx = -mn;
    for (int i = 0; i < n; ++i) {
        const float x = data[i];
        if (inBin(x)) {
            mn = x < mn ? x : mn;
            mx = x > mx ? x : mx;
        }
    }
    if (!(mn < mx))
        return false;
    Histogram sub;
    sub.initialize(mx, mn, h.bins);
    const BinRule subRule{sub.min, static_cast<double>(sub.bins - 1), 1.0 / (sub.max - sub.min)};
    for (int i = 0; i < n; ++i) {
        const float x = data[i];
        if (isFiniteValue(x) && x >= mn && x <= mx) {
            ++sub.counts[static_cast<std::size_t>(subRule.exact(x))];
            ++sub.total;
        }
    }
    h = sub;
    return true;
}

} // namespace

bool percentileLimits(const float *in, int n, float lowTail, float highTail, int bins, double *low,
                      double *high)
{
    Histogram histogram;
    if (!histogram.fill(in, n, bins))
        return false;
    const int total = histogram.total;
    int upper = upperBin(histogram, 0.0, total, highTail);
    int lower = lowerBin(histogram, 0.0, total, lowTail);
    double h = binEdge(histogram, upper);
    double l = binEdge(histogram, lower);
    // When both levels fall into one bin (a few hot pixels stretch the range
    // so that nearly every pixel shares the lowest bin), the bin is
    // histogrammed again on its own, until the levels differ or the bin's
    // values are all equal.  The values below and above the bin still count
    // towards the tails.  Each round narrows the range a thousandfold or so,
    // so a few rounds reach single precision.
    double below = 0.0;
    double above = 0.0;
    for (int round = 0; round < 8 && upper == lower && upper >= 0 && upper < histogram.bins
                        && histogram.min < histogram.max;
         ++round) {
        for (int i = 0; i < upper; ++i)
            below += histogram.counts[static_cast<std::size_t>(i)];
        for (int i = upper + 1; i < histogram.bins; ++i)
            above += histogram.counts[static_cast<std::size_t>(i)];
        if (!refineBin(histogram, upper, in, n))
            break;
        upper = upperBin(histogram, below, total, highTail);
        lower = lowerBin(histogram, above, total, lowTail);
        h = binEdge(histogram, upper);
        l = binEdge(histogram, lower);
    }
    if (high != nullptr)
        *high = static_cast<float>(h);
    if (low != nullptr)
        *low = static_cast<float>(l);
    return true;
}

namespace {

// The mapping of scaleToDisplayByRange with its output range already clamped.
TESRAP_VECTOR_CLONES
void mapToDisplay(const float *in, unsigned char *out, int n, float low, double scale, double om,
                  double oM)
{
    // Clamping before the truncation gives the same result as truncating and
    // then clamping to the truncated limits (the limits are not negative),
    // and keeps every value in range for the conversion.  A NaN level makes
    // v NaN, which the first comparison sends to outMin.  An infinite pixel
    // saturates like any value beyond the levels (+Inf to outMax on a rising
    // mapping); only NaN pixels are 0.
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        double v = static_cast<double>(x - low) * scale + om;
        v = v > om ? v : om;
        v = v < oM ? v : oM;
        const int t = static_cast<int>(v);
        out[i] = x == x ? static_cast<unsigned char>(t) : 0;
    }
}

// The slope of the display mapping, in single precision as stated.
double displayScale(float low, float high, float outMin, float outMax)
{
    return high == low ? 0.0 : static_cast<double>((outMax - outMin) / (high - low));
}

} // namespace

void scaleToDisplayByRange(const float *in, unsigned char *out, int n, float low, float high,
                           float outMin, float outMax)
{
    if (in == nullptr || out == nullptr || n < 1)
        return;
    clampOutputRange(outMin, outMax);
    const double scale = displayScale(low, high, outMin, outMax);
    runSharedPhases(
        n, workersFor(n), 1,
        [&](int, int begin, int end, int) {
            mapToDisplay(in + begin, out + begin, end - begin, low, scale, outMin, outMax);
        },
        [](int) {});
}

void scaleToDisplayByPercentile(const float *in, unsigned char *out, int n, float lowTail,
                                float highTail, int bins, float outMin, float outMax)
{
    if (in == nullptr || out == nullptr || n < 1)
        return;
    clampOutputRange(outMin, outMax);
    // Without a histogram (no bins, no finite value) both levels are 0: the
    // finite pixels all become outMin.
    if (bins < 1) {
        scaleToDisplayByRange(in, out, n, 0.0f, 0.0f, outMin, outMax);
        return;
    }
    // The histogram's two passes and the mapping, shared among the same
    // workers.
    Histogram histogram;
    histogram.initialize(1.0, 0.0, bins);
    const int workers = histogramWorkers(n, bins);
    SharedFill fill(histogram, in, n, workers);
    float low = 0.0f;
    float high = 0.0f;
    double scale = 0.0;
    runSharedPhases(
        n, workers, 3,
        [&](int phase, int begin, int end, int worker) {
            if (phase == 0)
                fill.minMax(begin, end, worker);
            else if (phase == 1)
                fill.count(begin, end, worker);
            else
                mapToDisplay(in + begin, out + begin, end - begin, low, scale, outMin, outMax);
        },
        [&](int phase) {
            if (phase == 0) {
                fill.setBins();
            } else if (phase == 1) {
                if (fill.finish()) {
                    high = static_cast<float>(histogram.upperLevel(highTail));
                    low = static_cast<float>(histogram.lowerLevel(lowTail));
                }
                scale = displayScale(low, high, outMin, outMax);
            }
        });
}
