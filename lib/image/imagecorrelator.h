// Cross-correlation of two images of one size through their spectra, with
// the displacement located to 1/40 pixel by cubic B-spline upsampling of a
// 10 x 10 patch around the correlation maximum.
//
// Sign convention: when b(x) = a(x - d) (b is a moved by d), the inverse
// transform of conj(A) B peaks at d, and d is the displacement reported.
#pragma once

#include "image/cdf2.h"
#include "image/fft2dplan.h"
#include "image/imgobj.h"

#include <vector>

// How the cross power X = conj(A) B of two spectra is weighted, in single
// precision.
enum class CorrelationMethod : int {
    Plain = 0,  // X
    Hybrid = 1, // X / (sqrt|X| + 10000)
    Phase = 2,  // X / (|X| + 1e8)
};

COMPLEX crossPowerPlain(const COMPLEX &A, const COMPLEX &B);
COMPLEX crossPowerHybrid(const COMPLEX &A, const COMPLEX &B);
COMPLEX crossPowerPhase(const COMPLEX &A, const COMPLEX &B);

// n >= 1 and a power of two.
bool isPowerOfTwo(int n);

// Owns both FFT engines: the FFTW plan for sizes that are both powers of
// two, the mixed-radix CDF2 for all others.
class ImageCorrelator
{
public:
    ImageCorrelator() = default;

    void setMethod(int method) { correlationMethod = method; }
    int method() const { return correlationMethod; }

    // The cross-power spectrum of a and b, transformed back when inverse is
    // true; a new array of w*h (release with delete[]). centredSpectra true:
    // a and b are spectra in centred order (w and h must be even, else the
    // quadrant swap throws); false: a and b are complex images transformed
    // forward here. Null for null inputs, no memory, or a transform that
    // fails or is refused (a length CDF2 cannot take).
    COMPLEX *correlate(int w, int h, const COMPLEX *a, const COMPLEX *b, bool inverse,
                       bool centredSpectra);

    // Element-wise cross power of two natural-order spectra by the current
    // method; a new array of w*h (delete[]), null for null inputs or no
    // memory. For even heights the rows below h/2 are set from their
    // conjugate mirrors (exact for spectra of real images).
    COMPLEX *productSpectrum(int w, int h, const COMPLEX *A, const COMPLEX *B);
    // The same into X (w*h elements, the caller's); false for null inputs.
    bool productSpectrumInto(int w, int h, const COMPLEX *A, const COMPLEX *B, COMPLEX *X) const;

    // What correlate() returns, in a buffer of w*h that the correlator
    // keeps and reuses from call to call (valid until its next call): no
    // frame-sized array is allocated once the sizes have been seen. Null
    // as for correlate().
    const COMPLEX *correlateKept(int w, int h, const COMPLEX *a, const COMPLEX *b, bool inverse,
                                 bool centredSpectra);

    // Sub-pixel maximum of a natural-order map: *peak is the integer
    // maximum, (*x, *y) its position on a 1/40-pixel grid. Shifts the map
    // circularly when the maximum lies within five pixels of a border.
    // Maps smaller than 10 x 10 get the integer position. Returns 1 (0 for a
    // null map or a non-positive size).
    int locatePeakSubpixel(float *map, int w, int h, double *peak, float *x, float *y);

private:
    bool transform(COMPLEX *data, int w, int h, bool inverse);

    CDF2 mixedRadix;
    Fft2dPlan plan;
    int correlationMethod = 0;
    // Buffers of correlateKept: the two spectra and their cross power.
    std::vector<COMPLEX> spectrumA, spectrumB, crossPower;
};

// The displacement (*dx, *dy) of b relative to a, wrapped to
// -w/2 < dx <= w/2 (likewise dy), the integer correlation maximum *peak and
// the correlation map: a new float array of w*h (delete[]) with zero
// displacement at (w/2, h/2). Null for a method other than 0, 1, 2 (the text
// "Unknown correlation method.\n" goes to standard output) and when the
// correlation fails; the outputs are then left untouched. w and h must be
// even: the final quadrant swap throws
// "ShiftCenter: Width and Height should both be even!" otherwise.
float *crossCorrelate(const COMPLEX *a, const COMPLEX *b, int w, int h, int method, double *peak,
                      double *dx, double *dy, bool centredSpectra);
