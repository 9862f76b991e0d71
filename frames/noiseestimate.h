// What a series' own frames say about the peak search when it opens: the
// spread of the band-passed background (the noise the threshold must
// clear), and the direct beam's disc and halo, where the band-passed
// background stands too high or spreads too wide for that threshold and
// the peaks found are the beam's, not the crystal's.
//
// Both are measured on a few sample frames spread over the series. The
// spread is a robust one (1.4826 times the median absolute deviation), so
// that the spots, the beam and the few detector lines take no part in it.
// The beam is measured on radial profiles about its centre: the rings of
// the sample frames about each frame's beam centre (the centre from the
// shift evaluation), or about the centre found on the frames' sum.
#ifndef TESRAP_FRAMES_NOISEESTIMATE_H
#define TESRAP_FRAMES_NOISEESTIMATE_H

#include "frames/peakhunting.h"

#include <QPointF>
#include <QRect>
#include <QVector>

#include <vector>

// The threshold is this many spreads of the band-passed background, as
// measured on the generator's camera series (silicon, 72 frames): the
// open detector then gives 0.06 noise peaks per frame on the 512²
// hybrid-pixel camera and 0.4 on the 2048² scintillator (2 % of the
// crystal's peaks; 1.7 per frame at 5 spreads), and the spots a person
// sees on the scintillator are all found.
constexpr double noiseThresholdMultiple = 5.5;

// A series' estimates read this many sample frames.
constexpr int noiseSampleCount = 6;

// The beam's rings reach at most this many pixels from its centre.
constexpr int largestRingRadius = 384;

// The frames an estimate reads: up to count frame numbers spread evenly
// over a series of n frames, first and last frame included, ascending.
QVector<int> noiseSampleFrames(int n, int count);

// 1.4826 x the median absolute deviation from the median of the pixels at
// least margin pixels inside the border (all pixels when the frame is too
// small for the margin), taken on a regular subsample of at most about
// 2^18 pixels, its tails then clipped at 3 spreads until nothing more is
// clipped. 0 for an empty image. scratch holds the samples.
double robustSpread(const FloatRows &image, int margin, std::vector<float> &scratch);

// The spread of the background of a band-passed frame: robustSpread, then
// again without the tiles (of about backgroundRadius pixels) that hold a
// pixel five spreads from the median and the tiles within 1.5
// backgroundRadius of them: a bright spot's band pass dips over a wide
// ring about it, and many spots would otherwise widen the spread. *clear
// (when given) tells whether a quarter of the tiles was left: otherwise
// the spots cover the frame, and the spread is robustSpread's.
double backgroundSpread(const FloatRows &bandPassed, int margin, double backgroundRadius,
                        std::vector<float> &scratch, bool *clear = nullptr);

// The noise of single pixels, at least margin (and reach) pixels inside
// the border: the robust spread of each pixel less the mean of its four
// neighbours reach pixels away, over the root of 1.25. Spots and the beam
// change slowly from pixel to pixel and take little part; noise that
// neighbours share (a scintillator's, a hybrid pixel's) is missed, less so
// with a reach beyond that of the sharing.
double pixelNoise(const CImgObj<float> &frame, int margin, std::vector<float> &scratch, int reach = 1);

// What the band pass of the kernels makes of white noise of unit sigma:
// the root of the sum of squares of its kernel in real space.
double bandPassNoiseGain(const FilterCache &kernels);

// The radial profiles of the beam, ring r holding the pixels whose
// distance from the frame's beam centre lies in [r, r + 1).
struct BeamProfile
{
    bool measured = false;
    // where the rings were taken about: per sample frame
    std::vector<QPointF> centres;
    // per ring: the median counts of the frames; the median of the
    // band-passed frames and the robust spread of their noise, out to the
    // rings that decide the radius (NaN beyond)
    std::vector<float> level, bandMedian, bandSpread;
    double background = 0;   // the level of the outer rings
    double levelNoise = 0;   // the robust spread of single pixels there
    int disc = 0;            // rings whose level is above half the way from
                             // the background to the centre's level
    int frameSize = 0;       // the frames' smaller side
};

// The beam radius in pixels: no peak closer than this to a frame's beam
// centre is the crystal's. The disc, and beyond it every ring up to the
// last ring that is not safe before 32 safe rings in a row. A ring is safe
// when the threshold, raised there as the peak test raises it where the
// noise stands above the open frame's (the ring's spread standing for the
// local noise), stands as many of the ring's own spreads (less one) above
// the ring's median as the threshold stands spreads of the open frame
// (sigma) above 0, so that the noise there meets the threshold hardly more
// often than in the open frame: the band pass of the halo's slope lifts
// it, and only as far as it does is the halo the beam's. (The rings'
// medians and spreads are each smoothed over eleven rings, and a ring's
// spread leaves out its outliers.) At most a fifth of the frame's smaller
// side. 0 when there is
// no beam: the centre's level is not clearly above the background (ten
// times the pixels' spread there), or the profile was not measured.
double directBeamRadius(const BeamProfile &profile, double sigma, double threshold);

// The centre of the brightest blob of the frames' sum (the direct beam,
// which every frame holds): the maximum of the sum smoothed over 9 x 9
// pixels, refined to the centroid of the pixels above half its height
// over the background within 32 pixels of it. sum is w x h.
QPointF beamCentreOnSum(const CImgObj<float> &sum);

// The noise and the beam of a series, as measured on its sample frames.
struct FrameNoise
{
    bool measured = false;     // at least one frame was band-passed
    // Median of the frames' spreads of the band-passed background; of a
    // frame whose spots cover it, its pixels' noise through the band pass
    // (or, its noise shared by neighbouring pixels, the spread of its
    // difference from its partner).
    double sigma = 0;
    BeamProfile beam;
};

// What a measurement of the noise keeps of its sample frames for the
// beam's rings about centres found later (the shift evaluation's): each
// frame's pixels, its band pass and its noise's band pass (paired) in boxes
// about the centre of the frames' sum, wide enough for the largest rings,
// and for the band pass's rings that decide the radius, about any centre
// up to 64 pixels from it. A few boxes of a frame's size in all, where the
// frames and their band passes would be read and made again.
struct SampleBandPassCrops
{
    bool kept = false;        // every frame measured gave its boxes
    int width = 0, height = 0;
    double peakRadius = 0, backgroundRadius = 0;   // the band pass's
    bool paired = false;
    int rings = 0;            // the largest rings (largestRingRadius)
    int bandRings = 0;        // the rings whose band pass the boxes hold
    QRect levelBox, bandBox;  // in frame pixels
    QPointF centre;           // of the frames' sum
    // of each frame kept, its place in the frames measured
    std::vector<std::size_t> frames;
    // the boxes' pixels, row after row, a frame at a time
    std::vector<std::vector<float>> level, band, noise;
};

// Measures the sample frames (all of one size; others are skipped) with
// the band pass of params (peakRadius, backgroundRadius), through kernels
// (the frames on a few workers, each with a plan of its own). partners: for each frame its neighbour in the series, or empty.
// A frame's noise is its own backgroundSpread (or, spots covering it, its
// pixelNoise through the band pass); with partners, the smaller of that
// and the backgroundSpread of the difference of the band passes of the
// frame and its partner, over the root of 2, where the spots that persist
// from one frame to the next, the beam and the detector's lines and pixels
// take no part. Spots covering a frame whose noise neighbouring pixels
// share (its pixelNoise with a reach of 3 more than 1.15 times that with a
// reach of 1), the pixelNoise falls short and the difference's
// backgroundSpread on tiles of 1.5 peak radii holds instead, when it is
// larger but at most 4 times larger (more than shared noise gives: the
// frames differ). A ring's spread is that of the differences with partners,
// else of the band pass about the profile. centres: the beam centre
// of each frame, or empty to take the centre found on the frames' sum for
// all of them. The rings reach at most maximumRingRadius pixels and 0.45
// of the frame's smaller side; with none (0), the noise alone is measured
// and the beam is not. keep (when given) takes the boxes of the frames for
// measureBeamProfileFromCrops.
FrameNoise measureFrameNoise(const std::vector<const CImgObj<float> *> &frames,
                             const std::vector<const CImgObj<float> *> &partners,
                             const std::vector<QPointF> &centres, const ProcessingParameters &params,
                             FilterCache &kernels, int maximumRingRadius = largestRingRadius,
                             SampleBandPassCrops *keep = nullptr);

// The beam's profile alone, as measureFrameNoise measures it (the same
// values), without the spreads of the frames' noise: for the same frames
// about new centres, where their noise has not changed.
BeamProfile measureBeamProfile(const std::vector<const CImgObj<float> *> &frames,
                               const std::vector<const CImgObj<float> *> &partners,
                               const std::vector<QPointF> &centres, const ProcessingParameters &params,
                               FilterCache &kernels, int maximumRingRadius = largestRingRadius);

// The same profile of the frames a measurement kept (keep of
// measureFrameNoise) about centres, one for each frame kept, in their
// order: false, and the frames to be measured instead, when the boxes do
// not hold the rings about those centres, the band pass is another, or
// the disc is wider than the largest radius.
bool measureBeamProfileFromCrops(const SampleBandPassCrops &crops, const std::vector<QPointF> &centres,
                                 const ProcessingParameters &params, BeamProfile &beam,
                                 int maximumRingRadius = largestRingRadius);

// What the peak search leaves out: every peak closer than radius to the
// beam centre of its frame (centre plus the frame's shift, when there are
// shifts for it).
struct DirectBeamExclusion
{
    double radius = 0;
    QPointF centre;
    QList<QPointF> shifts;

    QPointF centreOf(int frame) const
    {
        return frame >= 0 && frame < shifts.size() ? centre + shifts[frame] : centre;
    }
    // Takes the peaks of frame out of peaks, or the positions out of xs,
    // ys; returns how many. Nothing is taken out for a radius of 0.
    int removeFrom(QList<Peak3D> &peaks, int frame) const;
    int removeFrom(std::list<double> &xs, std::list<double> &ys, int frame) const;
};

#endif
