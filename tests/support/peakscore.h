// Peaks found on the frames of a synthetic series scored against its truth:
// how many lie on a spot of the crystal, how many on nothing.
#ifndef TESRAP_TESTS_SUPPORT_PEAKSCORE_H
#define TESRAP_TESTS_SUPPORT_PEAKSCORE_H

#include "crystal/peak3d.h"
#include "support/syntheticseries.h"

#include <QList>

struct PeakScore
{
    int frames = 0;
    int peaks = 0;          // found, all frames
    int spurious = 0;       // found with no spot of the truth (visible or not) within the radius
    int visibleSpots = 0;   // of the truth, all frames
    int visibleFound = 0;   // visible spots with a found peak within the radius
    // Where the spurious peaks lie, each counted once, in this order: within
    // 2 px of a dead or hot pixel, within 3 px of a line of wide pixels,
    // within 8 px of the frame's edge, within 60 px of the beam (its disc
    // and halo), anywhere else (the open detector).
    int spuriousAtDefects = 0, spuriousOnLines = 0, spuriousAtBorder = 0, spuriousNearBeam = 0, spuriousOpen = 0;

    double peaksPerFrame() const { return frames ? double(peaks) / frames : 0.0; }
    double visibleSpotsPerFrame() const { return frames ? double(visibleSpots) / frames : 0.0; }
    double spuriousFraction() const { return peaks ? double(spurious) / peaks : 0.0; }
    double visibleFoundFraction() const { return visibleSpots ? double(visibleFound) / visibleSpots : 0.0; }
};

// peaksPerFrame in the series' frame order (x, y frame pixels); a frame
// the list lacks has no peaks, peaks of frames the series lacks are not
// counted.
PeakScore scorePeaks(const SyntheticSeries &series, const QList<QList<Peak3D>> &peaksPerFrame, double radius = 2.0);

#endif
