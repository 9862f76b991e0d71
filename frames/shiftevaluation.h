// Drift of every frame against the running sum of the aligned reference
// regions, and the direct-beam position fitted on their average.
//
// The reference region is a square block of side s cut out of each frame's
// first image at a fixed top-left pixel. Its spectrum (the half spectrum of
// the real-input transform, the other half being its conjugate mirror),
// centred and limited
// to the frequencies 1 <= |k| <= s/8 (no zero frequency), is correlated with
// the running sum R of the spectra of the frames before it; the shift found
// moves the spectrum onto R, and it is added to R. The first frame starts R
// and has the shift (0, 0). After the last frame R / n is searched for the
// direct beam: coarsely as the maximum of the averaged region smoothed by a
// Gaussian of sigma 20, then by the 2D Lorentzian fit.
#ifndef TESRAP_FRAMES_SHIFTEVALUATION_H
#define TESRAP_FRAMES_SHIFTEVALUATION_H

#include "image/fft2dplan.h"
#include "image/imagecorrelator.h"
#include "image/imgobj.h"

#include <QList>
#include <QPointF>
#include <QRectF>

#include <vector>

// The reference region: top-left pixel and side, in frame pixels.
struct ShiftRegion
{
    int x = 0;
    int y = 0;
    int side = 0;
};

// The region of a selection rectangle (x0, y0, w, h) of the frame view:
// corner and side truncated toward zero (the height is not read).
ShiftRegion shiftRegionFromSelection(const QRectF &selection);

// Why a region cannot be used on a frame of width x height.
enum class ShiftRegionProblem {
    None,
    NoRegion,      // side 0 or less: nothing is selected
    OddSide,       // the centring of spectra needs an even side
    OutsideFrame   // the block does not lie wholly inside the frame
};
ShiftRegionProblem checkShiftRegion(const ShiftRegion &region, int width, int height);

// Frames whose region holds no direct beam (the beam blanked while the
// frame was taken, or the frame taken off the beam) get no shift of their
// own: the correlation of such a region with the sum finds noise.
//
// The beam's height in a frame's region: the largest mean of 3 x 3 pixels
// of the block, so that a lone hot pixel makes no beam. 0 when the region
// does not lie wholly inside the image.
double regionBeamPeak(const CImgObj<float> &image, const ShiftRegion &region);

// A frame holds no beam when its peak lies below this fraction of the
// median of the series' peaks. Its shift alone never says so: a beam that
// jumps and stays there gives a frame far from the one before it, and that
// frame's shift is measured as well as any other. On a real series the
// frames with the beam peak at 0.94-1.10 of the median and the frames taken
// with the beam blanked at 0.004-0.006: a tenth leaves the beam's own
// changes of brightness a wide margin on both sides.
constexpr double beamlessPeakFraction = 0.1;

// The frames (0-based, ascending) whose regions hold no beam, from their
// peaks (regionBeamPeak), one per frame. Fewer than three frames give none.
QList<int> framesWithoutBeam(const std::vector<double> &peaks);

// Each frame listed takes its neighbours' shift: interpolated between the
// nearest frames not listed before and after it, the one side's where the
// other has none. Nothing changes when every frame is listed.
void takeNeighbourShifts(QList<QPointF> &shifts, const QList<int> &frames);

// Coarse direct-beam position on a centred spectrum of w x h: the spectrum's
// image convolved with a periodic Gaussian of sigma 20 pixels, and the
// first largest value in row order. Whole pixels; (0, 0) for an empty
// spectrum or a failed transform.
QPointF correlationPeakShift(const COMPLEX *spectrum, int w, int h, Fft2dPlan &plan);

// The direct beam found on the averaged region, in region pixels.
struct DirectBeamFit
{
    QPointF coarse;              // from correlationPeakShift
    QPointF fitted;              // centre of the Lorentzian fit
    std::vector<double> values;  // the eleven values of fitLorentzian2D
};

class ShiftEvaluator
{
public:
    // The fit on the averaged region: window half-size and saturation.
    static constexpr int fitRadius = 64;
    static constexpr double fitSaturation = 100000.0;

    explicit ShiftEvaluator(Fft2dPlan &plan) : fft(plan) {}
    ShiftEvaluator(const ShiftEvaluator &) = delete;
    ShiftEvaluator &operator=(const ShiftEvaluator &) = delete;

    // Starts a run over region: the buffers and the frequency mask are made
    // here, once. False (no run) for a side that is not positive and even,
    // or when the buffers cannot be had.
    bool start(const ShiftRegion &region);

    // Adds the next frame. The region must lie wholly inside the image
    // (false otherwise, nothing changed). shift is the frame's displacement
    // relative to the first frame; aligned, when given, receives the
    // frame's region moved onto the reference and band-limited (s x s).
    bool addFrame(const CImgObj<float> &image, QPointF &shift, CImgObj<float> *aligned = nullptr);

    // The first half of addFrame, which depends on no earlier frame: the
    // region of image copied out, transformed forward (centred) through
    // plan's real-input transform and multiplied by the frequency mask, into
    // out: the half spectrum, columns 0 .. s/2 of the centred spectrum
    // (resized to (s/2 + 1) x s). False when the region does not lie wholly inside the image, the
    // mask is not the region's or the transform fails. Any thread may call
    // it with a plan and an out of its own.
    static bool regionSpectrum(const CImgObj<float> &image, const ShiftRegion &region,
                               const std::vector<unsigned char> &mask, Fft2dPlan &plan, CImgObj<COMPLEX> &out);
    // The second half, in frame order: the spectrum regionSpectrum made is
    // correlated with the reference, moved onto it and added to it; region
    // is used up (it holds the aligned region's work afterwards).
    bool addSpectrum(CImgObj<COMPLEX> &region, QPointF &shift, CImgObj<float> *aligned = nullptr);
    // The frequency mask of the run on the half spectrum (empty before
    // start).
    const std::vector<unsigned char> &frequencyMask() const { return mask; }

    int frameCount() const { return foundShifts.size(); }
    const QList<QPointF> &shifts() const { return foundShifts; }
    const ShiftRegion &region() const { return currentRegion; }

    // The direct beam on the sum of the frames added, divided by
    // seriesFrames. Needs at least one frame; the averaged map is left in
    // averagedMap().
    DirectBeamFit findDirectBeam(int seriesFrames);
    const CImgObj<float> &averagedMap() const { return average; }

private:
    // The displacement of f against the reference (hybrid cross power).
    bool correlate(const COMPLEX *f, double &dx, double &dy);

    Fft2dPlan &fft;
    ImageCorrelator correlator;
    CImgObj<float> correlationMap;
    ShiftRegion currentRegion;
    CImgObj<COMPLEX> spectrum;
    CImgObj<COMPLEX> reference;
    CImgObj<COMPLEX> work;
    CImgObj<float> average;
    std::vector<unsigned char> mask;
    QList<QPointF> foundShifts;
};

#endif
