/*
 * Turns a list of integer vectors into a triangular basis of the lattice they span, then reads
 * rank and index off its diagonal. Vectors enter one at a time and are cleared column by column
 * against the rows already held; what remains either founds a new row or ends as zero. The steps
 * are invertible over the integers, so the span is kept. Oversized entries abandon the whole
 * calculation.
 */
#include "crystal/sublattice.h"

#include <cstdlib>

namespace {

constexpr std::int64_t entryLimit = std::int64_t(1) << 40;

// g = gcd(a, b) = s a + t b, g >= 0.
std::int64_t extendedGcd(std::int64_t a, std::int64_t b, std::int64_t &s, std::int64_t &t)
{
    std::int64_t s0 = 1, s1 = 0, t0 = 0, t1 = 1;
    while (b != 0) {
        const std::int64_t q = a / b;
        std::int64_t r = a - q * b;
        a = b;
        b = r;
        r = s0 - q * s1;
        s0 = s1;
        s1 = r;
        r = t0 - q * t1;
        t0 = t1;
        t1 = r;
    }
    if (a < 0) {
        a = -a;
        s0 = -s0;
        t0 = -t0;
    }
    s = s0;
    t = t0;
    return a;
}

// Needs m > 0; the result lies in 0..m-1, where % alone would keep the sign of a: -7 and 3 give 2,
// not -1.
std::int64_t floorMod(std::int64_t a, std::int64_t m)
{
    const std::int64_t r = a % m;
    return r < 0 ? r + m : r;
}

bool tooLarge(const IndexVector &v)
{
    for (std::int64_t x : v)
        if (std::llabs(x) > entryLimit)
            return true;
    return false;
}

} // namespace

IndexSublattice indexSublattice(const std::vector<IndexVector> &vectors)
{
    IndexSublattice out;
    bool present[3] = {false, false, false};
    auto &rows = out.rows;
    for (IndexVector v : vectors) {
        for (int c = 0; c < 3; ++c) {
            if (v[c] == 0)
                continue;
            if (!present[c]) {
                if (v[c] < 0)
                    for (std::int64_t &x : v)
                        x = -x;
                rows[c] = v;
                present[c] = true;
                break;
            }
            // rows[c] and v become gcd-row and a vector with 0 in column c
            std::int64_t s, t;
            // The pivot p is positive, so g is not zero. Since s(p/g) + t(q/g) = 1, the new pair
            // of rows spans what the old pair did: p = 2, q = 3 give s = -1, t = 1 and pivot 1.
            const std::int64_t p = rows[c][c], q = v[c];
            const std::int64_t g = extendedGcd(p, q, s, t);
            IndexVector combined{}, rest{};
            for (int k = 0; k < 3; ++k) {
                combined[k] = s * rows[c][k] + t * v[k];
                rest[k] = (p / g) * v[k] - (q / g) * rows[c][k];
            }
            rows[c] = combined;
            v = rest;
        }
        // the entries right of each pivot reduced by the rows below
        for (int c = 2; c >= 1; --c) {
            if (!present[c])
                continue;
            for (int r = 0; r < c; ++r) {
                if (!present[r])
                    continue;
                // Subtracting the remainder first makes the division exact: -7 over pivot 3 gives
                // m = -9, f = -3 and leaves 2.
                const std::int64_t m = rows[r][c] - floorMod(rows[r][c], rows[c][c]);
                const std::int64_t f = m / rows[c][c];
                for (int k = 0; k < 3; ++k)
                    rows[r][k] -= f * rows[c][k];
            }
        }
        for (int r = 0; r < 3; ++r)
            if (present[r] && tooLarge(rows[r]))
                return IndexSublattice();
    }
    out.rank = int(present[0]) + int(present[1]) + int(present[2]);
    out.index = out.rank == 3 ? rows[0][0] * rows[1][1] * rows[2][2] : 0;
    return out;
}
