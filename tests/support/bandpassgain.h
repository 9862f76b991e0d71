// What the peak search's band pass makes of white noise, computed apart
// from the program: the root of the sum of squares of the difference of
// the two Gaussians (each a unit density) that it convolves with.
#ifndef TESRAP_TESTS_SUPPORT_BANDPASSGAIN_H
#define TESRAP_TESTS_SUPPORT_BANDPASSGAIN_H

#include <cmath>

inline double bandPassGain(double peakRadius, double backgroundRadius)
{
    double sum = 0;
    for (int y = -80; y <= 80; ++y)
        for (int x = -80; x <= 80; ++x) {
            const double r2 = double(x) * x + double(y) * y;
            const double k = std::exp(-r2 / (2 * peakRadius * peakRadius)) / (2 * M_PI * peakRadius * peakRadius) -
                             std::exp(-r2 / (2 * backgroundRadius * backgroundRadius)) /
                                 (2 * M_PI * backgroundRadius * backgroundRadius);
            sum += k * k;
        }
    return std::sqrt(sum);
}

#endif
