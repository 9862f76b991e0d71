// What the peak search's band pass makes of white noise, computed apart
// from the program: the root of the sum of squares of the difference of
// the two Gaussians (each a unit density) that it convolves with.
#ifndef TESRAP_TESTS_SUPPORT_BANDPASSGAIN_H
#define TESRAP_TESTS_SUPPORT_BANDPASSGAIN_H

#include <cmath>

// With share > 0 the noise is that of a camera whose pixels share their
// counts: white noise with keep = 1 - 4 share of it kept and share given to
// each of the four neighbours, scaled back to unit sigma per pixel.
inline double bandPassGain(double peakRadius, double backgroundRadius, double share = 0)
{
    const auto kernel = [&](int x, int y) {
        const double r2 = double(x) * x + double(y) * y;
        return std::exp(-r2 / (2 * peakRadius * peakRadius)) / (2 * M_PI * peakRadius * peakRadius) -
               std::exp(-r2 / (2 * backgroundRadius * backgroundRadius)) /
                   (2 * M_PI * backgroundRadius * backgroundRadius);
    };
    const double keep = 1 - 4 * share;
    double sum = 0;
    for (int y = -80; y <= 80; ++y)
        for (int x = -80; x <= 80; ++x) {
            const double k = keep * kernel(x, y) +
                             share * (kernel(x - 1, y) + kernel(x + 1, y) + kernel(x, y - 1) + kernel(x, y + 1));
            sum += k * k;
        }
    return std::sqrt(sum / (keep * keep + 4 * share * share));
}

#endif
