#include "frames/peakhunting.h"

#include "frames/detectordefects.h"
#include "frames/frameexports.h"

#include "image/imageops.h"
#include "image/vectorclones.h"
#include "parallel/blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <QDir>
#include <QFileInfo>

namespace {

// The forward transform of the Gaussian's profile along an axis of n
// pixels, at frequencies 0 .. count - 1: sum over the pixels i of
// exp(-k(i)^2 s) cos(2 pi u i / n), k(i) = min(i, n - i); real, since the
// profile is symmetric. Terms below 1e-30 of the peak are left out. The
// Gaussian's 2D transform is amplitude times the product of its two
// profiles' transforms, which gives the kernels without a 2D transform.
std::vector<double> profileSpectrum(int n, double s, int count)
{
    std::vector<double> cosine(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j)
        cosine[std::size_t(j)] = std::cos(2.0 * M_PI * double(j) / double(n));
    const double reach = std::sqrt(69.0 / s);
    const int k = reach < double(n / 2) ? int(std::ceil(reach)) : n / 2;
    std::vector<double> g(std::size_t(std::max(0, k)) + 1);
    for (int d = 0; d <= k; ++d)
        g[std::size_t(d)] = std::exp(-double(d) * double(d) * s);
    std::vector<double> out(static_cast<std::size_t>(count));
    for (int u = 0; u < count; ++u) {
        double sum = g[0];
        for (int d = 1; d <= k; ++d) {
            const double term = g[std::size_t(d)] * cosine[std::size_t((std::int64_t(u) * d) % n)];
            // pixels d and n - d, one pixel when they are the same
            sum += 2 * d == n ? term : 2.0 * term;
        }
        out[std::size_t(u)] = sum;
    }
    return out;
}

// Rows [first, last) of a kernel of h rows of `half` values, filled by
// work(first, last): a frame-sized kernel's rows on a few threads (each row
// is worked out alone, so the kernel does not depend on the threads), a
// small one's on the calling thread.
template <typename Work>
void forEachKernelRows(int half, int h, Work &&work)
{
    constexpr std::size_t valuesOnOneThread = std::size_t(1) << 16;
    constexpr int rowBlocks = 32;
    if (std::size_t(half) * std::size_t(h) < valuesOnOneThread) {
        work(0, h);
        return;
    }
    forEachBlock(h, (h + rowBlocks - 1) / rowBlocks, defaultBlockWorkers(), work);
}

// The kernel of the difference of the Gaussians (the second one's weight
// subtracted, 0 for the low pass), on the half spectrum of w x h frames:
// (w/2 + 1) x h values.
bool gaussianKernel(int w, int h, float sigma, float subtractedSigma, bool subtract, CImgObj<float> &out)
{
    const int half = w / 2 + 1;
    if (!out.resize(half, h))
        return false;
    const PeriodicGaussian a(sigma);
    const std::vector<double> ax = profileSpectrum(w, a.s, half), ay = profileSpectrum(h, a.s, h);
    // The second Gaussian's profiles, its amplitude in the column one;
    // zeros without it.
    std::vector<double> bx(static_cast<std::size_t>(half)), by(static_cast<std::size_t>(h));
    if (subtract) {
        const PeriodicGaussian b(subtractedSigma);
        bx = profileSpectrum(w, b.s, half);
        by = profileSpectrum(h, b.s, h);
        for (double &value : by)
            value *= b.amplitude;
    }
    forEachKernelRows(half, h, [&](int first, int last) {
        for (int v = first; v < last; ++v) {
            float *row = out.data() + std::size_t(v) * std::size_t(half);
            const double ra = a.amplitude * ay[std::size_t(v)];
            const double rb = by[std::size_t(v)];
            for (int u = 0; u < half; ++u)
                row[u] = float(ra * ax[std::size_t(u)] - rb * bx[std::size_t(u)]);
        }
    });
    return true;
}

// kernel / (2 cos(2 pi q / w) + 2 cos(2 pi r / h) - 4) on the half
// spectrum, 0 at zero frequency.
bool kernelOverLaplacian(const CImgObj<float> &kernel, int w, int h, CImgObj<float> &out)
{
    const int half = w / 2 + 1;
    if (kernel.width() != half || kernel.height() != h || !out.resize(half, h))
        return false;
    std::vector<double> column(static_cast<std::size_t>(half));
    for (int q = 0; q < half; ++q)
        column[std::size_t(q)] = 2.0 * std::cos(2.0 * M_PI * double(q) / double(w)) - 2.0;
    forEachKernelRows(half, h, [&](int first, int last) {
        for (int r = first; r < last; ++r) {
            const double row = 2.0 * std::cos(2.0 * M_PI * double(r) / double(h)) - 2.0;
            const std::size_t offset = std::size_t(r) * std::size_t(half);
            for (int q = 0; q < half; ++q) {
                const double laplacian = column[std::size_t(q)] + row;
                out.data()[offset + std::size_t(q)] =
                    q == 0 && r == 0 ? 0.0f : float(double(kernel.data()[offset + std::size_t(q)]) / laplacian);
            }
        }
    });
    return true;
}

void forgetKernels(FilterCache &filters)
{
    filters.lowPassKernel.resize(0, 0);
    filters.bandPassKernel.resize(0, 0);
    filters.bandPassOverLaplacian.resize(0, 0);
    filters.cachedLowPassSigma = -1;
    filters.cachedBandPassSigma1 = -1;
    filters.cachedBandPassSigma2 = -1;
    filters.lowPassRowTaps.clear();
    filters.lowPassColumnTaps.clear();
    filters.kernelSize = QSize(0, 0);
}

// The low pass in real space: the Gaussian's row profile g and column
// profile amplitude * g, cut where g falls below this fraction of its peak
// (what is left out is far below float rounding of the sums).
constexpr double lowPassTailCut = 1e-9;

void makeLowPassTaps(float sigma, int w, int h, std::vector<float> &rowTaps, std::vector<float> &columnTaps)
{
    rowTaps.clear();
    columnTaps.clear();
    const PeriodicGaussian gaussian(sigma);
    const double s = gaussian.s;
    if (!(s > 0.0) || !std::isfinite(s))
        return;
    const double reach = std::ceil(std::sqrt(-std::log(lowPassTailCut) / s));
    // Cut within one period only: a Gaussian that wraps round the frame is
    // left to the transforms.
    if (!(2.0 * reach + 1.0 <= double(std::min(w, h))))
        return;
    const int k = int(reach);
    for (int d = -k; d <= k; ++d) {
        const double g = std::exp(-double(d) * double(d) * s);
        rowTaps.push_back(float(g));
        columnTaps.push_back(float(gaussian.amplitude * g));
    }
}

} // namespace

bool updateFilterKernels(FilterCache &filters, double peakRadius, double backgroundRadius, double integrationRadius,
                         int w, int h)
{
    if (w < 1 || h < 1)
        return false;
    const QSize size(w, h);
    const bool sizeChanged = size != filters.kernelSize;

    if (integrationRadius != filters.cachedLowPassSigma || sizeChanged) {
        if (!gaussianKernel(w, h, float(integrationRadius), 0.0f, false, filters.lowPassKernel)) {
            forgetKernels(filters);
            return false;
        }
        makeLowPassTaps(float(integrationRadius), w, h, filters.lowPassRowTaps, filters.lowPassColumnTaps);
        filters.cachedLowPassSigma = integrationRadius;
    }

    if (peakRadius != filters.cachedBandPassSigma1 || backgroundRadius != filters.cachedBandPassSigma2 ||
        sizeChanged) {
        if (!gaussianKernel(w, h, float(peakRadius), float(backgroundRadius), true, filters.bandPassKernel) ||
            !kernelOverLaplacian(filters.bandPassKernel, w, h, filters.bandPassOverLaplacian)) {
            forgetKernels(filters);
            return false;
        }
        filters.cachedBandPassSigma1 = peakRadius;
        filters.cachedBandPassSigma2 = backgroundRadius;
    }

    filters.kernelSize = size;
    return true;
}

bool frameSpectrum(const CImgObj<float> &frame, Fft2dPlan &fft, CImgObj<COMPLEX> &spectrum)
{
    const int w = frame.width();
    const int h = frame.height();
    if (frame.isEmpty() || w < 1 || h < 1 || !spectrum.resize(w / 2 + 1, h))
        return false;
    return fft.forwardReal(frame.data(), spectrum.data(), w, h) != 0;
}

namespace {

bool fitsHalfSpectrum(const CImgObj<COMPLEX> &spectrum, const CImgObj<float> &kernel, int width)
{
    return !spectrum.isEmpty() && !kernel.isEmpty() && width >= 1 && spectrum.width() == width / 2 + 1 &&
           kernel.width() == spectrum.width() && kernel.height() == spectrum.height();
}

// product = spectrum * kernel * scale, element by element (product may be
// spectrum).
TESRAP_VECTOR_CLONES
void multiplyByKernel(const COMPLEX *spectrum, const float *kernel, COMPLEX *product, std::size_t n, float scale)
{
    for (std::size_t i = 0; i < n; ++i) {
        product[i].re = spectrum[i].re * kernel[i] * scale;
        product[i].im = spectrum[i].im * kernel[i] * scale;
    }
}

void applyBandPassFloor(float *o, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        o[i] = o[i] < bandPassFloor ? 0.0f : o[i];
}

void applyBandPassFloor(CImgObj<float> &out)
{
    applyBandPassFloor(out.data(), std::size_t(out.width()) * std::size_t(out.height()));
}

// The inverse transform's 1/(w*h) is taken into the kernel's product when
// it is a power of two: the product's values then scale exactly, so the
// filtered frame is the same as when the transform scales it, without that
// pass over the frame. Otherwise (1 here) the transform scales.
float productScale(int width, int height)
{
    const std::uint64_t n = std::uint64_t(width) * std::uint64_t(height);
    return n > 0 && (n & (n - 1)) == 0 ? 1.0f / float(n) : 1.0f;
}

// The half spectrum of a width x height frame times kernel into product
// (which may be the spectrum's own buffer), with productScale taken in:
// whether the inverse must still divide by w*h.
bool multiplyForInverse(const CImgObj<COMPLEX> &spectrum, const CImgObj<float> &kernel, int width, COMPLEX *product)
{
    const float scale = productScale(width, spectrum.height());
    multiplyByKernel(spectrum.data(), kernel.data(), product,
                     std::size_t(spectrum.width()) * std::size_t(spectrum.height()), scale);
    return scale == 1.0f;
}

// The half spectrum of a width x height frame times kernel into product
// (which is used up), transformed back into out; the sizes already checked.
bool multiplyAndInvert(const CImgObj<COMPLEX> &spectrum, const CImgObj<float> &kernel, int width, Fft2dPlan &fft,
                       CImgObj<COMPLEX> &product, CImgObj<float> &out)
{
    const bool scaled = multiplyForInverse(spectrum, kernel, width, product.data());
    return out.resize(width, spectrum.height()) &&
           fft.inverseReal(product.data(), out.data(), width, spectrum.height(), scaled) != 0;
}

// The half spectrum of a width x height frame times kernel, transformed
// back in place of the spectrum: the filtered frame is then in the
// spectrum's buffer, in rows Fft2dPlan::paddedRealStride(width) floats
// apart (spectrumRows).
bool filterInPlace(CImgObj<COMPLEX> &spectrum, const CImgObj<float> &kernel, int width, Fft2dPlan &fft)
{
    if (!fitsHalfSpectrum(spectrum, kernel, width))
        return false;
    const bool scaled = multiplyForInverse(spectrum, kernel, width, spectrum.data());
    return fft.inverseRealInPlace(spectrum.data(), width, spectrum.height(), scaled) != 0;
}

// The frame's periodic component. With d(x) = f(x, h - 1) - f(x, 0) and
// e(y) = f(w - 1, y) - f(0, y), the steps across the wrap-around, the
// frame's smooth component s has the spectrum
//   S(q, r) = (D(q) (1 - exp(2 pi i r / h)) + E(r) (1 - exp(2 pi i q / w)))
//             / (2 cos(2 pi q / w) + 2 cos(2 pi r / h) - 4),   S(0, 0) = 0,
// D and E the transforms of d and e: its periodic Laplacian is the frame's
// on the border pixels and 0 inside. The frame less s joins smoothly
// across the borders and keeps the frame's spots and mean.

// The twiddles of S for w x h frames: 1 - exp(2 pi i q / w) for the
// columns q of the half spectrum, 1 - exp(2 pi i r / h) for the rows.
void makeSmoothComponentTables(int w, int h, PeakSearchWork &work)
{
    if (work.tableSize == QSize(w, h))
        return;
    auto fill = [](int n, int count, std::vector<COMPLEX> &twiddles) {
        twiddles.resize(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            const double a = 2.0 * M_PI * double(i) / double(n);
            twiddles[std::size_t(i)] = COMPLEX{float(1.0 - std::cos(a)), float(-std::sin(a))};
        }
    };
    fill(w, w / 2 + 1, work.columnTwiddles);
    fill(h, h, work.rowTwiddles);
    work.tableSize = QSize(w, h);
}

// D (the first w/2 + 1 of work.rowSteps) and E (work.columnSteps) of the
// frame; non-finite border values count as steps of 0.
bool borderStepSpectra(const CImgObj<float> &frame, PeakSearchWork &work)
{
    const int w = frame.width(), h = frame.height();
    const float *first = frame.data(), *last = frame.data() + std::size_t(h - 1) * std::size_t(w);
    auto step = [](float a, float b) {
        const float d = a - b;
        return d - d == 0.0f ? d : 0.0f;
    };
    work.rowSteps.resize(std::size_t(w));
    for (int x = 0; x < w; ++x)
        work.rowSteps[std::size_t(x)] = COMPLEX{step(last[x], first[x]), 0.0f};
    work.columnSteps.resize(std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const float *row = frame.data() + std::size_t(y) * std::size_t(w);
        work.columnSteps[std::size_t(y)] = COMPLEX{step(row[w - 1], row[0]), 0.0f};
    }
    return work.stepPlan.transform(work.rowSteps.data(), w, 1, -1) == 1 &&
           work.stepPlan.transform(work.columnSteps.data(), h, 1, -1) == 1;
}

// One row of the half spectrum: product = (spectrum - S) * kernel * scale,
// with kernel / Laplacian in overLaplacian; a and e the row's terms of S.
// Eight values of the row at a time in two vectors of four interleaved
// complex values, each lane rounded as the loop over single values rounds
// it (the same products summed in the same order: only the terms' signs
// sit in the constants), so the product does not depend on the vectors.
typedef float FloatVector8 __attribute__((vector_size(32)));
typedef int IntVector8 __attribute__((vector_size(32)));

TESRAP_VECTOR_CLONES
void multiplyPeriodicRow(const COMPLEX *spectrum, const float *kernel, const float *overLaplacian, COMPLEX *product,
                         int count, const COMPLEX *d, const COMPLEX *twiddles, COMPLEX a, COMPLEX e, float scale)
{
    static_assert(sizeof(COMPLEX) == 2 * sizeof(float), "interleaved complex values");
    const IntVector8 swap = {1, 0, 3, 2, 5, 4, 7, 6};
    const IntVector8 lower = {0, 0, 1, 1, 2, 2, 3, 3}, upper = {4, 4, 5, 5, 6, 6, 7, 7};
    const FloatVector8 aRe = {a.re, a.re, a.re, a.re, a.re, a.re, a.re, a.re};
    const FloatVector8 aIm = {-a.im, a.im, -a.im, a.im, -a.im, a.im, -a.im, a.im};
    const FloatVector8 eRe = {e.re, e.re, e.re, e.re, e.re, e.re, e.re, e.re};
    const FloatVector8 eIm = {-e.im, e.im, -e.im, e.im, -e.im, e.im, -e.im, e.im};
    const FloatVector8 scales = {scale, scale, scale, scale, scale, scale, scale, scale};
    int q = 0;
    for (; q + 8 <= count; q += 8) {
        FloatVector8 kernels, overLaplacians;
        std::memcpy(&kernels, kernel + q, sizeof kernels);
        std::memcpy(&overLaplacians, overLaplacian + q, sizeof overLaplacians);
        kernels *= scales;
        overLaplacians *= scales;
        for (int half = 0; half < 2; ++half) {
            const int at = q + 4 * half;
            FloatVector8 dv, tv, sv;
            std::memcpy(&dv, d + at, sizeof dv);
            std::memcpy(&tv, twiddles + at, sizeof tv);
            std::memcpy(&sv, spectrum + at, sizeof sv);
            // (re: d.re a.re - d.im a.im + e.re t.re - e.im t.im;
            // im: d.im a.re + d.re a.im + t.im e.re + t.re e.im)
            FloatVector8 smooth = dv * aRe + __builtin_shuffle(dv, swap) * aIm;
            smooth = smooth + tv * eRe;
            smooth = smooth + __builtin_shuffle(tv, swap) * eIm;
            const IntVector8 &lanes = half == 0 ? lower : upper;
            const FloatVector8 out =
                sv * __builtin_shuffle(kernels, lanes) - smooth * __builtin_shuffle(overLaplacians, lanes);
            std::memcpy(product + at, &out, sizeof out);
        }
    }
    for (; q < count; ++q) {
        const float sre = d[q].re * a.re - d[q].im * a.im + e.re * twiddles[q].re - e.im * twiddles[q].im;
        const float sim = d[q].re * a.im + d[q].im * a.re + e.re * twiddles[q].im + e.im * twiddles[q].re;
        const float k = kernel[q] * scale, ks = overLaplacian[q] * scale;
        product[q].re = spectrum[q].re * k - sre * ks;
        product[q].im = spectrum[q].im * k - sim * ks;
    }
}

// The half spectrum of the frame (whose border steps borderStepSpectra has
// transformed) less its smooth component, times the band pass in place of
// the spectrum, transformed back in place of it where that inverse's plan
// is measured (it is the faster one, and needs no second buffer), else
// into work.bandPassed, whose inverse is measured in half the time, so that
// a first search on a new machine soon has it measured (a command keeps
// its plans, so it keeps the one way too). rows and stride: where it is.
bool bandPassPeriodic(CImgObj<COMPLEX> &spectrum, const FilterCache &kernels, int width, Fft2dPlan &fft,
                      PeakSearchWork &work, float *&rows, std::size_t &stride)
{
    const CImgObj<float> &kernel = kernels.bandPassKernel, &overLaplacian = kernels.bandPassOverLaplacian;
    if (!fitsHalfSpectrum(spectrum, kernel, width) || overLaplacian.width() != kernel.width() ||
        overLaplacian.height() != kernel.height())
        return false;
    const int half = spectrum.width(), h = spectrum.height();
    makeSmoothComponentTables(width, h, work);
    const float scale = productScale(width, h);
    for (int r = 0; r < h; ++r) {
        const std::size_t offset = std::size_t(r) * std::size_t(half);
        COMPLEX *row = spectrum.data() + offset;
        multiplyPeriodicRow(row, kernel.data() + offset, overLaplacian.data() + offset, row, half,
                            work.rowSteps.data(), work.columnTwiddles.data(), work.rowTwiddles[std::size_t(r)],
                            work.columnSteps[std::size_t(r)], scale);
    }
    if (fft.isInPlaceMeasured(width, h)) {
        rows = reinterpret_cast<float *>(spectrum.data());
        stride = Fft2dPlan::paddedRealStride(width);
        return fft.inverseRealInPlace(spectrum.data(), width, h, scale == 1.0f) != 0;
    }
    if (!work.bandPassed.resize(width, h))
        return false;
    rows = work.bandPassed.data();
    stride = std::size_t(width);
    return fft.inverseReal(spectrum.data(), rows, width, h, scale == 1.0f) != 0;
}

float *spectrumPixels(CImgObj<COMPLEX> &spectrum)
{
    return reinterpret_cast<float *>(spectrum.data());
}

FloatRows spectrumRows(const CImgObj<COMPLEX> &spectrum, int width)
{
    return FloatRows(reinterpret_cast<const float *>(spectrum.data()), width, spectrum.height(),
                     Fft2dPlan::paddedRealStride(width));
}

// The floor sets band-pass values below bandPassFloor to 0. A pixel at or
// above a positive threshold is above both a floored neighbour and the
// neighbour's own value, so the candidates are the same without the pass.
bool floorChangesCandidates(double threshold)
{
    return !(float(threshold) > 0.0f);
}

int wrapIndex(int i, int n)
{
    i %= n;
    return i < 0 ? i + n : i;
}

// out[x] = sum over k of taps[k] * source[k * step + x], x = 0 .. count - 1,
// the terms added in the order of k.
void sumShifted(const std::vector<float> &taps, const float *source, std::size_t step, int count, float *out)
{
    const float first = taps[0];
    for (int x = 0; x < count; ++x)
        out[x] = first * source[x];
    for (std::size_t k = 1; k < taps.size(); ++k) {
        const float t = taps[k];
        const float *shifted = source + k * step;
        for (int x = 0; x < count; ++x)
            out[x] += t * shifted[x];
    }
}

// The frame convolved, periodically, with the Gaussian of the taps, a row
// pass and then a column pass, for the box x0 <= x <= x1, y0 <= y <= y1
// (inside the frame), into out: pixel (x, y) at
// out[(y - y0) * outStride + x - x0]. Every pixel is summed the same way
// whatever the box it lies in, so boxes that overlap, or the whole frame,
// give it the same value.
TESRAP_VECTOR_CLONES
void lowPassBox(const CImgObj<float> &frame, const std::vector<float> &rowTaps,
                const std::vector<float> &columnTaps, int x0, int x1, int y0, int y1, PeakSearchWork &work,
                float *out, std::size_t outStride)
{
    const int w = frame.width();
    const int h = frame.height();
    const int reach = int(rowTaps.size()) / 2;
    const int bw = x1 - x0 + 1;
    const int rows = y1 - y0 + 1 + 2 * reach;
    work.lowPassLine.resize(std::size_t(bw + 2 * reach));
    work.lowPassRows.resize(std::size_t(rows) * std::size_t(bw));
    const bool inside = x0 - reach >= 0 && x1 + reach < w;
    for (int j = 0; j < rows; ++j) {
        const float *source = frame.data() + std::size_t(wrapIndex(y0 - reach + j, h)) * std::size_t(w);
        const float *line = source + (x0 - reach);
        if (!inside) {
            float *padded = work.lowPassLine.data();
            for (int i = 0; i < bw + 2 * reach; ++i)
                padded[i] = source[wrapIndex(x0 - reach + i, w)];
            line = padded;
        }
        sumShifted(rowTaps, line, 1, bw, work.lowPassRows.data() + std::size_t(j) * std::size_t(bw));
    }
    for (int y = y0; y <= y1; ++y)
        sumShifted(columnTaps, work.lowPassRows.data() + std::size_t(y - y0) * std::size_t(bw), std::size_t(bw), bw,
                   out + std::size_t(y - y0) * outStride);
}

// Direct sums cost about this many multiply-adds per pixel and tap before
// the two transforms of the whole frame are cheaper.
constexpr double lowPassDirectBudget = 60.0;

// A spot's peak on frame number frame, its intensities still to be set.
Peak3D spotPeak(double x, double y, int frame)
{
    Peak3D p;
    p.x = x;
    p.y = y;
    p.frame = frame;
    p.tilt = 0;
    return p;
}

// The peaks at the candidates xs, ys (measureSpots) on the low-passed
// frame. By direct sums of the frame when the taps allow it and they cost
// less than the transforms: each spot's box (its disc and ring, clipped to
// the frame) into a buffer of its own, measured there, or the whole frame
// into work.spectrum's buffer when the boxes cover it. Else through the
// transforms of the whole frame, into work.spectrum's buffer. Either way
// every pixel has the value of the whole frame's direct sums, or of its
// transforms, whatever the spots about it.
QList<Peak3D> measureAtSpots(const CImgObj<float> &frame, int frameNumber, const FilterCache &kernels,
                             const ProcessingParameters &params, Fft2dPlan &fft, PeakSearchWork &work)
{
    const int w = frame.width();
    const int h = frame.height();
    const int radius = int(params.integration2DRadius), ring = int(params.integration2DBackground);
    const int reach = std::max(0, radius) + std::max(0, ring);
    const std::size_t taps = kernels.lowPassRowTaps.size();
    double area = 0;
    for (auto x = work.xs.cbegin(), y = work.ys.cbegin(); x != work.xs.cend(); ++x, ++y) {
        const double cx = double(roundToInt32(*x)), cy = double(roundToInt32(*y));
        area += (std::min(double(w - 1), cx + reach) - std::max(0.0, cx - reach) + 1) *
                (std::min(double(h - 1), cy + reach) - std::max(0.0, cy - reach) + 1);
    }
    const double pixels = double(w) * double(h);
    const bool direct = taps > 0 && taps == kernels.lowPassColumnTaps.size() &&
                        std::min(area, pixels) * 2.0 * double(taps) <= lowPassDirectBudget * pixels;
    const FloatRows inSpectrum = spectrumRows(work.spectrum, w);
    if (!direct) {
        if (!frameSpectrum(frame, fft, work.spectrum) || !filterInPlace(work.spectrum, kernels.lowPassKernel, w, fft))
            return {};
        return measureSpots(inSpectrum, work.xs, work.ys, params, frameNumber, work.integration);
    }
    if (work.spectrum.width() != w / 2 + 1 || work.spectrum.height() != h)
        return {};
    if (area >= pixels) {
        // Boxes that cover the frame: the whole frame, a band of rows at a time.
        constexpr int band = 64;
        for (int y0 = 0; y0 < h; y0 += band)
            lowPassBox(frame, kernels.lowPassRowTaps, kernels.lowPassColumnTaps, 0, w - 1, y0,
                       std::min(h, y0 + band) - 1, work,
                       spectrumPixels(work.spectrum) + std::size_t(y0) * inSpectrum.stride, inSpectrum.stride);
        return measureSpots(inSpectrum, work.xs, work.ys, params, frameNumber, work.integration);
    }
    // Spot by spot, each in a box that stays in the cache while it is
    // summed and measured.
    QList<Peak3D> peaks;
    if (work.xs.size() != work.ys.size())
        return peaks;
    peaks.reserve(int(work.xs.size()));
    work.integration.clear();
    buildRefIntParas(work.integration, work.xs, work.ys, radius, ring);
    work.spotIntegration.resize(1);
    RefIntPara &one = work.spotIntegration.front();
    auto x = work.xs.cbegin();
    auto y = work.ys.cbegin();
    for (std::size_t i = 0; x != work.xs.cend(); ++x, ++y, ++i) {
        RefIntPara &spot = work.integration[i];
        Peak3D p = spotPeak(*x, *y, frameNumber);
        // (a candidate is a pixel of the frame: always inside)
        if (spot.x >= 0 && spot.x < w && spot.y >= 0 && spot.y < h) {
            const int x0 = std::max(0, spot.x - reach), x1 = std::min(w - 1, spot.x + reach);
            const int y0 = std::max(0, spot.y - reach), y1 = std::min(h - 1, spot.y + reach);
            const int bw = x1 - x0 + 1;
            work.lowPassSpot.resize(std::size_t(bw) * std::size_t(y1 - y0 + 1));
            lowPassBox(frame, kernels.lowPassRowTaps, kernels.lowPassColumnTaps, x0, x1, y0, y1, work,
                       work.lowPassSpot.data(), std::size_t(bw));
            const FloatRows box(work.lowPassSpot.data(), bw, y1 - y0 + 1, std::size_t(bw));
            p.intensity = box.row(spot.y - y0)[spot.x - x0];
            // The disc and ring fit the frame exactly when they fit the
            // box clipped to it.
            one = spot;
            one.x -= x0;
            one.y -= y0;
            integrateSpots(box, work.spotIntegration);
            one.x = spot.x;
            one.y = spot.y;
            spot = one;
            p.intensity2D = double(spot.intensity);
        }
        peaks.append(p);
    }
    return peaks;
}

} // namespace

bool filterSpectrum(const CImgObj<COMPLEX> &spectrum, const CImgObj<float> &kernel, int width, Fft2dPlan &fft,
                    CImgObj<COMPLEX> &scratch, CImgObj<float> &out)
{
    return fitsHalfSpectrum(spectrum, kernel, width) && scratch.resize(spectrum.width(), spectrum.height()) &&
           multiplyAndInvert(spectrum, kernel, width, fft, scratch, out);
}

bool bandPassSpectrum(const CImgObj<COMPLEX> &spectrum, const FilterCache &kernels, Fft2dPlan &fft,
                      CImgObj<COMPLEX> &scratch, CImgObj<float> &out)
{
    if (!filterSpectrum(spectrum, kernels.bandPassKernel, kernels.kernelSize.width(), fft, scratch, out))
        return false;
    applyBandPassFloor(out);
    return true;
}

void findSpotCandidates(const FloatRows &bandPassed, double threshold, const PeakHuntingMask &mask,
                        std::list<double> &xs, std::list<double> &ys)
{
    findLocalMaxima(bandPassed, float(threshold), xs, ys, maximumSpotFraction);
    mask.removeMaskedPeaks(xs, ys, bandPassed.width, bandPassed.height);
}

namespace {

// Whether the frame can be searched with the kernels.
bool searchable(const CImgObj<float> &frame, const FilterCache &kernels)
{
    return !frame.isEmpty() && kernels.kernelSize == QSize(frame.width(), frame.height());
}

// The band pass of the frame searched (its detector defects already
// repaired) in work.bandPassed, and its candidates outside the mask.
bool searchRepairedFrame(const CImgObj<float> &searched, const ProcessingParameters &params,
                         const FilterCache &kernels, const PeakHuntingMask &mask, Fft2dPlan &fft,
                         PeakSearchWork &work)
{
    const int w = searched.width();
    float *rows = nullptr;
    std::size_t stride = 0;
    if (!frameSpectrum(searched, fft, work.spectrum) || !borderStepSpectra(searched, work) ||
        !bandPassPeriodic(work.spectrum, kernels, w, fft, work, rows, stride))
        return false;
    const FloatRows filtered(rows, w, searched.height(), stride);
    if (floorChangesCandidates(params.peakThreshold))
        for (int y = 0; y < filtered.height; ++y)
            applyBandPassFloor(rows + std::size_t(y) * stride, std::size_t(w));
    findSpotCandidates(filtered, params.peakThreshold, mask, work.xs, work.ys);
    // the threshold stands as high above the noise where the noise is
    // higher (about the beam) as where it is the frame's own; against the
    // frame's noise, only the tiles about the candidates count
    if (!work.xs.empty() && (params.frameNoise > 0
                                 ? work.localNoise.measureAbout(filtered, work.xs, work.ys, work.noiseSamples)
                                 : work.localNoise.measure(filtered, work.noiseSamples)))
        keepLocallySignificant(filtered, work.localNoise, params.peakThreshold, params.frameNoise, work.xs,
                               work.ys);
    // (every frame of a search runs these transforms: where their plans
    // are still estimated, they are measured before any other)
    fft.measureFirst();
    work.stepPlan.measureFirst();
    return true;
}

// The pixels repairDetectorDefects writes (the lines' and the defect
// pixels'), copied out of the frame into saved, or back into it.
void copyDefectPixels(CImgObj<float> &frame, const DetectorDefects &defects, std::vector<float> &saved,
                      bool back)
{
    const int w = frame.width(), h = frame.height();
    float *pixels = frame.data();
    if (!back)
        saved.resize(defects.rows.size() * std::size_t(w) + defects.columns.size() * std::size_t(h) +
                     defects.pixels().size());
    float *value = saved.data();
    auto move = [back, &value](float &pixel) {
        if (back)
            pixel = *value++;
        else
            *value++ = pixel;
    };
    for (int y : defects.rows)
        for (int x = 0; x < w; ++x)
            move(pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)]);
    for (int x : defects.columns)
        for (int y = 0; y < h; ++y)
            move(pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)]);
    for (std::int32_t p : defects.pixels())
        move(pixels[std::size_t(p)]);
}

} // namespace

const CImgObj<float> *findFrameCandidates(const CImgObj<float> &frame, const ProcessingParameters &params,
                                          const FilterCache &kernels, const PeakHuntingMask &mask, Fft2dPlan &fft,
                                          PeakSearchWork &work)
{
    // (the candidates' lists keep their nodes from frame to frame: the
    // search writes over them, and they are emptied where it fails)
    const auto none = [&work]() -> const CImgObj<float> * {
        work.xs.clear();
        work.ys.clear();
        return nullptr;
    };
    if (!searchable(frame, kernels))
        return none();
    const int w = frame.width(), h = frame.height();
    const CImgObj<float> *searched = &frame;
    if (const DetectorDefects *defects = mask.detectorDefectsFor(w, h)) {
        if (!work.repaired.resize(w, h))
            return none();
        std::copy(frame.data(), frame.data() + std::size_t(w) * std::size_t(h), work.repaired.data());
        repairDetectorDefects(work.repaired.data(), w, h, std::size_t(w), *defects);
        searched = &work.repaired;
    }
    return searchRepairedFrame(*searched, params, kernels, mask, fft, work) ? searched : none();
}

QList<Peak3D> measureSpots(const FloatRows &smoothed, const std::list<double> &xs,
                           const std::list<double> &ys, const ProcessingParameters &params, int frame,
                           std::vector<RefIntPara> &integration)
{
    QList<Peak3D> peaks;
    if (xs.empty() || xs.size() != ys.size())
        return peaks;
    const std::list<double> values = sampleValues(smoothed, xs, ys);
    integration.clear();
    buildRefIntParas(integration, xs, ys, int(params.integration2DRadius), int(params.integration2DBackground));
    integrateSpots(smoothed, integration);

    peaks.reserve(int(xs.size()));
    auto x = xs.cbegin();
    auto y = ys.cbegin();
    auto value = values.cbegin();
    for (std::size_t i = 0; x != xs.cend(); ++x, ++y, ++i) {
        Peak3D p = spotPeak(*x, *y, frame);
        // The positions come from the frame itself, so every one samples;
        // an empty sample list would only come from a mismatch of sizes.
        if (value != values.cend())
            p.intensity = *value++;
        p.intensity2D = i < integration.size() ? double(integration[i].intensity) : 0.0;
        peaks.append(p);
    }
    return peaks;
}

QList<Peak3D> huntFramePeaks(const CImgObj<float> &frame, int frameNumber, const ProcessingParameters &params,
                             const FilterCache &kernels, const PeakHuntingMask &mask, Fft2dPlan &fft,
                             PeakSearchWork &work)
{
    // Then the low pass of the frame into the spectrum's buffer, around the
    // candidates only: one spectrum-sized buffer and the band pass besides
    // the frame (and its repaired copy).
    const CImgObj<float> *searched = findFrameCandidates(frame, params, kernels, mask, fft, work);
    if (searched == nullptr || work.xs.empty())
        return {};
    return measureAtSpots(*searched, frameNumber, kernels, params, fft, work);
}

QList<Peak3D> huntFramePeaksInPlace(CImgObj<float> &frame, int frameNumber, const ProcessingParameters &params,
                                    const FilterCache &kernels, const PeakHuntingMask &mask, Fft2dPlan &fft,
                                    PeakSearchWork &work)
{
    const DetectorDefects *defects =
        searchable(frame, kernels) ? mask.detectorDefectsFor(frame.width(), frame.height()) : nullptr;
    if (defects == nullptr)
        return huntFramePeaks(frame, frameNumber, params, kernels, mask, fft, work);
    // The frame repaired in itself for the search and the low pass, and
    // then given back its own pixels.
    copyDefectPixels(frame, *defects, work.defectPixels, false);
    repairDetectorDefects(frame.data(), frame.width(), frame.height(), std::size_t(frame.width()), *defects);
    QList<Peak3D> peaks;
    if (!searchRepairedFrame(frame, params, kernels, mask, fft, work)) {
        work.xs.clear();
        work.ys.clear();
    } else if (!work.xs.empty()) {
        peaks = measureAtSpots(frame, frameNumber, kernels, params, fft, work);
    }
    copyDefectPixels(frame, *defects, work.defectPixels, true);
    return peaks;
}

QString smoothedImagePath(const QString &path)
{
    return QFileInfo(path).absolutePath() + QStringLiteral("/N") + frameFileStem(path) + QStringLiteral(".mrc");
}
