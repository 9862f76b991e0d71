// The text cells of the peak table: one row of 26 strings per reflection
// (identifier, fractional and integer indices, intensities, resolution,
// frame numbers, rocking-curve values, positions on the frame, relative to
// the beam and to the rotation axis, the allowed mark and the symmetry
// group).
#ifndef TESRAP_RECIPROCAL_PEAKTABLECELLS_H
#define TESRAP_RECIPROCAL_PEAKTABLECELLS_H

#include "crystal/peak3d.h"
#include "crystal/spacegroup.h"

#include <QList>
#include <QLocale>
#include <QPointF>
#include <QString>

#include <vector>

constexpr int kPeakTableColumnCount = 26;

// What the cells read besides the reflection.
struct PeakTableContext
{
    const SpaceGroup *spaceGroup = nullptr;  // for the allowed mark; none: all allowed
    double indexThreshold = 0.05;
    QList<QPointF> shifts;                   // per frame, pixels
    double beamCenterX = 0.0;
    double beamCenterY = 0.0;
    double rotationAxisAngle = 0.0;          // degrees
    QLocale locale;                          // of the intensity, resolution, fit and position columns
};

// The 26 cells of one reflection. One whose h, k, l are all exactly 0 has
// not been indexed: its index columns and its allowed mark are empty.
std::vector<QString> peakTableRow(const Peak3D &reflection, const PeakTableContext &context);
// One row per reflection, in list order.
std::vector<std::vector<QString>> peakTableRows(const QList<Peak3D> &reflections, const PeakTableContext &context);

#endif
