#ifndef TESRAP_STATE_FRAMEDEFAULTS_H
#define TESRAP_STATE_FRAMEDEFAULTS_H

// What the open series' own frames gave the peak search and merging when
// it opened: the noise of its sample frames and the threshold taken from
// it, the direct beam's profile, and the d* of the frame's farthest
// corner. A box the user has set keeps the user's value: a box holds a
// value of the frames exactly while it shows that value. The user's own
// value, stored or typed, outlives the series: the next series shows it
// too, and its frames' value only in the log.

#include "frames/noiseestimate.h"

#include <QList>
#include <QPointF>
#include <QSize>
#include <QVector>

#include <limits>
#include <memory>
#include <vector>

struct FilterCache;

// What the boxes show while neither the frames nor the user gave a value:
// the threshold of an empty settings store, the d* maximum of the start.
constexpr double peakThresholdWithoutSettings = 1;
constexpr double dStarMaxAtStart = 1;

// What the open's measurement of the noise kept of its sample frames for
// the beam's rings, with the frame number of each frame kept and the hot
// pixels the frames were read with.
struct KeptSampleBoxes
{
    SampleBandPassCrops crops;
    QVector<int> frameNumbers;
    std::vector<int> hotX, hotY;
};

struct FrameDefaults
{
    // the frames the estimates read
    QVector<int> sampleFrames;
    FrameNoise noise;
    // What the beam's rings were taken about: the shift evaluation's
    // centre and the sample frames' shifts (aboutShifts), or the centre
    // found on the frames' sum; and the band pass they were taken with.
    bool aboutShifts = false;
    QPointF shiftCentre;
    QList<QPointF> sampleShifts;
    double peakRadius = -1, backgroundRadius = -1;
    // whether the rings were taken (the open measures the noise alone)
    bool ringsTaken = false;
    // The boxes the open's measurement kept, for the first rings taken
    // about the shift evaluation's centres (or the frames' sum) instead of
    // the frames read and band-passed again; gone once taken, or once the
    // noise is measured again.
    std::shared_ptr<const KeptSampleBoxes> keptBoxes;
    // The kernels the open's measurement built for the frames' size and
    // the band pass it measured with: the first hunt's workers start with
    // them (they check them as any others) instead of one of them building
    // them while the others wait. Gone once taken.
    std::shared_ptr<FilterCache> keptKernels;

    // The threshold from the noise as the box shows it; NaN when the
    // frames gave none.
    double threshold = std::numeric_limits<double>::quiet_NaN();
    // The user's threshold: the settings store's, or the one typed last;
    // NaN while the user has set none. What the store keeps (a value of the
    // frames is never stored).
    double usersThreshold = std::numeric_limits<double>::quiet_NaN();
    // "Resolution Range" Max. from the frame's corner; NaN before a series.
    double dStarMax = std::numeric_limits<double>::quiet_NaN();
    // The Max. the user typed last; NaN while the user has set none.
    double usersDStarMax = std::numeric_limits<double>::quiet_NaN();
    // the size of the series' frames (of the first frame shown)
    QSize frameSize;
};

#endif
