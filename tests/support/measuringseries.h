// Series and read-backs for the measurements on the frames: a zone seen
// edge-on for the stretching test and the distortion read back from its
// lines, and the true peaks relative to their frames' beam centres.
#ifndef TESRAP_TESTS_SUPPORT_MEASURINGSERIES_H
#define TESRAP_TESTS_SUPPORT_MEASURINGSERIES_H

#include "crystal/peak3d.h"
#include "support/syntheticseries.h"

#include <QList>
#include <QStringList>

// A cubic 12 A cell with c* along the beam at tilt 0, on frame 2 of five;
// stretched by stretch percent at the given azimuth.
SyntheticSeriesSpec edgeOnZoneSpec(double stretch, double azimuth);
// The true peaks of the zone l = 0 on frame 2, without (0, 0, 0).
QList<Peak3D> edgeOnZonePeaks(const SyntheticSeries &series);

// The true spots of every frame with x and y relative to the frame's beam
// centre, as merging and the rotation-axis test take them.
QList<QList<Peak3D>> trueCentredPeaksPerFrame(const SyntheticSeries &series);

// The elliptical distortion read back from the lines of the stretching
// test: ratio = C / (1 + A cos(2 (-direction - azimuth))), fitted by linear
// least squares on 1 / ratio.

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
