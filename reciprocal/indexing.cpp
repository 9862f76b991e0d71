#include "reciprocal/indexing.h"

#include "crystal/matrix33.h"
#include "crystal/spacegroup.h"
#include "parallel/blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

int roundedIndex(double v)
{
    return int(roundHalfAway(v));
}

struct Triple
{
    int h, k, l;
    bool operator==(const Triple &o) const { return h == o.h && k == o.k && l == o.l; }
};

struct TripleHash
{
    std::size_t operator()(const Triple &t) const
    {
        std::uint64_t x = std::uint64_t(std::uint32_t(t.h)) * 0x9E3779B97F4A7C15ULL;
        x ^= std::uint64_t(std::uint32_t(t.k)) * 0xC2B2AE3D27D4EB4FULL;
        x ^= std::uint64_t(std::uint32_t(t.l)) * 0x165667B19E3779F9ULL;
        x ^= x >> 29;
        return std::size_t(x);
    }
};

// isIntegralHkl of one value, inlined for the neighbour loop: the distance
// to the nearest integer is the same whichever way a tie rounds, so the
// round-to-nearest of the FPU (adding and taking away 1.5 * 2^52) gives it.
// Values too large to carry a fraction, and NaN, pass, as they do there.
inline bool nearInteger(float v, float tolerance)
{
    const double dv = v;
    if (!(std::fabs(dv) < 2251799813685248.0))  // 2^51
        return true;
    const double shift = 6755399441055744.0;  // 1.5 * 2^52
    const double nearest = (dv + shift) - shift;
    return !(float(std::fabs(dv - nearest)) > tolerance);
}

// FractionalTransform::toFractional of a valid transform, inlined.
inline Vec3D fractional(const FractionalTransform &t, const Vec3D &p)
{
    const double x = p.x, y = p.y, z = p.z;
    return Vec3D(float((t.row1[0] * x + t.row1[1] * y + t.row1[2] * z) / t.det),
                 float((t.row2[0] * x + t.row2[1] * y + t.row2[2] * z) / t.det),
                 float((t.row3[0] * x + t.row3[1] * y + t.row3[2] * z) / t.det));
}

inline bool integralTriple(const Vec3D &f, float tolerance)
{
    return nearInteger(f.x, tolerance) && nearInteger(f.y, tolerance) && nearInteger(f.z, tolerance);
}

// A neighbour j's share in the indices of reflection i: the difference
// p_i - p_j in fractional coordinates and its weight 1 / (|p_i - p_j| +
// 0.001). False when the difference is not integral within the tolerance
// (j then has no share).
struct NeighbourTerm
{
    int j = 0;
    Vec3D f;
    float w = 0.0f;
};

inline bool neighbourTerm(const FractionalTransform &transform, const Vec3D &pi, const Vec3D &pj, float tolerance,
                          NeighbourTerm &term)
{
    const Vec3D e(pi.x - pj.x, pi.y - pj.y, pi.z - pj.z);
    const float length = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
    term.w = float(1.0 / (length + 0.001));
    term.f = fractional(transform, e);
    return integralTriple(term.f, tolerance);
}

Triple roundedTriple(const Peak3D &p)
{
    return {roundedIndex(p.h), roundedIndex(p.k), roundedIndex(p.l)};
}

// The points in a dense grid of cubes of a third of the neighbour radius, sorted
// cube by cube with z running fastest, so that the cubes of one (x, y)
// column near a point are one contiguous run of the sorted points. Points
// with a non-finite coordinate are in no cube (every distance to them fails
// the test, so they are no one's neighbour).
class NeighbourGrid
{
public:
    NeighbourGrid(const std::vector<Vec3D> &points, float radius)
    {
        const int n = int(points.size());
        float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        bool any = false;
        for (const Vec3D &p : points) {
            if (!finite(p))
                continue;
            const float v[3] = {p.x, p.y, p.z};
            for (int a = 0; a < 3; ++a) {
                lo[a] = any ? std::min(lo[a], v[a]) : v[a];
                hi[a] = any ? std::max(hi[a], v[a]) : v[a];
            }
            any = true;
        }
        // Cubes of radius / 3, coarser when the points spread so far that
        // the grid would grow beyond kMaxCells cubes per axis.
        double size = double(radius) / 3.0;
        for (int a = 0; a < 3; ++a)
            size = std::max(size, (double(hi[a]) - lo[a]) / (kMaxCells - 1));
        if (!(size > 0.0))
            size = 1.0;
        cell_ = size;
        reach_ = int(std::ceil(double(radius) / size));
        for (int a = 0; a < 3; ++a) {
            origin_[a] = lo[a];
            dims_[a] = any ? int((double(hi[a]) - lo[a]) / size) + 1 : 1;
        }

        std::vector<int> cellOf(n, -1);
        std::vector<int> count(std::size_t(dims_[0]) * dims_[1] * dims_[2] + 1, 0);
        for (int i = 0; i < n; ++i) {
            if (!finite(points[i]))
                continue;
            cellOf[i] = cellIndex(coordinate(points[i].x, 0), coordinate(points[i].y, 1), coordinate(points[i].z, 2));
            ++count[std::size_t(cellOf[i]) + 1];
        }
        for (std::size_t c = 1; c < count.size(); ++c)
            count[c] += count[c - 1];
        start_ = count;
        index_.resize(std::size_t(start_.back()));
        xyz_.resize(index_.size());
        for (int i = 0; i < n; ++i) {
            if (cellOf[i] < 0)
                continue;
            const int slot = count[std::size_t(cellOf[i])]++;
            index_[std::size_t(slot)] = i;
            xyz_[std::size_t(slot)] = points[i];
        }
    }

    // Calls visit(j) for every point j within radius2 (squared distance in
    // single precision) of p, in no particular order.
    template <typename Visit>
    void forEachNear(const Vec3D &p, float radius2, Visit visit) const
    {
        if (!finite(p))
            return;
        const int cx = coordinate(p.x, 0), cy = coordinate(p.y, 1), cz = coordinate(p.z, 2);
        const int z0 = std::max(cz - reach_, 0), z1 = std::min(cz + reach_, dims_[2] - 1);
        for (int x = std::max(cx - reach_, 0); x <= std::min(cx + reach_, dims_[0] - 1); ++x) {
            for (int y = std::max(cy - reach_, 0); y <= std::min(cy + reach_, dims_[1] - 1); ++y) {
                const int from = start_[std::size_t(cellIndex(x, y, z0))];
                const int to = start_[std::size_t(cellIndex(x, y, z1)) + 1];
                for (int s = from; s < to; ++s) {
                    const Vec3D &q = xyz_[std::size_t(s)];
                    const float ex = p.x - q.x, ey = p.y - q.y, ez = p.z - q.z;
                    if (ex * ex + ey * ey + ez * ez <= radius2)
                        visit(index_[std::size_t(s)]);
                }
            }
        }
    }

private:
    static constexpr int kMaxCells = 200;

    static bool finite(const Vec3D &p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }
    // The cube coordinate along an axis, clamped to the grid (a point's own
    // cube always lies inside; query points are points of the grid).
    int coordinate(float v, int axis) const
    {
        const double c = std::floor((double(v) - origin_[axis]) / cell_);
        return int(std::max(0.0, std::min(double(dims_[axis] - 1), c)));
    }
    int cellIndex(int x, int y, int z) const { return (x * dims_[1] + y) * dims_[2] + z; }

    double cell_ = 1.0;
    int reach_ = 2;
    double origin_[3] = {0, 0, 0};
    int dims_[3] = {1, 1, 1};
    std::vector<int> start_;
    std::vector<int> index_;
    std::vector<Vec3D> xyz_;
};

// A set of list indices, read back in the scans' order: backward from i,
// then forward from i.
class IndexSet
{
public:
    explicit IndexSet(int n) : words_((std::size_t(n) + 63) / 64, 0) {}

    void insert(int j)
    {
        words_[std::size_t(j) >> 6] |= std::uint64_t(1) << (j & 63);
        lo_ = std::min(lo_, j);
        hi_ = std::max(hi_, j);
    }

    // Visits the members below i from i - 1 down, then those above i from
    // i + 1 up, and empties the set.
    template <typename Visit>
    void drainInScanOrder(int i, Visit visit)
    {
        if (lo_ > hi_)
            return;
        const int wlo = lo_ >> 6, whi = hi_ >> 6;
        for (int w = std::min(i >> 6, whi); w >= wlo; --w) {
            std::uint64_t bits = words_[std::size_t(w)];
            if (w == (i >> 6))
                bits &= (std::uint64_t(1) << (i & 63)) - 1;  // below i
            while (bits) {
                const int b = 63 - __builtin_clzll(bits);
                visit(w * 64 + b);
                bits &= ~(std::uint64_t(1) << b);
            }
        }
        for (int w = std::max(i >> 6, wlo); w <= whi; ++w) {
            std::uint64_t bits = words_[std::size_t(w)];
            if (w == (i >> 6))
                bits &= ~((std::uint64_t(2) << (i & 63)) - 1);  // above i
            while (bits) {
                const int b = __builtin_ctzll(bits);
                visit(w * 64 + b);
                bits &= bits - 1;
            }
        }
        for (int w = wlo; w <= whi; ++w)
            words_[std::size_t(w)] = 0;
        lo_ = INT32_MAX;
        hi_ = -1;
    }

private:
    std::vector<std::uint64_t> words_;
    int lo_ = INT32_MAX;
    int hi_ = -1;
};

} // namespace

bool indexingBasisUsable(const QList<Vec3D> &basis)
{
    if (basis.size() < 3)
        return false;
    FractionalTransform transform;
    transform.setAxes(basis[0], basis[1], basis[2]);
    return transform.isValid();
}

void indexPeaksByNeighbours(QList<Peak3D> &reflections, const QList<Vec3D> &basis, float tolerance, float radius,
                            const IndexingProgress &progress)
{
    indexPeaksByNeighboursWithin(reflections, basis, tolerance, radius, kIndexingTermBytes, progress);
}

void indexPeaksByNeighboursWithin(QList<Peak3D> &reflections, const QList<Vec3D> &basis, float tolerance,
                                  float radius, double termBytes, const IndexingProgress &progress)
{
    if (basis.size() < 3)
        return;
    FractionalTransform transform;
    transform.setAxes(basis[0], basis[1], basis[2]);
    if (!transform.isValid())
        return;

    std::sort(reflections.begin(), reflections.end(), peakLessByDStar);
    const int n = reflections.size();
    if (n == 0)
        return;

    // Working copies of what the passes read, in list order.
    std::vector<Vec3D> xyz(n);
    std::vector<double> dStar(n);
    std::vector<float> indices(3 * std::size_t(n));
    for (int i = 0; i < n; ++i) {
        xyz[i] = reflections.at(i).xyz;
        dStar[i] = reflections.at(i).dStar;
    }
    std::vector<unsigned char> state(n, 0);

    // The d* band of the scans (|d*_i - d*_j| below the radius) and the
    // distance test together; the grid only narrows down whom to test.
    const NeighbourGrid grid(xyz, radius);
    const double band = radius;
    const float radius2 = radius * radius;

    // What a visit of reflection i ends with: its indices from the sums over
    // its indexed neighbours with an integral difference, or from the basis
    // without any. True when they are integral.
    const auto settle = [&](int i, int count, float sumH, float sumK, float sumL, float sumW) {
        float h, k, l;
        if (count >= 1) {
            h = sumH / sumW;
            k = sumK / sumW;
            l = sumL / sumW;
        } else {
            const Vec3D f = transform.toFractional(xyz[i]);
            h = f.x;
            k = f.y;
            l = f.z;
        }
        float *hi = &indices[3 * std::size_t(i)];
        hi[0] = h;
        hi[1] = k;
        hi[2] = l;
        state[i] = isIntegralHkl(h, k, l, tolerance) ? 2 : 1;
        return state[i] == 2;
    };
    // One neighbour's share of the sums: its integral difference plus its
    // (rounded) indices, weighted.
    const auto add = [&](const NeighbourTerm &t, float &sumH, float &sumK, float &sumL, float &sumW, int &count) {
        const float *hj = &indices[3 * std::size_t(t.j)];
        sumH = float(double(sumH) + (double(t.f.x) + roundHalfAway(hj[0])) * double(t.w));
        sumK = float(double(sumK) + (double(t.f.y) + roundHalfAway(hj[1])) * double(t.w));
        sumL = float(double(sumL) + (double(t.f.z) + roundHalfAway(hj[2])) * double(t.w));
        sumW += t.w;
        ++count;
    };

    // The terms of reflection i's neighbours j (within the radius and the
    // d* band) for which near(j) holds, in the order of the scans: from
    // i - 1 down, then from i + 1 up. Which neighbours they are, and each
    // one's fractional difference and weight, follow from the positions
    // alone, so they can be worked out before a pass, on a few threads; the
    // pass then only adds up the shares of those indexed by then.
    const auto collectTerms = [&](int i, IndexSet &set, std::vector<NeighbourTerm> &out, auto near) {
        const Vec3D &pi = xyz[i];
        const double di = dStar[i];
        grid.forEachNear(pi, radius2, [&](int j) {
            if (j != i && near(j) && std::fabs(di - dStar[j]) < band)
                set.insert(j);
        });
        out.clear();
        set.drainInScanOrder(i, [&](int j) {
            NeighbourTerm term;
            if (neighbourTerm(transform, pi, xyz[j], tolerance, term)) {
                term.j = j;
                out.push_back(term);
            }
        });
    };
    // A visit of reflection i with its terms worked out beforehand.
    const auto visit = [&](int i, const std::vector<NeighbourTerm> &terms) {
        float sumH = 0.0f, sumK = 0.0f, sumL = 0.0f, sumW = 0.0f;
        int count = 0;
        for (const NeighbourTerm &t : terms) {
            if (state[t.j] == 2)
                add(t, sumH, sumK, sumL, sumW, count);
        }
        return settle(i, count, sumH, sumK, sumL, sumW);
    };

    // The first pass visits every reflection in list order, and only those
    // visited before i can have been indexed by i's turn: i's neighbours
    // are the reflections below it. Their terms are worked out a chunk of
    // reflections at a time, which bounds the memory they take.
    bool indexedSomething = false;
    std::size_t firstPassTerms = 0;
    {
        const int chunk = 2048;
        std::vector<std::vector<NeighbourTerm>> terms(std::size_t(std::min(n, chunk)));
        for (int c0 = 0; c0 < n; c0 += chunk) {
            const int c1 = std::min(n, c0 + chunk);
            forEachBlock(c1 - c0, 16, defaultBlockWorkers(), [&](int first, int last) {
                IndexSet set(n);
                for (int t = first; t < last; ++t) {
                    const int i = c0 + t;
                    collectTerms(i, set, terms[std::size_t(t)], [i](int j) { return j < i; });
                }
            });
            for (int i = c0; i < c1; ++i) {
                if (progress && (i % 100 == 0 || i == n - 1))
                    progress(i / 100);
                firstPassTerms += terms[std::size_t(i - c0)].size();
                indexedSomething = visit(i, terms[std::size_t(i - c0)]) || indexedSomething;
            }
        }
    }

    // The later passes revisit the reflections left unindexed, whose
    // neighbours may now lie on either side. Their terms are worked out
    // once for all those passes, unless they would take too much memory
    // (about twice as many per reflection as in the first pass); then each
    // visit finds its neighbours itself.
    std::vector<int> unindexed;
    for (int i = 0; i < n; ++i) {
        if (state[i] != 2)
            unindexed.push_back(i);
    }
    const double termsPerReflection = 2.0 * double(firstPassTerms) / double(n) + 1.0;
    const bool termsAhead =
        indexedSomething &&
        termsPerReflection * double(unindexed.size()) * sizeof(NeighbourTerm) <= termBytes;
    std::vector<std::vector<NeighbourTerm>> laterTerms;
    std::vector<int> slot(termsAhead ? std::size_t(n) : 0, -1);
    if (termsAhead) {
        laterTerms.resize(unindexed.size());
        for (std::size_t u = 0; u < unindexed.size(); ++u)
            slot[std::size_t(unindexed[u])] = int(u);
        forEachBlock(int(unindexed.size()), 8, defaultBlockWorkers(), [&](int first, int last) {
            IndexSet set(n);
            for (int u = first; u < last; ++u)
                collectTerms(unindexed[std::size_t(u)], set, laterTerms[std::size_t(u)], [](int) { return true; });
        });
    }
    IndexSet neighbours(n);
    std::vector<NeighbourTerm> found;
    while (indexedSomething) {
        indexedSomething = false;
        for (int i = 0; i < n; ++i) {
            if (progress && (i % 100 == 0 || i == n - 1))
                progress(i / 100);
            if (state[i] == 2)
                continue;
            if (termsAhead) {
                indexedSomething = visit(i, laterTerms[std::size_t(slot[std::size_t(i)])]) || indexedSomething;
            } else {
                collectTerms(i, neighbours, found, [&](int j) { return state[j] == 2; });
                indexedSomething = visit(i, found) || indexedSomething;
            }
        }
    }

    for (int i = 0; i < n; ++i) {
        const float *hi = &indices[3 * std::size_t(i)];
        Peak3D &r = reflections[i];
        // Reflections that were never visited keep what they had; every
        // reflection is visited in the first pass.
        if (state[i] != 0)
            r.setHKL(hi[0], hi[1], hi[2]);
    }
}

QList<QList<Peak3D>> takeDuplicateReflections(const QList<Peak3D> &reflections)
{
    const int n = reflections.size();
    // Groups in order of first occurrence, members chained in list order.
    std::unordered_map<Triple, int, TripleHash> groupOf;
    groupOf.reserve(std::size_t(n) * 2);
    std::vector<int> head, tail, next(n, -1);
    std::vector<int> strongest;
    head.reserve(n);
    tail.reserve(n);
    strongest.reserve(n);
    for (int i = 0; i < n; ++i) {
        const auto inserted = groupOf.emplace(roundedTriple(reflections.at(i)), int(head.size()));
        if (inserted.second) {
            head.push_back(i);
            tail.push_back(i);
            strongest.push_back(i);
        } else {
            const int g = inserted.first->second;
            next[tail[g]] = i;
            tail[g] = i;
            if (float(reflections.at(i).intensity) > float(reflections.at(strongest[g]).intensity))
                strongest[g] = i;
        }
    }

    QList<QList<Peak3D>> result;
    result.append(QList<Peak3D>());
    result.append(QList<Peak3D>());
    QList<Peak3D> &kept = result[0];
    QList<Peak3D> &duplicates = result[1];
    kept.reserve(int(head.size()));
    duplicates.reserve(n - int(head.size()));
    for (std::size_t g = 0; g < head.size(); ++g) {
        kept.append(reflections.at(strongest[g]));
        for (int i = head[g]; i >= 0; i = next[i]) {
            if (i != strongest[g])
                duplicates.append(reflections.at(i));
        }
    }
    return result;
}

void assignSymmetryGroups(QList<Peak3D> &reflections, int spaceGroupNumber, float tolerance,
                          const IndexingProgress &progress)
{
    // The rotation parts of the Laue class's operations.
    std::vector<SymmetryMatrix> rotations;
    SpaceGroup laue;
    const int laueNumber = laueGroupNumber(spaceGroupNumber);
    if (laueNumber > 0 && laue.setNumber(laueNumber)) {
        for (const SymmetryOperation &op : laue.operations)
            rotations.push_back(op.rotation);
    }
    if (rotations.empty())
        rotations.push_back(SymmetryMatrix());

    const int n = reflections.size();
    QList<Peak3D> output;
    output.reserve(n);
    std::vector<int> pending;
    pending.reserve(n);
    for (int i = 0; i < n; ++i) {
        if (reflections.at(i).isIndexed(tolerance)) {
            pending.push_back(i);
        } else {
            output.append(reflections.at(i));
            output.last().group = 0;
        }
    }
    const int m = int(pending.size());

    // A triple belongs to the group of the first pending reflection whose
    // set of equivalents holds it: groups open in pending order, and a set
    // claims only triples no earlier group has claimed.
    std::unordered_map<Triple, int, TripleHash> groupOfTriple;
    groupOfTriple.reserve(std::size_t(m) * 2);
    std::vector<int> groupOfPending(m);
    std::vector<int> groupSize;
    for (int p = 0; p < m; ++p) {
        const Triple t = roundedTriple(reflections.at(pending[p]));
        auto it = groupOfTriple.find(t);
        if (it == groupOfTriple.end()) {
            const int g = int(groupSize.size());
            groupSize.push_back(0);
            for (const SymmetryMatrix &r : rotations) {
                // t as a row vector times R, each component truncated.
                const Triple e{int(t.h * r(0, 0) + t.k * r(1, 0) + t.l * r(2, 0)),
                               int(t.h * r(0, 1) + t.k * r(1, 1) + t.l * r(2, 1)),
                               int(t.h * r(0, 2) + t.k * r(1, 2) + t.l * r(2, 2))};
                groupOfTriple.emplace(e, g);
            }
            it = groupOfTriple.find(t);
            if (it == groupOfTriple.end())
                it = groupOfTriple.emplace(t, g).first;  // not reached for a group holding the identity
        }
        groupOfPending[p] = it->second;
        ++groupSize[it->second];
    }

    // Members of each group in pending order, groups in order of creation.
    const int groups = int(groupSize.size());
    std::vector<int> start(groups + 1, 0);
    for (int g = 0; g < groups; ++g)
        start[g + 1] = start[g] + groupSize[g];
    std::vector<int> placed(m);
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (int p = 0; p < m; ++p)
        placed[fill[groupOfPending[p]]++] = pending[p];

    for (int g = 0; g < groups; ++g) {
        const int done = output.size();
        if (progress && (done % 10 == 0 || done == m - 1))
            progress(done / 10);
        for (int s = start[g]; s < start[g + 1]; ++s) {
            output.append(reflections.at(placed[s]));
            output.last().group = g + 1;
        }
    }
    reflections = output;
}

QVector<QList<Peak3D>> sortPeakFrame(const QList<Peak3D> &peaks, int frameCount, std::optional<int> *badFrame)
{
    if (badFrame)
        badFrame->reset();
    QVector<QList<Peak3D>> perFrame(std::max(frameCount, 0));
    for (const Peak3D &p : peaks) {
        if (p.frame < 0 || p.frame >= frameCount) {
            if (badFrame)
                *badFrame = p.frame;
            break;
        }
        perFrame[p.frame].append(p);
    }
    return perFrame;
}

QVector<QList<Peak3D>> indexedPeaksOnFrames(const QList<Peak3D> &reflections, const QList<QList<Peak3D>> &chains,
                                            const QList<QPointF> &shifts, double beamCenterX, double beamCenterY,
                                            int frameCount, std::optional<int> *badFrame,
                                            const std::function<void(int i)> &afterEach)
{
    if (badFrame)
        badFrame->reset();
    QVector<QList<Peak3D>> perFrame(std::max(frameCount, 0));
    bool stopped = false;
    for (int i = 0; i < reflections.size(); ++i) {
        const Peak3D &r = reflections.at(i);
        const double h = roundHalfAway(r.h), k = roundHalfAway(r.k), l = roundHalfAway(r.l);
        if (!stopped && (h != 0 || k != 0 || l != 0) && r.id >= 0 && r.id < chains.size()) {
            for (const Peak3D &peak : chains.at(r.id)) {
                if (peak.frame < 0 || peak.frame >= frameCount) {
                    if (badFrame)
                        *badFrame = peak.frame;
                    stopped = true;
                    break;
                }
                QList<Peak3D> &frame = perFrame[peak.frame];
                frame.append(peak);
                if (peak.frame < shifts.size()) {
                    Peak3D &p = frame.last();
                    p.setHKL(h, k, l);
                    p.x += shifts.at(peak.frame).x() + beamCenterX;
                    p.y += shifts.at(peak.frame).y() + beamCenterY;
                    p.id = r.id;
                }
            }
        }
        if (afterEach)
            afterEach(i);
    }
    return perFrame;
}

bool insideWedge(const Vec3D &p, double lo, double hi)
{
    const float phi = std::atan2(p.z, p.y);
    double opposite = double(phi) + kPi;
    if (opposite > kPi)
        opposite -= 2.0 * kPi;
    return (lo < phi && phi < hi) || (lo < opposite && opposite < hi);
}

void measuredWedge(double firstTilt, double lastTilt, double &lo, double &hi)
{
    const double toRadians = kPi / 180.0;
    lo = (std::min(firstTilt, lastTilt) + 2.0) * toRadians;
    hi = (std::max(firstTilt, lastTilt) - 2.0) * toRadians;
}

void removeOutsiderReflections(QList<Peak3D> &reflections, const QList<double> &tiltAngles, bool cellReady)
{
    if (tiltAngles.isEmpty() || !cellReady)
        return;
    double lo, hi;
    measuredWedge(tiltAngles.first(), tiltAngles.last(), lo, hi);
    QList<Peak3D> kept;
    kept.reserve(reflections.size());
    for (const Peak3D &r : reflections) {
        if (insideWedge(r.xyz, lo, hi))
            kept.append(r);
    }
    reflections = kept;
}
