// Free functions over raw pixel buffers: element-wise arithmetic on spectra
// and frames, spectrum to real image, flips, block copies, circular shift,
// maximum searches and cubic B-spline resampling.
//
// Buffers are row-major, x fastest: element (x, y) of a w-wide buffer is
// y*w + x.  Sizes and counts are 32-bit signed integers.  Input buffers are
// never freed here; output buffers are allocated by the caller.
#ifndef TESRAP_IMAGE_IMAGEOPS_H
#define TESRAP_IMAGE_IMAGEOPS_H

#include "image/imgobj.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

// ---------------------------------------------------------------------------
// Element-wise operations over n elements; nothing for a null buffer or n < 1.

// a[i] += b[i]
void complexAdd(COMPLEX *a, const COMPLEX *b, int n);
// Both parts of a[i] times factor (converted once to float).
void complexScale(COMPLEX *a, int n, double factor);
// Both parts of a[i] times mask[i] (masks hold 0 or 1).
void complexMultiplyByMask(COMPLEX *a, const signed char *mask, int n);
// Both parts of a[i] times f[i]: filtering by a real kernel in Fourier space.
void complexMultiplyByReal(COMPLEX *a, const float *f, int n);
// a[i] += b[i]: frame summation.
void realAdd(float *a, const float *b, int n);

// Which real image complexToReal() writes.
enum ComplexPart {
    ComplexAmplitude = 0,  // sqrt(re^2 + im^2)
    ComplexPhase = 1,      // atan2(im, re), radians
    ComplexRealPart = 2,   // re
    ComplexImagPart = 3    // im
};
// out[i] from in[i] by part (a ComplexPart); any other part writes nothing.
void complexToReal(const COMPLEX *in, float *out, int n, int part);

// ---------------------------------------------------------------------------
// Searches.

// The first strict maximum in raster order: its value and position.  0 (and
// nothing written) for a null image or a size below 1, else 1.
int findMaximum(const float *img, int w, int h, double *value, int *x, int *y);
// Index of the first strict maximum of a[0..n-1]; 0 when a[0] is the largest
// or n == 1; -1 for a null buffer or n < 1.
int argMax(const float *a, int n);
// x = index mod w, y = index div w.  0 (nothing written) when index is
// negative or w or h is below 1, else 1.
int indexToXY(int index, int w, int h, int *x, int *y);

// ---------------------------------------------------------------------------
// Geometry on buffers.

// Reverses the order of the rows in place (row y takes row h-1-y).  Nothing
// for a null buffer, a size below 1 or when no row buffer can be had.
template <typename T>
void flipVertical(T *data, int w, int h)
{
    if (data == nullptr || w < 1 || h < 2)
        return;
    const std::size_t rowBytes = sizeof(T) * static_cast<std::size_t>(w);
    std::unique_ptr<unsigned char[]> row(new (std::nothrow) unsigned char[rowBytes]);
    if (!row)
        return;
    for (int top = 0, bottom = h - 1; top < bottom; ++top, --bottom) {
        unsigned char *a = reinterpret_cast<unsigned char *>(data + static_cast<std::size_t>(top) * w);
        unsigned char *b = reinterpret_cast<unsigned char *>(data + static_cast<std::size_t>(bottom) * w);
        std::memcpy(row.get(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, row.get(), rowBytes);
    }
}

// Copies the w x h block whose top-left pixel is (x, y) into dst, packed
// (w elements per row).  1 when the block has a positive size and lies
// wholly inside the source; otherwise 0 and dst is left untouched.
template <typename T>
int cropRegion(const T *src, int srcW, int srcH, T *dst, int x, int y, int w, int h)
{
    if (src == nullptr || dst == nullptr || w <= 0 || h <= 0 || x < 0 || y < 0)
        return 0;
    if (static_cast<std::int64_t>(x) + w > srcW || static_cast<std::int64_t>(y) + h > srcH)
        return 0;
    const std::size_t rowBytes = sizeof(T) * static_cast<std::size_t>(w);
    for (int row = 0; row < h; ++row)
        std::memcpy(dst + static_cast<std::size_t>(row) * w,
                    src + (static_cast<std::size_t>(y) + row) * srcW + x, rowBytes);
    return 1;
}

// In place: pixel (x, y) moves to ((x + dx) mod w, (y + dy) mod h); shifts of
// any sign and size are reduced into [0, w) and [0, h).  0 for a null buffer,
// a size below 1 or when the work buffer cannot be had; else 1.
int circularShift(float *data, int w, int h, int dx, int dy);

// In place: pixel (x, y) moves to (x + dx, y + dy); what moves out of the
// image is gone and the pixels that no pixel moves to get fill. No work
// buffer. 0 for a null buffer or a size below 1; else 1.
int shiftWithFill(float *data, int w, int h, int dx, int dy, float fill);

// ---------------------------------------------------------------------------
// Resampling.

// The cubic B-spline kernel B(t): 2/3 at 0, 1/6 at +-1, 0 from +-2 outwards.
float cubicBSplineWeight(float t);

// Fills dst (dstW x dstH) from src (srcW x srcH) with the cubic B-spline
// kernel applied to the samples directly (a smoothing approximation, not an
// interpolation).  Output pixel (i, j) samples source position
// (i*srcW/dstW, j*srcH/dstH) with no half-pixel offset; edge pixels are
// repeated.  0 for a null buffer or a size below 1, else 1.
int resampleBSpline(float *dst, int dstW, int dstH, const float *src, int srcW, int srcH);
// argMax of what resampleBSpline(dst, dstW, dstH, src, srcW, srcH) writes
// (the same values, found row by row without holding the whole output):
// an index of dst; -1 for the arguments the resampling refuses.
int argMaxOfResampledBSpline(int dstW, int dstH, const float *src, int srcW, int srcH);

#endif // TESRAP_IMAGE_IMAGEOPS_H
