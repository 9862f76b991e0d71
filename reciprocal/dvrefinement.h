// Cell observations from difference vectors of indexed peaks on the same
// frame: one (index difference, d*) record per pair, grouped by index
// difference, groups whose d* scatter too much rejected, the rest averaged;
// and the per-pair diagnostic tables against a refined cell.
#ifndef TESRAP_RECIPROCAL_DVREFINEMENT_H
#define TESRAP_RECIPROCAL_DVREFINEMENT_H

#include "crystal/peak3d.h"
#include "crystal/spacegroup.h"
#include "reciprocal/cellrefinement.h"
#include "reciprocal/ewaldgeometry.h"

#include <QList>
#include <QString>
#include <QVector>

// The constants a run reads once.
struct DifferenceVectorSettings
{
    double pixelSize = 0.001;      // Å^-1 per pixel
    double stretchAmplitude = 0.0; // percent, applied to every 2D difference
    double stretchAzimuth = 0.0;   // degrees
    bool diagnostics = true;       // keep the pairs and the kept-group table (the "Output Peak List" tables)
    // dStar from the peaks' lattice points (xyz, as placeOnLatticeRays
    // sets them) instead of from their 2D difference
    bool fromLatticePoints = false;
};

// h, k, l: rounded index difference first minus second; dStar: the
// stretched length of the 2D difference times the pixel size, or with
// fromLatticePoints the distance of the two peaks' xyz.
Peak3D differenceRecord(const PeakPair &pair, const DifferenceVectorSettings &settings);

// Everything a run derives from its pairs before the refinement.
struct DifferenceVectorData
{
    QList<PeakPair> pairs;          // the pairs used, record i from pair i (with the diagnostics)
    QList<Peak3D> records;
    int sameIndexPairs = 0;         // pairs of one reflection (difference 0 0 0), left out
    QList<QList<int>> groups;
    QList<int> groupSizes;          // per record
    QList<Peak3D> observations;     // one per kept group: its index difference and mean d*
    QList<int> observationGroups;   // per observation: its group
    int keptGroups = 0;
    int rejectedGroups = 0;
    int rejectedVectors = 0;
    QString keptGroupTable;         // one line per kept group (with the diagnostics)
};

// The lattice point each indexed peak stands for, as its xyz. A frame
// shows a lattice point by central projection from the sphere's centre,
// so the point lies on the ray from the centre through the peak, but at
// a depth the frame does not show: off the sphere by its excitation error,
// up to a few hundredths of 1/Å on a wide rocking curve. Two peaks of one
// frame are thus apart by more than their 2D distance (the difference of
// their depths along the beam) and by a little less (the projection
// magnifies by the depth); both errors grow as the difference vector
// shortens. The depth is taken from the cell (basis, with the peak's
// rounded indices): the point of the ray nearest the cell's lattice point,
// which the cell's own error moves along the ray by a tiny fraction of
// that. The 2D positions stay as they are. False, with the lists
// untouched, when the shifts, the tilts or the basis do not fit them.
bool placeOnLatticeRays(QVector<QList<Peak3D>> &peaksPerFrame, const QList<QPointF> &shifts,
                        const QList<double> &tilts, const EwaldGeometry &geometry, const QList<Vec3D> &basis);

// Records of every pair whose index difference is not (0, 0, 0), their
// groups, and the groups kept (population sigma of d* below 2 pixelSize).
DifferenceVectorData collectDifferenceVectors(const QList<PeakPair> &pairs, const DifferenceVectorSettings &settings);
// The same of the pairs of every frame, frame after frame (the pairs as
// flattenPeakPairs gives them).
DifferenceVectorData collectDifferenceVectors(const QVector<QList<PeakPair>> &pairsPerFrame,
                                              const DifferenceVectorSettings &settings);

// A "d* Range" that gives at least a wanted number of kept groups with the
// peaks of a run: the upper bound widened from high by steps of 15 % (at
// least kDStarWindowStep, on whole steps of it) up to the longest distance
// of two peaks of a frame, then the lower bound lowered from low the same
// way to 0 (longer vectors are measured to a smaller fraction of their
// length, so they are tried first). found is false when no window gives
// enough; low and high then hold the widest window tried and groups its
// count.
constexpr double kDStarWindowStep = 0.05;
struct DStarWindow
{
    bool found = false;
    double low = 0.0, high = 0.0;  // 1/Å
    int groups = 0;
};
DStarWindow dStarWindowForGroups(const QVector<QList<Peak3D>> &peaksPerFrame, double low, double high, int wanted,
                                 const SpaceGroup &spaceGroup, const DifferenceVectorSettings &settings);

// The cubic 12 Å reference cell of the diagnostic rows, and whether a cell
// lies within 0.5 Å and 5 degrees of it.
CellParameters referenceCubicCell();
bool isNearReferenceCell(const CellParameters &cell);

enum class PairRowLayout { None, Columns25, Columns27, Columns35 };
// 35 columns with the sub-pixel refit, else 25, or 27 near the reference
// cell; none without the output box.
PairRowLayout pairRowLayout(bool outputPeakList, bool subpixelRefit, bool nearReference);

// The kept groups' observations without the records of the frames from
// .. to - 1 (a record's frame: its first peak's), each the mean d* of its
// group's other records; groups without another record are left out.
QList<Peak3D> observationsWithoutFrames(const DifferenceVectorData &data, int from, int to);
// Bounds of up to blocks runs of frames that hold about as many records
// each: run i is bounds[i] .. bounds[i + 1] - 1 (empty without records).
QList<int> recordFrameBlocks(const DifferenceVectorData &data, int blocks);

// One row per pair in the given layout, against the refined cell.
QString pairDiagnosticTable(const DifferenceVectorData &data, const CellParameters &refined,
                            const DifferenceVectorSettings &settings, PairRowLayout layout);

#endif
