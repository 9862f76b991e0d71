#include "frames/noiseestimate.h"

#include "frames/localnoise.h"

#include "image/imageops.h"
#include "parallel/blocks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <QRect>

namespace {

// The scale that makes the median absolute deviation of normal noise its
// standard deviation.
constexpr double madToSigma = 1.4826;
// A robust spread takes at most about this many pixels of a frame.
constexpr double spreadSamples = 262144.0;
// Rings in a row that must be safe where the halo ends (wider than the dip
// the band pass makes about a bright disc).
constexpr int safeRingsAtHaloEnd = 32;
// The rings' statistics are medians over this many rings either side.
constexpr int ringSmoothing = 5;
// The beam's radius is at most this fraction of the frame's smaller side.
constexpr double largestBeamFraction = 0.2;
// How much more easily than in the open frame (in spreads) the noise of a
// ring may meet the threshold before the ring counts as the beam's.
constexpr double ringMarginSlack = 1.0;
// At most this many of its own spreads: beyond the disc, the peak test's
// threshold follows the local noise, so a ring only counts as the beam's
// where the band pass of the halo itself comes within three spreads of the
// threshold (its noise then meets the threshold about once a frame over
// the halo) and not where it merely lifts the noise a spread or two; the
// low-order spots beside the beam stay.
constexpr double haloNoiseMargin = 3.0;
// The robust spread clips the tails at this many spreads, at most this
// many times; the MAD of a normal clipped there, times the correction, is
// its sigma.
constexpr double clipSpreads = 3.0;
constexpr int clipPasses = 6;
constexpr double clippedSpreadCorrection = 1.0 / 0.99685;
// The background's spread leaves out the tiles that hold a pixel this many
// spreads from the median, and their neighbours; fewer than this fraction
// of the tiles left, and the spots cover the frame.
constexpr double markedSpreads = 5.0;
constexpr double cleanTileFraction = 0.25;
// Where the spots cover a frame, its difference from its neighbour is
// measured on tiles of this many peak radii.
constexpr double crowdedDifferenceTile = 1.5;
// Noise is shared by neighbouring pixels when the pixels' noise against
// neighbours this far away is this many times that against the next ones
// (1 for white noise; 1.5 for a hybrid pixel's charge sharing of 0.12).
constexpr int sharedNoiseReach = 3;
constexpr double sharedNoiseRatio = 1.15;
// Shared noise through the band pass is at most this many times the
// pixels' noise through it (2.6 for the charge sharing of 0.12).
constexpr double sharedNoiseGain = 4.0;
// A beam stands this many pixel spreads above the background at its centre.
constexpr double beamContrast = 10.0;
// The boxes a measurement keeps for the rings about later centres hold
// those up to this many pixels from the centre of the frames' sum.
constexpr int keptBoxSlack = 64;

// The largest radius of a beam whose disc reaches disc rings, on a frame
// whose smaller side is frameSize.
int largestBeamRadius(int disc, int frameSize)
{
    return std::max(disc, int(largestBeamFraction * double(frameSize)));
}

// The rings (of rings) that decide that beam's radius: directBeamRadius
// settles it within safeRingsAtHaloEnd rings beyond the largest radius,
// each ring's figures smoothed over ringSmoothing rings either side.
int ringsDecidingRadius(int rings, int disc, int frameSize)
{
    return std::min(rings, largestBeamRadius(disc, frameSize) + safeRingsAtHaloEnd + ringSmoothing + 1);
}

// The median of values (reordered); NaN when empty.
double medianOf(std::vector<float> &values)
{
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(mid), values.end());
    double m = values[mid];
    if (values.size() % 2 == 0) {
        const float below = *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(mid));
        m = 0.5 * (m + double(below));
    }
    return m;
}

// 1.4826 x the median absolute deviation of values from their median
// (values reordered and overwritten); the median into *median.
double spreadBySelection(std::vector<float> &values, double *median = nullptr)
{
    const double m = medianOf(values);
    if (median)
        *median = m;
    if (values.empty())
        return 0.0;
    for (float &v : values)
        v = float(std::fabs(double(v) - m));
    return madToSigma * medianOf(values);
}

// Sorting, then reading the medians off the sorted values, gives what the
// selections above give, to the bit, at a fraction of their cost where a
// spread is taken again and again on what is left of the same values.

// At least this many values are sorted by their bits, fewer by comparison.
constexpr std::size_t radixSortFrom = 1024;

// The values sorted ascending, in place; false (the values as they were)
// when one is not finite. (The bits of a float, the sign's bit flipped and
// a negative number's others too, sort as the floats do, -0 just below 0.)
bool sortFinite(std::vector<float> &values)
{
    const std::size_t n = values.size();
    if (n < radixSortFrom) {
        for (float v : values)
            if (!std::isfinite(v))
                return false;
        std::sort(values.begin(), values.end());
        return true;
    }
    // (a worker's buffers are kept for its next spreads)
    thread_local std::vector<std::uint32_t> keys, other;
    keys.resize(n);
    other.resize(n);
    std::uint32_t low[2048] = {}, middle[2048] = {}, high[1024] = {};
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(values[i]))
            return false;
        std::uint32_t bits;
        std::memcpy(&bits, &values[i], sizeof bits);
        const std::uint32_t key = (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
        keys[i] = key;
        ++low[key & 2047u];
        ++middle[(key >> 11) & 2047u];
        ++high[key >> 22];
    }
    const auto scatter = [n](const std::uint32_t *from, std::uint32_t *to, std::uint32_t *counts, int buckets,
                             int shift, std::uint32_t mask) {
        std::uint32_t start = 0;
        for (int b = 0; b < buckets; ++b) {
            const std::uint32_t c = counts[b];
            counts[b] = start;
            start += c;
        }
        for (std::size_t i = 0; i < n; ++i)
            to[counts[(from[i] >> shift) & mask]++] = from[i];
    };
    scatter(keys.data(), other.data(), low, 2048, 0, 2047u);
    scatter(other.data(), keys.data(), middle, 2048, 11, 2047u);
    scatter(keys.data(), other.data(), high, 1024, 22, 1023u);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t key = other[i];
        const std::uint32_t bits = (key & 0x80000000u) ? (key & 0x7FFFFFFFu) : ~key;
        std::memcpy(&values[i], &bits, sizeof bits);
    }
    return true;
}

// medianOf of n sorted values.
double sortedMedian(const float *sorted, std::size_t n)
{
    if (n == 0)
        return std::numeric_limits<double>::quiet_NaN();
    const std::size_t mid = n / 2;
    double m = sorted[mid];
    if (n % 2 == 0)
        m = 0.5 * (m + double(sorted[mid - 1]));
    return m;
}

// medianOf of the deviations float(|v - m|) of n sorted values v: those
// below m, taken downwards, and those from m on, upwards, are two sorted
// runs, and the k-th smallest of both is found by halving.
double sortedDeviationMedian(const float *sorted, std::size_t n, double m)
{
    if (n == 0)
        return std::numeric_limits<double>::quiet_NaN();
    const std::size_t split =
        std::size_t(std::lower_bound(sorted, sorted + n, m, [](float v, double c) { return double(v) < c; }) - sorted);
    const std::size_t below = split, above = n - split;
    const auto down = [&](std::size_t i) { return float(std::fabs(double(sorted[split - 1 - i]) - m)); };
    const auto up = [&](std::size_t j) { return float(std::fabs(double(sorted[split + j]) - m)); };
    // the k-th smallest (from 0): the first i of one run and k + 1 - i of
    // the other are the k + 1 smallest
    const auto kth = [&](std::size_t k) {
        std::size_t lo = k + 1 > above ? k + 1 - above : 0, hi = std::min(below, k + 1);
        while (lo < hi) {
            const std::size_t i = lo + (hi - lo) / 2;
            if (down(i) < up(k - i))
                lo = i + 1;
            else
                hi = i;
        }
        const std::size_t j = k + 1 - lo;
        float largest = -std::numeric_limits<float>::infinity();
        if (lo > 0)
            largest = down(lo - 1);
        if (j > 0)
            largest = std::max(largest, up(j - 1));
        return largest;
    };
    const std::size_t mid = n / 2;
    double d = kth(mid);
    if (n % 2 == 0)
        d = 0.5 * (d + double(kth(mid - 1)));
    return d;
}

// spreadBySelection, values sorted.
double spreadOf(std::vector<float> &values, double *median = nullptr)
{
    if (values.empty() || !sortFinite(values))
        return spreadBySelection(values, median);
    const double m = sortedMedian(values.data(), values.size());
    if (median)
        *median = m;
    return madToSigma * sortedDeviationMedian(values.data(), values.size(), m);
}

// Sums of n values of in, step apart, over a window of 2 * half + 1 taken
// about each (clipped at the ends), into out (n values, step apart).
void boxSums(const float *in, float *out, int n, std::size_t step, int half)
{
    double sum = 0;
    for (int i = 0; i < std::min(n, half); ++i)
        sum += in[std::size_t(i) * step];
    for (int i = 0; i < n; ++i) {
        if (i + half < n)
            sum += in[std::size_t(i + half) * step];
        if (i - half - 1 >= 0)
            sum -= in[std::size_t(i - half - 1) * step];
        out[std::size_t(i) * step] = float(sum);
    }
}

// A regular subsample of at most about spreadSamples of the pixels at
// least margin pixels inside the border (of all pixels when the image is
// too small for the margin) into samples.
void collectSamples(const FloatRows &image, int margin, std::vector<float> &samples)
{
    samples.clear();
    if (image.data == nullptr || image.width < 1 || image.height < 1)
        return;
    int x0 = std::max(0, margin), y0 = std::max(0, margin);
    int x1 = image.width - x0, y1 = image.height - y0;
    if (x1 <= x0 || y1 <= y0) {
        x0 = y0 = 0;
        x1 = image.width;
        y1 = image.height;
    }
    const double pixels = double(x1 - x0) * double(y1 - y0);
    const int step = std::max(1, int(std::ceil(std::sqrt(pixels / spreadSamples))));
    samples.reserve(std::size_t((x1 - x0 + step - 1) / step) * std::size_t((y1 - y0 + step - 1) / step));
    for (int y = y0; y < y1; y += step) {
        const float *row = image.row(y);
        for (int x = x0; x < x1; x += step)
            samples.push_back(row[x]);
    }
}

// The spread of values (reordered): 1.4826 x their MAD, the tails then
// clipped at clipSpreads spreads until nothing more is clipped; the median
// of what is left into *median.
double clippedSpreadBySelection(std::vector<float> &values, double *median)
{
    if (values.empty())
        return 0.0;
    std::vector<float> deviations(values);
    double m = 0;
    double spread = spreadBySelection(deviations, &m);
    for (int pass = 0; pass < clipPasses && spread > 0; ++pass) {
        const double limit = clipSpreads * spread;
        const std::size_t before = values.size();
        values.erase(std::remove_if(values.begin(), values.end(),
                                    [&](float v) { return std::fabs(double(v) - m) > limit; }),
                     values.end());
        if (values.size() == before)
            break;
        deviations = values;
        // (the MAD of a normal clipped at 3 sigma is 0.3 % short of its own)
        spread = spreadBySelection(deviations, &m) * clippedSpreadCorrection;
    }
    if (median)
        *median = m;
    return spread;
}

// clippedSpreadBySelection, values sorted: what a pass clips lies at
// either end of what is left.
double clippedSpread(std::vector<float> &values, double *median = nullptr)
{
    if (values.empty())
        return 0.0;
    if (!sortFinite(values))
        return clippedSpreadBySelection(values, median);
    const float *sorted = values.data();
    std::size_t lo = 0, hi = values.size();
    double m = sortedMedian(sorted, hi);
    double spread = madToSigma * sortedDeviationMedian(sorted, hi, m);
    for (int pass = 0; pass < clipPasses && spread > 0; ++pass) {
        const double limit = clipSpreads * spread;
        std::size_t first = lo, last = hi;
        while (first < last && std::fabs(double(sorted[first]) - m) > limit)
            ++first;
        while (last > first && std::fabs(double(sorted[last - 1]) - m) > limit)
            --last;
        if (first == lo && last == hi)
            break;
        lo = first;
        hi = last;
        m = sortedMedian(sorted + lo, hi - lo);
        spread = hi > lo ? madToSigma * sortedDeviationMedian(sorted + lo, hi - lo, m) * clippedSpreadCorrection : 0.0;
    }
    if (median)
        *median = m;
    return spread;
}

// difference = (band - difference) / root 2, in place: with the partner's
// band pass in difference, the noise's band pass alone.
void takeFromBandPass(const CImgObj<float> &band, CImgObj<float> &difference)
{
    const std::size_t n = std::size_t(band.width()) * std::size_t(band.height());
    float *d = difference.data();
    const float *b = band.data();
    for (std::size_t i = 0; i < n; ++i)
        d[i] = float((double(b[i]) - double(d[i])) * M_SQRT1_2);
}

// A sample frame's pixels in the rings, ring by ring, each ring's in row
// order: its counts, its band pass, and the noise's band pass (paired) or
// the pixels' distances from the centre.
struct RingPixels
{
    // ring r's pixels are [starts[r], starts[r + 1]); band and other hold
    // them only in the rings below the band rings (the rings measured from
    // them), level in every ring
    std::vector<std::uint32_t> starts;
    std::vector<float> level, band, other;
};

// (a centre far off the frame is clamped before it is cast)
int clampedToInt(double v, int lo, int hi)
{
    return int(std::max(double(lo), std::min(double(hi), v)));
}

// Pixels of a frame, or of a box of it: pixel (x, y) of the frame at
// data[(y - y0) * stride + x - x0].
struct PixelPlane
{
    const float *data = nullptr;
    int x0 = 0, y0 = 0;
    std::size_t stride = 0;

    float at(int x, int y) const { return data[std::size_t(y - y0) * stride + std::size_t(x - x0)]; }
};

PixelPlane wholeFrame(const float *data, int w)
{
    PixelPlane plane;
    plane.data = data;
    plane.stride = std::size_t(w);
    return plane;
}

// The rows [y0, y1] that takeRingPixels visits for rings about (cx, cy),
// at least margin inside the w x h frame, and the columns [x0, x1] that
// hold every pixel it reads in them (a pixel of slack either side of the
// rings); none when y0 > y1 or x0 > x1.
struct RingReach
{
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
};

RingReach ringReach(double cx, double cy, int rings, int w, int h, int margin)
{
    const int xLo = margin, xHi = w - 1 - margin;
    RingReach reach;
    reach.x0 = clampedToInt(std::floor(cx - rings - 1), xLo, xHi + 1);
    reach.x1 = clampedToInt(std::ceil(cx + rings + 1), xLo - 1, xHi);
    reach.y0 = clampedToInt(std::floor(cy - rings), margin, h - margin);
    reach.y1 = clampedToInt(std::ceil(cy + rings), margin - 1, h - 1 - margin);
    return reach;
}

// The pixels of rings [0, rings) about centre at least margin inside the
// w x h frame, each pixel in ring int(distance), into out: one pass in row
// order that finds each pixel's ring and counts the rings, and one that
// places the pixels. The band pass and the noise (noise null: the pixels'
// distances instead) are taken in the rings below bandRings only; beyond,
// where nothing reads them, they are not kept (more than half of the
// pixels, whose pages each frame's measurement would otherwise take
// afresh). ringOf is the caller's buffer, kept from frame to frame.
void takeRingPixels(const PixelPlane &level, const PixelPlane &band, const PixelPlane *noise, QPointF centre,
                    int w, int h, int margin, int rings, int bandRings, RingPixels &out,
                    std::vector<std::uint32_t> &ringOf)
{
    const std::size_t count = std::size_t(std::max(0, rings));
    out.starts.assign(count + 2, 0);
    const double cx = centre.x(), cy = centre.y();
    if (rings <= 0 || !std::isfinite(cx) || !std::isfinite(cy)) {
        out.starts.resize(count + 1);
        return;
    }
    const int xLo = margin, xHi = w - 1 - margin;
    const RingReach reach = ringReach(cx, cy, rings, w, h, margin);
    const int y0 = reach.y0, y1 = reach.y1;
    const double outerSquare = double(rings) * rings;
    // Each row's pixels that may lie within the rings (and a pixel of slack).
    const auto span = [&](int y, int &xa, int &xb) {
        const double dy = double(y) - cy;
        const double outer = std::sqrt(std::max(0.0, outerSquare - dy * dy)) + 1.0;
        xa = clampedToInt(std::floor(cx - outer), xLo, xHi + 1);
        xb = clampedToInt(std::ceil(cx + outer), xLo - 1, xHi);
    };
    // Pass 1: each pixel's ring (rings: none), counted one place up.
    ringOf.clear();
    for (int y = y0; y <= y1; ++y) {
        int xa, xb;
        span(y, xa, xb);
        const double dy = double(y) - cy;
        for (int x = xa; x <= xb; ++x) {
            const double dx = double(x) - cx;
            const double d = std::sqrt(dx * dx + dy * dy);
            const std::uint32_t r = d < double(rings) ? std::uint32_t(int(d)) : std::uint32_t(rings);
            ringOf.push_back(r);
            ++out.starts[r + 1];
        }
    }
    out.starts.resize(count + 1);
    for (std::size_t r = 1; r <= count; ++r)
        out.starts[r] += out.starts[r - 1];
    const std::size_t total = out.starts[count];
    const std::uint32_t bandedRings = std::uint32_t(std::max(0, std::min(rings, bandRings)));
    const std::size_t banded = out.starts[bandedRings];
    out.level.resize(total);
    out.band.resize(banded);
    out.other.resize(banded);
    // Pass 2: the pixels into their rings' places, in row order.
    std::vector<std::uint32_t> next(out.starts.begin(), out.starts.end() - 1);
    std::size_t k = 0;
    for (int y = y0; y <= y1; ++y) {
        int xa, xb;
        span(y, xa, xb);
        const double dy = double(y) - cy;
        for (int x = xa; x <= xb; ++x, ++k) {
            const std::uint32_t r = ringOf[k];
            if (r >= std::uint32_t(rings))
                continue;
            const std::uint32_t at = next[r]++;
            out.level[at] = level.at(x, y);
            if (r >= bandedRings)
                continue;
            out.band[at] = band.at(x, y);
            if (noise) {
                out.other[at] = noise->at(x, y);
            } else {
                const double dx = double(x) - cx;
                out.other[at] = float(std::sqrt(dx * dx + dy * dy));
            }
        }
    }
}

// Ring r's values of every frame, frame after frame, into values.
void ringValues(const std::vector<RingPixels> &frames, std::vector<float> RingPixels::*field, int r,
                std::vector<float> &values)
{
    values.clear();
    for (const RingPixels &f : frames)
        values.insert(values.end(), (f.*field).begin() + f.starts[std::size_t(r)],
                      (f.*field).begin() + f.starts[std::size_t(r) + 1]);
}

// The rings are shared out among the workers in this many groups of
// consecutive rings, of about equal area.
constexpr int ringGroups = 64;

// The profile of rings [0, rings) of the frames' ring pixels (in frame
// order; paired: their other values are the noise's band pass): a ring's
// figures come from its own pixels alone, frame after frame in row order,
// so the groups of rings measured on the workers give what one thread gives.
// The band pass's figures are taken only in the rings that decide the
// radius (NaN beyond); false, the profile not measured, when those reach
// beyond bandRings, the rings whose band pass the ring pixels hold.
bool measureRings(const std::vector<RingPixels> &frames, bool paired, int w, int h, int rings, int bandRings,
                  BeamProfile &beam)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::size_t count = std::size_t(std::max(0, rings));
    beam.level.assign(count, nan);
    beam.bandMedian = beam.level;
    beam.bandSpread = beam.level;
    std::vector<float> levelSpreads(count, nan);
    std::vector<unsigned char> filled(count, 0);
    std::vector<int> bounds(std::size_t(ringGroups) + 1);
    for (int g = 0; g <= ringGroups; ++g)
        bounds[std::size_t(g)] = int(std::lround(double(rings) * std::sqrt(double(g) / ringGroups)));
    bounds.back() = rings;

    forEachBlock(ringGroups, 1, defaultBlockWorkers(), [&](int firstGroup, int lastGroup) {
        std::vector<float> values;
        for (int r = bounds[std::size_t(firstGroup)]; r < bounds[std::size_t(lastGroup)]; ++r) {
            ringValues(frames, &RingPixels::level, r, values);
            if (values.empty())
                continue;
            double median = 0;
            levelSpreads[std::size_t(r)] = float(spreadOf(values, &median));
            beam.level[std::size_t(r)] = float(median);
            filled[std::size_t(r)] = 1;
        }
    });
    std::vector<float> outerLevels, outerNoise;
    for (int r = (rings + 1) / 2; r < rings; ++r)
        if (filled[std::size_t(r)]) {
            outerLevels.push_back(beam.level[std::size_t(r)]);
            outerNoise.push_back(levelSpreads[std::size_t(r)]);
        }
    if (outerLevels.empty() || !std::isfinite(beam.level[0]))
        return true;
    beam.background = medianOf(outerLevels);
    beam.levelNoise = medianOf(outerNoise);
    const double halfway = beam.background + 0.5 * (double(beam.level[0]) - beam.background);
    beam.disc = 0;
    while (beam.disc < rings && std::isfinite(beam.level[std::size_t(beam.disc)]) &&
           double(beam.level[std::size_t(beam.disc)]) >= halfway)
        ++beam.disc;
    beam.frameSize = std::min(w, h);

    // Only the rings that decide the radius are needed, and the band
    // pass's median one ring further, for the profile between the rings'
    // medians below.
    const int needed = ringsDecidingRadius(rings, beam.disc, beam.frameSize);
    const int medianRings = std::min(rings, needed + 1);
    if (medianRings > bandRings)
        return false;
    beam.measured = true;
    forEachBlock(ringGroups, 1, defaultBlockWorkers(), [&](int firstGroup, int lastGroup) {
        std::vector<float> values;
        for (int r = bounds[std::size_t(firstGroup)]; r < std::min(medianRings, bounds[std::size_t(lastGroup)]); ++r)
            if (filled[std::size_t(r)]) {
                ringValues(frames, &RingPixels::band, r, values);
                beam.bandMedian[std::size_t(r)] = float(medianOf(values));
            }
    });

    // The band pass's spread in a ring is taken about the profile through
    // the rings' medians at each pixel's own distance: where the profile is
    // steep, a ring's values differ by its slope alone.
    forEachBlock(ringGroups, 1, defaultBlockWorkers(), [&](int firstGroup, int lastGroup) {
        std::vector<float> band, distances;
        for (int r = bounds[std::size_t(firstGroup)]; r < std::min(needed, bounds[std::size_t(lastGroup)]); ++r) {
            if (!filled[std::size_t(r)])
                continue;
            ringValues(frames, &RingPixels::other, r, distances);
            if (paired) {
                beam.bandSpread[std::size_t(r)] = float(clippedSpread(distances));
                continue;
            }
            ringValues(frames, &RingPixels::band, r, band);
            for (std::size_t k = 0; k < band.size(); ++k) {
                const double t = double(distances[k]) - 0.5;
                int r0 = int(std::floor(t));
                r0 = std::max(0, std::min(rings - 2, r0));
                const double f = std::max(0.0, std::min(1.0, t - r0));
                const float m0 = beam.bandMedian[std::size_t(r0)], m1 = beam.bandMedian[std::size_t(r0 + 1)];
                const double profile = std::isfinite(m1) && std::isfinite(m0)
                                           ? (1 - f) * m0 + f * m1
                                           : double(beam.bandMedian[std::size_t(r)]);
                band[k] = float(double(band[k]) - profile);
            }
            // (clipped: a line of wide pixels or a dead pixel in the ring is
            // no part of its noise)
            beam.bandSpread[std::size_t(r)] = float(clippedSpread(band));
        }
    });
    return true;
}

} // namespace

QVector<int> noiseSampleFrames(int n, int count)
{
    QVector<int> frames;
    const int m = std::min(n, count);
    if (m <= 0)
        return frames;
    if (m == 1)
        return {0};
    for (int k = 0; k < m; ++k)
        frames.append(int(std::lround(double(k) * double(n - 1) / double(m - 1))));
    return frames;
}

double robustSpread(const FloatRows &image, int margin, std::vector<float> &scratch)
{
    collectSamples(image, margin, scratch);
    return clippedSpread(scratch);
}

double backgroundSpread(const FloatRows &bandPassed, int margin, double backgroundRadius,
                        std::vector<float> &scratch, bool *clear)
{
    if (clear)
        *clear = false;
    collectSamples(bandPassed, margin, scratch);
    double median = 0;
    double spread = clippedSpread(scratch, &median);
    const int w = bandPassed.width, h = bandPassed.height;
    const int x0 = std::max(0, margin), y0 = std::max(0, margin);
    const int tile = std::max(4, int(std::lround(backgroundRadius)));
    const int tilesX = (w - 2 * x0) / tile, tilesY = (h - 2 * y0) / tile;
    if (tilesX < 3 || tilesY < 3 || !(spread > 0))
        return spread;
    const int reach = int(std::ceil(1.5 * backgroundRadius / double(tile)));
    std::vector<unsigned char> marked(std::size_t(tilesX) * std::size_t(tilesY)), left(marked.size());
    for (int pass = 0; pass < 2; ++pass) {
        // tiles that hold a bright or deep pixel, widened by the reach
        const double limit = markedSpreads * spread;
        std::fill(marked.begin(), marked.end(), 0);
        for (int ty = 0; ty < tilesY; ++ty)
            for (int tx = 0; tx < tilesX; ++tx) {
                bool far = false;
                for (int y = y0 + ty * tile; y < y0 + (ty + 1) * tile && !far; ++y) {
                    const float *row = bandPassed.row(y);
                    for (int x = x0 + tx * tile; x < x0 + (tx + 1) * tile; ++x)
                        if (std::fabs(double(row[x]) - median) > limit) {
                            far = true;
                            break;
                        }
                }
                marked[std::size_t(ty) * std::size_t(tilesX) + std::size_t(tx)] = far;
            }
        std::fill(left.begin(), left.end(), 1);
        std::size_t clean = left.size();
        for (int ty = 0; ty < tilesY; ++ty)
            for (int tx = 0; tx < tilesX; ++tx) {
                if (!marked[std::size_t(ty) * std::size_t(tilesX) + std::size_t(tx)])
                    continue;
                for (int ny = std::max(0, ty - reach); ny <= std::min(tilesY - 1, ty + reach); ++ny)
                    for (int nx = std::max(0, tx - reach); nx <= std::min(tilesX - 1, tx + reach); ++nx) {
                        unsigned char &l = left[std::size_t(ny) * std::size_t(tilesX) + std::size_t(nx)];
                        clean -= l;
                        l = 0;
                    }
            }
        if (double(clean) < cleanTileFraction * double(left.size()))
            break;
        if (clear)
            *clear = true;
        const double pixels = double(clean) * tile * tile;
        const int step = std::max(1, int(std::ceil(std::sqrt(pixels / spreadSamples))));
        scratch.clear();
        for (int ty = 0; ty < tilesY; ++ty)
            for (int tx = 0; tx < tilesX; ++tx) {
                if (!left[std::size_t(ty) * std::size_t(tilesX) + std::size_t(tx)])
                    continue;
                for (int y = y0 + ty * tile; y < y0 + (ty + 1) * tile; y += step) {
                    const float *row = bandPassed.row(y);
                    for (int x = x0 + tx * tile; x < x0 + (tx + 1) * tile; x += step)
                        scratch.push_back(row[x]);
                }
            }
        const double cleaner = clippedSpread(scratch, &median);
        if (!(cleaner > 0))
            break;
        spread = cleaner;
    }
    return spread;
}

double pixelNoise(const CImgObj<float> &frame, int margin, std::vector<float> &scratch, int reach)
{
    scratch.clear();
    const int w = frame.width(), h = frame.height();
    reach = std::max(1, reach);
    const int m = std::max(reach, margin);
    if (frame.isEmpty() || w - 2 * m < 1 || h - 2 * m < 1)
        return 0.0;
    const double pixels = double(w - 2 * m) * double(h - 2 * m);
    const int step = std::max(1, int(std::ceil(std::sqrt(pixels / spreadSamples))));
    for (int y = m; y < h - m; y += step) {
        const float *row = frame.data() + std::size_t(y) * std::size_t(w);
        const float *above = row - std::ptrdiff_t(reach) * w, *below = row + std::ptrdiff_t(reach) * w;
        for (int x = m; x < w - m; x += step)
            scratch.push_back(row[x] - 0.25f * (row[x - reach] + row[x + reach] + above[x] + below[x]));
    }
    // (the difference has 1 + 4/16 times the variance of a pixel)
    return clippedSpread(scratch) / std::sqrt(1.25);
}

double bandPassNoiseGain(const FilterCache &kernels)
{
    const int w = kernels.kernelSize.width(), h = kernels.kernelSize.height();
    const CImgObj<float> &k = kernels.bandPassKernel;
    if (k.isEmpty() || w < 1 || h < 1 || k.width() != w / 2 + 1 || k.height() != h)
        return 0.0;
    // Parseval over the half spectrum: the columns 1 .. (w - 1) / 2 stand
    // for their mirrors too.
    double sum = 0;
    for (int v = 0; v < h; ++v) {
        const float *row = k.data() + std::size_t(v) * std::size_t(k.width());
        for (int u = 0; u < k.width(); ++u) {
            const double weight = (u == 0 || 2 * u == w) ? 1.0 : 2.0;
            sum += weight * double(row[u]) * double(row[u]);
        }
    }
    return std::sqrt(sum / (double(w) * double(h)));
}

double directBeamRadius(const BeamProfile &profile, double sigma, double threshold)
{
    const int rings = int(profile.level.size());
    if (!profile.measured || rings == 0 || !std::isfinite(profile.level[0]))
        return 0.0;
    const double contrast = double(profile.level[0]) - profile.background;
    if (!(contrast > 0.0) || !(contrast > beamContrast * profile.levelNoise))
        return 0.0;
    const int disc = std::max(1, std::min(profile.disc, rings));
    if (!(sigma > 0.0) || !(threshold > 0.0))
        return double(disc);
    // How many of its own spreads a ring's noise must stay below the
    // threshold: as many as the open frame's stays with the threshold from
    // the noise (or with a lower one the user set), less the slack, and at
    // most the halo's margin.
    const double margin =
        std::min(std::min(threshold / sigma, noiseThresholdMultiple) - ringMarginSlack, haloNoiseMargin);
    // The rings' medians and spreads, each the median over the rings about
    // it: a single ring's spread scatters by some percent.
    auto smoothed = [&](const std::vector<float> &values, int r) {
        float window[2 * ringSmoothing + 1] = {};
        int count = 0;
        for (int q = std::max(0, r - ringSmoothing); q <= std::min(rings - 1, r + ringSmoothing); ++q)
            if (std::isfinite(values[std::size_t(q)]))
                window[count++] = values[std::size_t(q)];
        if (count == 0)
            return std::numeric_limits<double>::quiet_NaN();
        std::nth_element(window, window + count / 2, window + count);
        return double(window[count / 2]);
    };
    // (the peak test raises the threshold where the noise stands above
    // the frame's, and so about the beam: the ring's noise stands for the
    // tiles' there, which see the frames' persistent texture as well and
    // raise it further)
    auto safe = [&](int r) {
        const double median = smoothed(profile.bandMedian, r);
        const double spread = smoothed(profile.bandSpread, r);
        const double local = threshold * std::max(1.0, spread / sigma - localNoiseAllowance);
        return !std::isfinite(median) || median + margin * spread <= local;
    };
    // Out from the disc to the last unsafe ring before a long stretch of
    // safe ones: the band pass's dip about a bright disc is safe, and the
    // halo's unsafe rings may lie beyond it.
    const int largest = largestBeamRadius(disc, profile.frameSize);
    int lastUnsafe = disc - 1;
    for (int r = disc; r < rings && r - lastUnsafe <= safeRingsAtHaloEnd; ++r)
        if (!safe(r))
            lastUnsafe = r;
    return double(std::min(largest, lastUnsafe + 1));
}

QPointF beamCentreOnSum(const CImgObj<float> &sum)
{
    const int w = sum.width(), h = sum.height();
    if (sum.isEmpty() || w < 1 || h < 1)
        return QPointF();
    const std::size_t n = std::size_t(w) * std::size_t(h);
    std::vector<float> rows(n), smoothed(n);
    constexpr int half = 4;
    for (int y = 0; y < h; ++y)
        boxSums(sum.data() + std::size_t(y) * std::size_t(w), rows.data() + std::size_t(y) * std::size_t(w), w, 1,
                half);
    for (int x = 0; x < w; ++x)
        boxSums(rows.data() + x, smoothed.data() + x, h, std::size_t(w), half);
    const std::size_t best = std::size_t(std::max_element(smoothed.begin(), smoothed.end()) - smoothed.begin());
    const int bx = int(best % std::size_t(w)), by = int(best / std::size_t(w));

    std::vector<float> samples;
    collectSamples(sum, 0, samples);
    const double background = medianOf(samples);

    constexpr int window = 32;
    const int x0 = std::max(0, bx - window), x1 = std::min(w - 1, bx + window);
    const int y0 = std::max(0, by - window), y1 = std::min(h - 1, by + window);
    double peak = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            peak = std::max(peak, double(sum.data()[std::size_t(y) * std::size_t(w) + std::size_t(x)]));
    const double level = background + 0.5 * (peak - background);
    double sw = 0, sx = 0, sy = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double v = sum.data()[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            if (v >= level && (x - bx) * (x - bx) + (y - by) * (y - by) <= window * window) {
                const double weight = v - background;
                sw += weight;
                sx += weight * x;
                sy += weight * y;
            }
        }
    return sw > 0 ? QPointF(sx / sw, sy / sw) : QPointF(bx, by);
}

namespace {

// The band pass's wrap-around at the border takes no part.
int ringMargin(const ProcessingParameters &params, int w, int h)
{
    return std::max(2, std::min(int(std::ceil(2.0 * params.backgroundRadius)), std::min(w, h) / 8));
}

int ringCount(int maximumRingRadius, int w, int h)
{
    return std::max(0, std::min(maximumRingRadius, int(0.45 * std::min(w, h))));
}

// The rings whose band pass decides the radius unless the disc is wider
// than the largest radius (measureRings: the needed rings and one more).
int decidingBandRings(int rings, int w, int h)
{
    return std::min(rings, ringsDecidingRadius(rings, 0, std::min(w, h)) + 1);
}

// The box of the w x h frame that holds the pixels within reach (and a
// pixel more) of a centre up to slack pixels from centre.
QRect boxAbout(QPointF centre, int reach, int slack, int w, int h)
{
    const int extent = reach + 1 + slack;
    const int x0 = clampedToInt(std::floor(centre.x() - extent), 0, w - 1),
              x1 = clampedToInt(std::ceil(centre.x() + extent), 0, w - 1);
    const int y0 = clampedToInt(std::floor(centre.y() - extent), 0, h - 1),
              y1 = clampedToInt(std::ceil(centre.y() + extent), 0, h - 1);
    return QRect(QPoint(x0, y0), QPoint(x1, y1));
}

// Whether box holds every pixel that takeRingPixels reads within rings
// (the rows and columns it visits, inside the margin) about centre.
bool boxHoldsRings(const QRect &box, QPointF centre, int rings, int w, int h, int margin)
{
    const double cx = centre.x(), cy = centre.y();
    if (rings <= 0 || !std::isfinite(cx) || !std::isfinite(cy))
        return true;
    const RingReach reach = ringReach(cx, cy, rings, w, h, margin);
    if (reach.x0 > reach.x1 || reach.y0 > reach.y1)
        return true;
    return box.contains(QPoint(reach.x0, reach.y0)) && box.contains(QPoint(reach.x1, reach.y1));
}

// The box's pixels of a w-wide frame, row after row.
std::vector<float> boxPixels(const float *frame, int w, const QRect &box)
{
    std::vector<float> out(std::size_t(box.width()) * std::size_t(box.height()));
    for (int y = box.top(); y <= box.bottom(); ++y)
        std::copy_n(frame + std::size_t(y) * std::size_t(w) + std::size_t(box.left()), std::size_t(box.width()),
                    out.data() + std::size_t(y - box.top()) * std::size_t(box.width()));
    return out;
}

PixelPlane boxPlane(const std::vector<float> &pixels, const QRect &box)
{
    PixelPlane plane;
    plane.data = pixels.data();
    plane.x0 = box.left();
    plane.y0 = box.top();
    plane.stride = std::size_t(box.width());
    return plane;
}

} // namespace

// The sample frames' noise (withNoise) and the beam's rings about centres;
// keep (when given) takes the boxes of the frames that the beam's rings
// about the centre of their sum, or about a centre near it, would read.
static FrameNoise measureSamples(const std::vector<const CImgObj<float> *> &frames,
                                 const std::vector<const CImgObj<float> *> &partners,
                                 const std::vector<QPointF> &centres, const ProcessingParameters &params,
                                 FilterCache &kernels, int maximumRingRadius, bool withNoise,
                                 SampleBandPassCrops *keep = nullptr)
{
    if (keep)
        *keep = SampleBandPassCrops();
    FrameNoise result;
    std::vector<std::size_t> used;
    int w = 0, h = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const CImgObj<float> *f = frames[i];
        if (!f || f->isEmpty() || f->width() < 1 || f->height() < 1)
            continue;
        if (used.empty()) {
            w = f->width();
            h = f->height();
        }
        if (f->width() == w && f->height() == h)
            used.push_back(i);
    }
    if (used.empty() ||
        !updateFilterKernels(kernels, params.peakRadius, params.backgroundRadius, params.integrationRadius, w, h))
        return result;
    // The noise from the differences of the frames and their partners when
    // every frame has one of its size.
    bool paired = partners.size() == frames.size();
    for (std::size_t i : used)
        paired = paired && partners[i] && !partners[i]->isEmpty() && partners[i]->width() == w &&
                 partners[i]->height() == h;

    // Where the rings are taken about: each frame's own centre, or the
    // centre of the frames' sum.
    std::vector<QPointF> about(used.size());
    const auto centreOnSum = [&](QPointF &centre) {
        CImgObj<float> sum;
        if (!sum.resize(w, h))
            return false;
        const std::size_t n = std::size_t(w) * std::size_t(h);
        std::fill(sum.data(), sum.data() + n, 0.0f);
        for (std::size_t i : used)
            realAdd(sum.data(), frames[i]->data(), int(n));
        centre = beamCentreOnSum(sum);
        return true;
    };
    QPointF onSum;
    bool summed = false;
    if (maximumRingRadius <= 0) {
        // (no rings: no centre)
    } else if (centres.size() == frames.size()) {
        for (std::size_t k = 0; k < used.size(); ++k)
            about[k] = centres[used[k]];
    } else {
        if (!centreOnSum(onSum))
            return result;
        summed = true;
        std::fill(about.begin(), about.end(), onSum);
    }

    const int margin = ringMargin(params, w, h);
    const int rings = ringCount(maximumRingRadius, w, h);
    // The boxes kept: about the centre of the frames' sum (the beam, which
    // the shift evaluation finds again), wide enough for the largest rings
    // about a centre up to keptBoxSlack pixels from it.
    const int keptRings = ringCount(largestRingRadius, w, h);
    if (keep && (keptRings <= 0 || (!summed && !centreOnSum(onSum))))
        keep = nullptr;
    if (keep) {
        keep->width = w;
        keep->height = h;
        keep->peakRadius = params.peakRadius;
        keep->backgroundRadius = params.backgroundRadius;
        keep->paired = paired;
        keep->rings = keptRings;
        keep->bandRings = decidingBandRings(keep->rings, w, h);
        keep->centre = onSum;
        keep->levelBox = boxAbout(onSum, keep->rings, keptBoxSlack, w, h);
        keep->bandBox = boxAbout(onSum, keep->bandRings, keptBoxSlack, w, h);
        keep->frames = used;
        keep->level.resize(used.size());
        keep->band.resize(used.size());
        keep->noise.resize(paired ? used.size() : 0);
    }
    // Each frame's band pass and the partner's (paired), one transform to a
    // task on a few threads; once both of a frame's are done, the noise's
    // band pass, the spread and the frame's pixels in the rings, by the
    // thread that did the last, into the frame's own slot (its band passes
    // then freed). The rings below take them in frame order, so the result
    // does not depend on the threads.
    struct FrameBands
    {
        CImgObj<float> band, difference;
        RingPixels ringPixels;
        double spread = 0.0;
        std::atomic<int> transformsLeft{0};
        std::atomic<bool> transformed{true};
        bool ok = false;
    };
    std::vector<FrameBands> bands(used.size());
    const int transformsPerFrame = paired ? 2 : 1;
    for (FrameBands &b : bands)
        b.transformsLeft = transformsPerFrame;
    // The noise's band pass and the frame's spread once the frame's band
    // passes are done.
    const auto measureFrame = [&](FrameBands &out, const CImgObj<float> &frame, std::vector<float> &scratch) {
        if (!withNoise) {
            // the rings alone
            if (paired)
                takeFromBandPass(out.band, out.difference);
            return;
        }
        bool clear = false;
        double spread = backgroundSpread(out.band, margin, params.backgroundRadius, scratch, &clear);
        if (!clear) {
            // Spots everywhere: the pixels' own noise through the band pass
            // (0 for frames without noise).
            spread = pixelNoise(frame, margin, scratch) * bandPassNoiseGain(kernels);
        }
        if (paired) {
            takeFromBandPass(out.band, out.difference);
            // (the spots that changed from one frame to the other still
            // leave their dips: without the tiles they are in). What spots
            // and lines leave in either only widens it: the smaller holds.
            const double differenceSpread =
                backgroundSpread(out.difference, margin, params.backgroundRadius, scratch);
            // Spots all over the frame leave no background of its own, and
            // where its neighbouring pixels share their noise (a hybrid
            // pixel's charge cloud), the pixels' noise takes it as white
            // and falls far short: the difference's spread alone, on tiles
            // of the spots' own size (what the spots leave in the
            // difference is narrow, and tiles of the background's size
            // would leave none of it), unless it is more than shared noise
            // gives (the frames differ). White noise keeps the pixels'
            // noise, which is its own through the band pass.
            double crowdedSpread = 0.0;
            if (!clear && spread > 0.0 &&
                pixelNoise(frame, margin, scratch, sharedNoiseReach) * bandPassNoiseGain(kernels) >
                    sharedNoiseRatio * spread)
                crowdedSpread = backgroundSpread(out.difference, margin,
                                                 crowdedDifferenceTile * params.peakRadius, scratch);
            spread = crowdedSpread > spread && crowdedSpread <= sharedNoiseGain * spread
                         ? crowdedSpread
                         : std::min(spread, differenceSpread);
        }
        out.spread = spread;
    };
    // (a thread's transforms and buffers, kept from task to task)
    struct Scratch
    {
        Fft2dPlan plan;
        PeakSearchWork work;
        std::vector<float> values;
        std::vector<std::uint32_t> ringOf;
    };
    forEachItemWithScratch<Scratch>(int(used.size()) * transformsPerFrame, defaultBlockWorkers(), [&](Scratch &s,
                                                                                                     int t) {
        const std::size_t k = std::size_t(t / transformsPerFrame);
        FrameBands &out = bands[k];
        // (paired, the partner's band pass goes into the difference: less the
        // frame's over the root of 2, it is the noise's band pass alone)
        const bool partner = paired && t % 2 == 0;
        const CImgObj<float> &frame = *frames[used[k]];
        const CImgObj<float> &source = partner ? *partners[used[k]] : frame;
        // (the spectrum is multiplied in its own buffer: a second one would
        // be a thread's 4 MiB more of fresh pages at 1024^2)
        if (!frameSpectrum(source, s.plan, s.work.spectrum) ||
            !bandPassSpectrum(s.work.spectrum, kernels, s.plan, s.work.spectrum, partner ? out.difference : out.band))
            out.transformed = false;
        if (out.transformsLeft.fetch_sub(1) != 1)
            return;
        out.ok = out.transformed;
        if (out.ok) {
            measureFrame(out, frame, s.values);
            const PixelPlane difference = wholeFrame(out.difference.data(), w);
            takeRingPixels(wholeFrame(frame.data(), w), wholeFrame(out.band.data(), w), paired ? &difference : nullptr,
                           about[k], w, h, margin, rings, rings, out.ringPixels, s.ringOf);
            if (keep) {
                keep->level[k] = boxPixels(frame.data(), w, keep->levelBox);
                keep->band[k] = boxPixels(out.band.data(), w, keep->bandBox);
                if (paired)
                    keep->noise[k] = boxPixels(out.difference.data(), w, keep->bandBox);
            }
        }
        out.band = CImgObj<float>();
        out.difference = CImgObj<float>();
    });
    std::vector<double> spreads;
    std::vector<RingPixels> ringFrames;
    for (std::size_t k = 0; k < used.size(); ++k) {
        if (!bands[k].ok)
            continue;
        spreads.push_back(bands[k].spread);
        ringFrames.push_back(std::move(bands[k].ringPixels));
    }
    if (spreads.empty())
        return result;
    // (only what every frame gave is kept: the frames' own measurement
    // would have left out the others)
    if (keep)
        keep->kept = spreads.size() == used.size();
    std::vector<float> frameSpreads(spreads.begin(), spreads.end());
    result.sigma = medianOf(frameSpreads);
    result.measured = true;

    if (rings > 0)
        result.beam.centres = about;
    measureRings(ringFrames, paired, w, h, rings, rings, result.beam);
    return result;
}

FrameNoise measureFrameNoise(const std::vector<const CImgObj<float> *> &frames,
                             const std::vector<const CImgObj<float> *> &partners,
                             const std::vector<QPointF> &centres, const ProcessingParameters &params,
                             FilterCache &kernels, int maximumRingRadius, SampleBandPassCrops *keep)
{
    return measureSamples(frames, partners, centres, params, kernels, maximumRingRadius, true, keep);
}

BeamProfile measureBeamProfile(const std::vector<const CImgObj<float> *> &frames,
                               const std::vector<const CImgObj<float> *> &partners,
                               const std::vector<QPointF> &centres, const ProcessingParameters &params,
                               FilterCache &kernels, int maximumRingRadius)
{
    return measureSamples(frames, partners, centres, params, kernels, maximumRingRadius, false).beam;
}

bool measureBeamProfileFromCrops(const SampleBandPassCrops &crops, const std::vector<QPointF> &centres,
                                 const ProcessingParameters &params, BeamProfile &beam, int maximumRingRadius)
{
    beam = BeamProfile();
    const int w = crops.width, h = crops.height;
    const int rings = ringCount(maximumRingRadius, w, h);
    if (!crops.kept || crops.frames.empty() || centres.size() != crops.frames.size() ||
        params.peakRadius != crops.peakRadius || params.backgroundRadius != crops.backgroundRadius ||
        rings <= 0 || rings != crops.rings)
        return false;
    const int margin = ringMargin(params, w, h);
    for (const QPointF &c : centres)
        if (!boxHoldsRings(crops.levelBox, c, rings, w, h, margin) ||
            !boxHoldsRings(crops.bandBox, c, crops.bandRings, w, h, margin))
            return false;
    std::vector<RingPixels> ringFrames(centres.size());
    forEachItemWithScratch<std::vector<std::uint32_t>>(
        int(centres.size()), defaultBlockWorkers(), [&](std::vector<std::uint32_t> &ringOf, int k) {
            const std::size_t i = std::size_t(k);
            const PixelPlane noise = crops.paired ? boxPlane(crops.noise[i], crops.bandBox) : PixelPlane();
            takeRingPixels(boxPlane(crops.level[i], crops.levelBox), boxPlane(crops.band[i], crops.bandBox),
                           crops.paired ? &noise : nullptr, centres[i], w, h, margin, rings, crops.bandRings,
                           ringFrames[i], ringOf);
        });
    beam.centres = centres;
    if (!measureRings(ringFrames, crops.paired, w, h, rings, crops.bandRings, beam)) {
        beam = BeamProfile();
        return false;
    }
    return true;
}

int DirectBeamExclusion::removeFrom(QList<Peak3D> &peaks, int frame) const
{
    if (!(radius > 0.0))
        return 0;
    const QPointF c = centreOf(frame);
    const double r2 = radius * radius;
    const int before = peaks.size();
    peaks.erase(std::remove_if(peaks.begin(), peaks.end(),
                               [&](const Peak3D &p) {
                                   const double dx = p.x - c.x(), dy = p.y - c.y();
                                   return dx * dx + dy * dy < r2;
                               }),
                peaks.end());
    return before - peaks.size();
}

int DirectBeamExclusion::removeFrom(std::list<double> &xs, std::list<double> &ys, int frame) const
{
    if (!(radius > 0.0) || xs.size() != ys.size())
        return 0;
    const QPointF c = centreOf(frame);
    const double r2 = radius * radius;
    int removed = 0;
    auto y = ys.begin();
    for (auto x = xs.begin(); x != xs.end();) {
        const double dx = *x - c.x(), dy = *y - c.y();
        if (dx * dx + dy * dy < r2) {
            x = xs.erase(x);
            y = ys.erase(y);
            ++removed;
        } else {
            ++x;
            ++y;
        }
    }
    return removed;
}
