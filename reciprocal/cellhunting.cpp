#include "reciprocal/cellhunting.h"

#include "reciprocal/cellverdict.h"

#include "crystal/matrix33.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

inline Vec3D negated(const Vec3D &v)
{
    return Vec3D(-v.x, -v.y, -v.z);
}

} // namespace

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

bool cellOfColumns(const Matrix33 &columns, double (&cell)[6])
{
    Matrix33 direct;
    if (!invert(columns, direct))
        return false;
    double v[3][3], len[3];
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k)
            v[i][k] = direct.m[i][k];
        len[i] = std::sqrt(v[i][0] * v[i][0] + v[i][1] * v[i][1] + v[i][2] * v[i][2]);
        cell[i] = len[i];
    }
    const auto angle = [&](int i, int j) {
        const double c = (v[i][0] * v[j][0] + v[i][1] * v[j][1] + v[i][2] * v[j][2]) / (len[i] * len[j]);
        return std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 / 3.14159265358979323846;
    };
    cell[3] = angle(1, 2);
    cell[4] = angle(0, 2);
    cell[5] = angle(0, 1);
    return true;
}

namespace {

// A quantity of the direct lattice: the length of the vector u (v all 0)
// or the angle between u and v, in indices of the direct basis.
struct LatticeQuantity
{
    int u[3];
    int v[3];
    bool isAngle() const { return v[0] != 0 || v[1] != 0 || v[2] != 0; }
};

// The quantity's value (Å or degrees) for a reciprocal basis.
bool quantityOf(const Matrix33 &columns, const LatticeQuantity &q, double &value)
{
    Matrix33 direct;
    if (!invert(columns, direct))
        return false;
    double x[3], y[3];
    for (int k = 0; k < 3; ++k) {
        x[k] = q.u[0] * direct.m[0][k] + q.u[1] * direct.m[1][k] + q.u[2] * direct.m[2][k];
        y[k] = q.v[0] * direct.m[0][k] + q.v[1] * direct.m[1][k] + q.v[2] * direct.m[2][k];
    }
    const double lx = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    if (!q.isAngle()) {
        value = lx;
        return lx > 0;
    }
    const double ly = std::sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2]);
    if (!(lx > 0 && ly > 0))
        return false;
    const double c = (x[0] * y[0] + x[1] * y[1] + x[2] * y[2]) / (lx * ly);
    value = std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 / 3.14159265358979323846;
    return true;
}

// The quantity and its e.s.d. (Å or degrees) for the basis whose nine
// entries (row 3a + b: component a of vector b) have that covariance,
// carried by the quantity's derivatives (central differences).
bool quantityWithEsd(const double (&entries)[9], const double (&covariance)[9][9], const LatticeQuantity &q,
                     double &value, double &esd)
{
    Matrix33 columns;
    for (int e = 0; e < 9; ++e)
        columns.m[e / 3][e % 3] = entries[e];
    if (!quantityOf(columns, q, value))
        return false;
    double derivative[9];
    for (int e = 0; e < 9; ++e) {
        const double step = 1e-6 * std::max(std::fabs(entries[e]), 1e-3);
        Matrix33 up = columns, down = columns;
        up.m[e / 3][e % 3] += step;
        down.m[e / 3][e % 3] -= step;
        double above, below;
        if (!quantityOf(up, q, above) || !quantityOf(down, q, below))
            return false;
        derivative[e] = (above - below) / (2.0 * step);
    }
    double v = 0;
    for (int e = 0; e < 9; ++e)
        for (int f = 0; f < 9; ++f)
            v += derivative[e] * covariance[e][f] * derivative[f];
    esd = std::sqrt(std::max(v, 0.0));
    return std::isfinite(esd);
}

// The cell's own edges a, b, c and angles alpha, beta, gamma.
const LatticeQuantity kCellQuantities[6] = {{{1, 0, 0}, {0, 0, 0}}, {{0, 1, 0}, {0, 0, 0}}, {{0, 0, 1}, {0, 0, 0}},
                                            {{0, 1, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 1, 0}}};

// The e.s.d.s of the cell of a least-squares basis (columns) from the
// inverse of its normal matrix times the variance of unit weight, carried
// to the cell by its derivatives (central differences). The variance of
// unit weight counts every reflection's scatter as its own; the
// reflections of one frame share that frame's errors (its shift, its tilt,
// the frames missing beside it), which move the basis as one. frameScores
// holds, for each frame, the sum over its reflections of their weighted
// residuals times their indices (the frame's share of the normal
// equations' right-hand side at the solution): where the frames' errors
// are shared, these sums scatter more than independent reflections would
// make them, and the covariance is made larger by that ratio (in the
// metric of the normal matrix, pooled over the nine entries, so that one
// figure with as many degrees of freedom as there are frames scales the
// shape the geometry gives, the poorly sampled direction of a thin wedge
// among it). It is never made smaller.
CellUncertainty uncertaintyOfFit(const Matrix33 &columns, const double (&normal)[9][10], double variance,
                                 const std::vector<std::array<double, 9>> &frameScores, int reflections, double wedge)
{
    CellUncertainty result;
    result.reflections = reflections;
    result.wedge = wedge;
    double cell[6];
    if (!(variance >= 0) || !cellOfColumns(columns, cell))
        return result;
    // the inverse of the normal matrix (row 3a + b: component a of vector b)
    double inverseNormal[9][9];
    for (int k = 0; k < 9; ++k) {
        double system[9][10], column[9];
        for (int r = 0; r < 9; ++r) {
            std::copy(normal[r], normal[r] + 9, system[r]);
            system[r][9] = r == k ? 1.0 : 0.0;
        }
        if (!solveNormalEquations(system, column))
            return result;
        for (int r = 0; r < 9; ++r)
            inverseNormal[r][k] = column[r];
    }
    // trace(N^-1 S) / 9 with S the sum of the frames' score products is the
    // variance of unit weight the frames show; G / (G - 1) since the scores
    // sum to zero at the solution.
    double shared = 1.0;
    const std::size_t frames = frameScores.size();
    if (frames >= 3 && variance > 0) {
        double traced = 0;
        for (const std::array<double, 9> &g : frameScores)
            for (std::size_t r = 0; r < 9; ++r)
                for (std::size_t c = 0; c < 9; ++c)
                    traced += g[r] * inverseNormal[r][c] * g[c];
        const double ratio = traced * double(frames) / double(frames - 1) / (9.0 * variance);
        if (std::isfinite(ratio))
            shared = std::max(1.0, ratio);
    }
    double (&covariance)[9][9] = result.covariance;
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 9; ++c)
            covariance[r][c] = shared * variance * inverseNormal[r][c];
    for (int e = 0; e < 9; ++e)
        result.columns[e] = columns.m[e / 3][e % 3];
    for (int q = 0; q < 6; ++q) {
        double value = 0, esd = 0;
        if (!quantityWithEsd(result.columns, covariance, kCellQuantities[q], value, esd))
            return result;
        if (q < 3)
            result.lengths[q] = esd / value;
        else
            result.angles[q - 3] = esd;
    }
    result.known = std::isfinite(result.largestLength()) && std::isfinite(result.largestAngle());
    return result;
}

} // namespace

QList<Vec3D> fitBasisToReflections(const QList<Vec3D> &basis, const QList<Peak3D> &reflections, float keepTolerance,
                                   float tolerance, CellUncertainty *uncertainty)
{
    if (uncertainty)
        *uncertainty = CellUncertainty();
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
        double tilt;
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
        places.push_back({{x[0], x[1], x[2]}, {n[0], n[1], n[2]}, std::isfinite(t) ? double(r.tilt) : 0.0});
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
    // The last fit's normal matrix, weighted squares and reflections, for
    // its uncertainty.
    double lastNormal[9][10] = {};
    double lastSquares = 0;
    std::size_t lastUsed = 0;
    std::vector<std::array<double, 9>> lastFrameScores;
    double lowestTilt = HUGE_VAL, highestTilt = -HUGE_VAL;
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
        double kept[9][10];
        std::copy(&normal[0][0], &normal[0][0] + 90, &kept[0][0]);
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

        // the spread left along the beam and across it, and each
        // reflection's share of the right-hand side, W r h^T
        double alongSquares = 0, acrossSquares = 0;
        std::vector<std::pair<double, std::array<double, 9>>> scores;
        scores.reserve(usedPlaces.size());
        for (std::size_t u = 0; u < usedPlaces.size(); ++u) {
            const Place &p = places[usedPlaces[u]];
            const std::array<double, 3> &h = indices[u];
            double r[3];
            for (int i = 0; i < 3; ++i)
                r[i] = p.x[i] - (columns.m[i][0] * h[0] + columns.m[i][1] * h[1] + columns.m[i][2] * h[2]);
            const double along = r[0] * p.n[0] + r[1] * p.n[1] + r[2] * p.n[2];
            std::array<double, 9> score;
            for (int a = 0; a < 3; ++a) {
                const double weighted = r[a] - (1.0 - alongWeight) * along * p.n[a];
                for (int b = 0; b < 3; ++b)
                    score[std::size_t(3 * a + b)] = weighted * h[std::size_t(b)];
            }
            scores.emplace_back(p.tilt, score);
            alongSquares += along * along;
            acrossSquares += r[0] * r[0] + r[1] * r[1] + r[2] * r[2] - along * along;
        }
        std::copy(&kept[0][0], &kept[0][0] + 90, &lastNormal[0][0]);
        lastSquares = acrossSquares + alongWeight * alongSquares;
        lastUsed = usedPlaces.size();
        // summed per frame (the reflections of one tilt)
        std::sort(scores.begin(), scores.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
        lastFrameScores.clear();
        for (std::size_t u = 0; u < scores.size(); ++u) {
            if (u == 0 || scores[u].first != scores[u - 1].first)
                lastFrameScores.push_back({});
            for (std::size_t e = 0; e < 9; ++e)
                lastFrameScores.back()[e] += scores[u].second[e];
        }
        lowestTilt = HUGE_VAL;
        highestTilt = -HUGE_VAL;
        for (std::size_t u : usedPlaces) {
            lowestTilt = std::min(lowestTilt, places[u].tilt);
            highestTilt = std::max(highestTilt, places[u].tilt);
        }
        alongWeight = alongSquares > 0 ? std::clamp(0.5 * acrossSquares / alongSquares, basisFitSmallestAlongWeight, 1.0)
                                       : 1.0;
        distanceLimit = 9.0 * (acrossSquares + alongWeight * alongSquares) / double(usedPlaces.size());
    }

    if (uncertainty) {
        *uncertainty = CellUncertainty();
        if (lastUsed > 12)
            *uncertainty = uncertaintyOfFit(columns, lastNormal, lastSquares / double(3 * lastUsed - 9), lastFrameScores,
                                            int(lastUsed),
                                            highestTilt - lowestTilt);
    }
    QList<Vec3D> fitted;
    for (int j = 0; j < 3; ++j)
        fitted.append(Vec3D(float(columns.m[0][j]), float(columns.m[1][j]), float(columns.m[2][j])));
    if (indexedWithoutBeam(reflections, fitted, keepTolerance) < indexedWithoutBeam(reflections, basis, keepTolerance))
        return basis;
    return fitted;
}

namespace {

// The lengths of the lattice vectors with indices in -1, 0, 1 (one of each
// pair +u, -u) and the angles at 60-120° between two of them, the cell's
// own edges and angles first.
std::vector<LatticeQuantity> latticeQuantities(const Matrix33 &columns)
{
    std::vector<LatticeQuantity> quantities(std::begin(kCellQuantities), std::end(kCellQuantities));
    std::vector<std::array<int, 3>> vectors;
    for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b)
            for (int c = -1; c <= 1; ++c) {
                // (one of +u, -u: the first non-zero index positive)
                const int lead = a != 0 ? a : (b != 0 ? b : c);
                if (lead > 0)
                    vectors.push_back({a, b, c});
            }
    const auto own = [](const std::array<int, 3> &x) { return std::abs(x[0]) + std::abs(x[1]) + std::abs(x[2]) == 1; };
    for (const std::array<int, 3> &x : vectors)
        if (!own(x))
            quantities.push_back({{x[0], x[1], x[2]}, {0, 0, 0}});
    for (std::size_t i = 0; i < vectors.size(); ++i)
        for (std::size_t j = i + 1; j < vectors.size(); ++j) {
            if (own(vectors[i]) && own(vectors[j]))
                continue;
            const LatticeQuantity q = {{vectors[i][0], vectors[i][1], vectors[i][2]},
                                       {vectors[j][0], vectors[j][1], vectors[j][2]}};
            double angle = 0;
            if (quantityOf(columns, q, angle) && angle >= 60.0 && angle <= 120.0)
                quantities.push_back(q);
        }
    return quantities;
}

// The fits of the reflections whose key lies below the median key and of
// the others; false when a part has too few reflections to fit.
bool fitParts(const QList<Vec3D> &basis, const QList<Peak3D> &reflections,
              const std::function<double(const Peak3D &)> &key, CellUncertainty (&parts)[2])
{
    std::vector<double> keys;
    for (const Peak3D &r : reflections)
        if (std::isfinite(r.tilt))
            keys.push_back(key(r));
    if (basis.size() != 3 || keys.size() < 2)
        return false;
    std::nth_element(keys.begin(), keys.begin() + long(keys.size() / 2), keys.end());
    const double middle = keys[keys.size() / 2];
    QList<Peak3D> halves[2];
    for (const Peak3D &r : reflections)
        if (std::isfinite(r.tilt))
            halves[key(r) < middle ? 0 : 1] << r;
    for (int h = 0; h < 2; ++h) {
        // (kept whatever it indexes: the disagreement is the point)
        fitBasisToReflections(basis, halves[h], 0.0f, basisFitTolerance, &parts[h]);
        if (!parts[h].known)
            return false;
    }
    return true;
}

// How far the two parts' values of q differ in units of what their own
// e.s.d.s allow; negative when a part cannot say.
double partsDisagreement(const CellUncertainty (&parts)[2], const LatticeQuantity &q)
{
    double value[2], esd[2];
    for (int h = 0; h < 2; ++h)
        if (!parts[h].known || !quantityWithEsd(parts[h].columns, parts[h].covariance, q, value[h], esd[h]))
            return -1;
    const double allowed = std::hypot(esd[0], esd[1]);
    const double ratio = allowed > 0 ? std::fabs(value[0] - value[1]) / allowed : 0.0;
    return std::isfinite(ratio) ? ratio : -1;
}

} // namespace

CellUncertainty foundCellUncertainty(const QList<Vec3D> &basis, const QList<Peak3D> &reflections,
                                     const CellUncertainty &fit)
{
    CellUncertainty result = fit;
    if (!fit.known)
        return result;
    const auto tilt = [](const Peak3D &r) { return double(r.tilt); };
    const auto length = [](const Peak3D &r) {
        return std::sqrt(double(r.xyz.x) * r.xyz.x + double(r.xyz.y) * r.xyz.y + double(r.xyz.z) * r.xyz.z);
    };
    CellUncertainty halves[2], shells[2];
    if (!fitParts(basis, reflections, tilt, halves) || !fitParts(basis, reflections, length, shells)) {
        result.known = false;
        return result;
    }
    Matrix33 columns;
    for (int e = 0; e < 9; ++e)
        columns.m[e / 3][e % 3] = fit.columns[e];
    const std::vector<LatticeQuantity> quantities = latticeQuantities(columns);
    for (std::size_t k = 0; k < quantities.size(); ++k) {
        const LatticeQuantity &q = quantities[k];
        double value = 0, esd = 0;
        const double byHalves = partsDisagreement(halves, q), byShells = partsDisagreement(shells, q);
        if (!fit.known || !quantityWithEsd(fit.columns, fit.covariance, q, value, esd) || byHalves < 0 ||
            byShells < 0) {
            result.known = false;
            return result;
        }
        const double scaled = esd * std::max({1.0, byHalves, byShells}) / (q.isAngle() ? 1.0 : value);
        if (k < 3)
            result.lengths[k] = scaled;
        else if (k < 6)
            result.angles[k - 3] = scaled;
        else if (q.isAngle())
            result.otherAngle = std::max(result.otherAngle, scaled);
        else
            result.otherLength = std::max(result.otherLength, scaled);
    }
    return result;
}
