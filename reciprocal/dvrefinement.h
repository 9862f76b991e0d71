// Cell observations from difference vectors of indexed peaks on the same
// frame: one (index difference, d*) record per pair, grouped by index
// difference, groups whose d* scatter too much rejected, the rest averaged;
// and the per-pair diagnostic tables against a refined cell.
#ifndef TESRAP_RECIPROCAL_DVREFINEMENT_H
#define TESRAP_RECIPROCAL_DVREFINEMENT_H

#include "crystal/peak3d.h"
#include "crystal/spacegroup.h"
#include "reciprocal/cellrefinement.h"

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
};

// h, k, l: rounded index difference first minus second; dStar: the
// stretched length of the 2D difference times the pixel size.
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
    int keptGroups = 0;
    int rejectedGroups = 0;
    int rejectedVectors = 0;
    QString keptGroupTable;         // one line per kept group (with the diagnostics)
};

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

// One row per pair in the given layout, against the refined cell.
QString pairDiagnosticTable(const DifferenceVectorData &data, const CellParameters &refined,
                            const DifferenceVectorSettings &settings, PairRowLayout layout);

#endif
