// The series `scripts/demo` writes for a newcomer to try the program on, and
// the README's road walks: an orthorhombic crystal of known cell rendered
// into 1024x1024 MRC frames with drift, noise and a few hot pixels, its
// project file, the camera's hot-pixel list and the true cell beside it.
#ifndef TESRAP_TESTS_SUPPORT_DEMOSERIES_H
#define TESRAP_TESTS_SUPPORT_DEMOSERIES_H

#include "support/syntheticseries.h"

#include <QString>

SyntheticSeriesSpec demoSeriesSpec();

// Writes the demo series into directory (made when missing): the frames,
// "<base>.vexa", "hotpixels.txt" and "<base>_true_cell.txt". False with a
// message when a file cannot be written.
bool writeDemoSeries(const QString &directory, SyntheticSeries &series, QString *error = nullptr);

// The file beside the series that holds its true cell.
QString demoTrueCellPath(const SyntheticSeries &series);

#endif
