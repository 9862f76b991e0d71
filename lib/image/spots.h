// Spot finding, spot integration and bad-pixel repair on float frames.
//
// Positions travel as two parallel lists, the x (column) values and the y
// (row) values, one entry per spot.
#ifndef TESRAP_IMAGE_SPOTS_H
#define TESRAP_IMAGE_SPOTS_H

#include "image/imgobj.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

// One spot-integration record: a disc of radius peakRadius around (x, y)
// minus the mean of a background ring of width ringWidth outside it.
struct RefIntPara
{
    std::int32_t peakRadius = 0;
    std::int32_t ringWidth = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t reserved = 0;
    std::int32_t ringCount = 0;
    std::int32_t peakCount = 0;
    float ringSum = 0.0f;
    float peakSum = 0.0f;
    float intensity = 0.0f;
};

// The pixels of a float image read in place: width x height values whose
// rows lie stride values apart (stride >= width). An image's own buffer
// (stride its width), or the padded rows a real-to-complex transform leaves
// in its spectrum's buffer.
struct FloatRows
{
    const float *data = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;

    FloatRows() = default;
    FloatRows(const float *pixels, int w, int h, std::size_t rowStride)
        : data(pixels), width(w), height(h), stride(rowStride)
    {
    }
    // (implicit: every function here takes an image as well)
    FloatRows(const CImgObj<float> &img)
        : data(img.data()), width(img.width()), height(img.height()), stride(std::size_t(img.width()))
    {
    }
    const float *row(int y) const { return data + std::size_t(y) * stride; }
};

// Rounds half away from zero to an int; NaN and values beyond the int range
// become the nearest representable int (NaN: INT_MIN), so a junk position
// lands outside every image.
std::int32_t roundToInt32(double v);

// Appends to xs, ys (after emptying them) every pixel that is >= threshold
// and strictly greater than its 8 neighbours, in raster order; border pixels
// are never maxima.  When more than w*h*maxFraction maxima have been
// collected, the next maximum empties both lists and the search stops: a
// frame with too many maxima yields none.
void findLocalMaxima(const FloatRows &img, float threshold, std::list<double> &xs,
                     std::list<double> &ys, double maxFraction);

// The pixel values at the rounded positions, in list order.  Empty when the
// lists differ in length or any position lies outside the image.
std::list<double> sampleValues(const FloatRows &img, const std::list<double> &xs,
                               const std::list<double> &ys);

// One record per position with the given radius and ring width and the
// rounded centre; out is left unchanged when the lists differ in length.
void buildRefIntParas(std::vector<RefIntPara> &out, const std::list<double> &xs,
                      const std::list<double> &ys, int peakRadius, int ringWidth);

// Fills counts, sums and intensity of every record.  A record whose box of
// half-size peakRadius + ringWidth leaves the image (or with a negative
// radius or ring width) gets peakSum = intensity = 0.  Without background
// pixels (ring width 0) the intensity is the plain peak sum.
void integrateSpots(const FloatRows &img, std::vector<RefIntPara> &spots);

// Replaces each listed inner pixel, in list order, by the mean of its 8
// neighbours (a pixel next to an earlier repaired one uses the repaired
// value).  Border and outside pixels are skipped; nothing happens when the
// lists differ in length.
void fixBadPixels(CImgObj<float> &img, const std::vector<int> &xs, const std::vector<int> &ys);

// The centre of the spot near (x, y), to a fraction of a pixel: the
// centroid of the pixels above the background of a ring around it (radii
// ringInner to 1.45 ringInner; a plane through the medians of its
// quarters), weighted by a Gaussian of the given sigma about the centre found
// so far, moved until it stays put. The weight is symmetric about the
// centre, so a symmetric spot gives its own centre whatever its width,
// where the plain maximum of whole pixels errs by up to half a pixel and
// more where the background falls steeply. False, with x and y unchanged,
// when the window leaves the image, nothing stands above the ring, or the
// centre wanders more than 1.5 pixels from where it started (no spot of
// its own there).
// The ring lies clear of the spot when ringInner is at least three of the
// spot's sigmas: a ring on the spot's flank takes the spot's offset from
// the start pixel for a slope and pulls the centre back to that pixel.
bool spotCentroid(const FloatRows &img, double &x, double &y, double sigma, double ringInner);

// The rows spotCentroid reads for a spot started at (x, y): first .. last
// (false where it reads none and fails at once).
bool spotCentroidRows(double x, double y, double sigma, double ringInner, int &first, int &last);

// spotCentroid on a frame of frameHeight rows of which only rows firstRow
// .. firstRow + rows.height - 1 are at hand (in rows): the same centre as on
// the whole frame where those hold the rows spotCentroidRows names, false
// where they do not (or the window leaves the frame).
bool spotCentroid(const FloatRows &rows, int firstRow, int frameHeight, double &x, double &y, double sigma,
                  double ringInner);

#endif // TESRAP_IMAGE_SPOTS_H
