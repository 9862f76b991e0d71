// Intensities of known peak positions on a frame, measured on the frame
// low-passed as peak hunting smooths it: the point value at each position
// and the disc integral minus the mean of a background ring; and the
// intensity-weighted centroids of spots on an image.
#ifndef TESRAP_FRAMES_INTENSITYMEASUREMENT_H
#define TESRAP_FRAMES_INTENSITYMEASUREMENT_H

#include "state/windowstate.h"
#include "crystal/peak3d.h"
#include "frames/peakhunting.h"
#include "image/imgobj.h"
#include "image/spots.h"

#include <QList>
#include <QVector>

#include <vector>

// work.smoothed := the frame low-passed with the cached low-pass kernel
// (built for the frame's size by updateFilterKernels). False for an empty
// frame, a kernel of another size or a failed transform.
bool smoothFrame(const CImgObj<float> &frame, const FilterCache &kernels, Fft2dPlan &fft, PeakSearchWork &work);

enum class IntensityMeasure { Measured, Outside };

// On the smoothed frame, for each peak in list order: intensity = the value
// at its rounded position; intensity2D = the disc of the given radius minus
// the mean of the ring of the given width around it (the plain disc sum for
// a ring width of 0, and 0 where disc and ring do not fit inside the
// frame); id = firstId + its index. Outside, with the peaks untouched, when
// any position lies outside the frame.
IntensityMeasure measurePeakIntensities(const CImgObj<float> &smoothed, QList<Peak3D> &peaks, int radius,
                                        int ringWidth, int firstId, std::vector<RefIntPara> &integration);

// The intensity-weighted centroid of each record's disc, one entry of xs
// and ys per record (their old contents are dropped). A record whose disc
// plus ring reaches the image border or beyond, or whose disc sums to 0,
// keeps its integer centre.
void spotCentroids(const CImgObj<float> &image, const std::vector<RefIntPara> &records, QList<double> &xs,
                   QList<double> &ys);

// After the peaks of every frame have been numbered 0, 1, 2, ... in frame
// order: one reflection chain per peak, chain j holding peak j alone with
// its frame number and its position relative to the beam centre of that
// frame (kept on the frame where the frame has no shift correction), as
// merging leaves its chains.
QList<QList<Peak3D>> singlePeakChains(const QVector<QList<Peak3D>> &peaksPerFrame, const ShiftState &shifts);

#endif
