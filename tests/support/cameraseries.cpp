/*
 * Sets the crystal first and calls the preset last, so that values the preset writes win over
 * those here.
 */
#include "support/cameraseries.h"

SyntheticSeriesSpec siliconOnCamera(void (*preset)(SyntheticSeriesSpec &))
{
    SyntheticSeriesSpec spec;
    spec.a = spec.b = spec.c = 5.43;
    spec.alpha = spec.beta = spec.gamma = 90.0;
    spec.centring = 'F';
    spec.orientation[0] = 17;
    spec.orientation[1] = 23;
    spec.orientation[2] = 41;
    if (preset)
        preset(spec);
    return spec;
}
