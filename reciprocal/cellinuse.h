// Which of two estimates of one cell is in use after a refinement: the
// cell it started from (the cell search's, with the e.s.d.s its fit to the
// merged reflections gave) or the refined cell, and the e.s.d.s that come
// with the cell in use.
#ifndef TESRAP_RECIPROCAL_CELLINUSE_H
#define TESRAP_RECIPROCAL_CELLINUSE_H

#include "reciprocal/cellrefinement.h"

// The standard uncertainties of a cell: lengths relative to themselves,
// angles in degrees; known false where nothing states them (a cell typed,
// transformed or read from a file).
struct CellEsds
{
    bool known = false;
    double lengths[3] = {};
    double angles[3] = {};
};

// The e.s.d.s of a refinement's cell (not known where one is not finite).
CellEsds refinedCellEsds(const UclsRefinement &refinement);

// The refined cell's e.s.d.s, where larger the jackknife's over runs of
// frames: from the scatter of the cells refined on the observations
// without each run (leftOut, one list per run), (n - 1) / n times the sum
// of their squared deviations from their mean. The fit counts the group
// means as independent, but a spot takes part in many pairs of its frame
// and puts its centre's error into all of them, and the frames of a run
// share the start's depths along the beam; leaving out whole runs of
// frames sees both. A run whose observations are no more than the
// parameters, or whose fit gives no cell, is passed over, and fewer than
// 4 runs give no jackknife. Not known when the refinement's own are not.
// On generated series the fit's own e.s.d.s are about a third of the
// refined cell's errors; the jackknife's state them about right (errors
// over e.s.d.s with an rms near 1), while runs taken frame by frame
// across the rotation (frames i mod 8) come out too small: a reflection's
// neighbouring frames share its errors.
CellEsds refinedCellEsdsOverRuns(const UclsRefinement &refinement, const QList<QList<Peak3D>> &leftOut);

// The runs of frames of the jackknife: runs of several frames each, as
// a reflection's spots stand on several neighbouring frames and share
// their errors (a frame alone would leave that out), and enough runs for
// the scatter of the cells to say something.
constexpr int kJackknifeFrameRuns = 8;

// Two estimates of one cell, the refined one and the one it started from,
// with their e.s.d.s, made larger where the two differ by more than both
// e.s.d.s allow: each parameter's e.s.d.s, the refined cell's and the
// start's alike, by the ratio of the distance to what the two allow (never
// below 1). A distance of several e.s.d.s shows that the e.s.d.s leave out
// an error, but not whose: the start's rest on the merged reflections
// (their positions along the rotation, a lattice fit that takes a frame's
// shared errors for independent ones), the refined cell's on the distances
// between the spots of one frame (a centre pulled along the background's
// slope, a depth along the beam taken from the start). Charging the whole
// distance to one of them would make the other look the better determined
// for its own understated e.s.d.s; both made larger keep the comparison
// of the two as it was where they agree. Unchanged where the start's are
// not stated.
struct CellEsdsOfBoth
{
    CellEsds refined, start;
};
CellEsdsOfBoth esdsAgainstEachOther(const CellEsds &refined, const CellParameters &refinedCell, const CellEsds &start,
                                    const CellParameters &startCell);

// One figure for the six: the largest of the lengths' relative e.s.d.s
// over kDeterminedLengthEsd and of the angles' over kDeterminedAngleEsd,
// each on the scale of the accuracy a cell is asked for (0.2 % and 0.2°
// weigh alike, as the cell verdicts weigh 0.5 % and 0.5°). The largest,
// not the volume's: a cell is as good as its worst parameter, and the
// volume hides a long edge that is poorly fixed behind two short ones
// that are well fixed. Infinite when not known.
double esdScore(const CellEsds &esds);

// A refinement of the six parameters on n difference-vector groups leaves
// n - 6 degrees of freedom to its residual variance, on which every e.s.d.
// rests: an e.s.d. from v degrees of freedom is itself uncertain by about
// 1 / sqrt(2 v) of its value, and a 95 % interval is t(v) e.s.d.s wide
// instead of 1.96. From 25 groups (19 degrees of freedom) the e.s.d.s are
// known to about 16 % and t is 2.09, within 7 % of 1.96, so that they
// can be compared with the start's; with 7 groups (one degree of freedom)
// an e.s.d. can be off by a factor of ten. The same figure as the one the
// refinement's note on the "d* Range" names.
constexpr int kGroupsForCellInUse = kObservationsForTrust;

// The refined cell must be better determined by more than the e.s.d.s
// themselves are known: its esdScore at most this share of the start's.
// The refined cell's largest e.s.d. comes from the jackknife over
// kJackknifeFrameRuns runs, 7 degrees of freedom, and is known to about
// 1 / sqrt(2 * 7), 27 %; a refined score below 1 / 1.27 (about three
// quarters) of the start's is smaller by more than that. Where the two
// lie closer the start stays, as the cell the indexing, the files and the
// search's verdict already rest on.
constexpr double kEsdShareForCellInUse = 0.75;

enum class CellInUseReason
{
    RefinedBetterDetermined,   // the refined cell is in use
    RefinedWarned,             // the refined cell carries the red warning
    TooFewGroups,              // fewer than kGroupsForCellInUse groups
    NotComparedOnReflections,  // no merged reflections to compare the two on
    LooserEsds,                // the refined e.s.d.s are not smaller than the start's
};

struct CellInUseChoice
{
    bool refinedInUse = false;
    CellInUseReason reason = CellInUseReason::RefinedWarned;
    int groups = 0;
    double startScore = 0.0, refinedScore = 0.0;  // esdScore of each (infinite when not known)
    bool startEsdsKnown = false;
};

// The choice after a refinement on groups difference-vector groups: the
// refined cell is in use when it carries no warning (its e.s.d.s fix it,
// it fits its observations and the merged reflections no worse than the
// start), rests on at least kGroupsForCellInUse groups, was compared with
// the start on the merged reflections, and its esdScore is at most
// kEsdShareForCellInUse of the start's (or the start has none stated);
// otherwise the start stays in use.
// refinedEsds and start: the refined cell's (refinedCellEsdsOverRuns) and
// the start's, each made larger by esdsAgainstEachOther.
CellInUseChoice chooseCellInUse(const UclsRefinement &refinement, int groups, const CellEsds &start,
                                const CellEsds &refinedEsds, const CellFitOnReflections &onReflections);

// True when the refined cell carries the warning that it is not to be
// trusted.
bool refinedCellWarned(const UclsRefinement &refinement, const CellFitOnReflections &onReflections);

#endif
