#include "reciprocal/rotationaxissearch.h"

#include "fit/median.h"
#include "parallel/blocks.h"

#include <QHash>
#include <QPair>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

const double kPi = 3.14159265358979323846;

// Counts the pairs of difference vectors that fall into one cell of a grid
// of the tolerance's size. A difference and its negative are the same
// repeat, so each pair of reflections gives one vector, its sign chosen by
// a fixed direction (vectors within a cell of the plane normal to it may
// miss their match: a small and even loss). The vectors of one candidate
// axis go into an open-addressed table that is never cleared: a slot holds
// in one word a stamp (the slot belongs to the current count only while it
// carries the count's stamp), the number of vectors in its cell (up to
// 4095) and 12 bits of the cell's hash (two cells that share the slot and
// those bits count as one: about one vector in several thousand). Sized
// once for every pair of the reflections, so a count allocates nothing.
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
        slots_.assign(capacity, 0);
    }

    // Pairs of the differences p_i - p_j (i < j) whose length lies in the
    // window and whose cells coincide. positions holds x, y, z of every
    // reflection; offset shifts the grid, in cells.
    double count(const std::vector<float> &positions, float inverseTolerance, float minLength2, float maxLength2,
                 float bias, const float offset[3])
    {
        if (++stamp_ == 0x100) {
            std::fill(slots_.begin(), slots_.end(), 0);
            stamp_ = 1;
        }
        const std::size_t n = positions.size() / 3;
        const float *p = positions.data();
        std::uint64_t pairs = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const float xi = p[3 * i], yi = p[3 * i + 1], zi = p[3 * i + 2];
            for (std::size_t j = i + 1; j < n; ++j) {
                float dx = xi - p[3 * j], dy = yi - p[3 * j + 1], dz = zi - p[3 * j + 2];
                const float l2 = dx * dx + dy * dy + dz * dz;
                if (l2 < minLength2 || l2 > maxLength2)
                    continue;
                if (0.29f * dx + 0.53f * dy + 0.80f * dz < 0) {
                    dx = -dx;
                    dy = -dy;
                    dz = -dz;
                }
                pairs += add(cell(dx * inverseTolerance + offset[0], bias),
                             cell(dy * inverseTolerance + offset[1], bias),
                             cell(dz * inverseTolerance + offset[2], bias));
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
        const std::uint64_t hash = key * 0x9E3779B97F4A7C15ull;
        const std::uint32_t fingerprint = std::uint32_t(hash & 0xFFF);
        const std::uint32_t stamp = stamp_ << 24;
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = std::size_t(hash >> (64 - bits_));
        for (;;) {
            std::uint32_t &s = slots_[slot];
            if ((s & 0xFF000000u) != stamp) {
                s = stamp | (1u << 12) | fingerprint;
                return 0;
            }
            if ((s & 0xFFFu) == fingerprint) {
                const std::uint32_t before = (s >> 12) & 0xFFF;
                if (before < 0xFFF)
                    s += 1u << 12;
                return before;
            }
            slot = (slot + 1) & mask;
        }
    }

    std::vector<std::uint32_t> slots_;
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

// angle in (-180, 180], rounded to the step.
double normalisedAngle(double angle, double step)
{
    double a = std::fmod(angle, 360.0);
    if (a <= -180.0)
        a += 360.0;
    else if (a > 180.0)
        a -= 360.0;
    a = std::round(a / step) * step;
    if (a <= -180.0)
        a += 360.0;
    return a == 0.0 ? 0.0 : a;  // no "-0.0"
}

} // namespace

namespace {

// A merged reflection's chain as the search sees it.
struct ChainEnds
{
    const QList<Peak3D> *chain = nullptr;
    int firstFrame = 0, lastFrame = 0;
    QPointF first, last;  // beam-relative positions of its first and last peak
};

// Pieces of one reflection: chains that continue one another on the
// frames, each starting within linkDistance of where the one before ended,
// on the next frame or the one after. Merging closes a chain across a gap
// of the tilt series (missing frames) when the reflection's rocking curve
// is wide, and leaves its pieces as reflections of their own; a
// difference vector between two pieces is one of the sampling, not of the
// lattice. Groups of indices into chains, in the order of their first
// chains' first frames.
std::vector<std::vector<int>> reflectionPieces(const std::vector<ChainEnds> &chains, double linkDistance)
{
    std::vector<int> order(chains.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::stable_sort(order.begin(), order.end(),
                     [&chains](int a, int b) { return chains[std::size_t(a)].firstFrame < chains[std::size_t(b)].firstFrame; });

    std::vector<std::vector<int>> groups;
    std::vector<int> groupLastFrame;
    std::vector<QPointF> groupLast;
    // the groups by the cell of their last position (cells of linkDistance;
    // an entry whose group has moved on is skipped)
    const double cellSize = linkDistance > 0 ? linkDistance : 1.0;
    const auto cellOf = [cellSize](const QPointF &p) {
        return std::make_pair(qint64(std::floor(p.x() / cellSize)), qint64(std::floor(p.y() / cellSize)));
    };
    QHash<QPair<qint64, qint64>, std::vector<int>> byCell;
    for (int index : order) {
        const ChainEnds &c = chains[std::size_t(index)];
        const auto cell = cellOf(c.first);
        int best = -1;
        double bestDistance = linkDistance;
        for (qint64 dx = -1; dx <= 1; ++dx)
            for (qint64 dy = -1; dy <= 1; ++dy) {
                const auto found = byCell.constFind(qMakePair(cell.first + dx, cell.second + dy));
                if (found == byCell.constEnd())
                    continue;
                for (int g : *found) {
                    const int gap = c.firstFrame - groupLastFrame[std::size_t(g)];
                    if (gap < 1 || gap > 2)
                        continue;
                    const QPointF d = c.first - groupLast[std::size_t(g)];
                    const double distance = std::hypot(d.x(), d.y());
                    if (distance < bestDistance || (distance == bestDistance && best >= 0 && g < best)) {
                        bestDistance = distance;
                        best = g;
                    }
                }
            }
        if (best < 0) {
            best = int(groups.size());
            groups.emplace_back();
            groupLastFrame.push_back(0);
            groupLast.emplace_back();
        }
        groups[std::size_t(best)].push_back(index);
        groupLastFrame[std::size_t(best)] = c.lastFrame;
        groupLast[std::size_t(best)] = c.last;
        const auto last = cellOf(c.last);
        byCell[qMakePair(last.first, last.second)].push_back(best);
    }
    return groups;
}

} // namespace

std::vector<AxisSearchReflection> axisSearchReflections(const QList<Peak3D> &merged,
                                                        const QList<QList<Peak3D>> &chains,
                                                        const AxisSearchInput &input)
{
    std::vector<ChainEnds> ends;
    ends.reserve(std::size_t(merged.size()));
    for (const Peak3D &reflection : merged) {
        if (reflection.id < 0 || reflection.id >= chains.size() || chains.at(reflection.id).isEmpty())
            continue;
        const QList<Peak3D> &chain = chains.at(reflection.id);
        ChainEnds e;
        e.chain = &chain;
        e.firstFrame = chain.first().frame;
        e.lastFrame = chain.last().frame;
        e.first = QPointF(chain.first().x, chain.first().y);
        e.last = QPointF(chain.last().x, chain.last().y);
        ends.push_back(e);
    }

    const EwaldGeometry &g = input.geometry;
    const double relaxationPerFrame = input.frameCount > 0 ? g.tiltRelaxation / input.frameCount : 0.0;
    std::vector<AxisSearchReflection> all;
    for (const std::vector<int> &pieces : reflectionPieces(ends, input.linkDistance2D)) {
        double w = 0, ax = 0, bx = 0, cy = 0, dy = 0, ey = 0, fz = 0, gz = 0, hz = 0;
        for (int piece : pieces)
            for (const Peak3D &p : *ends[std::size_t(piece)].chain) {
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
        r.weight = w;
        r.pieces = int(pieces.size());
        all.push_back(r);
    }
    // A reflection seen on several frames sums their weights: noise found
    // as a peak on one frame stays behind it.
    std::stable_sort(all.begin(), all.end(),
                     [](const AxisSearchReflection &a, const AxisSearchReflection &b) { return a.weight > b.weight; });
    if (int(all.size()) > input.strongest)
        all.resize(std::size_t(std::max(0, input.strongest)));
    return all;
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
        counters.emplace_back(n * (n - 1) / 2);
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
    result.medianScore = medianOf(result.scanScores);
    const int bestScan = int(std::max_element(result.scanScores.begin(), result.scanScores.end()) -
                             result.scanScores.begin());

    // The refinement about it, each score the mean over shifted grids. The
    // count of coinciding vectors jumps by a few per cent from one step to
    // the next, more than it falls within a few tenths of a degree of the
    // axis, so the best is taken on the scores' running mean over five
    // steps; the first of equal means wins.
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
    std::vector<double> smoothScores(std::size_t(fine), 0.0);
    for (int k = 0; k < fine; ++k) {
        const int from = std::max(0, k - 2), to = std::min(fine - 1, k + 2);
        for (int j = from; j <= to; ++j)
            smoothScores[std::size_t(k)] += fineScores[std::size_t(j)];
        smoothScores[std::size_t(k)] /= double(to - from + 1);
    }
    const int bestFine = int(std::max_element(smoothScores.begin(), smoothScores.end()) - smoothScores.begin());
    result.angle = normalisedAngle(centre + (bestFine - refineHalf) * settings.refineStep, settings.refineStep);
    result.score = fineScores[std::size_t(bestFine)];
    result.oppositeScore = scorer.score(counters[0], positions[0], result.angle + 180.0, 4);
    if (progress)
        progress(total, total);
    return result;
}

bool remergingFlags(const QList<QList<Peak3D>> &peaksPerFrame, const QList<QList<Peak3D>> &chains,
                    std::vector<char> &flags)
{
    // the frame of every raw peak by its id (running numbers over the frames)
    std::vector<int> frameOfId;
    for (int f = 0; f < peaksPerFrame.size(); ++f)
        for (const Peak3D &p : peaksPerFrame.at(f)) {
            if (p.id < 0 || p.id > 100000000)
                return false;
            if (std::size_t(p.id) >= frameOfId.size())
                frameOfId.resize(std::size_t(p.id) + 1, -1);
            frameOfId[std::size_t(p.id)] = f;
        }
    std::vector<char> taken(frameOfId.size(), 0);
    bool any = false;
    for (const QList<Peak3D> &chain : chains)
        for (const Peak3D &p : chain) {
            if (p.id < 0 || std::size_t(p.id) >= frameOfId.size() || frameOfId[std::size_t(p.id)] != p.frame)
                return false;
            taken[std::size_t(p.id)] = 1;
            any = true;
        }
    if (!any)
        return false;
    flags.swap(taken);
    return true;
}

std::vector<AxisSearchReflection> remergedAxisSearchReflections(const AxisRemerging &remerging,
                                                                const AxisSearchInput &input, double angle)
{
    EwaldGeometry g = input.geometry;
    g.rotationAxisAngle = angle;
    QList<QList<Peak3D>> mapped;
    if (mapPeaksToReciprocal(remerging.peaksPerFrame, remerging.shifts, remerging.tiltAngles, g, mapped) !=
        MappingResult::Mapped)
        return {};
    QList<QList<Peak3D>> shown;
    QList<Peak3D> flat;
    selectPeaksInDisplayWindow(mapped, remerging.window, shown, flat);
    FrameCentres centres;
    centres.shifts = remerging.shifts;
    centres.beamCenterX = g.beamCenterX;
    centres.beamCenterY = g.beamCenterY;
    const QList<QList<Peak3D>> chains =
        buildReflectionChains(shown, remerging.flags, centres, remerging.tiltAngles, remerging.merging);
    MergeResult merged;
    mergeChains(chains, remerging.merging, centres, merged);
    return axisSearchReflections(merged.merged, chains, input);
}

double AxisSearchRound::move() const
{
    return std::remainder(search.angle - mergedWith, 360.0);
}

const AxisSearchRound &SettledRotationAxis::answer() const
{
    for (auto round = rounds.rbegin(); round != rounds.rend(); ++round)
        if (round->search.found())
            return *round;
    return rounds.back();
}

SettledRotationAxis settleRotationAxis(
    std::vector<AxisSearchReflection> reflections, double startAngle,
    const std::function<std::vector<AxisSearchReflection>(double angle)> &remerge,
    const AxisSearchSettings &settings, const std::function<void(int round, int done, int total)> &progress)
{
    SettledRotationAxis result;
    double mergedWith = startAngle;
    for (int round = 1;; ++round) {
        AxisSearchRound r;
        r.mergedWith = mergedWith;
        r.reflections = int(reflections.size());
        r.search = searchRotationAxis(reflections, settings, [&](int done, int total) {
            if (progress)
                progress(round, done, total);
        });
        result.rounds.push_back(r);
        if (!r.search.found())
            break;
        if (std::fabs(r.move()) < kAxisSearchSettledMove) {
            result.settled = true;
            break;
        }
        if (round >= kAxisSearchMaxRounds || !remerge)
            break;
        reflections = remerge(r.search.angle);
        mergedWith = r.search.angle;
        if (int(reflections.size()) < kAxisSearchMinimumReflections)
            break;
    }
    return result;
}
