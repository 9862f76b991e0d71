// What tells a found cell from a wrong one: the reflections the cell search
// leaves out (those cut by the first or the last frame), how many of the
// reflections it used index with the cell found, the direct beam that no
// count takes, a cell too large for its own indices (a supercell) and the
// likely cause of a cell that indexes too few.
#ifndef TESRAP_RECIPROCAL_CELLVERDICT_H
#define TESRAP_RECIPROCAL_CELLVERDICT_H

#include "crystal/peak3d.h"
#include "fit/median.h"

#include <QList>

#include <vector>

// The search leaves out the reflections cut by the first or the last frame
// only when at least this many others remain.
constexpr int kMinimumInnerReflections = 50;

// A found cell is fixed by its data when no length is uncertain by more
// than this share of it and no angle by more than kCellAngleUncertainty
// degrees.
constexpr double kCellLengthUncertainty = 0.005;
constexpr double kCellAngleUncertainty = 0.5;
// Below this rotation (degrees) the reflections turn too little to fix the
// lattice well along the beam.
constexpr double kThinWedge = 45.0;
// On a wider rotation what is left is the positions' own scatter (a
// projector lens's distortion of 1-2 % is common): a cell is doubted for it
// only beyond these.
constexpr double kWideWedgeLengthUncertainty = 0.03;
constexpr double kWideWedgeAngleUncertainty = 3.0;
// "Unit cell not found" names the "Unit Cell Range" when the shortest
// difference vector is longer than this share of the longest it allows.
constexpr double kRangeLimitShare = 0.8;
// The fit of a basis to the reflections needs more than this many.
constexpr int kMinimumFitReflections = 12;

struct EdgeSelection
{
    QList<Peak3D> reflections;  // those the search goes on with
    int onEdge = 0;             // reflections whose chain reaches the first or the last frame
    bool leftOut = false;       // true when those were taken out of reflections
};

// A reflection reaches the edge when a peak of its chain (chains[id]; its
// own frame when it has no chain) lies on frame 0 or frameCount - 1. Fewer
// than three frames have no edge. The reflections reaching it are left out
// when at least minimumRemaining others remain; otherwise all stay.
EdgeSelection leaveOutEdgeReflections(const QList<Peak3D> &reflections, const QList<QList<Peak3D>> &chains,
                                      int frameCount, int minimumRemaining = kMinimumInnerReflections);

// The places in reflections (whose h, k, l are set) of the direct beam:
// every reflection indexed as 0 0 0 (integral at tolerance); when there is
// none, the reflection nearest the origin whose coordinates in basis lie
// within tolerance of 0 0 0, if any.
QList<int> directBeamPlaces(const QList<Peak3D> &reflections, const QList<Vec3D> &basis, float tolerance);

// Of indexed (whose h, k, l are set), the reflections integral at
// tolerance, the direct beam (directBeamPlaces) left out; beam (when given)
// gets the number of places the direct beam took.
int countIndexedWithoutBeam(const QList<Peak3D> &indexed, const QList<Vec3D> &basis, float tolerance,
                            int *beam = nullptr);

// A copy of reflections whose h, k, l are their coordinates in basis (in
// their order; 0.5, 0.5, 0.5 for a basis without a fractional transform).
// Taken from the basis alone, not spread from neighbours: among many noise
// reflections, neighbours make almost anything integral at a wide
// tolerance.
QList<Peak3D> inBasis(const QList<Peak3D> &reflections, const QList<Vec3D> &basis);

// The "Index Threshold" the reflections' own scatter asks for, measured
// about the basis fitted to them from basis (so that a basis that is off
// does not widen it), from the largest index distance of the reflections
// within kScatterReach of a lattice point (the direct beam left out): a quarter more than the
// nine tenths nearest reach, at least twice the median, which takes in
// most reflections of a right cell; rounded up to 0.01 and kept within
// kDefaultIndexThreshold .. kLargestScatterThreshold (a wrong cell's
// reflections scatter over the whole reach, and at the largest threshold
// few of them index); 0 with fewer than kMinimumFitReflections such
// reflections.
constexpr double kDefaultIndexThreshold = 0.05;
constexpr double kLargestScatterThreshold = 0.3;
constexpr float kScatterReach = 0.35f;
double indexThresholdFromScatter(const QList<Peak3D> &reflections, const QList<Vec3D> &basis);

struct CellVerdict
{
    int used = 0;             // reflections counted: the direct beam is not
    int indexed = 0;          // of them, integral at the tolerance
    int indexedAtTwice = 0;   // integral at twice the tolerance
    bool directBeam = false;  // a direct beam was found and left out
    double percent() const { return used > 0 ? 100.0 * indexed / used : 0.0; }
    double percentAtTwice() const { return used > 0 ? 100.0 * indexedAtTwice / used : 0.0; }
};

// Below this percentage of the reflections used, the found cell is doubtful.
constexpr double kCellVerdictPercent = 80.0;

// The reflections of indexed (inBasis of basis) counted at the tolerance
// and at twice it, the direct beam left out of both counts.
CellVerdict cellSearchVerdict(const QList<Peak3D> &indexed, const QList<Vec3D> &basis, float tolerance);

struct SupercellReduction
{
    long long factor = 1;   // how many times too large the cell was; 1: not a supercell
    QList<Vec3D> basis;     // the basis of the smaller cell, when factor > 1
};

// The rounded indices of the reflections of indexed that are integral at
// tolerance (0 0 0 left out) generate a lattice; when it has rank 3 and its
// index n in Z^3 is above 1, every one of those reflections lies on the
// reciprocal lattice of a cell n times smaller. Its basis is returned
// reduced as the cell search chooses a basis (the shortest vectors, right
// handed). At least minimumIndexed reflections are needed to say so.
SupercellReduction reduceSupercell(const QList<Peak3D> &indexed, const QList<Vec3D> &basis, float tolerance,
                                   int minimumIndexed = 10);

// The cell made longer along one axis (its reciprocal vector divided by 2
// or 3) that indexes the most of reflections: a cell whose axis the
// "Unit Cell Range" cut short indexes only every second or third layer.
struct LongerCell
{
    int axis = -1;          // 0, 1, 2 for a, b, c; -1 when none was tried
    int factor = 1;         // how many times longer
    double edge = 0;        // Å: that axis's length in the longer cell
    double percent = 0;     // of the reflections (the direct beam left out) that index in it
};
LongerCell bestLongerCell(const QList<Peak3D> &reflections, const QList<Vec3D> &basis, float tolerance);

// What the program can see behind a cell that indexes too few.
enum class CellDoubt {
    IndexThreshold,  // at twice the threshold the cell indexes kCellVerdictPercent or more,
                     // and the threshold can rise (it is not the reflections' own already)
    MaxLength3D,     // most reflections' chains are nearly as long as merging allows, or
                     // more than kStreakShare of all chains are longer (streaks)
    CellRange,       // the shortest difference vector lies at the end of the range, or a
                     // cell longer than the range allows indexes kCellVerdictPercent or more
    PeakThreshold,   // most peaks on the frames are no spots of the cell, and there are
                     // more than kModestPeaksPerFrame of them
    Unknown,
};

struct CellDoubtEvidence
{
    CellVerdict verdict;
    bool thresholdCanRise = true; // false for the reflections' own threshold, or twice it beyond
                                  // kLargestScatterThreshold
    int chains = 0;               // reflections used that have a chain
    int longChains = 0;           // of them, chains at least kLongChainShare of the length limit long
    int allChains = 0;            // every chain of the merge
    int streaks = 0;              // of them, those longer than "Max. 3D Length" (left unmerged)
    float shortestVector = 0;     // 1/Å: the shortest vector of the basis found
    float smallestAllowed = 0;    // 1/Å: the shortest the range allows (1 / "Unit Cell Range" Max.)
    LongerCell longer;            // the best longer cell
    double largestEdge = 0;       // Å: "Unit Cell Range" Max.
    double peaksPerFrame = 0;     // median over the frames of the peaks found
    double indexedPerFrame = 0;   // median over the frames of the peaks of reflections that index
};

constexpr double kLongChainShare = 0.75;
// A few tens of peaks per frame are the spots a person sees on a frame of
// a crystal: no reason to raise the threshold, whatever indexes.
constexpr double kModestPeaksPerFrame = 40.0;
// Hot pixels and detector lines make a few streaks; wide rocking curves cut
// by "Max. 3D Length" make many more.
constexpr double kStreakShare = 0.15;

// The first that applies, in the order of CellDoubt.
CellDoubt likelyCellDoubt(const CellDoubtEvidence &evidence);


#endif
