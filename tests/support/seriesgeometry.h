// The program's mapping geometry of a synthetic series.
#ifndef TESRAP_TESTS_SUPPORT_SERIESGEOMETRY_H
#define TESRAP_TESTS_SUPPORT_SERIESGEOMETRY_H

#include "reciprocal/ewaldgeometry.h"
#include "support/syntheticseries.h"

// The geometry the series of spec was rendered with, as the window would
// map its peaks: wavelength, pixel size, rotation axis, the beam centre of
// frame 0, and the stretching correction, applied where the spec stretches.
EwaldGeometry seriesGeometry(const SyntheticSeriesSpec &spec);

#endif
