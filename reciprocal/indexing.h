// Miller indices of merged reflections in a reciprocal basis (spread from
// reflection to reflection through indexed neighbours), the duplicates and
// symmetry-equivalent groups among the indexed ones, the per-frame lists and
// the wedge filter.
#ifndef TESRAP_RECIPROCAL_INDEXING_H
#define TESRAP_RECIPROCAL_INDEXING_H

#include "crystal/peak3d.h"

#include <QList>
#include <QPointF>
#include <QVector>

#include <functional>
#include <optional>

// Called with the progress value at the points where the window shows it
// and pumps its event loop; may be empty.
using IndexingProgress = std::function<void(int value)>;

// The neighbour radius of the indexing command: one third, single precision.
constexpr float kIndexingNeighbourRadius = 0.33333334f;

// False unless basis holds three vectors whose fractional transform is valid.
bool indexingBasisUsable(const QList<Vec3D> &basis);

// Sorts reflections by dStar ascending and writes h, k, l of every one: a
// reflection with indexed neighbours within radius takes the weighted mean
// of their indices plus its integral difference to each; one without takes
// its coordinates in the basis. Passes repeat until one indexes nothing.
// Does nothing with an unusable basis. progress gets i / 100 at every
// hundredth reflection of a pass and at the last (range 0 .. (n - 1) / 100).
void indexPeaksByNeighbours(QList<Peak3D> &reflections, const QList<Vec3D> &basis, float tolerance, float radius,
                            const IndexingProgress &progress = {});

// indexPeaksByNeighbours with a bound on the memory (bytes) that the
// neighbour terms of its later passes, worked out once for all of them, may
// take (indexPeaksByNeighbours: kIndexingTermBytes); past it each visit of
// those passes finds its neighbours itself. The result is the same, bit
// for bit, at any bound.
constexpr double kIndexingTermBytes = 64.0 * 1024 * 1024;
void indexPeaksByNeighboursWithin(QList<Peak3D> &reflections, const QList<Vec3D> &basis, float tolerance,
                                  float radius, double termBytes, const IndexingProgress &progress = {});

// [kept, duplicates]: of the reflections sharing rounded h, k, l the
// strongest is kept (the first of equal maxima), the others are duplicates.
QList<QList<Peak3D>> takeDuplicateReflections(const QList<Peak3D> &reflections);

// Numbers the groups of reflections equivalent under the Laue class of
// space group spaceGroupNumber (1..230) and reorders the list: the
// non-integral reflections (group 0) first, then group 1, 2, ... progress
// gets (records already placed) / 10 (range 0 .. (m - 1) / 10, m the number
// of integral reflections). An unknown group number groups by identity.
void assignSymmetryGroups(QList<Peak3D> &reflections, int spaceGroupNumber, float tolerance,
                          const IndexingProgress &progress = {});

// One list per frame (frameCount lists), each peak appended to the list of
// its frame. A peak whose frame lies outside 0 .. frameCount - 1 stops the
// sorting: badFrame (when given) receives that frame and the lists built so
// far are returned; otherwise badFrame is reset.
QVector<QList<Peak3D>> sortPeakFrame(const QList<Peak3D> &peaks, int frameCount,
                                     std::optional<int> *badFrame = nullptr);

// The observations of indexed reflections on their frames, one list per
// frame: for each reflection in order whose h, k, l rounded half away from
// zero are not all 0 and whose id names one of the chains, every peak of
// that chain in chain order, carrying the rounded indices, the reflection's
// id and its position back on the frame (beam-relative x, y plus the
// frame's shift and the beam centre); a peak whose frame has no shift is
// taken as it is in the chain. The lists are sortPeakFrame's of those peaks
// in that order, which stops likewise at the first peak outside 0 ..
// frameCount - 1 (badFrame, when given, receives its frame). afterEach(i)
// runs after reflection i.
QVector<QList<Peak3D>> indexedPeaksOnFrames(const QList<Peak3D> &reflections, const QList<QList<Peak3D>> &chains,
                                            const QList<QPointF> &shifts, double beamCenterX, double beamCenterY,
                                            int frameCount, std::optional<int> *badFrame = nullptr,
                                            const std::function<void(int i)> &afterEach = {});

// True when the rotation angle atan2(z, y) of p, or of -p, lies strictly
// inside lo .. hi (radians).
bool insideWedge(const Vec3D &p, double lo, double hi);
// The measured wedge of a series: the first and last tilts shrunk by 2
// degrees at each end, in radians.
void measuredWedge(double firstTilt, double lastTilt, double &lo, double &hi);

// Keeps the reflections whose rotation angle lies inside the measured wedge
// of tiltAngles (first and last entries); nothing happens without tilts or
// without a ready cell.
void removeOutsiderReflections(QList<Peak3D> &reflections, const QList<double> &tiltAngles, bool cellReady);

#endif
