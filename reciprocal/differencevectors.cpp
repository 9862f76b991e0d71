// The cell search's difference vectors and their averaging (declared in
// reciprocal/cellhunting.h), on a few threads with the one-thread result.
#include "reciprocal/cellhunting.h"

#include "parallel/blocks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline float distanceSquared(const Vec3D &u, const Vec3D &v)
{
    const float dx = u.x - v.x, dy = u.y - v.y, dz = u.z - v.z;
    return dx * dx + dy * dy + dz * dz;
}

// A few threads kept for the passes of one computation. run(count, work,
// progress) shares the chunks 0 .. count - 1 out among them and the calling
// thread, each taking the next chunk when it is done with one;
// work(chunk, worker) returns how many items the chunk held, and
// progress(items done so far) is called on the calling thread only, between
// its chunks and once at the end. A chunk writes only its own part of a
// result, so no result depends on the threads. An exception thrown by a
// chunk ends the pass and is thrown again by run(). The threads start with
// the first pass of more than one chunk and sleep between passes; a thread
// that wakes only when a pass's chunks are all taken stays out of it, so
// that a pass never waits for a thread the system has not yet run.
class Team
{
public:
    explicit Team(int workers) : workers_(std::max(1, workers)) {}
    Team(const Team &) = delete;
    Team &operator=(const Team &) = delete;
    ~Team()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread &t : threads_)
            t.join();
    }

    int workers() const { return workers_; }

    template <typename Work, typename Progress>
    void run(std::size_t count, Work &&work, Progress &&progress)
    {
        std::atomic<std::size_t> next{0}, done{0};
        std::atomic<bool> failed{false};
        std::mutex failureMutex;
        std::exception_ptr failure;
        const auto fail = [&] {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            failed.store(true);
        };
        // One chunk, false once none is left or a chunk failed.
        const auto take = [&](int worker) {
            const std::size_t chunk = next.fetch_add(1, std::memory_order_relaxed);
            if (chunk >= count || failed.load(std::memory_order_relaxed))
                return false;
            try {
                done.fetch_add(work(chunk, worker), std::memory_order_relaxed);
            } catch (...) {
                fail();
                return false;
            }
            return true;
        };
        const bool helped = workers_ > 1 && count > 1;
        if (helped)
            startPass([&](int worker) {
                while (take(worker)) {
                }
            });
        try {
            while (take(0))
                progress(done.load(std::memory_order_relaxed));
        } catch (...) {
            fail();
        }
        if (helped)
            endPass();
        if (failure)
            std::rethrow_exception(failure);
        progress(done.load());
    }

    template <typename Work>
    void run(std::size_t count, Work &&work)
    {
        run(count, std::forward<Work>(work), [](std::size_t) {});
    }

private:
    void startPass(std::function<void(int)> job)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // (where no more threads can be started, the ones there are, and the
        // calling thread, do the work)
        for (int t = int(threads_.size()) + 1; t < workers_ && !startFailed_; ++t) {
            try {
                threads_.emplace_back([this, t] { serve(t); });
            } catch (const std::system_error &) {
                startFailed_ = true;
            }
        }
        job_ = std::move(job);
        open_ = true;
        ++generation_;
        wake_.notify_all();
    }

    // Closes the pass to threads not yet in it and waits for those in it.
    void endPass()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        open_ = false;
        idle_.wait(lock, [&] { return inPass_ == 0; });
        job_ = nullptr;
    }

    void serve(int worker)
    {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
                if (stopping_)
                    return;
                seen = generation_;
                if (!open_)
                    continue;
                ++inPass_;
            }
            job_(worker);
            std::lock_guard<std::mutex> lock(mutex_);
            if (--inPass_ == 0 && !open_)
                idle_.notify_one();
        }
    }

    const int workers_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::function<void(int)> job_;
    std::uint64_t generation_ = 0;
    // the threads in the pass; whether it still takes threads
    int inPass_ = 0;
    bool open_ = false, stopping_ = false, startFailed_ = false;
};

// An array of n trivial values left unset: no pass writes zeros over it
// on one thread, so its pages are first touched (each a page fault) where
// it is filled, on the threads that fill it.
template <typename T>
class RawArray
{
    static_assert(std::is_trivial<T>::value, "values that need no construction");

public:
    RawArray() = default;
    explicit RawArray(std::size_t n) : data_(n > 0 ? new T[n] : nullptr), size_(n) {}

    std::size_t size() const { return size_; }
    T *data() { return data_.get(); }
    const T *data() const { return data_.get(); }
    T *begin() { return data_.get(); }
    T *end() { return data_.get() + size_; }
    const T *begin() const { return data_.get(); }
    const T *end() const { return data_.get() + size_; }
    T &operator[](std::size_t i) { return data_[i]; }
    const T &operator[](std::size_t i) const { return data_[i]; }
    void swap(RawArray &other)
    {
        data_.swap(other.data_);
        std::swap(size_, other.size_);
    }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
};

// Touches a page of every 4096 bytes of [first, first + bytes), so that the
// page faults of a later pass on one thread are taken here.
inline void touchPages(void *first, std::size_t bytes)
{
    unsigned char *p = static_cast<unsigned char *>(first);
    for (std::size_t b = 0; b < bytes; b += 4096)
        p[b] = 0;
    if (bytes > 0)
        p[bytes - 1] = 0;
}

// Items 0 .. n - 1 in chunks of `size` (chunk c holds c x size onwards):
// how many chunks.
constexpr std::size_t kRecordChunk = 4096;
inline std::size_t chunksOf(std::size_t n, std::size_t size = kRecordChunk)
{
    return (n + size - 1) / size;
}

// A stable counting sort of the items 0 .. n - 1 into buckets 0 .. buckets
// - 1 (bucket(i) each): put(place, i) for every item, the places of a
// bucket in item order, and starts[b] (b <= buckets) where bucket b's places
// begin. Many items are counted and placed a block at a time on the team's
// threads, each block's places in a bucket after those of the blocks
// before; fewer (a pass over them takes a fraction of a millisecond, no more
// than waking the threads), or many buckets, on the calling thread.
template <typename Bucket, typename Put>
void countIntoBuckets(std::size_t n, std::size_t buckets, const Bucket &bucket, const Put &put, Team &team,
                      std::vector<std::uint32_t> &starts)
{
    std::size_t blocks = std::min<std::size_t>(std::size_t(team.workers()), chunksOf(n));
    if (n < (std::size_t(1) << 18) || blocks * buckets > 4 * n + 4096)
        blocks = 1;
    blocks = std::max<std::size_t>(blocks, 1);
    const auto blockStart = [&](std::size_t b) { return n * b / blocks; };
    std::vector<std::uint32_t> counts(blocks * buckets, 0);
    team.run(blocks, [&](std::size_t b, int) {
        std::uint32_t *count = counts.data() + b * buckets;
        for (std::size_t i = blockStart(b); i < blockStart(b + 1); ++i)
            ++count[bucket(i)];
        return blockStart(b + 1) - blockStart(b);
    });
    // each block's next place in each bucket
    starts.assign(buckets + 1, 0);
    std::uint32_t place = 0;
    for (std::size_t d = 0; d < buckets; ++d) {
        starts[d] = place;
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::uint32_t count = counts[b * buckets + d];
            counts[b * buckets + d] = place;
            place += count;
        }
    }
    starts[buckets] = place;
    team.run(blocks, [&](std::size_t b, int) {
        std::uint32_t *next = counts.data() + b * buckets;
        for (std::size_t i = blockStart(b); i < blockStart(b + 1); ++i)
            put(next[bucket(i)]++, i);
        return blockStart(b + 1) - blockStart(b);
    });
}

// A key whose unsigned order is the order of lengths by `<` (both zeros one
// key).
inline std::uint32_t lengthKey(float length)
{
    std::uint32_t bits;
    std::memcpy(&bits, &length, sizeof bits);
    if ((bits & 0x7FFFFFFFu) == 0)
        bits = 0;
    return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

// Puts items[0 .. n) in the order std::stable_sort by length(item) gives
// (with numbered, the items are first set to 0 .. n - 1): by their lengths'
// keys, counted out 11 bits at a time, which keeps equal lengths in their
// order. A NaN length gives no order by `<`: the order is then the one
// std::stable_sort itself makes, and the result false.
template <typename Length>
bool stableSortByLength(std::uint32_t *items, std::size_t n, const Length &length, Team &team, bool numbered = false)
{
    RawArray<std::uint32_t> keys(n), keysTo(n), itemsTo(n);
    std::atomic<bool> notANumber{false};
    team.run(chunksOf(n), [&](std::size_t chunk, int) {
        const std::size_t first = chunk * kRecordChunk, last = std::min(n, first + kRecordChunk);
        for (std::size_t k = first; k < last && numbered; ++k)
            items[k] = std::uint32_t(k);
        bool nan = false;
        for (std::size_t k = first; k < last; ++k) {
            const float l = length(items[k]);
            nan = nan || std::isnan(l);
            keys[k] = lengthKey(l);
        }
        if (nan)
            notANumber.store(true, std::memory_order_relaxed);
        touchPages(keysTo.data() + first, (last - first) * sizeof(std::uint32_t));
        touchPages(itemsTo.data() + first, (last - first) * sizeof(std::uint32_t));
        return last - first;
    });
    if (notANumber.load()) {
        std::stable_sort(items, items + n, [&](std::uint32_t a, std::uint32_t b) { return length(a) < length(b); });
        return false;
    }
    std::uint32_t *from = items, *to = itemsTo.data();
    constexpr int digitBits = 11;
    constexpr std::uint32_t digits = 1u << digitBits;
    std::vector<std::uint32_t> starts;
    for (int shift = 0; shift < 32; shift += digitBits) {
        // (all of one digit: the pass would move nothing)
        const std::uint32_t firstDigit = n > 0 ? (keys[0] >> shift) & (digits - 1) : 0;
        if (std::all_of(keys.begin(), keys.end(),
                        [&](std::uint32_t key) { return ((key >> shift) & (digits - 1)) == firstDigit; }))
            continue;
        countIntoBuckets(
            n, digits, [&](std::size_t k) { return (keys[k] >> shift) & (digits - 1); },
            [&](std::uint32_t place, std::size_t k) {
                keysTo[place] = keys[k];
                to[place] = from[k];
            },
            team, starts);
        keys.swap(keysTo);
        std::swap(from, to);
    }
    if (from != items)
        std::copy(from, from + n, items);
    return true;
}

// A coordinate's cell in a grid `width` wide: floor(coordinate / width) in
// double precision; beyond 1e15 cells (and for NaN) a cell far off at either
// end.
inline long long cellOf(float coordinate, float width)
{
    const double q = double(coordinate) / double(width);
    if (q > -1e14 && q < 1e14) {
        // the floor without a call: the truncation, one less below a whole q < 0
        const long long t = (long long)q;
        return double(t) > q ? t - 1 : t;
    }
    const double c = std::floor(q);
    if (!(c > -1e15))
        return std::numeric_limits<long long>::min() / 2;
    return c > 1e15 ? std::numeric_limits<long long>::max() / 2 : (long long)c;
}

// A record's place in the grid of cells where the cells are sorted.
struct CellMember
{
    long long cx, cy, cz;
    std::uint32_t index;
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

// Records 0 .. n - 1 sorted into a grid of cells `width` wide: the members
// by cell (x, then y, then z), then by index, and where each occupied cell's
// members lie. Record i's position is position(source(i)), source(i) =
// order[i] or i without an order; the positions are read in source order.
// When the occupied columns (x, y) fit a box of a few places a record, the
// members are counted into the columns (in index order) and sorted by cell
// within each column, and a cell is found through its column; otherwise
// they are sorted and a cell is found by bisection. Vectors without a
// finite position sit in cells far off.
class CellGrid
{
public:
    template <typename Position>
    CellGrid(std::size_t n, float width, const Position &position, Team &team, const std::uint32_t *order = nullptr)
        : members_(n)
    {
        const auto source = [&](std::size_t i) { return order ? order[i] : std::uint32_t(i); };
        const auto cellsOf = [&](std::size_t v, long long (&k)[3]) {
            const Vec3D &p = position(v);
            k[0] = cellOf(p.x, width);
            k[1] = cellOf(p.y, width);
            k[2] = cellOf(p.z, width);
        };
        struct Box
        {
            long long lo[3] = {std::numeric_limits<long long>::max(), std::numeric_limits<long long>::max(),
                               std::numeric_limits<long long>::max()};
            long long hi[3] = {std::numeric_limits<long long>::min(), std::numeric_limits<long long>::min(),
                               std::numeric_limits<long long>::min()};
        };
        std::vector<Box> boxes(std::size_t(team.workers()));
        team.run(chunksOf(n), [&](std::size_t chunk, int worker) {
            Box &box = boxes[std::size_t(worker)];
            const std::size_t first = chunk * kRecordChunk, last = std::min(n, first + kRecordChunk);
            for (std::size_t v = first; v < last; ++v) {
                long long k[3];
                cellsOf(v, k);
                for (int a = 0; a < 3; ++a) {
                    box.lo[a] = std::min(box.lo[a], k[a]);
                    box.hi[a] = std::max(box.hi[a], k[a]);
                }
            }
            return last - first;
        });
        Box all;
        for (const Box &box : boxes)
            for (int a = 0; a < 3; ++a) {
                all.lo[a] = std::min(all.lo[a], box.lo[a]);
                all.hi[a] = std::max(all.hi[a], box.hi[a]);
            }
        if (n == 0) {
            sortCells(n, cellsOf, source, team);
            return;
        }
        // (the cells of the clamped ends lie 2^63 - 1 apart at most)
        const double columns = (double(std::uint64_t(all.hi[0] - all.lo[0])) + 1.0) *
                               (double(std::uint64_t(all.hi[1] - all.lo[1])) + 1.0);
        if (!(columns <= 4.0 * double(n) + 4096.0) ||
            std::uint64_t(all.hi[2] - all.lo[2]) >= std::uint64_t(std::numeric_limits<std::uint32_t>::max())) {
            sortCells(n, cellsOf, source, team);
            return;
        }
        for (int a = 0; a < 2; ++a) {
            low_[a] = all.lo[a];
            span_[a] = all.hi[a] - all.lo[a] + 1;
        }
        lowZ_ = all.lo[2];

        // Each source's column and cell within it; the members counted into
        // the columns in index order, with their cells.
        RawArray<std::uint32_t> columnOf(n), zOf(n);
        RawArray<std::uint64_t> keys(n);
        team.run(chunksOf(n), [&](std::size_t chunk, int) {
            const std::size_t first = chunk * kRecordChunk, last = std::min(n, first + kRecordChunk);
            for (std::size_t v = first; v < last; ++v) {
                long long k[3];
                cellsOf(v, k);
                columnOf[v] = std::uint32_t(column(k[0], k[1]));
                zOf[v] = std::uint32_t(k[2] - lowZ_);
            }
            touchPages(keys.data() + first, (last - first) * sizeof(std::uint64_t));
            return last - first;
        });
        const std::size_t columnCount = std::size_t(columns);
        std::vector<std::uint32_t> columnStarts;
        countIntoBuckets(
            n, columnCount, [&](std::size_t i) { return columnOf[source(i)]; },
            [&](std::uint32_t place, std::size_t i) { keys[place] = std::uint64_t(zOf[source(i)]) << 32 | i; }, team,
            columnStarts);
        // Each column by cell, then index (the keys are unique), and its
        // number of occupied cells; then the cells one after another.
        const std::size_t columnChunk = 256;
        columnCells_.assign(columnCount + 1, 0);
        team.run(chunksOf(columnCount, columnChunk), [&](std::size_t chunk, int) {
            const std::size_t first = chunk * columnChunk, last = std::min(columnCount, first + columnChunk);
            for (std::size_t c = first; c < last; ++c) {
                std::uint64_t *const begin = keys.data() + columnStarts[c], *const end = keys.data() + columnStarts[c + 1];
                if (end - begin > 32) {
                    std::sort(begin, end);
                } else {
                    for (std::uint64_t *it = begin + (begin != end ? 1 : 0); it < end; ++it)
                        for (std::uint64_t *j = it; j > begin && *j < *(j - 1); --j)
                            std::iter_swap(j, j - 1);
                }
                std::uint32_t cells = 0;
                for (const std::uint64_t *it = begin; it < end; ++it)
                    cells += (it == begin || (*it >> 32) != (*(it - 1) >> 32)) ? 1 : 0;
                columnCells_[c + 1] = cells;
            }
            return last - first;
        });
        for (std::size_t c = 1; c <= columnCount; ++c)
            columnCells_[c] += columnCells_[c - 1];
        const std::size_t cells = columnCells_[columnCount];
        cellStarts_.resize(cells + 1);
        cellZ_.resize(cells);
        cellColumn_.resize(cells);
        team.run(chunksOf(columnCount, columnChunk), [&](std::size_t chunk, int) {
            const std::size_t first = chunk * columnChunk, last = std::min(columnCount, first + columnChunk);
            for (std::size_t c = first; c < last; ++c) {
                std::size_t cell = columnCells_[c];
                for (std::size_t g = columnStarts[c]; g < columnStarts[c + 1]; ++g) {
                    members_[g] = std::uint32_t(keys[g]);
                    if (g == columnStarts[c] || (keys[g] >> 32) != (keys[g - 1] >> 32)) {
                        cellStarts_[cell] = std::uint32_t(g);
                        cellZ_[cell] = std::uint32_t(keys[g] >> 32);
                        cellColumn_[cell] = std::uint32_t(c);
                        ++cell;
                    }
                }
            }
            return last - first;
        });
        cellStarts_[cells] = std::uint32_t(n);
    }

    // The records in grid order.
    const RawArray<std::uint32_t> &members() const { return members_; }
    // Occupied cell c holds members()[cellStarts()[c], cellStarts()[c + 1]).
    const std::vector<std::uint32_t> &cellStarts() const { return cellStarts_; }
    std::size_t cells() const { return cellStarts_.size() - 1; }

    void cellOfCell(std::size_t c, long long (&k)[3]) const
    {
        if (!sorted_.empty()) {
            const CellMember &m = sorted_[cellStarts_[c]];
            k[0] = m.cx;
            k[1] = m.cy;
            k[2] = m.cz;
            return;
        }
        const std::size_t column = cellColumn_[c];
        k[0] = low_[0] + (long long)(column / std::size_t(span_[1]));
        k[1] = low_[1] + (long long)(column % std::size_t(span_[1]));
        k[2] = lowZ_ + (long long)cellZ_[c];
    }

    // The members of the three cells (cx, cy, cz - 1 ... cz + 1), which
    // follow each other in the grid: cell cz - 1 + k holds members()[ends[k],
    // ends[k + 1]); the occupied ones among them are the cells firstCell,
    // firstCell + 1, ...
    void rowOfThree(long long cx, long long cy, long long cz, std::size_t (&ends)[4], std::size_t &firstCell) const
    {
        if (!sorted_.empty()) {
            auto it = std::lower_bound(sorted_.begin(), sorted_.end(), CellMember{cx, cy, cz - 1, 0}, cellLess);
            ends[0] = std::size_t(it - sorted_.begin());
            for (int k = 0; k < 3; ++k) {
                while (it != sorted_.end() && it->cx == cx && it->cy == cy && it->cz == cz - 1 + k)
                    ++it;
                ends[k + 1] = std::size_t(it - sorted_.begin());
            }
            firstCell = std::size_t(std::upper_bound(cellStarts_.begin(), cellStarts_.end(), ends[0]) -
                                    cellStarts_.begin()) - 1;
            return;
        }
        ends[0] = ends[1] = ends[2] = ends[3] = 0;
        firstCell = 0;
        if (cellZ_.empty() || cx < low_[0] || cx - low_[0] >= span_[0] || cy < low_[1] || cy - low_[1] >= span_[1])
            return;
        const std::size_t c = column(cx, cy);
        std::size_t cell = columnCells_[c];
        const std::size_t end = columnCells_[c + 1];
        // the column's first cell at or above cz - 1
        const long long z = cz - 1 - lowZ_;
        if (end - cell > 8)
            cell = std::size_t(std::lower_bound(cellZ_.begin() + long(cell), cellZ_.begin() + long(end), z,
                                                [](std::uint32_t a, long long b) { return (long long)a < b; }) -
                               cellZ_.begin());
        else
            while (cell < end && (long long)cellZ_[cell] < z)
                ++cell;
        firstCell = cell;
        ends[0] = cell < end ? cellStarts_[cell] : (end > columnCells_[c] ? cellStarts_[end] : 0);
        for (int k = 0; k < 3; ++k) {
            ends[k + 1] = ends[k];
            if (cell < end && (long long)cellZ_[cell] == z + k)
                ends[k + 1] = cellStarts_[++cell];
        }
    }

    void rowOfThree(long long cx, long long cy, long long cz, std::size_t (&ends)[4]) const
    {
        std::size_t firstCell;
        rowOfThree(cx, cy, cz, ends, firstCell);
    }

    // Runs of whole occupied cells of about `records` members each: the
    // cell where each run begins, and the end.
    std::vector<std::uint32_t> runsOfCells(std::size_t records) const
    {
        std::vector<std::uint32_t> runs{0};
        for (std::size_t c = 1; c < cells(); ++c)
            if (cellStarts_[c] - cellStarts_[runs.back()] >= records)
                runs.push_back(std::uint32_t(c));
        runs.push_back(std::uint32_t(cells()));
        return runs;
    }

private:
    std::size_t column(long long cx, long long cy) const
    {
        return std::size_t(cx - low_[0]) * std::size_t(span_[1]) + std::size_t(cy - low_[1]);
    }

    // The members with their cells, sorted (cellLess orders every two
    // members, so any sort gives this order).
    template <typename CellsOf, typename Source>
    void sortCells(std::size_t n, const CellsOf &cellsOf, const Source &source, Team &team)
    {
        sorted_.resize(n);
        team.run(chunksOf(n), [&](std::size_t chunk, int) {
            const std::size_t first = chunk * kRecordChunk, last = std::min(n, first + kRecordChunk);
            for (std::size_t i = first; i < last; ++i) {
                long long k[3];
                cellsOf(source(i), k);
                sorted_[i] = {k[0], k[1], k[2], std::uint32_t(i)};
            }
            return last - first;
        });
        parallelStableSort(sorted_.begin(), sorted_.end(), cellLess, team.workers());
        for (std::size_t g = 0; g < n; ++g) {
            members_[g] = sorted_[g].index;
            if (g == 0 || !sameCell(sorted_[g], sorted_[g - 1]))
                cellStarts_.push_back(std::uint32_t(g));
        }
        cellStarts_.push_back(std::uint32_t(n));
    }

    RawArray<std::uint32_t> members_;
    std::vector<std::uint32_t> cellStarts_;
    // The box of columns: each column's first occupied cell (and the end),
    // each occupied cell's column and z (above lowZ_).
    long long low_[2] = {0, 0}, span_[2] = {0, 0}, lowZ_ = 0;
    std::vector<std::uint32_t> columnCells_, cellColumn_, cellZ_;
    // Otherwise the members with their cells, sorted.
    std::vector<CellMember> sorted_;
};

// The averaging's records in grid order (their places in the length-sorted
// list are the grid's members): position, length, own weighted vector and
// own weight (single precision).
struct VectorRecords
{
    RawArray<float> x, y, z, length, ox, oy, oz, w;
    // Each cell's running sums of the own vectors and weights, its first
    // record to this one.
    RawArray<double> sx, sy, sz, sw;

    explicit VectorRecords(std::size_t n)
        : x(n), y(n), z(n), length(n), ox(n), oy(n), oz(n), w(n), sx(n), sy(n), sz(n), sw(n)
    {
    }
};

// The means' records in grid order: position, length, weight (single
// precision) and place in the length-sorted list.
struct MeanRecord
{
    float x, y, z, length, w;
    std::uint32_t index;
};

// The places [f, l) of lengths[first, last) (ascending) whose lengths lie
// strictly between low and high, compared in double precision.
inline void lengthRange(const float *lengths, std::size_t first, std::size_t last, double low, double high,
                        std::size_t &f, std::size_t &l)
{
    f = std::size_t(std::upper_bound(lengths + first, lengths + last, low,
                                     [](double v, float length) { return v < double(length); }) -
                    lengths);
    l = std::size_t(std::lower_bound(lengths + f, lengths + last, high,
                                     [](float length, double v) { return double(length) < v; }) -
                    lengths);
}

// Whether every sum of some of the values given is exact in double
// precision, whatever the order of the additions: the values are finite,
// each an integer multiple of the smallest quantum (unit in the last
// place) among them, and together they are less than 2^53 such quanta
// (count x 2^(largest exponent + 1) at most, against 2^53 x 2^(smallest
// exponent - 23)), so that every partial sum is such a multiple and fits
// the 53 bits of a double. Four kinds of value are kept apart.
class ExactSums
{
public:
    void add(float a, float b, float c, float d)
    {
        const float values[4] = {a, b, c, d};
        for (int k = 0; k < 4; ++k) {
            std::uint32_t bits;
            std::memcpy(&bits, &values[k], sizeof bits);
            // the exponent field, 1 for the subnormals (their quantum is
            // that of the smallest normal numbers)
            const std::uint8_t field = std::uint8_t(bits >> 23);
            finite_ = finite_ && field != 0xFF;
            if ((bits & 0x7FFFFFFFu) == 0)
                continue;
            lowest_[k] = std::min(lowest_[k], std::max(field, std::uint8_t(1)));
            highest_[k] = std::max(highest_[k], std::max(field, std::uint8_t(1)));
        }
    }

    void add(const ExactSums &other)
    {
        finite_ = finite_ && other.finite_;
        for (int k = 0; k < 4; ++k) {
            lowest_[k] = std::min(lowest_[k], other.lowest_[k]);
            highest_[k] = std::max(highest_[k], other.highest_[k]);
        }
    }

    bool exact(std::size_t count) const
    {
        if (!finite_)
            return false;
        int countBits = 0;
        while ((std::size_t(1) << countBits) < count)
            ++countBits;
        for (int k = 0; k < 4; ++k)
            // (a value with field e is below 2^(e - 126) and a multiple of
            // 2^(e - 150))
            if (highest_[k] > 0 && countBits + int(highest_[k]) - 126 > 53 + int(lowest_[k]) - 150)
                return false;
        return true;
    }

    // (none yet)
    void clear()
    {
        finite_ = true;
        for (int k = 0; k < 4; ++k) {
            lowest_[k] = 0xFF;
            highest_[k] = 0;
        }
    }

private:
    bool finite_;
    std::uint8_t lowest_[4], highest_[4];
};

// What the partner sums need to know of a cell's records as a whole: the
// box of their positions (NaN left out) and the exponents of their own
// vectors and weights.
struct CellSummary
{
    float lo[3], hi[3];
    ExactSums exactness;

    // (no records yet)
    void clear()
    {
        for (int k = 0; k < 3; ++k) {
            lo[k] = INFINITY;
            hi[k] = -INFINITY;
        }
        exactness.clear();
    }

    void add(const VectorRecords &r, std::size_t g)
    {
        const float p[3] = {r.x[g], r.y[g], r.z[g]};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
        exactness.add(r.ox[g], r.oy[g], r.oz[g], r.w[g]);
    }

    void add(const CellSummary &other)
    {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], other.lo[k]);
            hi[k] = std::max(hi[k], other.hi[k]);
        }
        exactness.add(other.exactness);
    }
};

// Merges the sorted runs keys[runs[t], runs[t + 1]) pairwise, round after
// round, into one sorted run in keys.
void mergeRuns(std::vector<std::uint64_t> &keys, std::vector<std::uint64_t> &other, std::vector<std::uint32_t> &runs,
               std::vector<std::uint32_t> &merged)
{
    other.resize(keys.size());
    while (runs.size() > 2) {
        merged.clear();
        for (std::size_t t = 0; t + 1 < runs.size(); t += 2) {
            merged.push_back(runs[t]);
            const std::uint64_t *a = keys.data() + runs[t], *aEnd = keys.data() + runs[t + 1];
            std::uint64_t *out = other.data() + runs[t];
            if (t + 2 >= runs.size()) {
                std::copy(a, aEnd, out);
                continue;
            }
            const std::uint64_t *b = aEnd, *bEnd = keys.data() + runs[t + 2];
            while (a < aEnd && b < bEnd) {
                const bool fromB = *b < *a;
                *out++ = fromB ? *b : *a;
                b += fromB ? 1 : 0;
                a += fromB ? 0 : 1;
            }
            out = std::copy(a, aEnd, out);
            std::copy(b, bEnd, out);
        }
        merged.push_back(runs.back());
        keys.swap(other);
        runs.swap(merged);
    }
}

// A record's mean: the partner sums divided by their weight (single
// precision), its length and the weight (single precision).
struct Mean
{
    float x, y, z, length, weight;
};

// False for a weight of 0, which has no mean.
inline bool meanOf(double sx, double sy, double sz, double w, Mean &mean)
{
    if (w == 0.0)
        return false;
    const Vec3D m(float(sx / w), float(sy / w), float(sz / w));
    mean = {m.x, m.y, m.z, std::sqrt(dot(m, m)), float(w)};
    return true;
}

// The partner sums of the records of one cell of the averaging grid, and
// from them the records' means.
struct CellSums
{
    const VectorRecords &records;
    const RawArray<CellSummary> &summaries;
    const CellGrid &grid;
    const float half;
    const float r2;
    // No length is NaN: the records are then in length order.
    const bool lengthsInOrder;

    // Buffers of one thread, kept from cell to cell.
    struct Scratch
    {
        std::vector<std::uint64_t> keys, otherKeys;
        std::vector<std::uint32_t> runs, mergedRuns;
        // the exact sums' groups of records and candidates still to test
        std::vector<std::uint32_t> members, groupEnds, unsure, unsureRuns;
        std::vector<std::size_t> cursors;
        std::vector<double> prefix;
        // The candidates' fields side by side, in candidate order.
        std::vector<float> x, y, z, length, ox, oy, oz, w;
    };

    // The sums of the cell's records [begin, end) where every sum of the
    // candidates (the cells s.runs) is exact: for each cell around, the
    // running sums over the records in the length range, less those of them
    // that lie too far. A candidate within radius of every point of the box
    // of a group of the records (less a margin for the rounding of the
    // single-precision distance) is a partner of each of them and is not
    // looked at again: a cell of many records is taken an eighth of its
    // box at a time, and only the candidates that are not sure partners of
    // that eighth's records are tested.
    template <typename Put>
    void exactSums(std::size_t begin, std::size_t end, bool compact, Scratch &s, const Put &put) const
    {
        const VectorRecords &r = records;
        const std::vector<std::uint32_t> &runs = s.runs;
        const double halfWidth = double(half);
        // (the float distance of two points is at most (1 + 2^-24)^5 times
        // their distance)
        const double sure = double(r2) * (1.0 - 1e-6);
        // the records in groups
        std::vector<std::uint32_t> &members = s.members, &groupEnds = s.groupEnds;
        members.clear();
        groupEnds.clear();
        if (!compact && end - begin >= 32) {
            float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
            for (std::size_t m = begin; m < end; ++m) {
                const float p[3] = {r.x[m], r.y[m], r.z[m]};
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], p[a]);
                    hi[a] = std::max(hi[a], p[a]);
                }
            }
            const float mid[3] = {lo[0] + (hi[0] - lo[0]) / 2, lo[1] + (hi[1] - lo[1]) / 2, lo[2] + (hi[2] - lo[2]) / 2};
            std::uint32_t count[9] = {};
            const auto eighth = [&](std::size_t m) {
                return (r.x[m] >= mid[0] ? 1 : 0) | (r.y[m] >= mid[1] ? 2 : 0) | (r.z[m] >= mid[2] ? 4 : 0);
            };
            for (std::size_t m = begin; m < end; ++m)
                ++count[eighth(m) + 1];
            for (int e = 1; e <= 8; ++e)
                count[e] += count[e - 1];
            members.resize(end - begin);
            for (std::size_t m = begin; m < end; ++m)
                members[count[eighth(m)]++] = std::uint32_t(m);
            for (int e = 0; e < 8; ++e)
                if (groupEnds.empty() ? count[e] > 0 : count[e] > groupEnds.back())
                    groupEnds.push_back(count[e]);
        } else {
            for (std::size_t m = begin; m < end; ++m)
                members.push_back(std::uint32_t(m));
            groupEnds.push_back(std::uint32_t(members.size()));
        }
        std::vector<std::uint32_t> &unsure = s.unsure, &unsureRuns = s.unsureRuns;
        for (std::size_t q = 0, from = 0; q < groupEnds.size(); from = groupEnds[q++]) {
            // the candidates of each cell around that are not sure partners
            // of every record of the group
            unsure.clear();
            unsureRuns.assign(1, 0);
            const bool classify = !compact && groupEnds[q] - from >= 8;
            float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
            for (std::size_t t = from; t < groupEnds[q] && classify; ++t) {
                const std::size_t m = members[t];
                const float p[3] = {r.x[m], r.y[m], r.z[m]};
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], p[a]);
                    hi[a] = std::max(hi[a], p[a]);
                }
            }
            for (std::size_t run = 0; run < runs.size() && !compact; run += 2) {
                for (std::size_t g = runs[run]; g < runs[run + 1]; ++g) {
                    if (classify) {
                        const double dx = std::max(std::fabs(double(r.x[g]) - lo[0]), std::fabs(double(r.x[g]) - hi[0]));
                        const double dy = std::max(std::fabs(double(r.y[g]) - lo[1]), std::fabs(double(r.y[g]) - hi[1]));
                        const double dz = std::max(std::fabs(double(r.z[g]) - lo[2]), std::fabs(double(r.z[g]) - hi[2]));
                        if (dx * dx + dy * dy + dz * dz <= sure)
                            continue;
                    }
                    unsure.push_back(std::uint32_t(g));
                }
                unsureRuns.push_back(std::uint32_t(unsure.size()));
            }
            // The group's records come in list order, that is by length, so
            // each cell's length range [f, l) and the first candidate to test
            // there only move on from one record to the next.
            std::vector<std::size_t> &cursors = s.cursors;
            cursors.resize(3 * runs.size() / 2);
            for (std::size_t run = 0; run < runs.size(); run += 2) {
                cursors[3 * (run / 2)] = cursors[3 * (run / 2) + 1] = runs[run];
                cursors[3 * (run / 2) + 2] = unsureRuns.size() > 1 ? unsureRuns[run / 2] : 0;
            }
            for (std::size_t t = from; t < groupEnds[q]; ++t) {
                const std::size_t m = members[t];
                const float px = r.x[m], py = r.y[m], pz = r.z[m];
                const double length = r.length[m];
                if (!std::isfinite(length) && !compact) {
                    // no length range to search: the record alone
                    put(m, r.ox[m], r.oy[m], r.oz[m], r.w[m]);
                    continue;
                }
                const double low = length - halfWidth, high = length + halfWidth;
                double ax = 0, ay = 0, az = 0, aw = 0;
                for (std::size_t run = 0; run < runs.size(); run += 2) {
                    const std::size_t first = runs[run], last = runs[run + 1];
                    // |length_j - length_i| < half
                    std::size_t &f = cursors[3 * (run / 2)], &l = cursors[3 * (run / 2) + 1];
                    while (f < last && !(low < double(r.length[f])))
                        ++f;
                    l = std::max(l, f);
                    while (l < last && double(r.length[l]) < high)
                        ++l;
                    if (f == l)
                        continue;
                    ax += r.sx[l - 1];
                    ay += r.sy[l - 1];
                    az += r.sz[l - 1];
                    aw += r.sw[l - 1];
                    if (f > first) {
                        ax -= r.sx[f - 1];
                        ay -= r.sy[f - 1];
                        az -= r.sz[f - 1];
                        aw -= r.sw[f - 1];
                    }
                    if (compact)
                        continue;
                    std::size_t &u = cursors[3 * (run / 2) + 2];
                    const std::size_t u1 = unsureRuns[run / 2 + 1];
                    while (u < u1 && unsure[u] < f)
                        ++u;
                    for (std::size_t v = u; v < u1 && unsure[v] < l; ++v) {
                        const std::uint32_t g = unsure[v];
                        const float dx = px - r.x[g], dy = py - r.y[g], dz = pz - r.z[g];
                        if (dx * dx + dy * dy + dz * dz > r2) {
                            ax -= r.ox[g];
                            ay -= r.oy[g];
                            az -= r.oz[g];
                            aw -= r.w[g];
                        }
                    }
                }
                put(m, ax, ay, az, aw);
            }
        }
    }

    // The means of records [begin, end) of cell c at their places in the list
    // (hasMean 0 where the weight is 0).
    void sum(std::size_t c, std::size_t begin, std::size_t end, Scratch &s, RawArray<Mean> &means,
             RawArray<unsigned char> &hasMean) const
    {
        const VectorRecords &r = records;
        const auto put = [&](std::size_t m, double ax, double ay, double az, double aw) {
            const std::uint32_t i = grid.members()[m];
            hasMean[i] = meanOf(ax, ay, az, aw, means[i]) ? 1 : 0;
        };
        // The candidates: the members of the 27 cells around, each cell a
        // run of grid places in list order.
        std::vector<std::uint32_t> &runs = s.runs;
        runs.clear();
        CellSummary around;
        around.clear();
        long long key[3];
        grid.cellOfCell(c, key);
        std::size_t k = 0;
        for (long long dx = -1; dx <= 1; ++dx)
            for (long long dy = -1; dy <= 1; ++dy) {
                std::size_t ends[4], cell;
                grid.rowOfThree(key[0] + dx, key[1] + dy, key[2], ends, cell);
                for (int z = 0; z < 3; ++z) {
                    if (ends[z] == ends[z + 1])
                        continue;
                    around.add(summaries[cell++]);
                    runs.push_back(std::uint32_t(ends[z]));
                    runs.push_back(std::uint32_t(ends[z + 1]));
                    k += ends[z + 1] - ends[z];
                }
            }
        const double ex = double(around.hi[0]) - around.lo[0], ey = double(around.hi[1]) - around.lo[1],
                     ez = double(around.hi[2]) - around.lo[2];
        const bool compact = ex * ex + ey * ey + ez * ez <= double(r2);
        // Where every sum of the candidates' own vectors and weights is
        // exact, the order of the additions does not matter: a record's sums
        // are those of each cell's records in its length range, from the
        // cell's running sums, less the few of them that lie too far.
        if (lengthsInOrder && around.exactness.exact(k)) {
            exactSums(begin, end, compact, s, put);
            return;
        }
        // Otherwise the candidates by length, ties in list order (keys: place
        // in the list, then in the grid): with the records in length order,
        // simply by place in the list.
        std::vector<std::uint64_t> &keys = s.keys;
        const RawArray<std::uint32_t> &listPlace = grid.members();
        keys.clear();
        for (std::size_t t = 0; t < runs.size(); t += 2) {
            for (std::size_t g = runs[t]; g < runs[t + 1]; ++g)
                keys.push_back(std::uint64_t(listPlace[g]) << 32 | g);
            runs[t / 2 + 1] = std::uint32_t(keys.size());
        }
        runs.resize(runs.size() / 2 + 1);
        runs[0] = 0;
        if (lengthsInOrder) {
            mergeRuns(keys, s.otherKeys, s.runs, s.mergedRuns);
        } else {
            std::sort(keys.begin(), keys.end(), [&](std::uint64_t a, std::uint64_t b) {
                const float la = r.length[std::uint32_t(a)], lb = r.length[std::uint32_t(b)];
                return la < lb || (la == lb && (a >> 32) < (b >> 32));
            });
        }
        if (compact) {
            // Every two candidates lie within radius: the partners of a record
            // are the candidates of a length range, summed from prefix sums
            // of the candidates in length order.
            std::vector<double> &prefix = s.prefix;
            prefix.assign(4 * (k + 1), 0.0);
            s.length.resize(k);
            for (std::size_t c = 0; c < k; ++c) {
                const std::uint32_t g = std::uint32_t(keys[c]);
                s.length[c] = r.length[g];
                prefix[4 * (c + 1) + 0] = prefix[4 * c + 0] + r.ox[g];
                prefix[4 * (c + 1) + 1] = prefix[4 * c + 1] + r.oy[g];
                prefix[4 * (c + 1) + 2] = prefix[4 * c + 2] + r.oz[g];
                prefix[4 * (c + 1) + 3] = prefix[4 * c + 3] + r.w[g];
            }
            for (std::size_t m = begin; m < end; ++m) {
                const double length = r.length[m];
                // |length_j - length_i| < half
                std::size_t f, l;
                lengthRange(s.length.data(), 0, k, length - double(half), length + double(half), f, l);
                put(m, prefix[4 * l + 0] - prefix[4 * f + 0], prefix[4 * l + 1] - prefix[4 * f + 1],
                    prefix[4 * l + 2] - prefix[4 * f + 2], prefix[4 * l + 3] - prefix[4 * f + 3]);
            }
            return;
        }
        // Every record against the candidates of its length range (the
        // candidates in length order, the range found by bisection). The
        // candidates' fields are laid out side by side and the distance test
        // is made without branches: a record that is no partner adds 0.
        for (std::vector<float> *field : {&s.x, &s.y, &s.z, &s.length, &s.ox, &s.oy, &s.oz, &s.w})
            field->resize(k);
        for (std::size_t c = 0; c < k; ++c) {
            const std::uint32_t g = std::uint32_t(keys[c]);
            s.x[c] = r.x[g];
            s.y[c] = r.y[g];
            s.z[c] = r.z[g];
            s.length[c] = r.length[g];
            s.ox[c] = r.ox[g];
            s.oy[c] = r.oy[g];
            s.oz[c] = r.oz[g];
            s.w[c] = r.w[g];
        }
        const double halfWidth = double(half);
        for (std::size_t m = begin; m < end; ++m) {
            const float px = r.x[m], py = r.y[m], pz = r.z[m];
            const double length = r.length[m];
            if (!std::isfinite(length)) {
                // no length range to search: the record alone
                put(m, r.ox[m], r.oy[m], r.oz[m], r.w[m]);
                continue;
            }
            // |length_j - length_i| < half
            std::size_t f, l;
            lengthRange(s.length.data(), 0, k, length - halfWidth, length + halfWidth, f, l);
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
            put(m, (lx[0] + lx[1]) + (lx[2] + lx[3]), (ly[0] + ly[1]) + (ly[2] + ly[3]),
                (lz[0] + lz[1]) + (lz[2] + lz[3]), (lw[0] + lw[1]) + (lw[2] + lw[3]));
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

// The same marks for the means sorted by length (means[sorted[k]] is the
// k-th), the records within radius looked for only in the 27 cells around
// a record's cell of a grid a little wider than radius (so that a pair the
// single-precision distance test passes never lies two cells apart). Within
// a cell the records are in list order, that is by length, so each cell's
// records of the length range are a run. What a record removes, and whether
// it goes, depends only on the records it meets (within radius, less than
// half longer): the cells are joined into groups wherever two neighbouring
// cells hold two records that meet, and each group's records, in list
// order, are walked on their own, the groups on several threads. Means that
// are not all finite, or a radius that is no positive width, take the plain
// form.
std::vector<unsigned char> markNearDuplicates(const RawArray<Mean> &means, const std::uint32_t *sorted, std::size_t m,
                                              float radius, float half, float r2, Team &team)
{
    const auto mean = [&](std::size_t k) -> const Mean & { return means[sorted[k]]; };
    bool finite = true;
    for (std::size_t k = 0; k < m && finite; ++k) {
        const Mean &v = mean(k);
        finite = std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.length);
    }
    const float width = radius * 1.001f;
    if (!finite || !(radius > 0.0f) || !std::isfinite(width) || m < 2) {
        DifferenceVectors inOrder(m);
        for (std::size_t k = 0; k < m; ++k) {
            const Mean &v = mean(k);
            inOrder[k] = {Vec3D(v.x, v.y, v.z), v.length, double(v.weight)};
        }
        std::vector<unsigned char> removed(m, 0);
        markNearDuplicatesByScan(inOrder, half, r2, removed);
        return removed;
    }
    const CellGrid grid(m, width, [&](std::size_t k) { return Vec3D(mean(k).x, mean(k).y, mean(k).z); }, team);
    const std::size_t cells = grid.cells();
    const std::vector<std::uint32_t> &cellStarts = grid.cellStarts();
    // the records' fields in grid order, each record's place there and the
    // cell of each place
    RawArray<MeanRecord> records(m);
    RawArray<std::uint32_t> placeOf(m), cellAt(m);
    // each cell's box of positions and range of lengths
    struct CellBox
    {
        float lo[4], hi[4];
    };
    RawArray<CellBox> boxes(cells);
    const std::vector<std::uint32_t> runs = grid.runsOfCells(1024);
    team.run(runs.size() - 1, [&](std::size_t run, int) {
        for (std::size_t c = runs[run]; c < runs[run + 1]; ++c) {
            CellBox &box = boxes[c];
            for (int a = 0; a < 4; ++a) {
                box.lo[a] = INFINITY;
                box.hi[a] = -INFINITY;
            }
            for (std::size_t g = cellStarts[c]; g < cellStarts[c + 1]; ++g) {
                const std::uint32_t k = grid.members()[g];
                const Mean &v = mean(k);
                records[g] = {v.x, v.y, v.z, v.length, v.weight, k};
                placeOf[k] = std::uint32_t(g);
                cellAt[g] = std::uint32_t(c);
                const float p[4] = {v.x, v.y, v.z, v.length};
                for (int a = 0; a < 4; ++a) {
                    box.lo[a] = std::min(box.lo[a], p[a]);
                    box.hi[a] = std::max(box.hi[a], p[a]);
                }
            }
        }
        return std::size_t(cellStarts[runs[run + 1]] - cellStarts[runs[run]]);
    });
    const double limit = double(half);
    // Two records meet: within radius and less than half apart in length.
    const auto meet = [&](std::size_t g, std::size_t h) {
        const float dx = records[g].x - records[h].x, dy = records[g].y - records[h].y,
                    dz = records[g].z - records[h].z;
        return !(dx * dx + dy * dy + dz * dz > r2) &&
               std::fabs(double(records[h].length) - double(records[g].length)) < limit;
    };

    // Neighbouring cells that hold two records that meet (each cell with the
    // 13 after it: the next x row of 9, the next y row of 3, the next z), a
    // run of cells at a time; then the groups they join into.
    std::vector<std::vector<std::uint32_t>> joins(runs.size() - 1);
    team.run(runs.size() - 1, [&](std::size_t run, int) {
        std::vector<std::uint32_t> &out = joins[run];
        for (std::size_t c = runs[run]; c < runs[run + 1]; ++c) {
            long long k[3];
            grid.cellOfCell(c, k);
            const auto join = [&](std::size_t first, std::size_t last) {
                if (first == last)
                    return;
                // (two cells whose boxes lie farther apart than radius, by
                // more than the rounding of a single-precision distance, or
                // whose lengths lie half a radius apart, hold none that meet)
                const CellBox &a = boxes[c], &b = boxes[cellAt[first]];
                double gaps = 0;
                for (int axis = 0; axis < 3; ++axis) {
                    const double gap = std::max({0.0, double(b.lo[axis]) - a.hi[axis], double(a.lo[axis]) - b.hi[axis]});
                    gaps += gap * gap;
                }
                if (gaps > double(r2) * (1.0 + 1e-5) ||
                    std::max(double(b.lo[3]) - a.hi[3], double(a.lo[3]) - b.hi[3]) >= limit)
                    return;
                for (std::size_t g = cellStarts[c]; g < cellStarts[c + 1]; ++g)
                    for (std::size_t h = first; h < last; ++h)
                        if (meet(g, h)) {
                            out.push_back(std::uint32_t(c));
                            out.push_back(cellAt[first]);
                            return;
                        }
            };
            std::size_t ends[4];
            for (long long dy = -1; dy <= 1; ++dy) {
                grid.rowOfThree(k[0] + 1, k[1] + dy, k[2], ends);
                for (int z = 0; z < 3; ++z)
                    join(ends[z], ends[z + 1]);
            }
            grid.rowOfThree(k[0], k[1] + 1, k[2], ends);
            for (int z = 0; z < 3; ++z)
                join(ends[z], ends[z + 1]);
            grid.rowOfThree(k[0], k[1], k[2], ends);
            join(ends[2], ends[3]);
        }
        return std::size_t(cellStarts[runs[run + 1]] - cellStarts[runs[run]]);
    });
    std::vector<std::uint32_t> parent(cells);
    std::iota(parent.begin(), parent.end(), std::uint32_t(0));
    const auto root = [&](std::uint32_t c) {
        while (parent[c] != c)
            c = parent[c] = parent[parent[c]];
        return c;
    };
    for (const std::vector<std::uint32_t> &run : joins)
        for (std::size_t j = 0; j < run.size(); j += 2) {
            const std::uint32_t a = root(run[j]), b = root(run[j + 1]);
            if (a != b)
                parent[std::max(a, b)] = std::min(a, b);
        }
    // Each group's records in list order, the groups largest first.
    std::vector<std::uint32_t> groupOf(cells);
    std::size_t groups = 0;
    for (std::size_t c = 0; c < cells; ++c) {
        const std::uint32_t r = root(std::uint32_t(c));
        groupOf[c] = r == c ? std::uint32_t(groups++) : groupOf[r];
    }
    RawArray<std::uint32_t> groupMembers(m);
    std::vector<std::uint32_t> groupStarts;
    countIntoBuckets(
        m, groups, [&](std::size_t k) { return groupOf[cellAt[placeOf[k]]]; },
        [&](std::uint32_t place, std::size_t k) { groupMembers[place] = std::uint32_t(k); }, team, groupStarts);
    std::vector<std::uint32_t> bySize(groups);
    std::iota(bySize.begin(), bySize.end(), std::uint32_t(0));
    std::stable_sort(bySize.begin(), bySize.end(), [&](std::uint32_t a, std::uint32_t b) {
        return groupStarts[a + 1] - groupStarts[a] > groupStarts[b + 1] - groupStarts[b];
    });

    // The walk of one group: each record still there, in turn, removes the
    // records it meets after it (its own cell's row first), up to the first
    // heavier one, which removes it; within a cell the records are in list
    // order, so a cell is left at the first heavier one. The marks are kept
    // by grid place, where a group's records lie near each other, so that
    // the groups' threads seldom write into one cache line.
    std::vector<unsigned char> removedAt(m, 0);
    std::vector<std::vector<std::uint32_t>> nearOf(std::size_t(team.workers()));
    // the groups for the threads: the largest one at a time, the small ones
    // a few hundred records at a time
    std::vector<std::uint32_t> batches{0};
    for (std::size_t q = 0, inBatch = 0; q < groups; ++q) {
        inBatch += groupStarts[bySize[q] + 1] - groupStarts[bySize[q]];
        if (inBatch >= 256 || q + 1 == groups) {
            batches.push_back(std::uint32_t(q + 1));
            inBatch = 0;
        }
    }
    // Record a's turn, when it is still there.
    const auto walk = [&](std::uint32_t a, std::vector<std::uint32_t> &near) {
        const std::size_t ga = placeOf[a];
        if (removedAt[ga])
            return;
        const float ax = records[ga].x, ay = records[ga].y, az = records[ga].z, aw = records[ga].w;
        const double la = records[ga].length;
        std::uint32_t heavier = std::uint32_t(m);
        near.clear();
        const auto scanCell = [&](std::size_t first, std::size_t last) {
            const std::size_t after = std::size_t(
                std::upper_bound(records.begin() + long(first), records.begin() + long(last), a,
                                 [](std::uint32_t i, const MeanRecord &r) { return i < r.index; }) -
                records.begin());
            for (std::size_t g = after; g < last && records[g].index < heavier; ++g) {
                if (!(double(records[g].length) - la < limit))
                    return;
                const float dx = ax - records[g].x, dy = ay - records[g].y, dz = az - records[g].z;
                if (dx * dx + dy * dy + dz * dz > r2 || removedAt[g])
                    continue;
                if (records[g].w > aw) {
                    heavier = records[g].index;
                    return;
                }
                near.push_back(std::uint32_t(g));
            }
        };
        long long k[3];
        grid.cellOfCell(cellAt[ga], k);
        for (int row = 0; row < 9; ++row) {
            // (the row of a's own cell first)
            const int shift = (row + 4) % 9;
            std::size_t ends[4];
            grid.rowOfThree(k[0] + shift / 3 - 1, k[1] + shift % 3 - 1, k[2], ends);
            for (int z = 0; z < 3; ++z)
                scanCell(ends[z], ends[z + 1]);
        }
        for (std::uint32_t g : near)
            if (records[g].index < heavier)
                removedAt[g] = 1;
        if (heavier < m)
            removedAt[ga] = 1;
    };
    team.run(batches.size() - 1, [&](std::size_t batch, int worker) {
        std::size_t walked = 0;
        for (std::size_t q = batches[batch]; q < batches[batch + 1]; ++q) {
            const std::uint32_t group = bySize[q];
            for (std::size_t t = groupStarts[group]; t < groupStarts[group + 1]; ++t)
                walk(groupMembers[t], nearOf[std::size_t(worker)]);
            walked += groupStarts[group + 1] - groupStarts[group];
        }
        return walked;
    });
    std::vector<unsigned char> removed(m);
    for (std::size_t k = 0; k < m; ++k)
        removed[k] = removedAt[placeOf[k]];
    return removed;
}

// Under the cap every record is kept, in pair order: the records of each
// row (the pairs of a reflection with those after it) are counted, then
// written in place, both a block of rows at a time on several threads.
// False, with nothing written, when the records would pass the cap.
bool differencesInPairOrder(const std::vector<float> &xs, const std::vector<float> &ys, const std::vector<float> &zs,
                            const std::vector<double> &intensities, float lower, float upper, std::size_t cap,
                            const CellHuntingProgress &progress, DifferenceVectors &kept)
{
    const std::size_t n = xs.size();
    // blocks of rows of about equal numbers of pairs
    const std::uint64_t allPairs = std::uint64_t(n) * (n > 0 ? n - 1 : 0) / 2;
    const std::uint64_t blockPairs = std::max<std::uint64_t>(16384, allPairs / 256);
    std::vector<std::size_t> blocks{0};
    for (std::uint64_t pairs = 0, row = 0; row < n; ++row) {
        pairs += n - 1 - row;
        if (pairs >= blockPairs || row + 1 == n) {
            blocks.push_back(std::size_t(row + 1));
            pairs = 0;
        }
    }
    if (n == 0)
        blocks.push_back(0);
    const std::size_t blockCount = blocks.size() - 1;
    // Every pair j > i of row i whose squared length lies in the window
    // (NaN passes), a block of partners at a time: inside(i, j) for each.
    const auto eachInside = [&](std::size_t i, auto &&inside) {
        float squares[256];
        for (std::size_t j0 = i + 1; j0 < n; j0 += 256) {
            const std::size_t count = std::min<std::size_t>(256, n - j0);
            for (std::size_t t = 0; t < count; ++t) {
                const float dx = xs[i] - xs[j0 + t], dy = ys[i] - ys[j0 + t], dz = zs[i] - zs[j0 + t];
                squares[t] = dx * dx + dy * dy + dz * dz;
            }
            for (std::size_t t = 0; t < count; ++t)
                if (!(squares[t] < lower || squares[t] > upper))
                    inside(j0 + t);
        }
    };
    // A few rows spread over the list tell how many records there will be:
    // where clearly past the cap, the records are not counted first.
    if (n >= 512) {
        std::uint64_t tested = 0, inside = 0;
        for (std::size_t k = 0; k < 64; ++k) {
            const std::size_t i = k * (n - 1) / 64;
            eachInside(i, [&](std::size_t) { ++inside; });
            tested += n - 1 - i;
        }
        if (tested > 0 && 2.0 * double(inside) / double(tested) * double(allPairs) > 1.5 * double(cap))
            return false;
    }
    Team team(defaultBlockWorkers());
    std::vector<std::uint64_t> rowRecords(n + 1, 0);
    std::atomic<std::uint64_t> records{0};
    team.run(blockCount, [&](std::size_t block, int) {
        if (records.load(std::memory_order_relaxed) > cap)
            return std::size_t(0);
        std::uint64_t inBlock = 0;
        for (std::size_t i = blocks[block]; i < blocks[block + 1]; ++i) {
            std::uint64_t row = 0;
            eachInside(i, [&](std::size_t) { row += 2; });
            rowRecords[i + 1] = row;
            inBlock += row;
        }
        records.fetch_add(inBlock, std::memory_order_relaxed);
        return std::size_t(0);
    });
    if (records.load() > cap)
        return false;
    for (std::size_t i = 1; i <= n; ++i)
        rowRecords[i] += rowRecords[i - 1];
    kept.resize(std::size_t(rowRecords[n]));
    std::size_t nextReport = 0;
    const auto report = [&](std::size_t rowsDone) {
        for (; progress && nextReport < rowsDone; ++nextReport)
            if (nextReport % 100 == 0 || nextReport + 1 == n)
                progress(int(nextReport / 100));
    };
    team.run(
        blockCount,
        [&](std::size_t block, int) {
            for (std::size_t i = blocks[block]; i < blocks[block + 1]; ++i) {
                DifferenceVector *to = kept.data() + rowRecords[i];
                eachInside(i, [&](std::size_t j) {
                    const float dx = xs[i] - xs[j], dy = ys[i] - ys[j], dz = zs[i] - zs[j];
                    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
                    const double weight = intensities[i] <= intensities[j] ? intensities[i] : intensities[j];
                    *to++ = {Vec3D(dx, dy, dz), length, weight};
                    *to++ = {Vec3D(-dx, -dy, -dz), length, weight};
                });
            }
            return blocks[block + 1] - blocks[block];
        },
        report);
    return true;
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
    const float lower = smallest * smallest, upper = largest * largest;
    DifferenceVectors kept;
    if (differencesInPairOrder(xs, ys, zs, intensities, lower, upper, cap, progress, kept))
        return kept;

    // Past the cap. A pair's weight is one of the n intensities: its rank
    // among the distinct intensities, strongest first, orders the records.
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
    if (progress)
        progress(lastRow / 100);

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
    kept.reserve(std::min<std::size_t>(cap, 2 * pairs.size()));
    if (!overCap) {
        // Under it after all (the rows looked at first can make too many
        // seem likely): every record, in pair order, as counted above.
        std::sort(pairs.begin(), pairs.end());
        for (const Pair &pair : pairs) {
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
    const std::size_t n = vectors.size();
    // (the places of records are counted in 32 bits; so many records would
    // not fit in memory anyway)
    if (n >= std::size_t(std::numeric_limits<std::uint32_t>::max()))
        throw std::bad_alloc();
    const float half = radius / 2.0f;
    const float r2 = radius * radius;
    Team team(defaultBlockWorkers());

    // The records by length, ties in input order: the list's record i is
    // vectors[order[i]].
    RawArray<std::uint32_t> order(n);
    const bool lengthsInOrder =
        stableSortByLength(order.data(), n, [&](std::uint32_t v) { return vectors[v].length; }, team, true);

    // Partners of a record: itself and the records within radius whose
    // lengths differ by less than radius / 2; a record's mean is the sum of
    // its partners' own weighted vectors (single precision) over the sum of
    // their weights, both summed in double precision. The partners are found
    // through a grid of cells one radius wide: only the 27 cells around a
    // cell are looked at, and where those cells hold records that all lie
    // within radius of each other, the length test alone decides. The sums
    // of one cell's records depend on nothing but the records, so the cells
    // are summed on several threads with the one-thread result.
    RawArray<Mean> means(n);
    RawArray<unsigned char> hasMean(n);
    {
        const CellGrid grid(
            n, radius, [&](std::size_t v) -> const Vec3D & { return vectors[v].xyz; }, team, order.data());
        VectorRecords records(n);
        RawArray<CellSummary> summaries(grid.cells());
        const std::vector<std::uint32_t> fillRuns = grid.runsOfCells(kRecordChunk);
        team.run(fillRuns.size() - 1, [&](std::size_t run, int) {
            for (std::size_t c = fillRuns[run]; c < fillRuns[run + 1]; ++c) {
                summaries[c].clear();
                double sx = 0, sy = 0, sz = 0, sw = 0;
                VectorRecords &t = records;
                for (std::size_t g = grid.cellStarts()[c]; g < grid.cellStarts()[c + 1]; ++g) {
#if defined(__GNUC__)
                    // (the records lie in the input's order: ask for one a few
                    // places ahead)
                    if (g + 8 < n)
                        __builtin_prefetch(&vectors[order[grid.members()[g + 8]]]);
#endif
                    const DifferenceVector &v = vectors[order[grid.members()[g]]];
                    t.x[g] = v.xyz.x;
                    t.y[g] = v.xyz.y;
                    t.z[g] = v.xyz.z;
                    t.length[g] = v.length;
                    t.ox[g] = float(v.xyz.x * v.weight);
                    t.oy[g] = float(v.xyz.y * v.weight);
                    t.oz[g] = float(v.xyz.z * v.weight);
                    t.w[g] = float(v.weight);
                    t.sx[g] = sx += t.ox[g];
                    t.sy[g] = sy += t.oy[g];
                    t.sz[g] = sz += t.oz[g];
                    t.sw[g] = sw += t.w[g];
                    summaries[c].add(t, g);
                }
            }
            return std::size_t(grid.cellStarts()[fillRuns[run + 1]] - grid.cellStarts()[fillRuns[run]]);
        });
        const CellSums cellSums{records, summaries, grid, half, r2, lengthsInOrder};
        // The cells for the threads, the dearest first: a cell of many
        // records meets about as many candidates (mostly its own) in each
        // record's length range, and these cells go a slice of its records
        // at a time, the largest cells first; the others in runs of a few
        // hundred records.
        const std::vector<std::uint32_t> &cellStarts = grid.cellStarts();
        constexpr std::uint32_t largeCell = 64, slice = 128;
        std::vector<std::uint32_t> large, runs{0};
        for (std::size_t c = 0; c < grid.cells(); ++c)
            if (cellStarts[c + 1] - cellStarts[c] >= largeCell)
                large.push_back(std::uint32_t(c));
        std::stable_sort(large.begin(), large.end(), [&](std::uint32_t a, std::uint32_t b) {
            return cellStarts[a + 1] - cellStarts[a] > cellStarts[b + 1] - cellStarts[b];
        });
        // (cell, first record) of each slice
        std::vector<std::pair<std::uint32_t, std::uint32_t>> slices;
        for (std::uint32_t c : large)
            for (std::uint32_t first = cellStarts[c]; first < cellStarts[c + 1]; first += slice)
                slices.emplace_back(c, first);
        std::vector<std::uint32_t> small;
        for (std::size_t c = 0, inRun = 0; c < grid.cells(); ++c) {
            if (cellStarts[c + 1] - cellStarts[c] >= largeCell)
                continue;
            small.push_back(std::uint32_t(c));
            inRun += cellStarts[c + 1] - cellStarts[c];
            if (inRun >= 256) {
                runs.push_back(std::uint32_t(small.size()));
                inRun = 0;
            }
        }
        if (runs.back() != small.size())
            runs.push_back(std::uint32_t(small.size()));
        std::vector<CellSums::Scratch> scratch(std::size_t(team.workers()));
        int reported = 0;
        if (progress && n > 0)
            progress(0);
        team.run(
            slices.size() + runs.size() - 1,
            [&](std::size_t item, int worker) {
                CellSums::Scratch &own = scratch[std::size_t(worker)];
                if (item < slices.size()) {
                    const std::uint32_t c = slices[item].first, first = slices[item].second;
                    const std::uint32_t last = std::min(first + slice, cellStarts[c + 1]);
                    cellSums.sum(c, first, last, own, means, hasMean);
                    return std::size_t(last - first);
                }
                const std::size_t run = item - slices.size();
                std::size_t records = 0;
                for (std::size_t t = runs[run]; t < runs[run + 1]; ++t) {
                    const std::uint32_t c = small[t];
                    cellSums.sum(c, cellStarts[c], cellStarts[c + 1], own, means, hasMean);
                    records += cellStarts[c + 1] - cellStarts[c];
                }
                return records;
            },
            [&](std::size_t done) {
                const int value = n > 0 ? int(std::min(done, n - 1) / 1000) : 0;
                for (; progress && reported < value;)
                    progress(++reported);
            });
    }

    // The means by length, ties in list order.
    RawArray<std::uint32_t> sorted(n);
    touchPages(sorted.data(), n * sizeof(std::uint32_t));
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (hasMean[i])
            sorted[m++] = std::uint32_t(i);
    stableSortByLength(sorted.data(), m, [&](std::uint32_t i) { return means[i].length; }, team);

    // Near duplicates: the weaker of two goes (the later one on equal
    // weights). Marked first, then vectors weaker than a tenth of the
    // strongest left out.
    const std::vector<unsigned char> removed = markNearDuplicates(means, sorted.data(), m, radius, half, r2, team);
    float strongest = 0.0f;
    for (std::size_t k = 0; k < m; ++k)
        if (!removed[k])
            strongest = std::max(strongest, means[sorted[k]].weight);
    const float floor = strongest / 10.0f;
    DifferenceVectors out;
    for (std::size_t k = 0; k < m; ++k) {
        const Mean &v = means[sorted[k]];
        if (removed[k] || (strongest != 0.0f && v.weight < floor))
            continue;
        out.push_back({Vec3D(v.x, v.y, v.z), v.length, double(v.weight)});
    }
    return out;
}
