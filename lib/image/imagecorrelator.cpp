/*
 * Correlates two images of equal size in the frequency domain and turns the correlation maximum
 * into a displacement. Input is copied into buffers, brought to natural-order spectra, multiplied
 * into a weighted cross power and transformed back. crossCorrelate drives these steps through one
 * correlator per thread, whose method must be set before each run and whose buffers the next run
 * overwrites. Peak search works on a separate real map, because it may shift that map in place.
 */
#include "image/imagecorrelator.h"

#include "image/imageops.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The patch searched for the sub-pixel maximum and its upsampling.
constexpr int kPatch = 10;
constexpr int kHalfPatch = 5;
constexpr int kUpsampling = 40;
constexpr int kUpsampled = kPatch * kUpsampling;

inline COMPLEX conjTimes(const COMPLEX &A, const COMPLEX &B)
{
    return {A.re * B.re + A.im * B.im, A.re * B.im - A.im * B.re};
}

// The method functions, inlined into the loops of the cross power.
inline COMPLEX hybridOf(const COMPLEX &A, const COMPLEX &B)
{
    const COMPLEX x = conjTimes(A, B);
    // The added constant keeps the divisor above zero, so an empty frequency gives 0 instead of
    // 0/0. For |x| = 1e8 the divisor is 1e4 + 1e4 and the result has magnitude 5000.
    const float d = std::sqrt(std::sqrt(x.re * x.re + x.im * x.im)) + 10000.0f;
    return {x.re / d, x.im / d};
}

inline COMPLEX phaseOf(const COMPLEX &A, const COMPLEX &B)
{
    const COMPLEX x = conjTimes(A, B);
    // For |x| = 1e8 the result has magnitude 0.5; much stronger products approach 1 and much
    // weaker ones fade towards 0.
    const float d = std::sqrt(x.re * x.re + x.im * x.im) + 1e8f;
    return {x.re / d, x.im / d};
}

std::unique_ptr<COMPLEX[]> copyOf(const COMPLEX *src, size_t count)
{
    std::unique_ptr<COMPLEX[]> copy(new (std::nothrow) COMPLEX[count]);
    if (copy)
        std::memcpy(copy.get(), src, count * sizeof(COMPLEX));
    return copy;
}

} // namespace

COMPLEX crossPowerPlain(const COMPLEX &A, const COMPLEX &B)
{
    return conjTimes(A, B);
}

COMPLEX crossPowerHybrid(const COMPLEX &A, const COMPLEX &B)
{
    return hybridOf(A, B);
}

COMPLEX crossPowerPhase(const COMPLEX &A, const COMPLEX &B)
{
    return phaseOf(A, B);
}

bool isPowerOfTwo(int n)
{
    // n & (n - 1) clears the lowest set bit: 8 & 7 = 0, but 12 & 11 = 8. The test n >= 1 is needed
    // because 0 would pass the bit test.
    return n >= 1 && (n & (n - 1)) == 0;
}

bool ImageCorrelator::transform(COMPLEX *data, int w, int h, bool inverse)
{
    // The two engines code the direction differently: -1 and 1 for the plan, 0 and 1 for the
    // mixed-radix one.
    if (isPowerOfTwo(w) && isPowerOfTwo(h))
        return plan.transform(data, w, h, inverse ? 1 : -1) == 1;
    return mixedRadix.fft2d(w, h, data, inverse ? 1 : 0) == 1;
}

const COMPLEX *ImageCorrelator::correlateKept(int w, int h, const COMPLEX *a, const COMPLEX *b, bool inverse,
                                              bool centredSpectra)
{
    if (!a || !b || w < 1 || h < 1)
        return nullptr;
    const size_t count = size_t(w) * size_t(h);
    try {
        spectrumA.resize(count);
        spectrumB.resize(count);
        crossPower.resize(count);
    } catch (const std::bad_alloc &) {
        // Replacing all three vectors gives their memory back and leaves them equally empty, not
        // resized in part.
        spectrumA = std::vector<COMPLEX>();
        spectrumB = std::vector<COMPLEX>();
        crossPower = std::vector<COMPLEX>();
        return nullptr;
    }
    // The transforms and the quadrant swap work in place, so they run on copies and the caller's
    // arrays stay unchanged.
    std::memcpy(static_cast<void *>(spectrumA.data()), a, count * sizeof(COMPLEX));
    std::memcpy(static_cast<void *>(spectrumB.data()), b, count * sizeof(COMPLEX));
    // Centred spectra skip the forward transform but must be swapped to natural order, since the
    // mirror scheme of the product expects zero frequency at element 0.
    if (centredSpectra) {
        ShiftCenter(spectrumA.data(), w, h);
        ShiftCenter(spectrumB.data(), w, h);
    } else if (!transform(spectrumA.data(), w, h, false) || !transform(spectrumB.data(), w, h, false)) {
        return nullptr;
    }
    productSpectrumInto(w, h, spectrumA.data(), spectrumB.data(), crossPower.data());
    if (inverse && !transform(crossPower.data(), w, h, true))
        return nullptr;
    return crossPower.data();
}

COMPLEX *ImageCorrelator::correlate(int w, int h, const COMPLEX *a, const COMPLEX *b, bool inverse,
                                    bool centredSpectra)
{
    const COMPLEX *x = correlateKept(w, h, a, b, inverse, centredSpectra);
    if (!x)
        return nullptr;
    // The copy belongs to the caller and outlives the kept buffer, which the next call overwrites.
    return copyOf(x, size_t(w) * size_t(h)).release();
}

namespace {

// The half-spectrum scheme of the cross power: rows 1 .. h/2 - 1 (columns
// 1 .. w - 1) are computed and their conjugates stored at the mirror
// elements, then row 0, row h/2 and column 0 are computed directly. Each
// stretch is a plain loop over the method function, which the compiler
// turns into vector code.
template <typename F>
void fillCrossPower(int w, int h, const COMPLEX *A, const COMPLEX *B, COMPLEX *X, F f)
{
    auto stretch = [&](size_t begin, size_t n) {
        for (size_t k = begin; k < begin + n; ++k)
            X[k] = f(A[k], B[k]);
    };
    const size_t width = size_t(w);
    if (h % 2 != 0) {
        // No row of an odd height is the mirror of another inside the
        // scheme: every element is computed.
        stretch(0, width * size_t(h));
        return;
    }
    for (int j = 1; j < h / 2; ++j) {
        const size_t row = size_t(j) * width;
        // Column 0 is left out because its mirror is again in column 0, not at width - i. With w =
        // h = 4, row 1 columns 1, 2, 3 fill row 3 columns 3, 2, 1.
        stretch(row + 1, width - 1);
        COMPLEX *mirror = X + size_t(h - j) * width;
        for (size_t i = 1; i < width; ++i)
            mirror[width - i] = {X[row + i].re, -X[row + i].im};
    }
    // Rows 0 and h/2 are their own mirror rows, so the loop above does not reach them.
    stretch(1, width - 1);
    stretch(size_t(h / 2) * width + 1, width - 1);
    for (int j = 0; j < h; ++j) {
        const size_t k = size_t(j) * width;
        X[k] = f(A[k], B[k]);
    }
}

} // namespace

bool ImageCorrelator::productSpectrumInto(int w, int h, const COMPLEX *A, const COMPLEX *B, COMPLEX *X) const
{
    if (!A || !B || !X || w < 1 || h < 1)
        return false;
    // A method value without a case of its own gets the plain product; setMethod does not check
    // its argument.
    switch (correlationMethod) {
    case int(CorrelationMethod::Hybrid):
        fillCrossPower(w, h, A, B, X, [](const COMPLEX &a, const COMPLEX &b) { return hybridOf(a, b); });
        break;
    case int(CorrelationMethod::Phase):
        fillCrossPower(w, h, A, B, X, [](const COMPLEX &a, const COMPLEX &b) { return phaseOf(a, b); });
        break;
    default:
        fillCrossPower(w, h, A, B, X, [](const COMPLEX &a, const COMPLEX &b) { return conjTimes(a, b); });
        break;
    }
    return true;
}

COMPLEX *ImageCorrelator::productSpectrum(int w, int h, const COMPLEX *A, const COMPLEX *B)
{
    if (!A || !B || w < 1 || h < 1)
        return nullptr;
    const size_t count = size_t(w) * size_t(h);
    COMPLEX *X = new (std::nothrow) COMPLEX[count];
    if (X)
        productSpectrumInto(w, h, A, B, X);
    return X;
}

int ImageCorrelator::locatePeakSubpixel(float *map, int w, int h, double *peak, float *x, float *y)
{
    double value = 0;
    int mx = 0, my = 0;
    if (!map || findMaximum(map, w, h, &value, &mx, &my) != 1)
        return 0;
    if (peak)
        *peak = value;
    if (w < kPatch || h < kPatch) {
        // The patch does not fit: the integer maximum is all there is.
        if (x)
            *x = float(mx);
        if (y)
            *y = float(my);
        return 1;
    }

    // The window should start five pixels before the maximum. Where it would cross a border, the
    // map is rotated by (sx, sy) to bring the peak's wrapped neighbours inside. For mx = 2, x0
    // becomes 0 and sx = 3, so the peak moves to column 5.
    int x0 = mx - kHalfPatch, y0 = my - kHalfPatch;
    int sx = 0, sy = 0;
    if (x0 < 0) {
        sx = -x0;
        x0 = 0;
    }
    if (y0 < 0) {
        sy = -y0;
        y0 = 0;
    }
    // At the far border the shift is negative: w = 64, mx = 62 gives x0 = 54 and sx = -4, so the
    // peak moves to column 58. As w is at least kPatch, this and the near-border case exclude each
    // other.
    if (mx - kHalfPatch + kPatch > w - 1) {
        x0 = w - kPatch;
        sx = w - mx - 6;
    }
    if (my - kHalfPatch + kPatch > h - 1) {
        y0 = h - kPatch;
        sy = h - my - 6;
    }
    if (sx != 0 || sy != 0)
        circularShift(map, w, h, sx, sy);

    float patch[kPatch * kPatch];
    cropRegion(map, w, h, patch, x0, y0, kPatch, kPatch);
    const int k = argMaxOfResampledBSpline(kUpsampled, kUpsampled, patch, kPatch, kPatch);
    int ix = 0, iy = 0;
    indexToXY(k, kUpsampled, kUpsampled, &ix, &iy);
    // Adding the patch origin and taking off the rotation restores map coordinates: ix = 160, x0 =
    // 54, sx = -4 gives 4 + 54 + 4 = 62. For a peak at column 0 the result can be slightly
    // negative.
    if (x)
        *x = float(ix) / float(kUpsampling) + float(x0) - float(sx);
    if (y)
        *y = float(iy) / float(kUpsampling) + float(y0) - float(sy);
    return 1;
}

float *crossCorrelate(const COMPLEX *a, const COMPLEX *b, int w, int h, int method, double *peak,
                      double *dx, double *dy, bool centredSpectra)
{
    if (method < 0 || method > 2) {
        std::fputs("Unknown correlation method.\n", stdout);
        std::fflush(stdout);
        return nullptr;
    }
    // One correlator per thread keeps its plans and buffers from call to
    // call; only the map handed back is new.
    thread_local ImageCorrelator correlator;
    // The correlator still holds the method of the thread's previous call, so it is set each time.
    correlator.setMethod(method);
    const COMPLEX *x = correlator.correlateKept(w, h, a, b, true, centredSpectra);
    if (!x)
        return nullptr;

    const size_t count = size_t(w) * size_t(h);
    std::unique_ptr<float[]> map(new (std::nothrow) float[count]);
    if (!map)
        return nullptr;
    // The peak is sought in the real part; x keeps the unshifted values for the second copy below.
    for (size_t k = 0; k < count; ++k)
        map[k] = x[k].re;

    double maximum = 0;
    float px = 0, py = 0;
    correlator.locatePeakSubpixel(map.get(), w, h, &maximum, &px, &py);
    // The peak search may have moved the map circularly; hand back the
    // correlation itself.
    for (size_t k = 0; k < count; ++k)
        map[k] = x[k].re;
    // Positions past the middle stand for negative displacements: with w = 64, 62.5 becomes -1.5,
    // while 32 stays.
    if (px > float(w / 2))
        px -= float(w);
    if (py > float(h / 2))
        py -= float(h);
    // This must follow the peak search, which reads positions in natural order. If it throws, the
    // map is freed by its owner and the outputs are not yet written.
    ShiftCenter(map.get(), w, h);

    if (peak)
        *peak = maximum;
    if (dx)
        *dx = px;
    if (dy)
        *dy = py;
    return map.release();
}
