/*
 * Holds the single definition of the program-wide names, suffixes and fit lists; the suffixes
 * carry no leading dot, and the lists start empty.
 */
#include "state/constants.h"

const QString organizationName = QStringLiteral("Vendrill");
const QString applicationName = QStringLiteral("Tesrap");
const QString peakListExtension = QStringLiteral("pk");
const QString shiftFileExtension = QStringLiteral("sc");
const QString maskFileExtension = QStringLiteral("msk");
const QString unitCellFileExtension = QStringLiteral("uc");

QList<Peak3D> cellFitPeaks;
QList<QPointF> curveFitPoints;
QList<Peak3D> projectionFitPeaks;
std::vector<Peak3D> uclsFitPeaks;
