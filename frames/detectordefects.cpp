#include "frames/detectordefects.h"

#include "frames/frameloading.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TESRAP_DEFECT_LANES_SSE2 1
#endif

namespace {

// A pixel far above its neighbours lies this many noise spreads above them.
constexpr float hotSpreads = 8.0f;
// Saturated regions of up to this many pixels are stuck pixels; larger ones
// are the direct beam or a strong spot.
constexpr int largestStuckCluster = 4;
// A frame in which more than this fraction of the pixels looks dead (or
// hot) has no say on them.
constexpr double implausibleFraction = 0.05;
// Rows (columns) about a line that give the level it is compared with.
constexpr int lineBaselineReach = 16;
// A line departs from its neighbours by more than this many robust spreads
// of the departures of all lines, and by more than this fraction of the
// level there.
constexpr double lineSpreads = 6.0;
constexpr double lineLevelFraction = 0.15;
// The lines beside a line's band join it with a departure to its side of
// half those spreads and 3 % of the level.
constexpr double weakLineShare = 0.5;
constexpr double weakLineLevelFraction = 0.03;
// A line's level is taken in segments of it (up to this many, at least 16
// pixels long), each over at most about segmentSamples of its pixels; it
// must depart to the same side in this share of its segments.
constexpr int lineSegments = 8;
constexpr int segmentSamples = 32;
constexpr double lineSegmentShare = 0.75;
// A survey of more frames than this takes the lines from every other one.
constexpr int lineFrames = 6;

int segmentsOf(int length)
{
    return std::max(1, std::min(lineSegments, length / 16));
}

// The pixels of segment s of a line of length pixels in n segments, and
// the step at which they are sampled.
void segmentSpan(int length, int n, int s, int &first, int &count, int &step)
{
    first = int(std::int64_t(s) * length / n);
    count = int(std::int64_t(s + 1) * length / n) - first;
    step = std::max(1, count / segmentSamples);
}

bool finite(float v)
{
    return v == v && v <= FLT_MAX && v >= -FLT_MAX;
}

std::size_t atLeast(double fraction, std::size_t of)
{
    return std::max<std::size_t>(1, std::size_t(std::ceil(fraction * double(of) - 1e-9)));
}

// The upper median of values without NaN (reordered); NaN when empty.
float upperMedian(std::vector<float> &values)
{
    if (values.empty())
        return std::numeric_limits<float>::quiet_NaN();
    // (a few, such as one a frame: put in order)
    if (values.size() <= 16) {
        for (std::size_t i = 1; i < values.size(); ++i)
            for (std::size_t j = i; j > 0 && values[j] < values[j - 1]; --j)
                std::swap(values[j], values[j - 1]);
        return values[values.size() / 2];
    }
    auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// upperMedian of many values without NaN (reordered), through those
// between two values of a sample of them about the middle, when the
// middle lies between them (as it nearly always does); bounded is a
// buffer for them.
float upperMedianOfMany(std::vector<float> &values, std::vector<float> &bounded)
{
    const std::size_t n = values.size(), k = n / 2;
    constexpr std::size_t samples = 512;
    if (n < 8 * samples)
        return upperMedian(values);
    bounded.resize(samples);
    const std::size_t stride = n / samples;
    for (std::size_t i = 0; i < samples; ++i)
        bounded[i] = values[i * stride];
    std::sort(bounded.begin(), bounded.end());
    const std::size_t at = k * samples / n, reach = samples / 16;
    const float low = bounded[at > reach ? at - reach : 0], high = bounded[std::min(samples - 1, at + reach)];
    bounded.resize(n);
    std::size_t below = 0, between = 0;
    for (const float v : values) {
        below += v < low ? 1 : 0;
        bounded[between] = v;
        between += (v >= low) & (v <= high) ? 1 : 0;
    }
    if (below > k || k >= below + between)
        return upperMedian(values);
    const auto middle = bounded.begin() + std::ptrdiff_t(k - below);
    std::nth_element(bounded.begin(), middle, bounded.begin() + std::ptrdiff_t(between));
    return *middle;
}

// Whether the pixels at or above top that (x, y) belongs to (8-connected)
// are at most largestStuckCluster.
bool smallClusterAtTop(const FloatRows &frame, int x, int y, float top)
{
    int qx[largestStuckCluster], qy[largestStuckCluster];
    int n = 0;
    qx[n] = x;
    qy[n] = y;
    ++n;
    for (int i = 0; i < n; ++i) {
        for (int dy = -1; dy <= 1; ++dy) {
            const int ny = qy[i] + dy;
            if (ny < 0 || ny >= frame.height)
                continue;
            const float *row = frame.row(ny);
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = qx[i] + dx;
                if ((dx == 0 && dy == 0) || nx < 0 || nx >= frame.width || !(row[nx] >= top))
                    continue;
                bool seen = false;
                for (int j = 0; j < n && !seen; ++j)
                    seen = qx[j] == nx && qy[j] == ny;
                if (seen)
                    continue;
                if (n == largestStuckCluster)
                    return false;
                qx[n] = nx;
                qy[n] = ny;
                ++n;
            }
        }
    }
    return true;
}

// The mean of the middle half (between the quartiles) of the finite
// values of count pixels step apart from first, every sampleStep-th of
// them; NaN without any. Spots and the beam's halo are left out as a
// median leaves them out, but whole counts give a level finer than a count.
float middleHalfMean(std::vector<float> &line)
{
    if (line.empty())
        return std::numeric_limits<float>::quiet_NaN();
    const std::size_t n = line.size(), low = n / 4, high = std::max(low + 1, n - n / 4);
    std::nth_element(line.begin(), line.begin() + std::ptrdiff_t(low), line.end());
    std::nth_element(line.begin() + std::ptrdiff_t(low), line.begin() + std::ptrdiff_t(high - 1), line.end());
    double sum = 0;
    for (std::size_t i = low; i < high; ++i)
        sum += double(line[i]);
    return float(sum / double(high - low));
}

float lineLevel(const float *first, std::size_t step, int count, int sampleStep, std::vector<float> &line)
{
    line.clear();
    for (int i = sampleStep / 2; i < count; i += sampleStep) {
        const float v = first[std::size_t(i) * step];
        if (finite(v))
            line.push_back(v);
    }
    return middleHalfMean(line);
}

// The levels of many lines' segments at once: the samples of laneWidth
// segments side by side (sample i of lane l at block[i * laneWidth + l]),
// sorted lane by lane by one sorting network, give the middle half of each
// lane without a selection per segment.
constexpr int laneWidth = 16;
// (a segment has fewer than 2 * segmentSamples samples)
constexpr int largestNetwork = 2 * segmentSamples;

// Batcher's odd-even merge sort of size elements (a power of 2 up to
// largestNetwork): the pairs (i, j), i < j, to put in order one after
// the other.
const std::vector<std::array<std::uint8_t, 2>> &sortingNetwork(int size)
{
    static const auto networks = [] {
        std::vector<std::vector<std::array<std::uint8_t, 2>>> all;
        for (int n = 1; n <= largestNetwork; n *= 2) {
            all.emplace_back();
            for (int p = 1; p < n; p += p)
                for (int k = p; k > 0; k /= 2)
                    for (int j = k % p; j + k < n; j += k + k)
                        for (int i = 0; i < k && i + j + k < n; ++i)
                            if ((i + j) / (p + p) == (i + j + k) / (p + p))
                                all.back().push_back({std::uint8_t(i + j), std::uint8_t(i + j + k)});
        }
        return all;
    }();
    std::size_t k = 0;
    while ((1 << k) < size)
        ++k;
    return networks[k];
}

// The smallest power of 2 not below n.
int networkSize(int n)
{
    int size = 1;
    while (size < n)
        size *= 2;
    return size;
}

// Sorts every lane of block over its first size samples (a network size;
// a lane with NaN in it comes out in some order).
void sortLanes(float *block, int size)
{
    for (const std::array<std::uint8_t, 2> &pair : sortingNetwork(size)) {
        float *a = block + std::size_t(pair[0]) * laneWidth;
        float *b = block + std::size_t(pair[1]) * laneWidth;
#if defined(TESRAP_DEFECT_LANES_SSE2)
        for (int l = 0; l < laneWidth; l += 4) {
            const __m128 x = _mm_loadu_ps(a + l), y = _mm_loadu_ps(b + l);
            _mm_storeu_ps(a + l, _mm_min_ps(x, y));
            _mm_storeu_ps(b + l, _mm_max_ps(x, y));
        }
#else
        for (int l = 0; l < laneWidth; ++l) {
            const float x = a[l], y = b[l];
            a[l] = std::min(x, y);
            b[l] = std::max(x, y);
        }
#endif
    }
}

// middleHalfMean of the n samples of lane l of a sorted block, when the
// sum of the middle half comes out the same in any order (every partial
// sum a multiple of the smallest value's unit in the last place, within
// the 53 bits of a double): as middleHalfMean, whose sum is in the order
// its selection leaves. False when it might not.
bool sortedMiddleHalfMean(const float *block, int l, int n, float &level)
{
    const int low = n / 4, high = std::max(low + 1, n - n / 4);
    double sum = 0, largest = 0, smallest = std::numeric_limits<double>::infinity();
    for (int i = low; i < high; ++i) {
        const double v = double(block[std::size_t(i) * laneWidth + std::size_t(l)]);
        const double a = std::fabs(v);
        sum += v;
        largest = std::max(largest, a);
        if (a > 0)
            smallest = std::min(smallest, a);
    }
    // (a float is a multiple of 2^-24 of itself and more)
    if (largest > 0 && double(high - low) * largest >= 0x1p29 * smallest)
        return false;
    level = float(sum / double(high - low));
    return true;
}

// The levels of lanes lines' segments whose n samples (count pixels of
// the line, every step-th from step / 2) are in block, into levels[l *
// levelStride]; finite tells which lanes have only finite samples. A lane
// with a non-finite sample, or whose middle half may sum differently in
// another order, takes lineLevel of its pixels (first[l] the segment's
// first pixel, along apart).
void laneLevels(float *block, int lanes, int n, const bool *finiteLane, const float *const *first,
                std::size_t along, int count, int step, float *levels, std::size_t levelStride,
                std::vector<float> &line)
{
    const int size = networkSize(n);
    for (int i = n; i < size; ++i)
        std::fill_n(block + std::size_t(i) * laneWidth, laneWidth, std::numeric_limits<float>::infinity());
    sortLanes(block, size);
    for (int l = 0; l < lanes; ++l) {
        float level = 0;
        if (!finiteLane[l] || !sortedMiddleHalfMean(block, l, n, level))
            level = lineLevel(first[l], along, count, step, line);
        levels[std::size_t(l) * levelStride] = level;
    }
}

// The median of levels[i - reach .. i + reach] (within the list, NaN left
// out) for every i, as upperMedian takes it: the finite levels of the
// window kept in order as it slides along.
std::vector<float> runningMedian(const std::vector<float> &levels, int reach, std::vector<float> &window)
{
    const int n = int(levels.size());
    std::vector<float> out(levels.size());
    window.clear();
    auto enter = [&window](float v) {
        if (finite(v))
            window.insert(std::upper_bound(window.begin(), window.end(), v), v);
    };
    auto leave = [&window](float v) {
        if (finite(v))
            window.erase(std::lower_bound(window.begin(), window.end(), v));
    };
    for (int j = 0; j < std::min(n, reach); ++j)
        enter(levels[std::size_t(j)]);
    for (int i = 0; i < n; ++i) {
        if (i + reach < n)
            enter(levels[std::size_t(i + reach)]);
        if (i - reach - 1 >= 0)
            leave(levels[std::size_t(i - reach - 1)]);
        out[std::size_t(i)] = window.empty() ? std::numeric_limits<float>::quiet_NaN() : window[window.size() / 2];
    }
    return out;
}

// Lines (rows or columns) of the frames' level profiles whose departure
// from the lines about them is far beyond the noise, in most of their
// segments: a chip boundary departs all along, the beam's halo or a
// gradient only where they are. levelsOf gives a frame's levels, segments
// a line; samples is the number of pixels a segment's level was taken over.
// Frames without levels are left out.
template <typename LevelsOf>
std::vector<int> departingLines(const std::vector<const FrameDefectEvidence *> &all, int count, int segments,
                                int samples, LevelsOf levelsOf)
{
    std::vector<int> lines;
    if (count < 3 || segments < 1)
        return lines;
    std::vector<const FrameDefectEvidence *> withLevels;
    for (const FrameDefectEvidence *f : all)
        if (levelsOf(*f).size() == std::size_t(count) * std::size_t(segments))
            withLevels.push_back(f);
    const std::vector<const FrameDefectEvidence *> &frames = withLevels;
    const std::size_t m = frames.size();
    if (m == 0)
        return lines;
    std::vector<float> noises;
    for (const FrameDefectEvidence *f : frames)
        noises.push_back(f->noise);
    // what the pixels' noise leaves in the level of samples pixels over m
    // frames
    const double noiseFloor =
        1.1 * double(upperMedian(noises)) / std::sqrt(double(std::max(1, samples))) / std::sqrt(double(m));
    std::vector<int> above(static_cast<std::size_t>(count), 0), below(static_cast<std::size_t>(count), 0);
    std::vector<int> weakAbove(static_cast<std::size_t>(count), 0), weakBelow(static_cast<std::size_t>(count), 0);
    std::vector<float> levels(static_cast<std::size_t>(count)), window, absolute;
    for (int segment = 0; segment < segments; ++segment) {
        // the median over the frames of each line's level, and its
        // departure from the lines about it
        for (int i = 0; i < count; ++i) {
            window.clear();
            for (const FrameDefectEvidence *f : frames) {
                const float v = levelsOf(*f)[std::size_t(i) * std::size_t(segments) + std::size_t(segment)];
                if (finite(v))
                    window.push_back(v);
            }
            levels[std::size_t(i)] = upperMedian(window);
        }
        const std::vector<float> baseline = runningMedian(levels, lineBaselineReach, window);
        absolute.clear();
        for (int i = 0; i < count; ++i) {
            const float d = levels[std::size_t(i)] - baseline[std::size_t(i)];
            if (finite(d))
                absolute.push_back(std::fabs(d));
        }
        // The spread of the departures, at least the noise floor.
        const double spread = 1.4826 * double(upperMedian(absolute));
        const double limit = lineSpreads * std::max(finite(float(spread)) ? spread : 0.0, noiseFloor);
        for (int i = 0; i < count; ++i) {
            const float departure = levels[std::size_t(i)] - baseline[std::size_t(i)];
            const double d = std::fabs(double(departure));
            const double level = std::fabs(double(baseline[std::size_t(i)]));
            if (!finite(departure))
                continue;
            if (d > limit && d > lineLevelFraction * level)
                ++(departure > 0 ? above : below)[std::size_t(i)];
            if (d > weakLineShare * limit && d > weakLineLevelFraction * level)
                ++(departure > 0 ? weakAbove : weakBelow)[std::size_t(i)];
        }
    }
    const int need = int(atLeast(lineSegmentShare, std::size_t(segments)));
    std::vector<int> side(static_cast<std::size_t>(count), 0);  // +1 above, -1 below, 0 not a line
    for (int i = 0; i < count; ++i)
        if (std::max(above[std::size_t(i)], below[std::size_t(i)]) >= need)
            side[std::size_t(i)] = above[std::size_t(i)] >= below[std::size_t(i)] ? 1 : -1;
    // A band grows by the lines beside it that depart to its side by less
    // (charge shared across a chip boundary, its wide pixels' edges).
    for (int i = 0; i < count; ++i) {
        if (std::abs(side[std::size_t(i)]) != 1)
            continue;
        for (int j : {i - 1, i + 1}) {
            if (j < 0 || j >= count || side[std::size_t(j)] != 0)
                continue;
            const int weak = side[std::size_t(i)] > 0 ? weakAbove[std::size_t(j)] : weakBelow[std::size_t(j)];
            if (weak >= need)
                side[std::size_t(j)] = 2 * side[std::size_t(i)];  // (grown: grows no further)
        }
    }
    for (int i = 0; i < count; ++i)
        if (side[std::size_t(i)] != 0)
            lines.push_back(i);
    return lines;
}

// Pixels (ascending) listed in at least need of the lists.
std::vector<std::int32_t> inEnough(std::vector<std::int32_t> all, std::size_t need)
{
    std::vector<std::int32_t> out;
    std::sort(all.begin(), all.end());
    for (std::size_t i = 0; i < all.size();) {
        std::size_t j = i;
        while (j < all.size() && all[j] == all[i])
            ++j;
        if (j - i >= need)
            out.push_back(all[i]);
        i = j;
    }
    return out;
}


} // namespace

bool DetectorDefects::masks(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return false;
    return std::binary_search(allPixels.begin(), allPixels.end(), std::int32_t(y) * width + x);
}

void DetectorDefects::finish()
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    auto onLine = [this](std::int32_t p) {
        return width > 0 && (std::binary_search(rows.begin(), rows.end(), int(p / width)) ||
                             std::binary_search(columns.begin(), columns.end(), int(p % width)));
    };
    for (std::vector<std::int32_t> *list : {&dead, &hot, &saturated}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
        list->erase(std::remove_if(list->begin(), list->end(), onLine), list->end());
    }
    allPixels.clear();
    allPixels.reserve(dead.size() + hot.size() + saturated.size());
    allPixels.insert(allPixels.end(), dead.begin(), dead.end());
    allPixels.insert(allPixels.end(), hot.begin(), hot.end());
    allPixels.insert(allPixels.end(), saturated.begin(), saturated.end());
    std::sort(allPixels.begin(), allPixels.end());
    allPixels.erase(std::unique(allPixels.begin(), allPixels.end()), allPixels.end());
}

namespace {

// A frame's evidence is taken in bands of rows, each on its own (the bands
// of a frame may be worked on at once): the level and the spread first,
// from rows spread over the frame; then every band's top value, dead
// pixels, the pixels above the floor that may be hot or at the top, its
// rows' levels and its columns' segment levels (a band is a column
// segment's rows); then the frame's top, which decides those pixels.
struct EvidenceBand
{
    int segment = 0;                    // the columns' segment it is
    int first = 0, last = 0;            // rows first .. last - 1
    float top = -FLT_MAX;               // -FLT_MAX: no finite value
    std::vector<std::int32_t> dead, undecided;
};

int evidenceBandCount(int height)
{
    return segmentsOf(height);
}

// The level, the spread and the bands of a usable-sized frame; its levels
// sized when they are taken.
void startEvidence(const FloatRows &frame, DefectScratch &scratch, bool lineLevels, FrameDefectEvidence &e,
                   std::vector<EvidenceBand> &bands)
{
    const int w = frame.width, h = frame.height;
    e = FrameDefectEvidence();
    e.width = w;
    e.height = h;
    bands.clear();
    if (frame.data == nullptr || w < 3 || h < 3)
        return;
    std::vector<float> &values = scratch.values;
    std::vector<float> &steps = scratch.line;
    values.clear();
    steps.clear();
    const int rowStep = std::max(1, h / 32);
    for (int y = rowStep / 2; y < h; y += rowStep) {
        const float *row = frame.row(y);
        for (int x = 0; x < w; ++x) {
            if (!finite(row[x]))
                continue;
            values.push_back(row[x]);
            if (x + 1 < w && finite(row[x + 1]))
                steps.push_back(std::fabs(row[x + 1] - row[x]));
        }
    }
    e.level = upperMedianOfMany(values, scratch.block);
    const float stepMedian = upperMedianOfMany(steps, scratch.block);
    e.noise = finite(stepMedian) ? float(1.4826 / std::sqrt(2.0) * double(stepMedian)) : 0.0f;
    if (!finite(e.level))
        e.level = 0;
    if (lineLevels) {
        e.rowLevels.resize(std::size_t(h) * std::size_t(segmentsOf(w)));
        e.columnLevels.resize(std::size_t(w) * std::size_t(segmentsOf(h)));
    }
    const int n = evidenceBandCount(h);
    bands.resize(std::size_t(n));
    for (int b = 0; b < n; ++b) {
        int first = 0, count = 0, step = 1;
        segmentSpan(h, n, b, first, count, step);
        bands[std::size_t(b)].segment = b;
        bands[std::size_t(b)].first = first;
        bands[std::size_t(b)].last = first + count;
    }
}

// The largest finite value of a row, -FLT_MAX without one.
float rowTop(const float *row, int w)
{
    int x = 0;
    float top = -FLT_MAX;
#if defined(TESRAP_DEFECT_LANES_SSE2)
    const __m128 largest = _mm_set1_ps(FLT_MAX), none = _mm_set1_ps(-FLT_MAX);
    __m128 m = none;
    for (; x + 4 <= w; x += 4) {
        const __m128 v = _mm_loadu_ps(row + x);
        // (NaN and +Inf compare false, -Inf stays below every finite value)
        const __m128 keep = _mm_cmple_ps(v, largest);
        m = _mm_max_ps(m, _mm_or_ps(_mm_and_ps(keep, v), _mm_andnot_ps(keep, none)));
    }
    float lanes[4];
    _mm_storeu_ps(lanes, m);
    top = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
#endif
    for (; x < w; ++x)
        if (row[x] > top && row[x] <= FLT_MAX)
            top = row[x];
    return top;
}

// Whether any of 16 pixels is at or below 0 or above the floor.
bool anyCandidate(const float *pixels, float floor)
{
#if defined(TESRAP_DEFECT_LANES_SSE2)
    const __m128 zero = _mm_setzero_ps(), above = _mm_set1_ps(floor);
    __m128 any = zero;
    for (int i = 0; i < 16; i += 4) {
        const __m128 v = _mm_loadu_ps(pixels + i);
        any = _mm_or_ps(any, _mm_or_ps(_mm_cmple_ps(v, zero), _mm_cmpgt_ps(v, above)));
    }
    return _mm_movemask_ps(any) != 0;
#else
    int any = 0;
    for (int i = 0; i < 16; ++i)
        any |= int(pixels[i] <= 0.0f) | int(pixels[i] > floor);
    return any != 0;
#endif
}

// One band of the frame: its top value, the dead pixels of its inner rows
// and those above the floor that may be hot or at the frame's top (in
// scan order), and its lines' levels, into e's (the bands of a frame write
// apart).
void evidenceBand(const FloatRows &frame, FrameDefectEvidence &e, EvidenceBand &band, DefectScratch &scratch)
{
    const int w = frame.width, h = frame.height;
    band.top = -FLT_MAX;
    band.dead.clear();
    band.undecided.clear();
    const float hotFloor = e.level + hotSpreads * e.noise;
    constexpr int stretch = 16;
    for (int y = band.first; y < band.last; ++y) {
        const float *row = frame.row(y);
        band.top = std::max(band.top, rowTop(row, w));
        if (y < 1 || y >= h - 1)
            continue;
        const float *up = frame.row(y - 1), *down = frame.row(y + 1);
        // (most pixels fail both cheap tests, a stretch of them at a time)
        for (int x0 = 1; x0 < w - 1; x0 += stretch) {
            const int end = std::min(x0 + stretch, w - 1);
            if (end - x0 == stretch && !anyCandidate(row + x0, hotFloor))
                continue;
            for (int x = x0; x < end; ++x) {
                const float v = row[x];
                if (!(v <= 0.0f) && !(v > hotFloor))
                    continue;
                const float n[8] = {up[x - 1], up[x], up[x + 1], row[x - 1], row[x + 1], down[x - 1], down[x], down[x + 1]};
                const std::int32_t index = std::int32_t(y) * w + x;
                if (v <= 0.0f) {
                    int lit = 0;
                    for (float u : n)
                        lit += u > 0.0f ? 1 : 0;
                    if (lit >= 6)
                        band.dead.push_back(index);
                    continue;
                }
                // The frame's top is not known yet: a pixel at the band's
                // top so far may be at it. Below it, most pixels above the
                // floor lie on a spot or the beam, with four or more
                // neighbours above about half of them: the median of the
                // neighbours is then more than v less that median, and the
                // pixel is no hot one.
                if (!(v >= band.top)) {
                    const float half = 0.52f * v;
                    int below = 0;
                    for (float u : n)
                        below += u < half ? 1 : 0;
                    if (below < 5)
                        continue;
                }
                band.undecided.push_back(index);
            }
        }
    }
    if (e.rowLevels.empty())
        return;
    // The level of every segment of the band's rows, and of its columns'
    // segment, laneWidth rows (columns) at a time.
    std::vector<float> &block = scratch.block;
    block.resize(std::size_t(largestNetwork) * laneWidth);
    bool finiteLane[laneWidth];
    const float *first[laneWidth];
    const int rowSegments = segmentsOf(w), columnSegments = segmentsOf(h);
    float *rowLevels = e.rowLevels.data();
    float *columnLevels = e.columnLevels.data();
    for (int y0 = band.first; y0 < band.last; y0 += laneWidth) {
        const int lanes = std::min(laneWidth, band.last - y0);
        for (int s = 0; s < rowSegments; ++s) {
            int start = 0, count = 0, step = 1;
            segmentSpan(w, rowSegments, s, start, count, step);
            const int n = (count - step / 2 + step - 1) / step;
            if (lanes < laneWidth)
                std::fill(block.begin(), block.end(), 0.0f);
            for (int l = 0; l < lanes; ++l) {
                first[l] = frame.row(y0 + l) + start;
                const float *samples = first[l] + step / 2;
                bool all = true;
                for (int i = 0; i < n; ++i) {
                    const float v = samples[std::size_t(i) * std::size_t(step)];
                    block[std::size_t(i) * laneWidth + std::size_t(l)] = v;
                    all = all && finite(v);
                }
                finiteLane[l] = all;
            }
            laneLevels(block.data(), lanes, n, finiteLane, first, 1, count, step,
                       rowLevels + std::size_t(y0) * std::size_t(rowSegments) + std::size_t(s),
                       std::size_t(rowSegments), scratch.line);
        }
    }
    // (the column segment of the band's rows, its samples gathered row by
    // row)
    const int s = band.segment;
    int start = 0, count = 0, step = 1;
    segmentSpan(h, columnSegments, s, start, count, step);
    const int n = (count - step / 2 + step - 1) / step;
    for (int x0 = 0; x0 < w; x0 += laneWidth) {
        const int lanes = std::min(laneWidth, w - x0);
        if (lanes < laneWidth)
            std::fill(block.begin(), block.end(), 0.0f);
        for (int i = 0; i < n; ++i)
            std::copy_n(frame.row(start + step / 2 + i * step) + x0, lanes, block.data() + std::size_t(i) * laneWidth);
        for (int l = 0; l < lanes; ++l) {
            first[l] = frame.row(start) + x0 + l;
            bool all = true;
            for (int i = 0; i < n; ++i)
                all = all && finite(block[std::size_t(i) * laneWidth + std::size_t(l)]);
            finiteLane[l] = all;
        }
        laneLevels(block.data(), lanes, n, finiteLane, first, frame.stride, count, step,
                   columnLevels + std::size_t(x0) * std::size_t(columnSegments) + std::size_t(s),
                   std::size_t(columnSegments), scratch.line);
    }
}

// The frame's evidence from its bands: its top decides the pixels left
// undecided.
void finishEvidence(const FloatRows &frame, FrameDefectEvidence &e, std::vector<EvidenceBand> &bands)
{
    const int w = frame.width, h = frame.height;
    float top = -FLT_MAX;
    for (const EvidenceBand &band : bands)
        top = std::max(top, band.top);
    if (bands.empty() || top == -FLT_MAX) {
        e = FrameDefectEvidence();
        e.width = w;
        e.height = h;
        return;
    }
    e.usable = true;
    e.top = top;
    const float hotFloor = e.level + hotSpreads * e.noise;
    const bool topStandsOut = top > hotFloor;
    for (const EvidenceBand &band : bands) {
        e.dead.insert(e.dead.end(), band.dead.begin(), band.dead.end());
        for (std::int32_t index : band.undecided) {
            const int x = index % w, y = index / w;
            const float *up = frame.row(y - 1), *row = frame.row(y), *down = frame.row(y + 1);
            const float v = row[x];
            if (v >= top) {
                if (!topStandsOut)
                    continue;
                if (smallClusterAtTop(frame, x, y, top))
                    e.atTop.push_back(index);
                else
                    e.saturatedRegion = true;
                continue;
            }
            float sorted[8] = {up[x - 1], up[x], up[x + 1], row[x - 1], row[x + 1], down[x - 1], down[x], down[x + 1]};
            bool allFinite = true;
            for (float u : sorted)
                allFinite = allFinite && finite(u);
            if (!allFinite || !finite(v))
                continue;
            std::nth_element(sorted, sorted + 4, sorted + 8);
            const float around = sorted[4];
            if (v - around > std::max(hotSpreads * e.noise, around))
                e.hot.push_back(index);
        }
    }
    const double inner = double(w - 2) * double(h - 2);
    if (double(e.dead.size()) > implausibleFraction * inner) {
        e.deadVotes = false;
        e.dead.clear();
    }
    if (double(e.hot.size() + e.atTop.size()) > implausibleFraction * inner) {
        e.hotVotes = false;
        e.hot.clear();
        e.atTop.clear();
    }
}

} // namespace

FrameDefectEvidence frameDefectEvidence(const FloatRows &frame, DefectScratch &scratch, bool lineLevels)
{
    FrameDefectEvidence e;
    std::vector<EvidenceBand> bands;
    startEvidence(frame, scratch, lineLevels, e, bands);
    for (EvidenceBand &band : bands)
        evidenceBand(frame, e, band, scratch);
    finishEvidence(frame, e, bands);
    return e;
}

DetectorDefects combineDefectEvidence(const std::vector<FrameDefectEvidence> &frames)
{
    DetectorDefects d;
    std::vector<const FrameDefectEvidence *> used;
    for (const FrameDefectEvidence &f : frames) {
        if (!f.usable)
            continue;
        if (used.empty()) {
            d.width = f.width;
            d.height = f.height;
        }
        if (f.width == d.width && f.height == d.height)
            used.push_back(&f);
    }
    d.sampledFrames = int(used.size());
    if (used.empty())
        return d;

    float top = -FLT_MAX;
    for (const FrameDefectEvidence *f : used)
        top = std::max(top, f->top);
    bool saturationLevel = false;
    for (const FrameDefectEvidence *f : used)
        saturationLevel = saturationLevel || (f->top == top && f->saturatedRegion);
    std::vector<std::int32_t> dead, flagged, atTop;
    std::size_t deadVoters = 0, hotVoters = 0;
    for (const FrameDefectEvidence *f : used) {
        if (f->deadVotes) {
            ++deadVoters;
            dead.insert(dead.end(), f->dead.begin(), f->dead.end());
        }
        if (f->hotVotes) {
            ++hotVoters;
            flagged.insert(flagged.end(), f->hot.begin(), f->hot.end());
            // (a frame that does not reach the series' top holds no pixel
            // stuck at it)
            if (f->top == top) {
                flagged.insert(flagged.end(), f->atTop.begin(), f->atTop.end());
                atTop.insert(atTop.end(), f->atTop.begin(), f->atTop.end());
            }
        }
    }
    if (deadVoters > 0)
        d.dead = inEnough(std::move(dead), atLeast(0.9, deadVoters));
    // A pixel hot or stuck at the top in fewer than three frames may be a
    // spot; one stuck at a saturation level in as many frames as it is hot
    // in is saturated.
    if (hotVoters >= 3) {
        const std::size_t need = atLeast(0.6, hotVoters);
        std::sort(flagged.begin(), flagged.end());
        std::sort(atTop.begin(), atTop.end());
        for (std::size_t i = 0; i < flagged.size();) {
            std::size_t j = i;
            while (j < flagged.size() && flagged[j] == flagged[i])
                ++j;
            if (j - i >= need) {
                const auto range = std::equal_range(atTop.begin(), atTop.end(), flagged[i]);
                const std::size_t stuck = std::size_t(range.second - range.first);
                (saturationLevel && 2 * stuck >= j - i ? d.saturated : d.hot).push_back(flagged[i]);
            }
            i = j;
        }
    }

    // (the number of pixels lineLevel takes of a segment)
    auto samples = [](int length) {
        int first = 0, count = 0, step = 1;
        segmentSpan(length, segmentsOf(length), 0, first, count, step);
        return std::max(1, count / step);
    };
    // (the columns beside the rows)
    std::thread columns([&d, &used, &samples] {
        d.columns = departingLines(used, d.width, segmentsOf(d.height), samples(d.height),
                                   [](const FrameDefectEvidence &f) -> const std::vector<float> & { return f.columnLevels; });
    });
    d.rows = departingLines(used, d.height, segmentsOf(d.width), samples(d.width),
                            [](const FrameDefectEvidence &f) -> const std::vector<float> & { return f.rowLevels; });
    columns.join();
    d.finish();
    return d;
}

std::vector<int> defectSampleFrames(int frameCount, int samples)
{
    std::vector<int> out;
    const int k = std::min(frameCount, samples);
    for (int i = 0; i < k; ++i)
        out.push_back(int(std::floor((double(i) + 0.5) * double(frameCount) / double(k))));
    return out;
}

DetectorDefects surveyDetectorDefects(const QStringList &files, const std::vector<int> &hotX,
                                      const std::vector<int> &hotY, int workers, const std::function<void()> &pump)
{
    QStringList sampled;
    for (int i : defectSampleFrames(files.size()))
        sampled << files.at(i);
    const int frameCount = sampled.size();
    // The work is split into the reading of a frame (with its level and
    // spread) and its bands, taken by the workers as they come free, the
    // bands of the frames read first: a dozen frames keep a worker a core
    // busy to the end, and a worker held up holds up only a band.
    struct Frame
    {
        std::vector<CImgObj<float> *> images;
        FrameDefectEvidence evidence;
        std::vector<EvidenceBand> bands;
        std::size_t nextBand = 0;
        int bandsLeft = 0;
    };
    std::vector<Frame> frames(static_cast<std::size_t>(frameCount));
    const int threads = std::max(1, std::min(workers, 4 * frameCount));
    // (frames read and not yet done, at most)
    const int depth = std::max(2, threads);
    std::mutex mutex;
    std::condition_variable changed;
    int nextRead = 0, inMemory = 0, done = 0;
    std::size_t readyFrom = 0;  // the first frame that may have bands to start
    std::vector<int> readyFrames;
    // (the frame's images and bands are taken out under the lock: the
    // workers look at every ready frame's bands under it, and a list
    // changed beside them could show them a band that is not there)
    auto finishFrame = [&](Frame &f) {
        std::vector<CImgObj<float> *> images;
        std::vector<EvidenceBand> bands;
        {
            std::lock_guard<std::mutex> lock(mutex);
            images.swap(f.images);
            bands.swap(f.bands);
            --inMemory;
            ++done;
        }
        changed.notify_all();
        for (CImgObj<float> *image : images)
            delete image;
    };
    auto work = [&] {
        DefectScratch scratch;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // a band of the first frame read that has one left
            while (readyFrom < readyFrames.size() &&
                   frames[std::size_t(readyFrames[readyFrom])].nextBand ==
                       frames[std::size_t(readyFrames[readyFrom])].bands.size())
                ++readyFrom;
            Frame *bandOf = nullptr;
            std::size_t band = 0;
            for (std::size_t k = readyFrom; k < readyFrames.size() && !bandOf; ++k) {
                Frame &f = frames[std::size_t(readyFrames[k])];
                if (f.nextBand < f.bands.size()) {
                    bandOf = &f;
                    band = f.nextBand++;
                }
            }
            if (bandOf) {
                lock.unlock();
                const CImgObj<float> &image = *bandOf->images.front();
                evidenceBand(image, bandOf->evidence, bandOf->bands[band], scratch);
                lock.lock();
                if (--bandOf->bandsLeft == 0) {
                    lock.unlock();
                    finishEvidence(image, bandOf->evidence, bandOf->bands);
                    finishFrame(*bandOf);
                    lock.lock();
                }
                continue;
            }
            if (nextRead < frameCount && inMemory < depth) {
                const int index = nextRead++;
                ++inMemory;
                lock.unlock();
                Frame &f = frames[std::size_t(index)];
                const bool loaded =
                    readFrameFile(sampled.at(index), hotX, hotY, f.images) == FrameLoadStatus::Loaded &&
                    !f.images.empty() && f.images.front() != nullptr && !f.images.front()->isEmpty();
                // (the lines, the same on every frame, from half of them
                // when there are many)
                const bool lines = frameCount <= lineFrames || index % 2 == 0;
                if (loaded)
                    startEvidence(*f.images.front(), scratch, lines, f.evidence, f.bands);
                if (!loaded || f.bands.empty()) {
                    if (loaded)
                        finishEvidence(*f.images.front(), f.evidence, f.bands);
                    finishFrame(f);
                    lock.lock();
                    continue;
                }
                lock.lock();
                f.bandsLeft = int(f.bands.size());
                readyFrames.push_back(index);
                changed.notify_all();
                continue;
            }
            if (done == frameCount)
                return;
            changed.wait(lock);
        }
    };
    {
        // (the caller's thread is one of the workers unless it takes events)
        std::vector<std::thread> pool;
        // (the workers free as the caller does)
        const bool pagesGoBack = freedPagesGoBackHere();
        for (int t = pump ? 0 : 1; t < threads; ++t)
            pool.emplace_back([&work, pagesGoBack] {
                const FreedPagesGoBack asTheCaller(pagesGoBack);
                work();
            });
        if (pump) {
            // (the caller's thread takes events while the workers work)
            std::unique_lock<std::mutex> lock(mutex);
            while (done < frameCount) {
                changed.wait_for(lock, std::chrono::milliseconds(5));
                if (done == frameCount)
                    break;
                lock.unlock();
                pump();
                lock.lock();
            }
        } else {
            work();
        }
        for (std::thread &t : pool)
            t.join();
    }
    std::vector<FrameDefectEvidence> evidence;
    evidence.reserve(frames.size());
    for (Frame &f : frames)
        evidence.push_back(std::move(f.evidence));
    return combineDefectEvidence(evidence);
}

void repairDetectorDefects(float *pixels, int width, int height, std::size_t stride, const DetectorDefects &defects)
{
    if (pixels == nullptr || width != defects.width || height != defects.height || width < 1 || height < 1)
        return;
    auto at = [pixels, stride](int x, int y) -> float & { return pixels[std::size_t(y) * stride + std::size_t(x)]; };
    // Bands of consecutive lines, each interpolated between its two sides.
    auto repairBands = [](const std::vector<int> &lines, int count, auto interpolate) {
        for (std::size_t i = 0; i < lines.size();) {
            std::size_t j = i;
            while (j + 1 < lines.size() && lines[j + 1] == lines[j] + 1)
                ++j;
            const int first = lines[i], last = lines[j];
            const int before = first - 1, after = last + 1;
            if (before >= 0 || after < count)
                for (int line = first; line <= last; ++line) {
                    const float t = float(line - before) / float(after - before);
                    interpolate(line, before >= 0 ? before : after, after < count ? after : before,
                                before >= 0 && after < count ? t : 0.0f);
                }
            i = j + 1;
        }
    };
    repairBands(defects.rows, height, [&](int y, int a, int b, float t) {
        for (int x = 0; x < width; ++x)
            at(x, y) = (1.0f - t) * at(x, a) + t * at(x, b);
    });
    repairBands(defects.columns, width, [&](int x, int a, int b, float t) {
        for (int y = 0; y < height; ++y)
            at(x, y) = (1.0f - t) * at(a, y) + t * at(b, y);
    });
    const std::vector<std::int32_t> &bad = defects.pixels();
    for (std::int32_t p : bad) {
        const int x = int(p % width), y = int(p / width);
        float sum = 0;
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= width || ny >= height)
                    continue;
                const float v = at(nx, ny);
                if (finite(v) && !std::binary_search(bad.begin(), bad.end(), std::int32_t(ny) * width + nx)) {
                    sum += v;
                    ++n;
                }
            }
        if (n > 0)
            at(x, y) = sum / float(n);
    }
}
