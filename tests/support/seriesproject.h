// A synthetic series as a project on disk together with the side files the
// program opens next to it, all written from the truth.
#ifndef TESRAP_TESTS_SUPPORT_SERIESPROJECT_H
#define TESRAP_TESTS_SUPPORT_SERIESPROJECT_H

#include "support/syntheticseries.h"

#include <QString>

// The true side files, to be combined with |: the peak list (.pk), the
// shift corrections (.sc), the unit cell (.uc) and the hot pixels.
enum TrueSideFile : unsigned {
    TruePeakList = 1u,
    TrueShifts = 2u,
    TrueUnitCell = 4u,
    TrueHotPixels = 8u,
};

// Writes each side file of files at its sideFilePath; false with the path
// in error at the first that cannot be written.
bool writeTrueSideFiles(const SyntheticSeries &series, unsigned files, QString *error = nullptr);

// generateSyntheticSeries into directory, then writeTrueSideFiles.
bool generateSeriesProject(const SyntheticSeriesSpec &spec, const QString &directory, SyntheticSeries &series,
                           unsigned files, QString *error = nullptr);

// Rewrites the series' project to say the rotation axis is at 0 degrees, as
// an uncalibrated collection log does; the frames keep the axis they were
// made with. False when the project cannot be read or written.
bool recordAxisZero(const SyntheticSeries &series);

#endif
