// Peak hunting on one frame: the frame's spectrum filtered in Fourier space
// by a difference-of-Gaussians band-pass, whose local maxima at or above the
// threshold and outside the mask are the spots, and by a Gaussian low-pass,
// on which each spot's point and 2D-integrated intensities are taken.
//
// The band pass is that of the frame's periodic component: the transform
// sees the frame as periodic, and the steps between its opposite borders
// would ripple into bands of false spots along them. The frame's smooth
// component (the smooth image whose discrete Laplacian holds those steps,
// wholly on the border pixels) is taken out of the spectrum first; what is
// left has the frame's spots and no step at the wrap-around. The detector
// defects of the mask are repaired in a copy of the frame before it is
// transformed, so that they make neither spots nor ripples about them.
//
// The kernels are cached per frame size and sigma in a FilterCache
// (updateFilterKernels, the only function here that writes shared state).
// Everything else reads the cache and works in the caller's PeakSearchWork
// with the caller's FFT plan, so frames can be searched on several threads
// at once, each with a plan and work buffers of its own.
#ifndef TESRAP_FRAMES_PEAKHUNTING_H
#define TESRAP_FRAMES_PEAKHUNTING_H

#include "frames/localnoise.h"
#include "state/windowstate.h"
#include "image/spots.h"

#include <list>
#include <vector>

struct DetectorDefects;

// Band-pass values below this are set to 0 before the search.
constexpr float bandPassFloor = -100.0f;
// A frame with more local maxima than this fraction of its pixels gives none.
constexpr double maximumSpotFraction = 0.01;

// Rebuilds what changed of the two kernels for w x h frames: the low-pass
// kernel (Gaussian of sigma integrationRadius) when that sigma or the size
// changed, the band-pass kernel (Gaussian of peakRadius minus Gaussian of
// backgroundRadius) when one of its sigmas or the size changed. Each kernel
// is the real part of the forward transform of its periodic Gaussians,
// centred on pixel (0, 0), on the half spectrum of the frames' real-input
// transforms: (w/2 + 1) x h values; kernelSize is the frame size w x h.
// With the band-pass kernel comes bandPassOverLaplacian.
// With the low-pass kernel come its row and column profiles in real space
// (FilterCache::lowPassRowTaps, lowPassColumnTaps).
// False when w or h is below 1 or memory runs out (the cache then holds no
// kernels and will rebuild on the next call).
bool updateFilterKernels(FilterCache &filters, double peakRadius, double backgroundRadius, double integrationRadius,
                         int w, int h);

// Buffers of one frame's search. Kept from frame to frame, so that a series
// of one frame size allocates them once; one per thread.
struct PeakSearchWork
{
    CImgObj<COMPLEX> spectrum;   // half spectrum of the frame
    CImgObj<COMPLEX> filtered;   // spectrum times a kernel
    CImgObj<float> smoothed;     // low-passed frame
    CImgObj<float> bandPassed;   // band-passed frame
    std::list<double> xs, ys;    // spot positions
    LocalNoiseMap localNoise;    // the band-passed frame's noise where it is
    std::vector<float> noiseSamples;
    std::vector<RefIntPara> integration;
    std::vector<float> lowPassLine, lowPassRows;  // the low pass's sums about the spots
    std::vector<float> lowPassSpot;               // the low pass of one spot's box
    std::vector<RefIntPara> spotIntegration;      // that spot's integration
    CImgObj<float> repaired;                      // the frame with its detector defects repaired
    std::vector<float> defectPixels;              // the frame's own values where they were repaired
    // The steps between the frame's opposite borders and their transforms,
    // and the twiddles of the smooth component for the frame size tableSize.
    std::vector<COMPLEX> rowSteps, columnSteps;
    std::vector<COMPLEX> columnTwiddles, rowTwiddles;
    QSize tableSize{0, 0};
    Fft2dPlan stepPlan;
};

// The frame's real-input forward transform (unscaled) into spectrum: its
// half spectrum, (w/2 + 1) x h. False for an empty frame or when the
// transform fails.
bool frameSpectrum(const CImgObj<float> &frame, Fft2dPlan &fft, CImgObj<COMPLEX> &spectrum);

// out = the inverse transform of the half spectrum of a frame width pixels
// wide times kernel (both (width/2 + 1) x h): the filtered frame, width x h.
// scratch holds the product; it may be spectrum itself, which then holds
// what the inverse transform leaves of the product. False when the sizes do
// not fit, a buffer is empty or the transform fails.
bool filterSpectrum(const CImgObj<COMPLEX> &spectrum, const CImgObj<float> &kernel, int width, Fft2dPlan &fft,
                    CImgObj<COMPLEX> &scratch, CImgObj<float> &out);

// The band-passed frame: filterSpectrum with the band-pass kernel for
// frames of the kernels' size, values below bandPassFloor set to 0.
bool bandPassSpectrum(const CImgObj<COMPLEX> &spectrum, const FilterCache &kernels, Fft2dPlan &fft,
                      CImgObj<COMPLEX> &scratch, CImgObj<float> &out);

// Spot positions on a band-passed frame: every inner pixel at or above
// threshold (in single precision) and strictly above its eight neighbours,
// in row order; none when there are more than trunc(w * h * 0.01) + 1 of
// them. Those inside the mask are dropped.
void findSpotCandidates(const FloatRows &bandPassed, double threshold, const PeakHuntingMask &mask,
                        std::list<double> &xs, std::list<double> &ys);

// The search of one frame up to its candidates, in work.xs and work.ys,
// with kernels already built for its size: the frame's detector defects
// (those of the mask, found on frames of its size) repaired in
// work.repaired, its spectrum, the band pass of its periodic component in
// place of the spectrum (work.spectrum, rows padded to
// Fft2dPlan::paddedRealStride) once that inverse's plan is measured, else in
// work.bandPassed, and the candidates outside the mask. The
// frame searched (frame itself or work.repaired); null, with no
// candidates, when the frame is empty, the kernels do not fit it or a
// transform fails.
const CImgObj<float> *findFrameCandidates(const CImgObj<float> &frame, const ProcessingParameters &params,
                                          const FilterCache &kernels, const PeakHuntingMask &mask, Fft2dPlan &fft,
                                          PeakSearchWork &work);

// The peaks of frame number frame at the positions: point intensity = value
// of the smoothed frame there; 2D intensity = disc of radius
// trunc(integration2DRadius) minus the mean of a ring of width
// trunc(integration2DBackground) on the smoothed frame, 0 where disc and
// ring do not fit inside the frame. IDs are left at their default; the
// caller numbers the peaks of a run.
QList<Peak3D> measureSpots(const FloatRows &smoothed, const std::list<double> &xs,
                           const std::list<double> &ys, const ProcessingParameters &params, int frame,
                           std::vector<RefIntPara> &integration);

// The whole search of one frame with kernels already built for its size
// (updateFilterKernels): findFrameCandidates, then the low pass of the
// frame searched and the intensities. The band pass is transformed back in
// place of the spectrum (its rows padded to Fft2dPlan::paddedRealStride)
// where that inverse's plan is measured, else into work.bandPassed (that
// inverse is measured in half the time, so a first search on a new machine
// soon runs on a measured plan). The low pass is then taken where
// measureSpots reads it (the boxes of the spots' discs and rings): by
// direct sums of the frame with the kernel's Gaussian, spot by spot in a
// box-sized buffer (or over the whole frame in the spectrum's buffer when
// the boxes cover it), or through the transforms in the spectrum's buffer
// where a wide Gaussian or very many spots make those cheaper; all give the
// transforms' result to float rounding. work.filtered and work.smoothed
// are not used, so a worker holds one spectrum-sized buffer (and one of the
// frame's size before the inverse in place is measured). An empty list when the frame is empty, the kernels do not fit it
// or a transform fails.
QList<Peak3D> huntFramePeaks(const CImgObj<float> &frame, int frameNumber, const ProcessingParameters &params,
                             const FilterCache &kernels, const PeakHuntingMask &mask, Fft2dPlan &fft,
                             PeakSearchWork &work);

// huntFramePeaks on a frame the caller lends for the search: its detector
// defects are repaired in the frame itself instead of in work.repaired, and
// its own pixels are put back before the return, so the frame comes back
// as it was, the peaks are those of huntFramePeaks, and a worker holds no
// frame-sized copy.
QList<Peak3D> huntFramePeaksInPlace(CImgObj<float> &frame, int frameNumber, const ProcessingParameters &params,
                                    const FilterCache &kernels, const PeakHuntingMask &mask, Fft2dPlan &fft,
                                    PeakSearchWork &work);

// The file the smoothed frame of path is written to: the absolute folder of
// path, "/N", the file name of path up to its last dot, ".mrc"
// (/data/run1.frame005.dm3 -> /data/Nrun1.frame005.mrc), so that every
// frame of a series keeps its own file.
QString smoothedImagePath(const QString &path);

#endif
