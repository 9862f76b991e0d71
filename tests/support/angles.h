// Differences of directions given in degrees, as the tests compare them.
#ifndef TESRAP_TESTS_SUPPORT_ANGLES_H
#define TESRAP_TESTS_SUPPORT_ANGLES_H

#include <cmath>

// a - b brought into -180 .. 180: a direction and its opposite differ by 180.
inline double signedAngleDifference(double a, double b)
{
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0)
        d -= 360.0;
    if (d < -180.0)
        d += 360.0;
    return d;
}

#endif
