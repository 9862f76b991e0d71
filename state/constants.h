#ifndef TESRAP_APP_CONSTANTS_H
#define TESRAP_APP_CONSTANTS_H

#include <QList>
#include <QPointF>
#include <QString>
#include <vector>

#include "crystal/peak3d.h"

// Names of the settings store and the side-file suffixes.
extern const QString organizationName;
extern const QString applicationName;
extern const QString peakListExtension;
extern const QString shiftFileExtension;
extern const QString maskFileExtension;
extern const QString unitCellFileExtension;

// The least-squares callbacks get no pointer to their data: each fit fills
// one of these program-wide lists before it runs. Fits therefore run one at
// a time, in the GUI thread.
extern QList<Peak3D> cellFitPeaks;
extern QList<QPointF> curveFitPoints;
extern QList<Peak3D> projectionFitPeaks;
extern std::vector<Peak3D> uclsFitPeaks;

#endif
