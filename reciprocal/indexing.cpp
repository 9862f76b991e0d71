#include "reciprocal/indexing.h"

#include "crystal/matrix33.h"
#include "crystal/spacegroup.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

Triple roundedTriple(const Peak3D &p)
{
    return {roundedIndex(p.h), roundedIndex(p.k), roundedIndex(p.l)};
}

// Points bucketed into cubes of the neighbour radius, so that the points
// within the radius of any point lie in its own and the 26 surrounding
// cubes. Points with a non-finite coordinate are in no cube (they are no
// one's neighbour, as every distance to them fails the test).
class NeighbourGrid
{
public:
    NeighbourGrid(const std::vector<Vec3D> &points, float cellSize) : cell_(cellSize)
    {
        const int n = int(points.size());
        keys_.resize(n);
        order_.reserve(n);
        for (int i = 0; i < n; ++i) {
            const Vec3D &p = points[i];
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
                keys_[i] = kNoCell;
                continue;
            }
            keys_[i] = key(cellOf(p.x), cellOf(p.y), cellOf(p.z));
            order_.push_back(i);
        }
        std::sort(order_.begin(), order_.end(), [this](int a, int b) {
            return keys_[a] != keys_[b] ? keys_[a] < keys_[b] : a < b;
        });
        ranges_.reserve(order_.size());
        for (std::size_t s = 0; s < order_.size();) {
            std::size_t e = s + 1;
            while (e < order_.size() && keys_[order_[e]] == keys_[order_[s]])
                ++e;
            ranges_.emplace(keys_[order_[s]], std::make_pair(int(s), int(e)));
            s = e;
        }
    }

    // Appends to out every point index in the cubes around p (p itself
    // included when it is bucketed).
    void candidates(const Vec3D &p, std::vector<int> &out) const
    {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return;
        const int cx = cellOf(p.x), cy = cellOf(p.y), cz = cellOf(p.z);
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dz = -1; dz <= 1; ++dz) {
                    const auto it = ranges_.find(key(cx + dx, cy + dy, cz + dz));
                    if (it == ranges_.end())
                        continue;
                    for (int s = it->second.first; s < it->second.second; ++s)
                        out.push_back(order_[s]);
                }
            }
        }
    }

private:
    static constexpr std::int64_t kNoCell = INT64_MIN;
    static constexpr int kLimit = (1 << 20) - 2;

    int cellOf(float v) const
    {
        // Far-away points share the outermost cubes; the distance test
        // still sorts them out.
        const double c = std::floor(double(v) / double(cell_));
        return int(std::max(-double(kLimit), std::min(double(kLimit), c)));
    }
    static std::int64_t key(int x, int y, int z)
    {
        const std::int64_t bias = 1 << 20;
        return ((std::int64_t(x) + bias) << 42) | ((std::int64_t(y) + bias) << 21) | (std::int64_t(z) + bias);
    }

    float cell_;
    std::vector<std::int64_t> keys_;
    std::vector<int> order_;
    std::unordered_map<std::int64_t, std::pair<int, int>> ranges_;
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
    std::vector<int> candidates;
    std::vector<int> neighbours;

    bool indexedSomething = true;
    while (indexedSomething) {
        indexedSomething = false;
        for (int i = 0; i < n; ++i) {
            if (progress && (i % 100 == 0 || i == n - 1))
                progress(i / 100);
            if (state[i] == 2)
                continue;

            const Vec3D &pi = xyz[i];
            candidates.clear();
            grid.candidates(pi, candidates);
            neighbours.clear();
            for (int j : candidates) {
                if (j == i || state[j] != 2)
                    continue;
                if (std::fabs(dStar[i] - dStar[j]) >= band)
                    continue;
                const float ex = pi.x - xyz[j].x, ey = pi.y - xyz[j].y, ez = pi.z - xyz[j].z;
                const float d2 = ex * ex + ey * ey + ez * ez;
                if (d2 <= radius2)
                    neighbours.push_back(j);
            }
            // The scans' order: backward (nearest index first), then forward.
            std::sort(neighbours.begin(), neighbours.end(), [i](int a, int b) {
                const bool aBack = a < i, bBack = b < i;
                if (aBack != bBack)
                    return aBack;
                return aBack ? a > b : a < b;
            });

            float sumH = 0.0f, sumK = 0.0f, sumL = 0.0f, sumW = 0.0f;
            int count = 0;
            for (int j : neighbours) {
                const Vec3D e(pi.x - xyz[j].x, pi.y - xyz[j].y, pi.z - xyz[j].z);
                const float length = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
                const float w = float(1.0 / (length + 0.001));
                const Vec3D f = transform.toFractional(e);
                if (!isIntegralHkl(f.x, f.y, f.z, tolerance))
                    continue;
                const float *hj = &indices[3 * std::size_t(j)];
                sumH = float(double(sumH) + (double(f.x) + roundHalfAway(hj[0])) * double(w));
                sumK = float(double(sumK) + (double(f.y) + roundHalfAway(hj[1])) * double(w));
                sumL = float(double(sumL) + (double(f.z) + roundHalfAway(hj[2])) * double(w));
                sumW += w;
                ++count;
            }
            float h, k, l;
            if (count >= 1) {
                h = sumH / sumW;
                k = sumK / sumW;
                l = sumL / sumW;
            } else {
                const Vec3D f = transform.toFractional(pi);
                h = f.x;
                k = f.y;
                l = f.z;
            }
            float *hi = &indices[3 * std::size_t(i)];
            hi[0] = h;
            hi[1] = k;
            hi[2] = l;
            if (isIntegralHkl(h, k, l, tolerance)) {
                state[i] = 2;
                indexedSomething = true;
            } else {
                state[i] = 1;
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
