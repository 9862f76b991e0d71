// The direction of the rotation axis on the frames found from the merged
// reflections alone: the strongest reflections are mapped into reciprocal
// space again for every candidate axis over the full circle (both senses),
// and each candidate is scored by how many of the difference vectors
// between the reflections coincide. Seen through the right axis, a lattice
// repeats its difference vectors many times; through a wrong one the
// points are sheared from frame to frame and the repeats fall apart. The
// best candidate of the coarse scan is refined on a finer step.
//
// The reflections are those merged with the axis the series had: a wrong
// axis cuts some reflections into pieces and joins others, which moves
// the best candidate a little. The search therefore merges the peaks
// again with the axis it found and searches once more, until the axis it
// finds is the one its reflections were merged with.
#ifndef TESRAP_RECIPROCAL_ROTATIONAXISSEARCH_H
#define TESRAP_RECIPROCAL_ROTATIONAXISSEARCH_H

#include "crystal/peak3d.h"
#include "reciprocal/ewaldgeometry.h"
#include "reciprocal/peakmerging.h"

#include <QList>

#include <functional>
#include <vector>

// One reflection as the search maps it: the weighted centroid of its chain
// in reciprocal space is, for the axis angle theta (c = cos theta,
// s = sin theta),
//   x = c ax - s bx,   y = s cy + c dy - ey,   z = s fz + c gz + hz,
// so that a new axis costs a few products, not a new mapping of the chain.
struct AxisSearchReflection
{
    float ax = 0, bx = 0;
    float cy = 0, dy = 0, ey = 0;
    float fz = 0, gz = 0, hz = 0;
    double weight = 0;  // the sum of the chains' weights
    int pieces = 1;     // merged reflections (chains) it was made of
};

// What the reflections were mapped with, less the axis (its value in
// geometry is ignored, and so is the beam centre by axisSearchReflections:
// chain peaks lie relative to it already; merging again reads it).
struct AxisSearchInput
{
    EwaldGeometry geometry;
    int frameCount = 0;          // frames of the series, for the tilt relaxation
    bool useIntensity2D = true;  // the chain weights are intensity2D, else intensity
    int strongest = 300;         // how many reflections are taken, the strongest first
    double linkDistance2D = 5.0; // pixels ("Max. 2D Distance"): pieces of one reflection continue within it
};

// The strongest reflections, by the summed weights of their chains (the
// first of equals first), made of the merged reflections whose chain,
// reflectionChains[id], holds a peak of positive weight. A reflection that
// merging left in pieces (its chain broken where frames are missing from
// the tilt series) is taken whole again: a chain that starts on the next
// frame, or the one after, within linkDistance2D of where another ended
// continues it. Chain peaks carry x, y relative to their frame's beam
// centre, frame and tilt, as merging leaves them.
std::vector<AxisSearchReflection> axisSearchReflections(const QList<Peak3D> &merged,
                                                        const QList<QList<Peak3D>> &chains,
                                                        const AxisSearchInput &input);

// The centroid of a reflection mapped with the axis at angle degrees.
Vec3D axisSearchPosition(const AxisSearchReflection &r, double angle);

struct AxisSearchSettings
{
    double tolerance = 0.0025;   // Å^-1: the cell of the grid in which difference vectors coincide
    double minLength = 1 / 30.0; // Å^-1: the window of difference lengths taken (shorter ones join
    double maxLength = 0.5;      //   the pieces of one reflection; longer ones add little)
    double step = 0.5;           // degrees, over -180 .. 180
    double refineStep = 0.1;     // degrees, within two steps of the best of the scan
    int workers = 0;             // threads; 0: a few, one per core
};

// Fewer reflections than this give no search.
constexpr int kAxisSearchMinimumReflections = 10;
// A best score below this multiple of the median is no axis found.
constexpr double kAxisSearchFoundRatio = 3.0;
// A best score below this multiple of the opposite sense's leaves the
// sense of the rotation in doubt.
constexpr double kAxisSearchSenseMargin = 1.5;
// The axis has settled when it moves less than this (degrees) from the
// axis its reflections were merged with ...
constexpr double kAxisSearchSettledMove = 0.2;
// ... within this many rounds of search and merging.
constexpr int kAxisSearchMaxRounds = 6;

struct RotationAxisSearch
{
    bool searched = false;      // false: too few reflections
    double angle = 0;           // degrees, -180 < angle <= 180, on the refined step
    double score = 0;           // coinciding difference vectors at angle
    double oppositeScore = 0;   // at angle + 180 degrees, the opposite sense
    double medianScore = 0;     // the median over the scan
    std::vector<double> scanScores;  // at -180 + k * step

    // The scores against the median (which counts as at least 1).
    double ratio() const;
    double oppositeRatio() const;
    bool found() const { return searched && ratio() >= kAxisSearchFoundRatio; }
    bool senseInDoubt() const { return score < kAxisSearchSenseMargin * oppositeScore; }
};

// progress(done, total) after every block of candidate axes, on the calling
// thread.
RotationAxisSearch searchRotationAxis(const std::vector<AxisSearchReflection> &reflections,
                                      const AxisSearchSettings &settings,
                                      const std::function<void(int done, int total)> &progress = {});

// What merging the peaks of the frames again takes besides the axis: the
// peaks as peak hunting left them (frame positions, running ids), the
// frames' shifts and tilts, the display window of the raw view, the
// merging parameters and, by raw peak id, the peaks the last merge took.
struct AxisRemerging
{
    QList<QList<Peak3D>> peaksPerFrame;
    QList<QPointF> shifts;
    QList<double> tiltAngles;
    DisplayWindow window;
    MergingParameters merging;
    std::vector<char> flags;
};

// The flags of the peaks in the chains of the last merge; false when a
// chain peak is not a peak of the frames by its id and frame (the chains
// of a reflection list read from a file), or there are no chains.
bool remergingFlags(const QList<QList<Peak3D>> &peaksPerFrame, const QList<QList<Peak3D>> &chains,
                    std::vector<char> &flags);

// The reflections of the search from the peaks merged again with the axis
// at angle (degrees): mapped into reciprocal space with input.geometry and
// that axis, the display window applied, chained and merged as remerging
// says. Empty when the peaks cannot be mapped (shifts or tilts missing).
std::vector<AxisSearchReflection> remergedAxisSearchReflections(const AxisRemerging &remerging,
                                                                const AxisSearchInput &input, double angle);

// One round: the search on the reflections merged with the axis at
// mergedWith (degrees).
struct AxisSearchRound
{
    double mergedWith = 0;
    int reflections = 0;
    RotationAxisSearch search;

    // From the axis of the merge to the one found, degrees, -180 .. 180.
    double move() const;
};

struct SettledRotationAxis
{
    std::vector<AxisSearchRound> rounds;  // at least one
    bool settled = false;  // the last round found the axis its reflections were merged with

    // The last round that found an axis, else the last round.
    const AxisSearchRound &answer() const;
};

// Searches the reflections merged with the axis at startAngle; while the
// axis found moves kAxisSearchSettledMove or more from the one of the
// merge, the peaks are merged again with it (remerge, which may be empty:
// one round only) and searched again, for at most kAxisSearchMaxRounds
// rounds. A round that finds no axis, or too few reflections to search,
// ends the rounds. progress(round, done, total) within each round.
SettledRotationAxis settleRotationAxis(
    std::vector<AxisSearchReflection> reflections, double startAngle,
    const std::function<std::vector<AxisSearchReflection>(double angle)> &remerge,
    const AxisSearchSettings &settings, const std::function<void(int round, int done, int total)> &progress = {});

#endif
