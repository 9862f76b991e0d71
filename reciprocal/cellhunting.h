// Unit-cell hunting: the difference vectors between reflections, their
// weighted averages, and the reciprocal basis a*, b*, c* chosen from them.
#ifndef TESRAP_RECIPROCAL_CELLHUNTING_H
#define TESRAP_RECIPROCAL_CELLHUNTING_H

#include "crystal/peak3d.h"

#include <QList>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

class Matrix33;

// One reciprocal difference vector: the vector (1/Å), its length and its
// weight (the weaker reflection of its pair, or a sum of weights after
// averaging).
struct DifferenceVector
{
    Vec3D xyz;
    float length = 0.0f;
    double weight = 0.0;
};
using DifferenceVectors = std::vector<DifferenceVector>;

// Called with the progress value of a step; the caller knows the range
// (see each step) and pumps events there.
using CellHuntingProgress = std::function<void(int value)>;

// At most this many difference vectors are kept: the strongest.
constexpr std::size_t differenceVectorCap = 300000;
// Difference vectors this close (1/Å) are averaged into one.
constexpr float differenceAveragingRadius = 0.01f;

// The difference of every pair i < j of reflections whose length L lies in
// smallest <= L <= largest (squares compared in single precision), as d =
// xyz_i - xyz_j followed by -d, weighted by the smaller intensity. With more
// than cap records, only the cap strongest are kept, by weight descending;
// equal weights keep their pair order, so d stays before -d. Under the cap
// the records are counted row by row and written in pair order, on a few
// threads. Past it the reflections are taken strongest first and a record's
// weight is that of the later of its pair, so the weaker reflections are
// not looked at: the time grows with the sort of the reflections beyond the
// cap, and never more than the cap's records (and the pairs of one weight
// up to the cap) are held. progress(r / 100) is called for rows r (the
// reflections in that order) that are multiples of 100 and for the last
// row (range 0 .. (n - 1) / 100); when the cap ends the search early, it is
// called with the end of the range. Throws std::bad_alloc when memory runs
// out.
DifferenceVectors buildDifferenceVectors(const QList<Peak3D> &reflections, float largest, float smallest,
                                         const CellHuntingProgress &progress = {},
                                         std::size_t cap = differenceVectorCap);

// Every vector summed with the vectors within radius of it whose lengths
// differ by less than radius / 2 (weighted means of the single-precision
// weighted vectors, summed in double precision), near duplicates of the
// result removed (the weaker goes, the later one on equal weights), then
// vectors weaker than a tenth of the strongest dropped. Result sorted by
// length, ties in input order. Vectors whose summed weight is 0 have no mean
// and are dropped. progress(k / 1000) is called as the number k of vectors
// done passes each thousand (range 0 .. (n - 1) / 1000). Throws
// std::bad_alloc when memory runs out (and for 2^32 - 1 vectors or more).
DifferenceVectors averageDifferenceVectors(DifferenceVectors vectors, float radius,
                                           const CellHuntingProgress &progress = {});

// a* = the shortest vector; b* = the shortest vector at more than 30 and
// less than 150 degrees to a*, turned so that a*.b* > 0; c* = the shortest
// vector whose normalised triple product with a*, b* exceeds 0.2, turned
// towards a* + b*; b* and c* swapped when the basis is left-handed. Empty
// with fewer than three vectors; [a*] or [a*, b*] when no further vector
// passes. Ties in length keep the input order.
QList<Vec3D> chooseBasisVectors(const DifferenceVectors &vectors);

// A basis of two vectors u, v gets u x v as its third; other lists stay.
void completeBasis(QList<Vec3D> &basis);

// The basis's fit to the reflections: a reflection takes part when, across
// the beam of its frame, it lies within basisFitTolerance (in indices) of a
// lattice point; along the beam, where a wide rocking curve cut by the
// frames spreads a reflection's position, the lattice point may lie up to
// basisFitBeamSpread (1/Å) away (looked for in basisFitBeamSteps steps each
// way), and that part of the distance weighs, against the part across the
// beam, the ratio of the variances across and along the beam that the fit
// leaves (1 in the first pass, at least basisFitSmallestAlongWeight).
constexpr float basisFitTolerance = 0.2f;
constexpr double basisFitBeamSpread = 0.04;
constexpr int basisFitBeamSteps = 8;
constexpr double basisFitSmallestAlongWeight = 0.001;

// a, b, c (Å) and alpha, beta, gamma (degrees) of the reciprocal basis
// whose columns are a*, b*, c* (double precision): the rows of its inverse
// are a, b, c. False when it is singular against its largest entry.
bool cellOfColumns(const Matrix33 &columns, double (&cell)[6]);

// The basis fitted by weighted least squares to the reflections that lie
// near its lattice: the reflections are taken by length, the shortest
// quarter first, then half, three quarters and all of them (twice more at
// the end); each pass indexes them with the basis of the pass before (0 0 0
// left out) and solves positions = basis x indices for the basis, the
// distances along the beam of each reflection's frame (its tilt about x:
// the direction (0, -sin t, cos t)) weighed as their spread allows; from
// the second pass on, a reflection farther from its lattice point than
// three times the spread the pass before left stays out. The averaged
// difference vectors a basis is chosen from stand for many pairs whose
// positions wide rocking curves spread along the beam; the reflections
// themselves, seen from many directions, pin the lattice down. The fitted
// basis is kept only when at least as many of the reflections index with
// it at keepTolerance as with the basis given; otherwise, and for a basis
// of other than three independent vectors, or fewer than 12 reflections on
// a lattice of rank 3 in a pass, the basis given comes back.
struct CellUncertainty;
QList<Vec3D> fitBasisToReflections(const QList<Vec3D> &basis, const QList<Peak3D> &reflections,
                                   float keepTolerance, float tolerance = basisFitTolerance,
                                   CellUncertainty *uncertainty = nullptr);

// How well the reflections of the last pass fix the fitted basis: the
// e.s.d.s of its cell from the fit's covariance (the inverse of its normal
// matrix times the weighted squares it leaves per degree of freedom), made
// larger where the reflections of one frame share their errors: when the
// frames' summed shares of the fit scatter more than independent
// reflections would make them, by that ratio (one figure pooled over the
// basis, never below 1). On a thin wedge the lattice's extent along the
// beam is seen only through the few degrees the reflections turn, and its
// e.s.d.s grow with it.
struct CellUncertainty
{
    bool known = false;        // false when the fit had too few reflections or was singular
    double lengths[3] = {};    // of a, b, c, relative
    double angles[3] = {};     // of alpha, beta, gamma, degrees
    int reflections = 0;       // in the last pass
    double wedge = 0;          // degrees: the tilt range of those reflections
    // Of the cell's other settings (foundCellUncertainty): the largest
    // relative e.s.d. of the length of a lattice vector u a + v b + w c
    // (u, v, w in -1, 0, 1) and of the angle (degrees) between two of them
    // at 60-120°, as the cell of another setting has them as its edges.
    double otherLength = 0, otherAngle = 0;
    // the fitted basis (entry 3 i + j: component i of vector j) and the
    // covariance of those nine entries
    double columns[9] = {};
    double covariance[9][9] = {};
    double largestLength() const { return std::max({lengths[0], lengths[1], lengths[2], otherLength}); }
    double largestAngle() const { return std::max({angles[0], angles[1], angles[2], otherAngle}); }
};

// What the reflections leave uncertain in the cell of basis, fitted to
// them with the uncertainty fit, in its own setting and in the others
// whose edges are short lattice vectors (the cell a user or a later step
// takes, such as a monoclinic cell's c where the search found a + c, is
// fixed no better than those): the fit's e.s.d.s, each made larger by how
// far the cells fitted to two parts of the reflections alone (below and
// above the median tilt: the two halves of the rotation; below and above
// the median d*: what shifts positions by their distance, such as a rocking
// curve's width in angle) differ beyond what their own e.s.d.s allow. The
// e.s.d.s of one fit count the scatter of the positions only; a
// disagreement between the parts also sees the errors they share, such as
// the reflections cut by the first frame in one half and by the last in
// the other. Not known when a part has too few reflections to fit.
CellUncertainty foundCellUncertainty(const QList<Vec3D> &basis, const QList<Peak3D> &reflections,
                                     const CellUncertainty &fit);

#endif
