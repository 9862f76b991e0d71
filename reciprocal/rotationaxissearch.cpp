#include "reciprocal/rotationaxissearch.h"

#include "parallel/blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace {

const double kPi = 3.14159265358979323846;

// Counts the pairs of difference vectors that fall into one cell of a grid
// of the tolerance's size. The vectors of one candidate axis go into an
// open-addressed table of cell keys that is never cleared: a slot belongs
// to the current count only while it carries its stamp. Sized once for
// every difference of the reflections in both signs, so a count allocates
// nothing.
class CoincidenceCounter
{
public:
    explicit CoincidenceCounter(std::size_t maxInserts)
    {
        std::size_t capacity = 1024;
        bits_ = 10;
        while (capacity < 2 * maxInserts) {
            capacity *= 2;
            ++bits_;
        }
        keys_.resize(capacity);
        stamps_.assign(capacity, 0);
        counts_.resize(capacity);
    }

    // Pairs of the differences p_i - p_j and p_j - p_i (i < j) whose length
    // lies in the window and whose cells coincide. positions holds x, y, z
    // of every reflection; offset shifts the grid, in cells.
    double count(const std::vector<float> &positions, float inverseTolerance, float minLength2, float maxLength2,
                 float bias, const float offset[3])
    {
        if (++stamp_ == 0) {
            std::fill(stamps_.begin(), stamps_.end(), 0u);
            stamp_ = 1;
        }
        const std::size_t n = positions.size() / 3;
        const float *p = positions.data();
        std::uint64_t pairs = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const float xi = p[3 * i], yi = p[3 * i + 1], zi = p[3 * i + 2];
            for (std::size_t j = i + 1; j < n; ++j) {
                const float dx = xi - p[3 * j], dy = yi - p[3 * j + 1], dz = zi - p[3 * j + 2];
                const float l2 = dx * dx + dy * dy + dz * dz;
                if (l2 < minLength2 || l2 > maxLength2)
                    continue;
                const float gx = dx * inverseTolerance, gy = dy * inverseTolerance, gz = dz * inverseTolerance;
                pairs += add(cell(gx + offset[0], bias), cell(gy + offset[1], bias), cell(gz + offset[2], bias));
                pairs += add(cell(offset[0] - gx, bias), cell(offset[1] - gy, bias), cell(offset[2] - gz, bias));
            }
        }
        return double(pairs);
    }

private:
    // floor(v) for v > -bias, without a library call.
    static std::int64_t cell(float v, float bias) { return std::int64_t(v + bias) - std::int64_t(bias); }

    // Adds one vector to its cell; returns how many were there before.
    std::uint32_t add(std::int64_t ix, std::int64_t iy, std::int64_t iz)
    {
        const std::uint64_t key = (std::uint64_t(ix + (1 << 20)) & 0x1FFFFF) |
                                  ((std::uint64_t(iy + (1 << 20)) & 0x1FFFFF) << 21) |
                                  ((std::uint64_t(iz + (1 << 20)) & 0x1FFFFF) << 42);
        const std::size_t mask = keys_.size() - 1;
        std::size_t slot = std::size_t((key * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
        for (;;) {
            if (stamps_[slot] != stamp_) {
                stamps_[slot] = stamp_;
                keys_[slot] = key;
                counts_[slot] = 1;
                return 0;
            }
            if (keys_[slot] == key)
                return counts_[slot]++;
            slot = (slot + 1) & mask;
        }
    }

    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> stamps_;
    std::vector<std::uint32_t> counts_;
    std::uint32_t stamp_ = 0;
    int bits_ = 10;
};

// The centroid for the axis of cosine c and sine s into p[0..2].
inline void positionAt(const AxisSearchReflection &r, float c, float s, float *p)
{
    p[0] = c * r.ax - s * r.bx;
    p[1] = s * r.cy + c * r.dy - r.ey;
    p[2] = s * r.fz + c * r.gz + r.hz;
}

// Positions of every reflection for one axis into positions (3 per
// reflection, already sized).
void mapReflections(const std::vector<AxisSearchReflection> &reflections, double angle,
                    std::vector<float> &positions)
{
    const float c = float(std::cos(angle * kPi / 180.0)), s = float(std::sin(angle * kPi / 180.0));
    float *p = positions.data();
    for (const AxisSearchReflection &r : reflections) {
        positionAt(r, c, s, p);
        p += 3;
    }
}

// The grid offsets over which a refined score is averaged, so that it does
// not jump where a vector crosses a cell border.
const float kGridOffsets[4][3] = {{0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}, {0.25f, 0.75f, 0.5f}, {0.75f, 0.25f, 0.0f}};

struct Scorer
{
    const std::vector<AxisSearchReflection> &reflections;
    float inverseTolerance;
    float minLength2;
    float maxLength2;
    float bias;

    // One grid (offsets 1) or the mean over all offsets.
    double score(CoincidenceCounter &counter, std::vector<float> &positions, double angle, int offsets) const
    {
        mapReflections(reflections, angle, positions);
        double sum = 0;
        for (int o = 0; o < offsets; ++o)
            sum += counter.count(positions, inverseTolerance, minLength2, maxLength2, bias, kGridOffsets[o]);
        return sum / offsets;
    }
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2 == 1)
        return upper;
    const double lower = *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(mid));
    return 0.5 * (lower + upper);
}

// angle in (-180, 180], rounded to the step.
double normalisedAngle(double angle, double step)
{
    double a = std::fmod(angle, 360.0);
    if (a <= -180.0)
        a += 360.0;
    else if (a > 180.0)
        a -= 360.0;
    a = std::round(a / step) * step;
    return a <= -180.0 ? a + 360.0 : a;
}

} // namespace

std::vector<AxisSearchReflection> axisSearchReflections(const QList<Peak3D> &merged,
                                                        const QList<QList<Peak3D>> &chains,
                                                        const AxisSearchInput &input)
{
    std::vector<int> order(std::size_t(merged.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&merged](int a, int b) { return merged.at(a).intensity > merged.at(b).intensity; });

    const EwaldGeometry &g = input.geometry;
    const double relaxationPerFrame = input.frameCount > 0 ? g.tiltRelaxation / input.frameCount : 0.0;
    std::vector<AxisSearchReflection> out;
    out.reserve(std::size_t(std::min(input.strongest, merged.size())));
    for (int index : order) {
        if (int(out.size()) >= input.strongest)
            break;
        const Peak3D &reflection = merged.at(index);
        if (reflection.id < 0 || reflection.id >= chains.size())
            continue;
        double w = 0, ax = 0, bx = 0, cy = 0, dy = 0, ey = 0, fz = 0, gz = 0, hz = 0;
        for (const Peak3D &p : chains.at(reflection.id)) {
            const double weight = input.useIntensity2D ? p.intensity2D : p.intensity;
            if (!(weight > 0))
                continue;
            // the mapping of the window, with the axis at 0 degrees: the
            // projection onto the sphere commutes with a turn about z
            QPointF d(p.x, p.y);
            if (g.applyStretching)
                d = applyStretching(d, g.stretchAmplitude, g.stretchAzimuth);
            const Vec3D e = projectOntoEwaldSphere(
                g.wavelength, Vec3D(float(g.pixelSize * d.x()), float(g.pixelSize * d.y()), 0.0f));
            const double t = (p.tilt + p.frame * relaxationPerFrame) * kPi / 180.0;
            const double ct = std::cos(t), st = std::sin(t);
            w += weight;
            ax += weight * e.x;
            bx += weight * e.y;
            cy += weight * ct * e.x;
            dy += weight * ct * e.y;
            ey += weight * st * e.z;
            fz += weight * st * e.x;
            gz += weight * st * e.y;
            hz += weight * ct * e.z;
        }
        if (!(w > 0))
            continue;
        AxisSearchReflection r;
        r.ax = float(ax / w);
        r.bx = float(bx / w);
        r.cy = float(cy / w);
        r.dy = float(dy / w);
        r.ey = float(ey / w);
        r.fz = float(fz / w);
        r.gz = float(gz / w);
        r.hz = float(hz / w);
        r.intensity = reflection.intensity;
        out.push_back(r);
    }
    return out;
}

Vec3D axisSearchPosition(const AxisSearchReflection &r, double angle)
{
    float p[3];
    positionAt(r, float(std::cos(angle * kPi / 180.0)), float(std::sin(angle * kPi / 180.0)), p);
    return Vec3D(p[0], p[1], p[2]);
}

double RotationAxisSearch::ratio() const
{
    return score / std::max(medianScore, 1.0);
}

double RotationAxisSearch::oppositeRatio() const
{
    return oppositeScore / std::max(medianScore, 1.0);
}

RotationAxisSearch searchRotationAxis(const std::vector<AxisSearchReflection> &reflections,
                                      const AxisSearchSettings &settings,
                                      const std::function<void(int done, int total)> &progress)
{
    RotationAxisSearch result;
    const std::size_t n = reflections.size();
    if (int(n) < kAxisSearchMinimumReflections || !(settings.tolerance > 0) || !(settings.step > 0) ||
        !(settings.refineStep > 0))
        return result;
    result.searched = true;

    const Scorer scorer{reflections, float(1.0 / settings.tolerance),
                        float(settings.minLength * settings.minLength),
                        float(settings.maxLength * settings.maxLength),
                        float(std::ceil(settings.maxLength / settings.tolerance) + 4.0)};
    const int candidates = std::max(1, int(std::lround(360.0 / settings.step)));
    const int refineHalf = std::max(1, int(std::lround(2.0 * settings.step / settings.refineStep)));
    const int total = candidates + 2 * refineHalf + 2;

    // Every thread counts with its own table and positions.
    const int workers = std::max(1, settings.workers > 0 ? settings.workers : defaultBlockWorkers());
    std::vector<CoincidenceCounter> counters;
    std::vector<std::vector<float>> positions;
    for (int t = 0; t < workers; ++t) {
        counters.emplace_back(n * (n - 1));
        positions.emplace_back(3 * n);
    }

    // The coarse scan, in blocks between which the caller hears of it; a
    // block of axes is shared out so that each thread takes one part.
    result.scanScores.assign(std::size_t(candidates), 0.0);
    const int blockAxes = 8 * workers;
    for (int first = 0; first < candidates; first += blockAxes) {
        const int last = std::min(candidates, first + blockAxes);
        const int part = (last - first + workers - 1) / workers;
        forEachBlock(last - first, part, workers, [&](int begin, int end) {
            const int worker = begin / part;
            for (int k = first + begin; k < first + end; ++k)
                result.scanScores[std::size_t(k)] =
                    scorer.score(counters[std::size_t(worker)], positions[std::size_t(worker)],
                                 -180.0 + k * settings.step, 1);
        });
        if (progress)
            progress(last, total);
    }
    result.medianScore = median(result.scanScores);
    const int bestScan = int(std::max_element(result.scanScores.begin(), result.scanScores.end()) -
                             result.scanScores.begin());

    // The refinement about it, each score the mean over shifted grids; the
    // first of equal scores wins.
    const double centre = -180.0 + bestScan * settings.step;
    const int fine = 2 * refineHalf + 1;
    std::vector<double> fineScores(std::size_t(fine), 0.0);
    const int finePart = (fine + workers - 1) / workers;
    forEachBlock(fine, finePart, workers, [&](int begin, int end) {
        const int worker = begin / finePart;
        for (int k = begin; k < end; ++k)
            fineScores[std::size_t(k)] = scorer.score(counters[std::size_t(worker)], positions[std::size_t(worker)],
                                                      centre + (k - refineHalf) * settings.refineStep, 4);
    });
    const int bestFine = int(std::max_element(fineScores.begin(), fineScores.end()) - fineScores.begin());
    result.angle = normalisedAngle(centre + (bestFine - refineHalf) * settings.refineStep, settings.refineStep);
    result.score = fineScores[std::size_t(bestFine)];
    result.oppositeScore = scorer.score(counters[0], positions[0], result.angle + 180.0, 4);
    if (progress)
        progress(total, total);
    return result;
}
