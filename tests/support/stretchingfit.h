// The elliptical distortion read back from the lines of the stretching
// test: ratio = C / (1 + A cos(2 (-direction - azimuth))), fitted by linear
// least squares on 1 / ratio.
#ifndef TESRAP_TESTS_SUPPORT_STRETCHINGFIT_H
#define TESRAP_TESTS_SUPPORT_STRETCHINGFIT_H

#include <QStringList>

struct StretchingFit
{
    int peaks = 0;            // lines with a direction and a ratio
    double amplitude = 0.0;   // percent
    double azimuth = 0.0;     // degrees, 0 .. 180
};

// Reads the peak lines (nine fields: direction in field 8, ratio in field 9)
// and skips all others.
StretchingFit fitStretchingLines(const QStringList &lines);

// The difference of two azimuths of an ellipse (period 180 degrees), 0 .. 90.
double azimuthDifference(double a, double b);

#endif
