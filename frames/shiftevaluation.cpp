#include "frames/shiftevaluation.h"

#include "fit/lorentzian2dfit.h"
#include "fit/median.h"
#include "image/imagecorrelator.h"
#include "image/imageops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Sigma of the Gaussian that smooths the averaged region for the coarse
// beam position, pixels.
constexpr float kCoarseSigma = 20.0f;

void toComplex(const float *in, COMPLEX *out, int n)
{
    for (int i = 0; i < n; ++i) {
        out[i].re = in[i];
        out[i].im = 0.0f;
    }
}

// For an even side s, multiplying an s x s image by (-1)^(x + y) swaps the
// quadrants of its spectrum: the forward transform of the alternated block
// is the centred spectrum, and the inverse transform of a centred spectrum
// is the alternated image. The sign flips are exact, so these stand in for
// a quadrant swap of the spectrum without the extra pass.

// The block of side s at (x0, y0) of the image, multiplied by (-1)^(x + y),
// into out (s x s).
void cutAlternating(const CImgObj<float> &image, int x0, int y0, int s, float *out)
{
    for (int row = 0; row < s; ++row) {
        const float *in = image.data() + (std::size_t(y0) + row) * std::size_t(image.width()) + x0;
        float *target = out + std::size_t(row) * std::size_t(s);
        const float first = (row & 1) ? -1.0f : 1.0f;
        for (int x = 0; x + 1 < s; x += 2) {
            target[x] = first * in[x];
            target[x + 1] = -first * in[x + 1];
        }
    }
}

// Undoes the alternation of an s x s image in place.
void alternateInPlace(float *image, int s)
{
    for (int y = 0; y < s; ++y) {
        float *row = image + std::size_t(y) * std::size_t(s);
        const float first = (y & 1) ? -1.0f : 1.0f;
        for (int x = 0; x + 1 < s; x += 2) {
            row[x] *= first;
            row[x + 1] *= -first;
        }
    }
}

// The half spectrum of an alternated s x s block holds columns 0 .. s/2 of
// its centred spectrum: element (i, j) is the frequency (i - s/2, j - s/2).
// The phase ramp that moves the content by (+dx, +dy), on those elements.
void fourierShiftHalf(COMPLEX *half, int s, double dx, double dy)
{
    constexpr double minusTwoPi = -6.283185307179586;
    const int columns = s / 2 + 1;
    std::vector<double> cosA(static_cast<std::size_t>(columns)), sinA(static_cast<std::size_t>(columns));
    std::vector<double> cosB(static_cast<std::size_t>(s)), sinB(static_cast<std::size_t>(s));
    for (int i = 0; i < columns; ++i) {
        const double a = minusTwoPi * (double(i - s / 2) * dx / double(s));
        cosA[std::size_t(i)] = std::cos(a);
        sinA[std::size_t(i)] = std::sin(a);
    }
    for (int j = 0; j < s; ++j) {
        const double b = minusTwoPi * (double(j - s / 2) * dy / double(s));
        cosB[std::size_t(j)] = std::cos(b);
        sinB[std::size_t(j)] = std::sin(b);
    }
    for (int j = 0; j < s; ++j) {
        COMPLEX *row = half + std::size_t(j) * std::size_t(columns);
        for (int i = 0; i < columns; ++i) {
            const double c = cosA[std::size_t(i)] * cosB[std::size_t(j)] - sinA[std::size_t(i)] * sinB[std::size_t(j)];
            const double sn = sinA[std::size_t(i)] * cosB[std::size_t(j)] + cosA[std::size_t(i)] * sinB[std::size_t(j)];
            const double re = row[i].re, im = row[i].im;
            row[i].re = float(re * c - im * sn);
            row[i].im = float(re * sn + im * c);
        }
    }
}

// The whole centred spectrum (s x s) of the half spectrum of an alternated
// block: the columns past s/2 are the conjugates of their mirrors.
void expandHalfSpectrum(const COMPLEX *half, int s, COMPLEX *full)
{
    const int columns = s / 2 + 1;
    for (int j = 0; j < s; ++j) {
        COMPLEX *row = full + std::size_t(j) * std::size_t(s);
        std::memcpy(static_cast<void *>(row), half + std::size_t(j) * std::size_t(columns),
                    sizeof(COMPLEX) * std::size_t(columns));
        const COMPLEX *mirror = half + std::size_t((s - j) % s) * std::size_t(columns);
        for (int i = columns; i < s; ++i)
            row[i] = COMPLEX{mirror[s - i].re, -mirror[s - i].im};
    }
}

// The real image of a centred spectrum: src is copied into work, its zero
// frequency moved back to the corner and transformed inverse.
bool spectrumToImage(const COMPLEX *src, CImgObj<COMPLEX> &work, CImgObj<float> &out, int w, int h,
                     Fft2dPlan &plan)
{
    if (!work.resize(w, h) || !out.resize(w, h))
        return false;
    std::memcpy(static_cast<void *>(work.data()), src, sizeof(COMPLEX) * std::size_t(w) * std::size_t(h));
    ShiftCenter(work.data(), w, h);
    if (plan.transform(work.data(), w, h, 1) != 1)
        return false;
    complexToReal(work.data(), out.data(), w * h, ComplexRealPart);
    return true;
}

} // namespace

ShiftRegion shiftRegionFromSelection(const QRectF &selection)
{
    ShiftRegion region;
    region.x = int(std::trunc(selection.x()));
    region.y = int(std::trunc(selection.y()));
    region.side = int(std::trunc(selection.width()));
    return region;
}

ShiftRegionProblem checkShiftRegion(const ShiftRegion &region, int width, int height)
{
    if (region.side <= 0)
        return ShiftRegionProblem::NoRegion;
    if (region.side % 2 != 0)
        return ShiftRegionProblem::OddSide;
    if (region.x < 0 || region.y < 0 || std::int64_t(region.x) + region.side > width
        || std::int64_t(region.y) + region.side > height)
        return ShiftRegionProblem::OutsideFrame;
    return ShiftRegionProblem::None;
}

double regionBeamPeak(const CImgObj<float> &image, const ShiftRegion &region)
{
    if (checkShiftRegion(region, image.width(), image.height()) != ShiftRegionProblem::None || region.side < 3)
        return 0.0;
    const std::size_t stride = std::size_t(image.width());
    const int s = region.side;
    // sums of three rows, column by column, then of three such columns
    std::vector<double> columns(static_cast<std::size_t>(s));
    double best = -std::numeric_limits<double>::infinity();
    for (int y = 1; y + 1 < s; ++y) {
        const float *above = image.data() + (std::size_t(region.y) + std::size_t(y) - 1) * stride + region.x;
        const float *row = above + stride;
        const float *below = row + stride;
        for (int x = 0; x < s; ++x)
            columns[std::size_t(x)] = double(above[x]) + double(row[x]) + double(below[x]);
        for (int x = 1; x + 1 < s; ++x)
            best = std::max(best, columns[std::size_t(x) - 1] + columns[std::size_t(x)] + columns[std::size_t(x) + 1]);
    }
    return std::isfinite(best) ? best / 9.0 : 0.0;
}

QList<int> framesWithoutBeam(const std::vector<double> &peaks)
{
    const int n = int(peaks.size());
    QList<int> frames;
    if (n < 3)
        return frames;
    const double level = beamlessPeakFraction * medianOf(peaks);
    for (int i = 0; i < n; ++i)
        if (!(peaks[std::size_t(i)] >= level))
            frames.append(i);
    return frames;
}

void takeNeighbourShifts(QList<QPointF> &shifts, const QList<int> &frames)
{
    const int n = shifts.size();
    std::vector<bool> listed(std::size_t(n), false);
    for (int i : frames)
        if (i >= 0 && i < n)
            listed[std::size_t(i)] = true;
    const QList<QPointF> found = shifts;
    for (int i = 0; i < n; ++i) {
        if (!listed[std::size_t(i)])
            continue;
        int before = i - 1, after = i + 1;
        while (before >= 0 && listed[std::size_t(before)])
            --before;
        while (after < n && listed[std::size_t(after)])
            ++after;
        if (before >= 0 && after < n) {
            const double t = double(i - before) / double(after - before);
            shifts[i] = found.at(before) + t * (found.at(after) - found.at(before));
        } else if (before >= 0) {
            shifts[i] = found.at(before);
        } else if (after < n) {
            shifts[i] = found.at(after);
        }
    }
}

QPointF correlationPeakShift(const COMPLEX *spectrum, int w, int h, Fft2dPlan &plan)
{
    if (!spectrum || w < 2 || h < 2 || w % 2 || h % 2)
        return QPointF(0, 0);
    const int n = w * h;

    // The filter: the kernel's spectrum, centred, real part.
    CImgObj<float> kernel;
    makeGaussianKernel(kernel, w, h, kCoarseSigma);
    CImgObj<COMPLEX> filterSpectrum;
    CImgObj<float> filter;
    if (kernel.isEmpty() || !filterSpectrum.resize(w, h) || !filter.resize(w, h))
        return QPointF(0, 0);
    toComplex(kernel.data(), filterSpectrum.data(), n);
    if (plan.transform(filterSpectrum.data(), w, h, -1) != 1)
        return QPointF(0, 0);
    ShiftCenter(filterSpectrum.data(), w, h);
    complexToReal(filterSpectrum.data(), filter.data(), n, ComplexRealPart);

    // The smoothed image (filterSpectrum is reused as the work buffer).
    std::memcpy(static_cast<void *>(filterSpectrum.data()), spectrum, sizeof(COMPLEX) * std::size_t(n));
    complexMultiplyByReal(filterSpectrum.data(), filter.data(), n);
    ShiftCenter(filterSpectrum.data(), w, h);
    if (plan.transform(filterSpectrum.data(), w, h, 1) != 1)
        return QPointF(0, 0);
    complexToReal(filterSpectrum.data(), filter.data(), n, ComplexRealPart);

    // argMax keeps the first of equal largest values.
    int x = 0, y = 0;
    indexToXY(argMax(filter.data(), n), w, h, &x, &y);
    return QPointF(x, y);
}

bool ShiftEvaluator::start(const ShiftRegion &region)
{
    foundShifts.clear();
    currentRegion = ShiftRegion();
    const int s = region.side;
    if (s <= 0 || s % 2 != 0)
        return false;
    const int columns = s / 2 + 1;
    if (!spectrum.resize(columns, s) || !reference.resize(columns, s) || !work.resize(columns, s) ||
        !correlationMap.resize(s, s))
        return false;
    correlator.setMethod(int(CorrelationMethod::Hybrid));
    std::vector<unsigned char> whole(std::size_t(s) * std::size_t(s), 0);
    makeAnnulusMask(whole.data(), s, s, -1, s / 8);
    // The mask of the half spectrum: columns 0 .. s/2 of the centred one.
    mask.assign(std::size_t(columns) * std::size_t(s), 0);
    for (int j = 0; j < s; ++j)
        std::memcpy(mask.data() + std::size_t(j) * std::size_t(columns), whole.data() + std::size_t(j) * std::size_t(s),
                    std::size_t(columns));
    reference.setZero();
    if (fft.initializeReal(s, s) == 0)
        return false;
    currentRegion = region;
    return true;
}

bool ShiftEvaluator::regionSpectrum(const CImgObj<float> &image, const ShiftRegion &region,
                                    const std::vector<unsigned char> &mask, Fft2dPlan &plan, CImgObj<COMPLEX> &out)
{
    const int s = region.side;
    const int columns = s / 2 + 1;
    if (s <= 0 || mask.size() != std::size_t(columns) * std::size_t(s) ||
        checkShiftRegion(region, image.width(), image.height()) != ShiftRegionProblem::None)
        return false;
    if ((out.width() != columns || out.height() != s) && !out.resize(columns, s))
        return false;
    // The block goes from the frame's rows into a buffer of the thread,
    // alternated, so that its transform comes out centred.
    thread_local std::vector<float> block;
    block.resize(std::size_t(s) * std::size_t(s));
    cutAlternating(image, region.x, region.y, s, block.data());
    if (plan.forwardReal(block.data(), out.data(), s, s) != 1)
        return false;
    complexMultiplyByMask(out.data(), reinterpret_cast<const signed char *>(mask.data()), columns * s);
    return true;
}

bool ShiftEvaluator::addFrame(const CImgObj<float> &image, QPointF &shift, CImgObj<float> *aligned)
{
    if (currentRegion.side <= 0 || !regionSpectrum(image, currentRegion, mask, fft, spectrum))
        return false;
    return addSpectrum(spectrum, shift, aligned);
}

bool ShiftEvaluator::addSpectrum(CImgObj<COMPLEX> &region, QPointF &shift, CImgObj<float> *aligned)
{
    const int s = currentRegion.side;
    const int columns = s / 2 + 1;
    if (s <= 0 || region.width() != columns || region.height() != s)
        return false;
    COMPLEX *f = region.data();
    double dx = 0, dy = 0;
    if (!foundShifts.isEmpty()) {
        if (!correlate(f, dx, dy))
            return false;
        fourierShiftHalf(f, s, -dx, -dy);
    }
    complexAdd(reference.data(), f, columns * s);
    shift = QPointF(dx, dy);
    foundShifts.append(shift);

    // F has been added to the reference and is needed no more: the aligned
    // region is made from it.
    if (aligned && aligned->resize(s, s)) {
        if (fft.inverseReal(f, aligned->data(), s, s) == 1)
            alternateInPlace(aligned->data(), s);
        else
            aligned->setZero();
    }
    return true;
}

bool ShiftEvaluator::correlate(const COMPLEX *f, double &dx, double &dy)
{
    // What crossCorrelate(reference, f, s, s, Hybrid, ..., centred) finds,
    // on the half spectra and buffers held for the run: the cross power of
    // the two spectra (that of two real blocks, so itself a half spectrum),
    // transformed back (alternated, which undoes the centring), and its
    // maximum located to 1/40 pixel.
    const int s = currentRegion.side;
    const int columns = s / 2 + 1;
    COMPLEX *x = work.data();
    const COMPLEX *r = reference.data();
    const std::size_t n = std::size_t(columns) * std::size_t(s);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = crossPowerHybrid(r[i], f[i]);
    if (fft.inverseReal(x, correlationMap.data(), s, s) != 1)
        return false;
    alternateInPlace(correlationMap.data(), s);
    double peak = 0;
    float px = 0, py = 0;
    if (correlator.locatePeakSubpixel(correlationMap.data(), s, s, &peak, &px, &py) != 1)
        return false;
    if (px > float(s / 2))
        px -= float(s);
    if (py > float(s / 2))
        py -= float(s);
    dx = px;
    dy = py;
    return true;
}

DirectBeamFit ShiftEvaluator::findDirectBeam(int seriesFrames)
{
    DirectBeamFit result;
    result.values.assign(SpotFitResultSize, -1.0);
    const int s = currentRegion.side;
    if (s <= 0 || foundShifts.isEmpty() || seriesFrames < 1)
        return result;
    const int columns = s / 2 + 1;
    complexScale(reference.data(), columns * s, 1.0 / seriesFrames);
    // The searches of the beam take the whole centred spectrum, once.
    CImgObj<COMPLEX> full, scratch;
    if (!full.resize(s, s))
        return result;
    expandHalfSpectrum(reference.data(), s, full.data());
    result.coarse = correlationPeakShift(full.data(), s, s, fft);
    if (!spectrumToImage(full.data(), scratch, average, s, s, fft))
        return result;
    double x = result.coarse.x(), y = result.coarse.y();
    result.values = fitLorentzian2D(average, &x, &y, fitRadius, fitSaturation);
    result.fitted = QPointF(x, y);
    return result;
}
