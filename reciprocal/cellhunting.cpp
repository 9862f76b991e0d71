#include "reciprocal/cellhunting.h"

#include "reciprocal/cellverdict.h"

#include "crystal/matrix33.h"

#include "parallel/blocks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline float dot(const Vec3D &u, const Vec3D &v)
{
    return u.x * v.x + u.y * v.y + u.z * v.z;
}

inline Vec3D cross(const Vec3D &u, const Vec3D &v)
{
    return Vec3D(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
}

inline Vec3D negated(const Vec3D &v)
{
    return Vec3D(-v.x, -v.y, -v.z);
}

inline float distanceSquared(const Vec3D &u, const Vec3D &v)
{
    const float dx = u.x - v.x, dy = u.y - v.y, dz = u.z - v.z;
    return dx * dx + dy * dy + dz * dz;
}

// A record's place in the grid of averaging cells. Vectors without a
// finite position have no partner and sit in a cell of their own.
struct CellMember
{
    long long cx, cy, cz;
    std::size_t index;
};

inline bool sameCell(const CellMember &a, const CellMember &b)
{
    return a.cx == b.cx && a.cy == b.cy && a.cz == b.cz;
}

inline bool cellLess(const CellMember &a, const CellMember &b)
{
    if (a.cx != b.cx)
        return a.cx < b.cx;
    if (a.cy != b.cy)
        return a.cy < b.cy;
    if (a.cz != b.cz)
        return a.cz < b.cz;
    return a.index < b.index;
}

long long cellOf(float coordinate, float width)
{
    const double c = std::floor(double(coordinate) / double(width));
    if (!(c > -1e15))  // also NaN
        return std::numeric_limits<long long>::min() / 2;
    return c > 1e15 ? std::numeric_limits<long long>::max() / 2 : (long long)c;
}

// Records sorted into a grid of cells `width` wide: the members by cell,
// then by index, and where each cell's members lie. When the occupied cells
// fit a box of a few entries per record, the members are placed by counting
// (in index order within a cell, the order of the stable sort) and a cell
// is found by its place in the box; otherwise they are sorted and a cell is
// found by bisection.
class CellGrid
{
public:
    CellGrid(const DifferenceVectors &vectors, float width)
    {
        const std::size_t n = vectors.size();
        members_.resize(n);
        long long lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        for (std::size_t i = 0; i < n; ++i) {
            const Vec3D &v = vectors[i].xyz;
            const CellMember c{cellOf(v.x, width), cellOf(v.y, width), cellOf(v.z, width), i};
            members_[i] = c;
            const long long k[3] = {c.cx, c.cy, c.cz};
            for (int a = 0; a < 3; ++a) {
                lo[a] = i == 0 ? k[a] : std::min(lo[a], k[a]);
                hi[a] = i == 0 ? k[a] : std::max(hi[a], k[a]);
            }
        }
        // (the cells of the clamped ends lie 2^63 - 1 apart at most)
        const double mostPlaces = 4.0 * double(n) + 4096.0;
        double places = 1;
        for (int a = 0; a < 3; ++a)
            places *= double(std::uint64_t(hi[a] - lo[a])) + 1.0;
        if (n == 0 || n >= std::size_t(UINT32_MAX) || !(places <= mostPlaces)) {
            // (cellLess orders every two members, so any sort gives this order)
            parallelStableSort(members_.begin(), members_.end(), cellLess, defaultBlockWorkers());
            return;
        }
        for (int a = 0; a < 3; ++a) {
            low_[a] = lo[a];
            span_[a] = hi[a] - lo[a] + 1;
        }
        starts_.assign(std::size_t(places) + 1, 0);
        std::vector<std::uint32_t> placeOf(n);
        for (std::size_t i = 0; i < n; ++i) {
            placeOf[i] = std::uint32_t(place(members_[i].cx, members_[i].cy, members_[i].cz));
            ++starts_[placeOf[i] + 1];
        }
        for (std::size_t k = 1; k < starts_.size(); ++k)
            starts_[k] += starts_[k - 1];
        std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
        std::vector<CellMember> sorted(n);
        for (std::size_t i = 0; i < n; ++i)
            sorted[next[placeOf[i]]++] = members_[i];
        members_.swap(sorted);
    }

    const std::vector<CellMember> &members() const { return members_; }

    // The members of the three cells (cx, cy, cz - 1 ... cz + 1), which
    // follow each other in the grid: cell cz - 1 + k holds members()[ends[k],
    // ends[k + 1]).
    void rowOfThree(long long cx, long long cy, long long cz, std::size_t (&ends)[4]) const
    {
        if (!starts_.empty()) {
            if (cx < low_[0] || cx >= low_[0] + span_[0] || cy < low_[1] || cy >= low_[1] + span_[1] ||
                cz + 1 < low_[2] || cz - 1 >= low_[2] + span_[2]) {
                ends[0] = ends[1] = ends[2] = ends[3] = 0;
                return;
            }
            const long long zFirst = std::max(cz - 1, low_[2]), zEnd = std::min(cz + 2, low_[2] + span_[2]);
            const std::size_t p = place(cx, cy, zFirst);
            const std::size_t before = std::size_t(zFirst - (cz - 1)), inside = std::size_t(zEnd - zFirst);
            for (std::size_t k = 0; k <= before; ++k)
                ends[k] = starts_[p];
            for (std::size_t k = 1; k <= inside; ++k)
                ends[before + k] = starts_[p + k];
            for (std::size_t k = before + inside + 1; k < 4; ++k)
                ends[k] = ends[before + inside];
            return;
        }
        auto it = std::lower_bound(members_.begin(), members_.end(), CellMember{cx, cy, cz - 1, 0}, cellLess);
        ends[0] = std::size_t(it - members_.begin());
        for (int k = 0; k < 3; ++k) {
            while (it != members_.end() && it->cx == cx && it->cy == cy && it->cz == cz - 1 + k)
                ++it;
            ends[k + 1] = std::size_t(it - members_.begin());
        }
    }

private:
    std::size_t place(long long cx, long long cy, long long cz) const
    {
        return (std::size_t(cx - low_[0]) * std::size_t(span_[1]) + std::size_t(cy - low_[1])) * std::size_t(span_[2]) +
               std::size_t(cz - low_[2]);
    }

    std::vector<CellMember> members_;
    long long low_[3] = {0, 0, 0}, span_[3] = {0, 0, 0};
    // where the members of each place of the box begin, and the end
    std::vector<std::uint32_t> starts_;
};

// Runs work(first, last) over blocks of [0, n) on worker threads and the
// calling thread, one item at a time; progress(done) is called on the
// calling thread only, with the number of items done so far (not
// decreasing), last with n.
template <typename Work, typename Progress>
void forBlocks(std::size_t n, Work work, Progress progress)
{
    const unsigned threads =
        unsigned(std::min<std::size_t>(n, std::max(1u, std::min(8u, std::thread::hardware_concurrency()))));
    std::atomic<std::size_t> next{0}, done{0};
    // One item, false once none is left.
    const auto step = [&] {
        const std::size_t b = next.fetch_add(1);
        if (b >= n)
            return false;
        work(b, b + 1);
        done.fetch_add(1);
        return true;
    };
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t)
        workers.emplace_back([&step] {
            while (step()) {
            }
        });
    while (step())
        progress(done.load());
    for (std::thread &t : workers)
        t.join();
    progress(done.load());
}

// The partner sums of the records of one cell of the averaging grid.
struct CellSums
{
    const DifferenceVectors &vectors;
    const std::vector<Vec3D> &own;
    const std::vector<float> &ownWeight;
    const CellGrid &cellGrid;
    const std::vector<CellMember> &grid;
    const float half;
    const float r2;
    // No length is NaN: the records are then in length order.
    const bool lengthsInOrder;

    // Candidates by length, ties in list order: with the records in length
    // order, simply by place.
    void sortByLength(std::vector<std::size_t> &candidates) const
    {
        if (lengthsInOrder) {
            std::sort(candidates.begin(), candidates.end());
            return;
        }
        std::sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
            return vectors[a].length < vectors[b].length || (vectors[a].length == vectors[b].length && a < b);
        });
    }

    // Buffers of one thread, kept from cell to cell.
    struct Scratch
    {
        std::vector<std::size_t> candidates;
        std::vector<double> prefix;
        // The candidates' fields side by side, in candidate order.
        std::vector<float> x, y, z, length, ox, oy, oz, w;
    };

    void sum(std::size_t begin, std::size_t end, Scratch &s, std::vector<double> &sx, std::vector<double> &sy,
             std::vector<double> &sz, std::vector<double> &sw) const
    {
        std::vector<std::size_t> &candidates = s.candidates;
        candidates.clear();
        for (long long dx = -1; dx <= 1; ++dx)
            for (long long dy = -1; dy <= 1; ++dy) {
                std::size_t ends[4];
                cellGrid.rowOfThree(grid[begin].cx + dx, grid[begin].cy + dy, grid[begin].cz, ends);
                for (std::size_t g = ends[0]; g < ends[3]; ++g)
                    candidates.push_back(grid[g].index);
            }

        float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (std::size_t j : candidates) {
            const float c[3] = {vectors[j].xyz.x, vectors[j].xyz.y, vectors[j].xyz.z};
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], c[k]);
                hi[k] = std::max(hi[k], c[k]);
            }
        }
        const double ex = double(hi[0]) - lo[0], ey = double(hi[1]) - lo[1], ez = double(hi[2]) - lo[2];
        if (ex * ex + ey * ey + ez * ez <= double(r2)) {
            // Every two candidates lie within radius: the partners of a record
            // are the candidates of a length range, summed from prefix sums
            // of the candidates in length order.
            sortByLength(candidates);
            const std::size_t k = candidates.size();
            std::vector<double> &prefix = s.prefix;
            prefix.assign(4 * (k + 1), 0.0);
            for (std::size_t c = 0; c < k; ++c) {
                const std::size_t j = candidates[c];
                prefix[4 * (c + 1) + 0] = prefix[4 * c + 0] + own[j].x;
                prefix[4 * (c + 1) + 1] = prefix[4 * c + 1] + own[j].y;
                prefix[4 * (c + 1) + 2] = prefix[4 * c + 2] + own[j].z;
                prefix[4 * (c + 1) + 3] = prefix[4 * c + 3] + ownWeight[j];
            }
            for (std::size_t m = begin; m < end; ++m) {
                const std::size_t i = grid[m].index;
                const double length = vectors[i].length;
                // |length_j - length_i| < half
                const auto first = std::upper_bound(candidates.begin(), candidates.end(), length - double(half),
                                                    [&](double v, std::size_t j) { return v < vectors[j].length; });
                const auto last = std::lower_bound(first, candidates.end(), length + double(half),
                                                   [&](std::size_t j, double v) { return vectors[j].length < v; });
                const std::size_t f = std::size_t(first - candidates.begin()), l = std::size_t(last - candidates.begin());
                sx[i] = prefix[4 * l + 0] - prefix[4 * f + 0];
                sy[i] = prefix[4 * l + 1] - prefix[4 * f + 1];
                sz[i] = prefix[4 * l + 2] - prefix[4 * f + 2];
                sw[i] = prefix[4 * l + 3] - prefix[4 * f + 3];
            }
            return;
        }
        // Every record against the candidates of its length range (the
        // candidates in length order, the range found by bisection). The
        // candidates' fields are laid out side by side and the distance test
        // is made without branches: a record that is no partner adds 0.
        sortByLength(candidates);
        const std::size_t k = candidates.size();
        for (std::vector<float> *field : {&s.x, &s.y, &s.z, &s.length, &s.ox, &s.oy, &s.oz, &s.w})
            field->resize(k);
        for (std::size_t c = 0; c < k; ++c) {
            const std::size_t j = candidates[c];
            s.x[c] = vectors[j].xyz.x;
            s.y[c] = vectors[j].xyz.y;
            s.z[c] = vectors[j].xyz.z;
            s.length[c] = vectors[j].length;
            s.ox[c] = own[j].x;
            s.oy[c] = own[j].y;
            s.oz[c] = own[j].z;
            s.w[c] = ownWeight[j];
        }
        const double halfWidth = double(half);
        for (std::size_t m = begin; m < end; ++m) {
            const std::size_t i = grid[m].index;
            const DifferenceVector &a = vectors[i];
            const float px = a.xyz.x, py = a.xyz.y, pz = a.xyz.z;
            const double length = a.length;
            double ax = 0, ay = 0, az = 0, aw = 0;
            if (!std::isfinite(length)) {
                // no length range to search: the record alone
                ax = own[i].x, ay = own[i].y, az = own[i].z, aw = ownWeight[i];
                sx[i] = ax, sy[i] = ay, sz[i] = az, sw[i] = aw;
                continue;
            }
            // |length_j - length_i| < half
            const std::size_t f = std::size_t(
                std::upper_bound(s.length.begin(), s.length.end(), length - halfWidth,
                                 [](double v, float l) { return v < double(l); }) -
                s.length.begin());
            const std::size_t l = std::size_t(
                std::lower_bound(s.length.begin() + long(f), s.length.end(), length + halfWidth,
                                 [](float l, double v) { return double(l) < v; }) -
                s.length.begin());
            // Four lanes of sums, added in a fixed order at the end. The
            // record itself passes the distance test (0, or NaN for a
            // position that is not finite, which passes it too).
            constexpr int lanes = 4;
            double lx[lanes] = {}, ly[lanes] = {}, lz[lanes] = {}, lw[lanes] = {};
            std::size_t c = f;
#if defined(__SSE2__)
            // The same four lanes, four candidates at a time in SSE2
            // registers: the same single-precision test ("not greater",
            // which a NaN passes) and the same double-precision sums, lane
            // by lane.
            {
                const __m128 vx = _mm_set1_ps(px), vy = _mm_set1_ps(py), vz = _mm_set1_ps(pz), vr2 = _mm_set1_ps(r2);
                __m128d sx01 = _mm_setzero_pd(), sx23 = _mm_setzero_pd(), sy01 = _mm_setzero_pd(),
                        sy23 = _mm_setzero_pd(), sz01 = _mm_setzero_pd(), sz23 = _mm_setzero_pd(),
                        sw01 = _mm_setzero_pd(), sw23 = _mm_setzero_pd();
                const auto add = [](__m128d &low, __m128d &high, __m128 v) {
                    low = _mm_add_pd(low, _mm_cvtps_pd(v));
                    high = _mm_add_pd(high, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
                };
                for (; c + lanes <= l; c += lanes) {
                    const __m128 dx = _mm_sub_ps(vx, _mm_loadu_ps(s.x.data() + c));
                    const __m128 dy = _mm_sub_ps(vy, _mm_loadu_ps(s.y.data() + c));
                    const __m128 dz = _mm_sub_ps(vz, _mm_loadu_ps(s.z.data() + c));
                    const __m128 d2 =
                        _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
                    const __m128 partner = _mm_cmpngt_ps(d2, vr2);
                    add(sx01, sx23, _mm_and_ps(partner, _mm_loadu_ps(s.ox.data() + c)));
                    add(sy01, sy23, _mm_and_ps(partner, _mm_loadu_ps(s.oy.data() + c)));
                    add(sz01, sz23, _mm_and_ps(partner, _mm_loadu_ps(s.oz.data() + c)));
                    add(sw01, sw23, _mm_and_ps(partner, _mm_loadu_ps(s.w.data() + c)));
                }
                _mm_storeu_pd(lx, sx01), _mm_storeu_pd(lx + 2, sx23);
                _mm_storeu_pd(ly, sy01), _mm_storeu_pd(ly + 2, sy23);
                _mm_storeu_pd(lz, sz01), _mm_storeu_pd(lz + 2, sz23);
                _mm_storeu_pd(lw, sw01), _mm_storeu_pd(lw + 2, sw23);
            }
#endif
            for (; c + lanes <= l; c += lanes) {
                for (int t = 0; t < lanes; ++t) {
                    const float dx = px - s.x[c + t], dy = py - s.y[c + t], dz = pz - s.z[c + t];
                    const float d2 = dx * dx + dy * dy + dz * dz;
                    const bool partner = !(d2 > r2);
                    lx[t] += double(partner ? s.ox[c + t] : 0.0f);
                    ly[t] += double(partner ? s.oy[c + t] : 0.0f);
                    lz[t] += double(partner ? s.oz[c + t] : 0.0f);
                    lw[t] += double(partner ? s.w[c + t] : 0.0f);
                }
            }
            for (int t = 0; c < l; ++c, ++t) {
                const float dx = px - s.x[c], dy = py - s.y[c], dz = pz - s.z[c];
                const float d2 = dx * dx + dy * dy + dz * dz;
                const bool partner = !(d2 > r2);
                lx[t] += double(partner ? s.ox[c] : 0.0f);
                ly[t] += double(partner ? s.oy[c] : 0.0f);
                lz[t] += double(partner ? s.oz[c] : 0.0f);
                lw[t] += double(partner ? s.w[c] : 0.0f);
            }
            ax = (lx[0] + lx[1]) + (lx[2] + lx[3]);
            ay = (ly[0] + ly[1]) + (ly[2] + ly[3]);
            az = (lz[0] + lz[1]) + (lz[2] + lz[3]);
            aw = (lw[0] + lw[1]) + (lw[2] + lw[3]);
            sx[i] = ax, sy[i] = ay, sz[i] = az, sw[i] = aw;
        }
    }
};

// Near duplicates among vectors sorted by length: each record still there,
// in turn, removes the records after it that are within r2 (squared) and
// less than half longer, up to the first that is heavier, which removes it.
// One record at a time through the whole length range: the plain form.
void markNearDuplicatesByScan(const DifferenceVectors &vectors, float half, float r2,
                              std::vector<unsigned char> &removed)
{
    const std::size_t m = vectors.size();
    for (std::size_t a = 0; a < m; ++a) {
        if (removed[a])
            continue;
        for (std::size_t b = a + 1; b < m && double(vectors[b].length) - double(vectors[a].length) < double(half);
             ++b) {
            if (removed[b] || distanceSquared(vectors[a].xyz, vectors[b].xyz) > r2)
                continue;
            if (float(vectors[b].weight) > float(vectors[a].weight)) {
                removed[a] = 1;
                break;
            }
            removed[b] = 1;
        }
    }
}

// The same marks, the records within radius looked for only in the 27
// cells around a record's cell of a grid a little wider than radius (so
// that a pair the single-precision distance test passes never lies two
// cells apart). Within a cell the records are in list order, that is by
// length, so each cell's records of the length range are a run. Vectors
// that are not all finite, or a radius that is no positive width, take the
// plain form.
void markNearDuplicates(const DifferenceVectors &vectors, float radius, float half, float r2,
                        std::vector<unsigned char> &removed)
{
    const std::size_t m = vectors.size();
    const bool finite = std::all_of(vectors.begin(), vectors.end(), [](const DifferenceVector &v) {
        return std::isfinite(v.xyz.x) && std::isfinite(v.xyz.y) && std::isfinite(v.xyz.z) && std::isfinite(v.length);
    });
    const float width = radius * 1.001f;
    if (!finite || !(radius > 0.0f) || !std::isfinite(width) || m < 2 || m >= std::size_t(UINT32_MAX)) {
        markNearDuplicatesByScan(vectors, half, r2, removed);
        return;
    }
    const CellGrid cellGrid(vectors, width);
    const std::vector<CellMember> &grid = cellGrid.members();
    // the records' fields in grid order, and each record's place there
    struct Record
    {
        float x, y, z, length, weight;
        std::uint32_t index;
    };
    std::vector<Record> records(m);
    std::vector<std::uint32_t> placeOf(m);
    for (std::size_t g = 0; g < m; ++g) {
        const DifferenceVector &v = vectors[grid[g].index];
        records[g] = {v.xyz.x, v.xyz.y, v.xyz.z, v.length, float(v.weight), std::uint32_t(grid[g].index)};
        placeOf[grid[g].index] = std::uint32_t(g);
    }
    const double limit = double(half);
    std::vector<std::uint32_t> near;
    for (std::size_t a = 0; a < m; ++a) {
        if (removed[a])
            continue;
        const Record &ra = records[placeOf[a]];
        const double la = ra.length;
        // The records after a that are still there, within radius and the
        // length range, up to the first heavier one (its cell first): those
        // before it go, and it removes a. Within a cell the records are in
        // list order, so a cell is left at the first heavier one.
        std::uint32_t heavier = std::uint32_t(m);
        near.clear();
        const auto scanCell = [&](std::size_t first, std::size_t last) {
            const auto after = std::upper_bound(records.begin() + long(first), records.begin() + long(last), a,
                                                [](std::size_t i, const Record &r) { return i < r.index; });
            for (std::size_t g = std::size_t(after - records.begin()); g < last && records[g].index < heavier; ++g) {
                const Record &rb = records[g];
                if (!(double(rb.length) - la < limit))
                    return;
                const float dx = ra.x - rb.x, dy = ra.y - rb.y, dz = ra.z - rb.z;
                if (dx * dx + dy * dy + dz * dz > r2 || removed[rb.index])
                    continue;
                if (rb.weight > ra.weight) {
                    heavier = rb.index;
                    return;
                }
                near.push_back(rb.index);
            }
        };
        const CellMember &c = grid[placeOf[a]];
        for (int row = 0; row < 9; ++row) {
            // (the row of a's own cell first)
            const int shift = (row + 4) % 9;
            std::size_t ends[4];
            cellGrid.rowOfThree(c.cx + shift / 3 - 1, c.cy + shift % 3 - 1, c.cz, ends);
            for (int k = 0; k < 3; ++k)
                scanCell(ends[k], ends[k + 1]);
        }
        for (std::uint32_t b : near)
            if (b < heavier)
                removed[b] = 1;
        if (heavier < m)
            removed[a] = 1;
    }
}

void stableSortByLength(DifferenceVectors &vectors)
{
    const auto shorter = [](const DifferenceVector &a, const DifferenceVector &b) { return a.length < b.length; };
    // A NaN length is no strict weak ordering: the stable order is then
    // the one std::stable_sort makes, on one thread.
    if (std::any_of(vectors.begin(), vectors.end(), [](const DifferenceVector &v) { return std::isnan(v.length); }))
        std::stable_sort(vectors.begin(), vectors.end(), shorter);
    else
        parallelStableSort(vectors.begin(), vectors.end(), shorter, defaultBlockWorkers());
}

} // namespace

DifferenceVectors buildDifferenceVectors(const QList<Peak3D> &reflections, float largest, float smallest,
                                         const CellHuntingProgress &progress, std::size_t cap)
{
    const int n = reflections.size();
    std::vector<float> xs(n), ys(n), zs(n);
    std::vector<double> intensities(n);
    for (int i = 0; i < n; ++i) {
        const Peak3D &p = reflections.at(i);
        xs[i] = p.xyz.x;
        ys[i] = p.xyz.y;
        zs[i] = p.xyz.z;
        intensities[i] = p.intensity;
    }
    // A pair's weight is one of the n intensities: its rank among the
    // distinct intensities, strongest first, orders the records.
    std::vector<double> distinct = intensities;
    std::sort(distinct.begin(), distinct.end(), std::greater<double>());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<std::uint32_t> rank(n);
    for (int i = 0; i < n; ++i)
        rank[i] = std::uint32_t(std::lower_bound(distinct.begin(), distinct.end(), intensities[i],
                                                 std::greater<double>())
                                - distinct.begin());
    const auto weaker = [&](int i, int j) { return intensities[i] <= intensities[j] ? i : j; };

    // The reflections strongest first (equal ones in list order). A pair's
    // weight is that of the later of its two in this order, so the records
    // of one weight are the pairs that a reflection of that weight makes
    // with those before it, and the strongest records are those of the
    // first reflections alone: once the records of the weights taken reach
    // the cap, no later reflection need be looked at. The records of the
    // weights taken are the pairs (i, j), i before j in the list, of the
    // window, each as d = xyz_i - xyz_j then -d, in pair order within a
    // weight.
    std::vector<int> strongestFirst(n);
    std::iota(strongestFirst.begin(), strongestFirst.end(), 0);
    std::stable_sort(strongestFirst.begin(), strongestFirst.end(),
                     [&](int a, int b) { return rank[a] < rank[b]; });
    const float lower = smallest * smallest, upper = largest * largest;
    using Pair = std::pair<int, int>;
    // The pairs of the weights taken, a weight after another, and where
    // each weight's pairs begin.
    std::vector<Pair> pairs;
    std::vector<std::size_t> weightStarts;
    std::uint64_t records = 0;
    bool overCap = false;
    std::size_t quota = 0;
    const int lastRow = std::max(0, n - 1);
    float squares[256];
    int partners[256];
    for (int start = 0; start < n && !overCap;) {
        int end = start;
        while (end < n && rank[strongestFirst[end]] == rank[strongestFirst[start]])
            ++end;
        const std::size_t weightStart = pairs.size();
        weightStarts.push_back(weightStart);
        for (int p = start; p < end; ++p) {
            if (progress && (p % 100 == 0 || p == n - 1))
                progress(p / 100);
            const int a = strongestFirst[p];
            // squared lengths a block at a time (a loop the compiler
            // vectorises), then the few pairs inside the window
            for (int q0 = 0; q0 < p; q0 += 256) {
                const int m = std::min(256, p - q0);
                for (int t = 0; t < m; ++t) {
                    const int b = strongestFirst[q0 + t];
                    partners[t] = b;
                    // as xyz_i - xyz_j with i before j; the square is the
                    // same either way round
                    const float dx = xs[a] - xs[b], dy = ys[a] - ys[b], dz = zs[a] - zs[b];
                    squares[t] = dx * dx + dy * dy + dz * dz;
                }
                for (int t = 0; t < m; ++t) {
                    const float l2 = squares[t];
                    if (l2 < lower || l2 > upper)
                        continue;
                    const int b = partners[t];
                    pairs.emplace_back(std::min(a, b), std::max(a, b));
                }
            }
            // Past the cap within this weight: only the pairs that come
            // first in pair order can be kept, and never more than the cap
            // of them are held.
            const std::size_t room = std::size_t(std::uint64_t(cap) - std::min<std::uint64_t>(records, cap));
            const std::size_t keepPairs = room / 2 + 1;
            if ((pairs.size() - weightStart) / 2 > keepPairs + 2048) {
                std::nth_element(pairs.begin() + long(weightStart), pairs.begin() + long(weightStart + keepPairs),
                                 pairs.end());
                pairs.resize(weightStart + keepPairs);
                overCap = true;
            }
        }
        const std::uint64_t weightRecords = 2 * std::uint64_t(pairs.size() - weightStart);
        if (overCap || records + weightRecords > cap) {
            // This weight reaches the cap: its first records in pair order.
            overCap = true;
            quota = std::size_t(std::uint64_t(cap) - std::min<std::uint64_t>(records, cap));
        } else {
            records += weightRecords;
        }
        start = end;
    }
    if (overCap && progress)
        progress(lastRow / 100);

    DifferenceVectors kept;
    const auto keep = [&](const Pair &pair, int sign) {
        const int i = pair.first, j = pair.second;
        const float dx = xs[i] - xs[j], dy = ys[i] - ys[j], dz = zs[i] - zs[j];
        const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double weight = intensities[weaker(i, j)];
        if (sign == 0)
            kept.push_back({Vec3D(dx, dy, dz), length, weight});
        else
            kept.push_back({Vec3D(-dx, -dy, -dz), length, weight});
    };
    if (!overCap) {
        // Under the cap: every record, in pair order (no two pairs are the
        // same): placed by their first reflection, then each run sorted.
        std::vector<std::size_t> runs(std::size_t(n) + 1, 0);
        for (const Pair &pair : pairs)
            ++runs[std::size_t(pair.first) + 1];
        for (std::size_t i = 1; i < runs.size(); ++i)
            runs[i] += runs[i - 1];
        std::vector<Pair> ordered(pairs.size());
        {
            std::vector<std::size_t> next(runs.begin(), runs.end() - 1);
            for (const Pair &pair : pairs)
                ordered[next[std::size_t(pair.first)]++] = pair;
        }
        for (std::size_t i = 0; i + 1 < runs.size(); ++i)
            std::sort(ordered.begin() + long(runs[i]), ordered.begin() + long(runs[i + 1]));
        kept.reserve(2 * ordered.size());
        for (const Pair &pair : ordered) {
            keep(pair, 0);
            keep(pair, 1);
        }
        return kept;
    }
    // Over it: the weights before the last whole, each in pair order, then
    // the quota of the last.
    weightStarts.push_back(pairs.size());
    for (std::size_t k = 0; k + 1 < weightStarts.size(); ++k)
        std::sort(pairs.begin() + long(weightStarts[k]), pairs.begin() + long(weightStarts[k + 1]));
    weightStarts.pop_back();
    kept.reserve(cap);
    const std::size_t lastStart = weightStarts.back();
    for (std::size_t k = 0; k < lastStart; ++k) {
        keep(pairs[k], 0);
        keep(pairs[k], 1);
    }
    for (std::size_t k = lastStart; k < pairs.size() && quota > 0; ++k) {
        for (int sign = 0; sign < 2 && quota > 0; ++sign, --quota)
            keep(pairs[k], sign);
    }
    return kept;
}

DifferenceVectors averageDifferenceVectors(DifferenceVectors vectors, float radius, const CellHuntingProgress &progress)
{
    stableSortByLength(vectors);
    const std::size_t n = vectors.size();
    const float half = radius / 2.0f;
    const float r2 = radius * radius;

    // Each record's own weighted vector (single precision) and its sums,
    // accumulated in double precision.
    std::vector<Vec3D> own(n);
    std::vector<float> ownWeight(n);
    std::vector<double> sx(n), sy(n), sz(n), sw(n);
    for (std::size_t i = 0; i < n; ++i) {
        const DifferenceVector &v = vectors[i];
        own[i] = Vec3D(float(v.xyz.x * v.weight), float(v.xyz.y * v.weight), float(v.xyz.z * v.weight));
        ownWeight[i] = float(v.weight);
    }
    // Partners of a record: itself and the records within radius whose
    // lengths differ by less than radius / 2; each record's sums are the sums
    // of its partners' own vectors and weights. The partners are found
    // through a grid of cells one radius wide: only the 27 cells around a
    // cell are looked at, and where those cells hold records that all lie
    // within radius of each other, the length test alone decides. The sums
    // of one cell's records depend on nothing but the records, so the cells
    // are summed on several threads with the one-thread result.
    const CellGrid cellGrid(vectors, radius);
    const std::vector<CellMember> &grid = cellGrid.members();
    std::vector<std::size_t> cellStarts;
    for (std::size_t m = 0; m < grid.size(); ++m)
        if (m == 0 || !sameCell(grid[m], grid[m - 1]))
            cellStarts.push_back(m);
    cellStarts.push_back(grid.size());
    // Runs of whole cells of a few thousand records each, for the threads.
    std::vector<std::size_t> runStarts{0};
    for (std::size_t c = 1; c + 1 < cellStarts.size(); ++c)
        if (cellStarts[c] - cellStarts[runStarts.back()] >= 4096)
            runStarts.push_back(c);
    runStarts.push_back(cellStarts.size() - 1);
    const bool lengthsInOrder =
        std::none_of(vectors.begin(), vectors.end(), [](const DifferenceVector &v) { return std::isnan(v.length); });
    const CellSums cellSums{vectors, own, ownWeight, cellGrid, grid, half, r2, lengthsInOrder};
    int reported = 0;
    if (progress && n > 0)
        progress(0);
    forBlocks(
        runStarts.size() - 1,
        [&](std::size_t first, std::size_t last) {
            CellSums::Scratch scratch;
            for (std::size_t run = first; run < last; ++run)
                for (std::size_t c = runStarts[run]; c < runStarts[run + 1]; ++c)
                    cellSums.sum(cellStarts[c], cellStarts[c + 1], scratch, sx, sy, sz, sw);
        },
        [&](std::size_t runsDone) {
            const std::size_t done = cellStarts[runStarts[std::min(runsDone, runStarts.size() - 1)]];
            const int value = n > 0 ? int(std::min(done, n - 1) / 1000) : 0;
            for (; progress && reported < value;)
                progress(++reported);
        });

    DifferenceVectors means;
    means.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double w = sw[i];
        if (w == 0.0)
            continue;
        const Vec3D m(float(sx[i] / w), float(sy[i] / w), float(sz[i] / w));
        means.push_back({m, std::sqrt(dot(m, m)), double(float(w))});
    }
    stableSortByLength(means);

    // Near duplicates: the weaker of two goes (the later one on equal
    // weights). Marked first, compacted once.
    const std::size_t m = means.size();
    std::vector<unsigned char> removed(m, 0);
    markNearDuplicates(means, radius, half, r2, removed);
    float strongest = 0.0f;
    for (std::size_t i = 0; i < m; ++i)
        if (!removed[i])
            strongest = std::max(strongest, float(means[i].weight));
    const float floor = strongest / 10.0f;
    std::size_t out = 0;
    for (std::size_t i = 0; i < m; ++i) {
        if (removed[i] || (strongest != 0.0f && float(means[i].weight) < floor))
            continue;
        means[out++] = means[i];
    }
    means.resize(out);
    return means;
}

QList<Vec3D> chooseBasisVectors(const DifferenceVectors &vectors)
{
    if (vectors.size() < 3)
        return {};
    std::vector<std::size_t> order(vectors.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return vectors[a].length < vectors[b].length; });

    const Vec3D aStar = vectors[order.front()].xyz;
    const float aa = dot(aStar, aStar);
    // Both sides in single precision: a vector at exactly 30 or 150 degrees
    // gives the single-precision cosine of 30 degrees and is not taken.
    const float cosLimit = float(std::sqrt(3.0) * 0.5);
    bool haveB = false;
    Vec3D bStar;
    for (std::size_t k : order) {
        const Vec3D &v = vectors[k].xyz;
        const float c = dot(aStar, v) / std::sqrt(aa * dot(v, v));
        if (std::fabs(c) < cosLimit) {
            bStar = c > 0.0f ? v : negated(v);
            haveB = true;
            break;
        }
    }
    if (!haveB)
        return {aStar};

    const Vec3D normal = cross(aStar, bStar);
    const float normA = std::sqrt(aa), normB = std::sqrt(dot(bStar, bStar));
    const Vec3D sum(aStar.x + bStar.x, aStar.y + bStar.y, aStar.z + bStar.z);
    bool haveC = false;
    Vec3D cStar;
    for (std::size_t k : order) {
        const Vec3D &v = vectors[k].xyz;
        const float q = std::fabs(dot(normal, v)) / (normA * normB * std::sqrt(dot(v, v)));
        if (q > 0.2f) {
            cStar = dot(v, sum) > 0.0f ? v : negated(v);
            haveC = true;
            break;
        }
    }
    if (!haveC)
        return {aStar, bStar};
    if (dot(cStar, normal) < 0.0f)
        std::swap(bStar, cStar);
    return {aStar, bStar, cStar};
}

void completeBasis(QList<Vec3D> &basis)
{
    if (basis.size() == 2)
        basis.append(cross(basis.at(0), basis.at(1)));
}

namespace {

// False when m is singular, or nearly so against the size of its entries
// (a left-handed basis is fine here).
bool invert(const Matrix33 &m, Matrix33 &inverse)
{
    double largest = 0;
    for (const auto &row : m.m)
        for (double v : row)
            largest = std::max(largest, std::fabs(v));
    if (!(largest > 0) || !(std::fabs(m.determinant()) > 1e-9 * largest * largest * largest))
        return false;
    inverse = m.inverse();
    return true;
}

// Gaussian elimination with partial pivoting of the 9 x 9 system whose
// right-hand side is column 9; false when it is singular against its
// largest entry.
bool solveNormalEquations(double (&m)[9][10], double (&x)[9])
{
    double largest = 0;
    for (const auto &row : m)
        for (int c = 0; c < 9; ++c)
            largest = std::max(largest, std::fabs(row[c]));
    if (!(largest > 0))
        return false;
    for (int col = 0; col < 9; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 9; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col]))
                pivot = r;
        if (!(std::fabs(m[pivot][col]) > 1e-12 * largest))
            return false;
        if (pivot != col)
            for (int c = 0; c < 10; ++c)
                std::swap(m[pivot][c], m[col][c]);
        for (int r = col + 1; r < 9; ++r) {
            const double f = m[r][col] / m[col][col];
            for (int c = col; c < 10; ++c)
                m[r][c] -= f * m[col][c];
        }
    }
    for (int r = 8; r >= 0; --r) {
        double v = m[r][9];
        for (int c = r + 1; c < 9; ++c)
            v -= m[r][c] * x[c];
        x[r] = v / m[r][r];
    }
    return true;
}

int indexedWithoutBeam(const QList<Peak3D> &reflections, const QList<Vec3D> &basis, float tolerance)
{
    return countIndexedWithoutBeam(inBasis(reflections, basis), basis, tolerance);
}

} // namespace

QList<Vec3D> fitBasisToReflections(const QList<Vec3D> &basis, const QList<Peak3D> &reflections, float keepTolerance,
                                   float tolerance)
{
    if (basis.size() != 3)
        return basis;
    Matrix33 columns, inverse;
    for (int j = 0; j < 3; ++j)
        columns.setColumn(j, basis.at(j));
    if (!invert(columns, inverse))
        return basis;

    // Each reflection's position and the beam direction of its frame.
    struct Place
    {
        double x[3];
        double n[3];
    };
    std::vector<Place> places;
    places.reserve(std::size_t(reflections.size()));
    std::vector<double> lengths;
    for (const Peak3D &r : reflections) {
        const double x[3] = {r.xyz.x, r.xyz.y, r.xyz.z};
        if (!std::isfinite(x[0] + x[1] + x[2]))
            continue;
        const double t = r.tilt * 3.14159265358979323846 / 180.0;
        const double n[3] = {0.0, std::isfinite(t) ? -std::sin(t) : 0.0, std::isfinite(t) ? std::cos(t) : 1.0};
        places.push_back({{x[0], x[1], x[2]}, {n[0], n[1], n[2]}});
        lengths.push_back(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]));
    }
    std::vector<std::size_t> byLength(places.size());
    std::iota(byLength.begin(), byLength.end(), std::size_t(0));
    std::stable_sort(byLength.begin(), byLength.end(),
                     [&](std::size_t a, std::size_t b) { return lengths[a] < lengths[b]; });
    const std::size_t n = byLength.size();
    const std::size_t passes[] = {(n + 3) / 4, (n + 1) / 2, (3 * n + 3) / 4, n, n, n};
    // The weight of a distance along the beam against one across it: 1 at
    // first, then the ratio of the variances across and along the beam that
    // the pass before left.
    double alongWeight = 1.0;
    // A reflection whose weighted distance squared lies beyond nine times
    // the mean that the pass before left (three standard deviations) sits
    // too far from the lattice to be one of its points: noise or a
    // neighbour's tail.
    double distanceLimit = HUGE_VAL;
    std::vector<std::array<double, 3>> indices(n);
    std::vector<std::size_t> usedPlaces;
    for (std::size_t taken : passes) {
        // Normal equations of sum_i r_i^T W_i r_i, r_i = x_i - B h_i,
        // W_i = 1 - (1 - w) n_i n_i^T, over the nine entries B[a][b] (row
        // 3a + b).
        double normal[9][10] = {};
        usedPlaces.clear();
        for (std::size_t k = 0; k < taken; ++k) {
            const Place &p = places[byLength[k]];
            double f[3], u[3];
            for (int i = 0; i < 3; ++i) {
                f[i] = inverse.m[i][0] * p.x[0] + inverse.m[i][1] * p.x[1] + inverse.m[i][2] * p.x[2];
                u[i] = inverse.m[i][0] * p.n[0] + inverse.m[i][1] * p.n[1] + inverse.m[i][2] * p.n[2];
            }
            // the indices along the beam whose lattice point lies nearest
            // the line through the position
            double best[3] = {0, 0, 0}, bestScore = HUGE_VAL, bestAcross = HUGE_VAL;
            for (int step = -basisFitBeamSteps; step <= basisFitBeamSteps; ++step) {
                const double t = basisFitBeamSpread * step / basisFitBeamSteps;
                double h[3], r[3];
                for (int i = 0; i < 3; ++i)
                    h[i] = std::round(f[i] + t * u[i]);
                for (int i = 0; i < 3; ++i)
                    r[i] = p.x[i] - (columns.m[i][0] * h[0] + columns.m[i][1] * h[1] + columns.m[i][2] * h[2]);
                const double along = r[0] * p.n[0] + r[1] * p.n[1] + r[2] * p.n[2];
                double across[3], worst = 0;
                for (int i = 0; i < 3; ++i)
                    across[i] = r[i] - along * p.n[i];
                for (int i = 0; i < 3; ++i)
                    worst = std::max(worst, std::fabs(inverse.m[i][0] * across[0] + inverse.m[i][1] * across[1] +
                                                      inverse.m[i][2] * across[2]));
                const double score =
                    across[0] * across[0] + across[1] * across[1] + across[2] * across[2] + alongWeight * along * along;
                if (score < bestScore && std::fabs(along) <= 2.0 * basisFitBeamSpread) {
                    bestScore = score;
                    bestAcross = worst;
                    std::copy(h, h + 3, best);
                }
            }
            if (!(bestAcross <= double(tolerance)) || !(bestScore <= distanceLimit) ||
                (best[0] == 0.0 && best[1] == 0.0 && best[2] == 0.0))
                continue;
            usedPlaces.push_back(byLength[k]);
            std::copy(best, best + 3, indices[usedPlaces.size() - 1].begin());
            double w[3][3];
            for (int a = 0; a < 3; ++a)
                for (int c = 0; c < 3; ++c)
                    w[a][c] = (a == c ? 1.0 : 0.0) - (1.0 - alongWeight) * p.n[a] * p.n[c];
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    double *row = normal[3 * a + b];
                    for (int c = 0; c < 3; ++c)
                        for (int d = 0; d < 3; ++d)
                            row[3 * c + d] += w[a][c] * best[b] * best[d];
                    row[9] += (w[a][0] * p.x[0] + w[a][1] * p.x[1] + w[a][2] * p.x[2]) * best[b];
                }
        }
        double solution[9];
        if (usedPlaces.size() < 12 || !solveNormalEquations(normal, solution))
            continue;
        Matrix33 fitted, fittedInverse;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                fitted.m[a][b] = solution[3 * a + b];
        if (!invert(fitted, fittedInverse))
            continue;
        columns = fitted;
        inverse = fittedInverse;

        // the spread left along the beam and across it
        double alongSquares = 0, acrossSquares = 0;
        for (std::size_t u = 0; u < usedPlaces.size(); ++u) {
            const Place &p = places[usedPlaces[u]];
            const std::array<double, 3> &h = indices[u];
            double r[3];
            for (int i = 0; i < 3; ++i)
                r[i] = p.x[i] - (columns.m[i][0] * h[0] + columns.m[i][1] * h[1] + columns.m[i][2] * h[2]);
            const double along = r[0] * p.n[0] + r[1] * p.n[1] + r[2] * p.n[2];
            alongSquares += along * along;
            acrossSquares += r[0] * r[0] + r[1] * r[1] + r[2] * r[2] - along * along;
        }
        alongWeight = alongSquares > 0 ? std::clamp(0.5 * acrossSquares / alongSquares, basisFitSmallestAlongWeight, 1.0)
                                       : 1.0;
        distanceLimit = 9.0 * (acrossSquares + alongWeight * alongSquares) / double(usedPlaces.size());
    }

    QList<Vec3D> fitted;
    for (int j = 0; j < 3; ++j)
        fitted.append(Vec3D(float(columns.m[0][j]), float(columns.m[1][j]), float(columns.m[2][j])));
    if (indexedWithoutBeam(reflections, fitted, keepTolerance) < indexedWithoutBeam(reflections, basis, keepTolerance))
        return basis;
    return fitted;
}
