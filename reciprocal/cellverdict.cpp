/*
 * Judges how well a cell explains a set of reflections, looks for a smaller or a longer cell that
 * would do better, and names the likeliest cause of a poor result. The counting functions read the
 * h, k, l stored in the reflections, so these must belong to the basis passed along; inBasis makes
 * a copy for which that holds. The direct beam is taken out of the counts, since the origin is a
 * lattice point of every cell and would count as a hit for a wrong one too. The functions keep no
 * state between calls.
 */
#include "reciprocal/cellverdict.h"

#include "crystal/matrix33.h"
#include "crystal/sublattice.h"
#include "reciprocal/cellreport.h"
#include "reciprocal/cellhunting.h"

#include <algorithm>
#include <cmath>

namespace {

// The reflection's id is its place in chains, and one chain member on the first or last frame is
// enough. An id outside the list leaves only the reflection's own frame to go by.
bool reachesEdge(const Peak3D &reflection, const QList<QList<Peak3D>> &chains, int frameCount)
{
    const auto onEdge = [frameCount](int frame) { return frame == 0 || frame == frameCount - 1; };
    if (reflection.id < 0 || reflection.id >= chains.size())
        return onEdge(reflection.frame);
    for (const Peak3D &p : chains.at(reflection.id))
        if (onEdge(p.frame))
            return true;
    return false;
}

// Signed: negative for a left-handed set. The products are formed in double because their
// differences can cancel most of a float's digits.
double tripleProduct(const Vec3D &a, const Vec3D &b, const Vec3D &c)
{
    return double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) - double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
           double(a.z) * (double(b.x) * c.y - double(b.y) * c.x);
}

bool indexedAsOrigin(const Peak3D &p, float tolerance)
{
    return p.isIndexed(tolerance) && roundHalfAway(p.h) == 0 && roundHalfAway(p.k) == 0 && roundHalfAway(p.l) == 0;
}

} // namespace

// The indices are read as stored, while basis serves only the search for the beam. beam may be
// null.
int countIndexedWithoutBeam(const QList<Peak3D> &indexed, const QList<Vec3D> &basis, float tolerance, int *beam)
{
    const QList<int> places = directBeamPlaces(indexed, basis, tolerance);
    int hits = 0;
    for (int i = 0; i < indexed.size(); ++i)
        if (!places.contains(i) && indexed.at(i).isIndexed(tolerance))
            ++hits;
    if (beam)
        *beam = places.size();
    return hits;
}

EdgeSelection leaveOutEdgeReflections(const QList<Peak3D> &reflections, const QList<QList<Peak3D>> &chains,
                                      int frameCount, int minimumRemaining)
{
    EdgeSelection out;
    // With one or two frames every frame is a first or last one, so the test would leave nothing.
    if (frameCount < 3) {
        out.reflections = reflections;
        return out;
    }
    QList<Peak3D> inner;
    inner.reserve(reflections.size());
    for (const Peak3D &r : reflections) {
        if (reachesEdge(r, chains, frameCount))
            ++out.onEdge;
        else
            inner << r;
    }
    // All edge reflections go or none does. With 30 reflections, 8 of them on an edge and a
    // minimum of 25, only 22 would remain, so all 30 are kept; onEdge still reports 8.
    out.leftOut = out.onEdge > 0 && inner.size() >= minimumRemaining;
    out.reflections = out.leftOut ? inner : reflections;
    return out;
}

QList<int> directBeamPlaces(const QList<Peak3D> &reflections, const QList<Vec3D> &basis, float tolerance)
{
    QList<int> places;
    for (int i = 0; i < reflections.size(); ++i)
        if (indexedAsOrigin(reflections.at(i), tolerance))
            places << i;
    // Reflections already indexed as 0 0 0 settle the matter, and there may be several. The search
    // by position below adds at most one.
    if (!places.isEmpty() || basis.size() != 3)
        return places;
    FractionalTransform transform;
    transform.setAxes(basis[0], basis[1], basis[2]);
    if (!transform.isValid())
        return places;
    int nearest = -1;
    for (int i = 0; i < reflections.size(); ++i)
        if (nearest < 0 || reflections.at(i).dStar < reflections.at(nearest).dStar)
            nearest = i;
    // The smallest d* is only a candidate: it counts as the beam when its position, not its stored
    // indices, lies within the tolerance of the origin on all three axes. An empty list leaves
    // nearest at -1.
    if (nearest >= 0) {
        const Vec3D f = transform.toFractional(reflections.at(nearest).xyz);
        if (std::fabs(f.x) <= tolerance && std::fabs(f.y) <= tolerance && std::fabs(f.z) <= tolerance)
            places << nearest;
    }
    return places;
}

QList<Peak3D> inBasis(const QList<Peak3D> &reflections, const QList<Vec3D> &basis)
{
    QList<Peak3D> copy = reflections;
    FractionalTransform transform;
    if (basis.size() == 3)
        transform.setAxes(basis[0], basis[1], basis[2]);
    for (Peak3D &p : copy) {
        if (!transform.isValid()) {
            // A half is as far from an integer as an index can be, so without a usable basis the
            // reflections get indices that fit no lattice point closely.
            p.setHKL(0.5, 0.5, 0.5);
            continue;
        }
        const Vec3D f = transform.toFractional(p.xyz);
        p.setHKL(f.x, f.y, f.z);
    }
    return copy;
}

CellVerdict cellSearchVerdict(const QList<Peak3D> &indexed, const QList<Vec3D> &basis, float tolerance)
{
    CellVerdict verdict;
    int beam = 0;
    verdict.indexed = countIndexedWithoutBeam(indexed, basis, tolerance, &beam);
    verdict.used = indexed.size() - beam;
    verdict.directBeam = beam > 0;
    // The beam is searched for again at the doubled tolerance and need not give the same count, so
    // the hits are capped at used.
    verdict.indexedAtTwice = std::min(countIndexedWithoutBeam(indexed, basis, 2.0f * tolerance), verdict.used);
    return verdict;
}

// Finds a cell that is too large by the indices it leaves unused. If all h are even while k and l
// take all values, the indices fill a sublattice of index 2, whose a* is twice the old one, and
// the direct a halves. The indices must be those of basis.
SupercellReduction reduceSupercell(const QList<Peak3D> &indexed, const QList<Vec3D> &basis, float tolerance,
                                   int minimumIndexed)
{
    SupercellReduction out;
    if (basis.size() != 3)
        return out;
    std::vector<IndexVector> indices;
    indices.reserve(std::size_t(indexed.size()));
    for (const Peak3D &p : indexed) {
        if (!p.isIndexed(tolerance))
            continue;
        const IndexVector v{std::int64_t(roundHalfAway(p.h)), std::int64_t(roundHalfAway(p.k)),
                            std::int64_t(roundHalfAway(p.l))};
        // The origin belongs to every sublattice and tells nothing, so it must not help to reach
        // minimumIndexed.
        if (v[0] != 0 || v[1] != 0 || v[2] != 0)
            indices.push_back(v);
    }
    if (int(indices.size()) < minimumIndexed)
        return out;
    const IndexSublattice lattice = indexSublattice(indices);
    // Below rank 3 the indices lie in a plane or on a line and fix no cell; at index 1 they
    // already need the whole lattice.
    if (lattice.rank != 3 || lattice.index <= 1)
        return out;

    // The rows of the sublattice's basis in a*, b*, c*.
    QList<Vec3D> rows;
    for (const IndexVector &r : lattice.rows)
        rows << Vec3D(float(r[0] * double(basis[0].x) + r[1] * double(basis[1].x) + r[2] * double(basis[2].x)),
                      float(r[0] * double(basis[0].y) + r[1] * double(basis[1].y) + r[2] * double(basis[2].y)),
                      float(r[0] * double(basis[0].z) + r[1] * double(basis[1].z) + r[2] * double(basis[2].z)));
    // The short vectors of that lattice, from which the search's own choice
    // takes the basis.
    DifferenceVectors vectors;
    // Coefficients from -3 to 3 give 7 * 7 * 7 - 1 = 342 vectors, each with its opposite.
    constexpr int reach = 3;
    for (int i = -reach; i <= reach; ++i)
        for (int j = -reach; j <= reach; ++j)
            for (int k = -reach; k <= reach; ++k) {
                if (i == 0 && j == 0 && k == 0)
                    continue;
                const Vec3D v(i * rows[0].x + j * rows[1].x + k * rows[2].x, i * rows[0].y + j * rows[1].y + k * rows[2].y,
                              i * rows[0].z + j * rows[1].z + k * rows[2].z);
                vectors.push_back({v, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1.0});
            }
    QList<Vec3D> chosen = chooseBasisVectors(vectors);
    // A basis of a mere part of the lattice has a whole multiple of this volume, at least double,
    // so the tolerance of a thousandth has to absorb only rounding.
    const double volume = std::fabs(tripleProduct(rows[0], rows[1], rows[2]));
    // The choice must span the lattice itself, not a part of it.
    if (chosen.size() != 3 || std::fabs(std::fabs(tripleProduct(chosen[0], chosen[1], chosen[2])) - volume) > 1e-3 * volume) {
        chosen = rows;
        // Exchanging two vectors turns the sign of the triple product and leaves the lattice as it
        // is, so the fallback comes out right-handed.
        if (tripleProduct(chosen[0], chosen[1], chosen[2]) < 0)
            std::swap(chosen[1], chosen[2]);
    }
    out.factor = lattice.index;
    out.basis = chosen;
    return out;
}

// Tries six cells, each with one direct edge doubled or tripled. Dividing a* by 2 doubles a and
// leaves the other edges and the angles alone; a reflection at h = 0.5 then lands on h = 1.
LongerCell bestLongerCell(const QList<Peak3D> &reflections, const QList<Vec3D> &basis, float tolerance)
{
    LongerCell best;
    if (basis.size() != 3)
        return best;
    CellParameters cell;
    if (!directCellParameters(basis, cell))
        return best;
    const double edges[3] = {cell.a, cell.b, cell.c};
    for (int axis = 0; axis < 3; ++axis) {
        for (int factor : {2, 3}) {
            QList<Vec3D> longer = basis;
            const Vec3D &v = basis[axis];
            longer[axis] = Vec3D(v.x / float(factor), v.y / float(factor), v.z / float(factor));
            const CellVerdict verdict = cellSearchVerdict(inBasis(reflections, longer), longer, tolerance);
            // Strictly better only: on a tie the earlier axis stays, and doubling stays before
            // tripling.
            if (verdict.percent() > best.percent) {
                best.axis = axis;
                best.factor = factor;
                best.edge = factor * edges[axis];
                best.percent = verdict.percent();
            }
        }
    }
    return best;
}

// The tests run in order of precedence and the first that holds names the doubt, so moving one
// changes the answer where several hold.
CellDoubt likelyCellDoubt(const CellDoubtEvidence &e)
{
    if (e.thresholdCanRise && e.verdict.percentAtTwice() >= kCellVerdictPercent)
        return CellDoubt::IndexThreshold;
    // More than half of the chains must be long: 6 of 10 is enough, 5 of 10 is not. The tests for
    // zero keep an empty count from deciding.
    if ((e.chains > 0 && 2 * e.longChains > e.chains) || (e.allChains > 0 && e.streaks > kStreakShare * e.allChains))
        return CellDoubt::MaxLength3D;
    // Within 2 percent of the lower limit, or below it, the shortest vector suggests that the
    // range cut the search short: 10.2 against a limit of 10 still counts.
    if (e.smallestAllowed > 0 && e.shortestVector <= 1.02f * e.smallestAllowed)
        return CellDoubt::CellRange;
    if (e.longer.percent >= kCellVerdictPercent && e.longer.edge > e.largestEdge)
        return CellDoubt::CellRange;
    if (e.peaksPerFrame > kModestPeaksPerFrame && e.indexedPerFrame < 0.5 * e.peaksPerFrame)
        return CellDoubt::PeakThreshold;
    return CellDoubt::Unknown;
}

double indexThresholdFromScatter(const QList<Peak3D> &reflections, const QList<Vec3D> &basis)
{
    if (basis.size() != 3)
        return 0;
    // The scatter the data leave about the best basis near this one: what a
    // basis that is off adds (reflections farther from their lattice
    // points the higher their indices) is the cell's, not the data's, and
    // widens nothing.
    const QList<Vec3D> best = fitBasisToReflections(basis, reflections, kScatterReach);
    // Indexed anew in the fitted basis, since the stored indices belong to another one.
    const QList<Peak3D> indexed = inBasis(reflections, best);
    const QList<int> beam = directBeamPlaces(indexed, best, kScatterReach);
    std::vector<double> distances;
    for (int i = 0; i < indexed.size(); ++i) {
        const Peak3D &p = indexed.at(i);
        if (beam.contains(i) || !p.isIndexed(kScatterReach))
            continue;
        // The worst of the three indices counts, so a threshold at this distance covers all of
        // them.
        distances.push_back(std::max({std::fabs(p.h - std::round(p.h)), std::fabs(p.k - std::round(p.k)),
                                      std::fabs(p.l - std::round(p.l))}));
    }
    if (int(distances.size()) < kMinimumFitReflections)
        return 0;
    // (the nine tenths nearest their lattice points a quarter again, or
    // twice the median where the scatter has no tail)
    std::sort(distances.begin(), distances.end());
    const double tenth = distances[std::min(distances.size() - 1, std::size_t(0.9 * double(distances.size())))];
    const double spread = std::max(2.0 * medianOf(distances), 1.25 * tenth);
    // Rounded up to a hundredth: a median of 0.06 and a tenth of 0.1 give max(0.12, 0.125) =
    // 0.125, hence 0.13. The small subtraction keeps a spread of 0.07 from becoming 0.08 when the
    // product lands a hair above 7.
    const double wanted = std::ceil(spread * 100.0 - 1e-9) / 100.0;
    // A result from here lies between the two limits, so the 0 returned earlier can't be mistaken
    // for a threshold.
    return std::clamp(wanted, kDefaultIndexThreshold, kLargestScatterThreshold);
}
