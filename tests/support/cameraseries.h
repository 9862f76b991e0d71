// A small silicon-like crystal (F-centred cubic, 5.43 Å, in a general
// orientation) on one of the generator's cameras: the series the tests of
// the detector's defects look at.
#ifndef TESRAP_TESTS_SUPPORT_CAMERASERIES_H
#define TESRAP_TESTS_SUPPORT_CAMERASERIES_H

#include "support/syntheticseries.h"

// The crystal, then preset (a camera preset or another change of the
// spec; none when null).
SyntheticSeriesSpec siliconOnCamera(void (*preset)(SyntheticSeriesSpec &));

#endif
