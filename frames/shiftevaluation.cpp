#include "frames/shiftevaluation.h"

#include "fit/lorentzian2dfit.h"
#include "image/imagecorrelator.h"
#include "image/imageops.h"

#include <cmath>
#include <cstdint>
#include <cstring>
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
void toComplexAlternating(const float *in, COMPLEX *out, int n, bool negativeFirst)
{
    const float first = negativeFirst ? -1.0f : 1.0f;
    for (int i = 0; i + 1 < n; i += 2) {
        out[i].re = first * in[i];
        out[i].im = 0.0f;
        out[i + 1].re = -first * in[i + 1];
        out[i + 1].im = 0.0f;
    }
}

void realPartAlternating(const COMPLEX *in, float *out, int s)
{
    for (int y = 0; y < s; ++y) {
        const float first = (y & 1) ? -1.0f : 1.0f;
        const COMPLEX *row = in + std::size_t(y) * std::size_t(s);
        float *target = out + std::size_t(y) * std::size_t(s);
        for (int x = 0; x + 1 < s; x += 2) {
            target[x] = first * row[x].re;
            target[x + 1] = -first * row[x + 1].re;
        }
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
    if (!spectrum.resize(s, s) || !reference.resize(s, s) || !work.resize(s, s) || !correlationMap.resize(s, s))
        return false;
    correlator.setMethod(int(CorrelationMethod::Hybrid));
    mask.assign(std::size_t(s) * std::size_t(s), 0);
    makeAnnulusMask(mask.data(), s, s, -1, s / 8);
    reference.setZero();
    if (fft.initialize(s, s) == 0)
        return false;
    currentRegion = region;
    return true;
}

bool ShiftEvaluator::regionSpectrum(const CImgObj<float> &image, const ShiftRegion &region,
                                    const std::vector<unsigned char> &mask, Fft2dPlan &plan, CImgObj<COMPLEX> &out)
{
    const int s = region.side;
    if (s <= 0 || mask.size() != std::size_t(s) * std::size_t(s) ||
        checkShiftRegion(region, image.width(), image.height()) != ShiftRegionProblem::None)
        return false;
    if ((out.width() != s || out.height() != s) && !out.resize(s, s))
        return false;
    COMPLEX *f = out.data();
    // The block goes straight from the frame's rows into the spectrum
    // buffer, alternated, so that its transform comes out centred.
    for (int row = 0; row < s; ++row)
        toComplexAlternating(image.data() + (std::size_t(region.y) + row) * std::size_t(image.width()) + region.x,
                             f + std::size_t(row) * std::size_t(s), s, (row & 1) != 0);
    if (plan.transform(f, s, s, -1) != 1)
        return false;
    complexMultiplyByMask(f, reinterpret_cast<const signed char *>(mask.data()), s * s);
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
    if (s <= 0 || region.width() != s || region.height() != s)
        return false;
    const int n = s * s;
    COMPLEX *f = region.data();
    double dx = 0, dy = 0;
    if (!foundShifts.isEmpty()) {
        if (!correlate(f, dx, dy))
            return false;
        fourierShift(f, s, s, -dx, -dy, true);
    }
    complexAdd(reference.data(), f, n);
    shift = QPointF(dx, dy);
    foundShifts.append(shift);

    // F has been added to the reference and is needed no more: the aligned
    // region is made from it in place.
    if (aligned && aligned->resize(s, s)) {
        if (fft.transform(f, s, s, 1) == 1)
            realPartAlternating(f, aligned->data(), s);
        else
            aligned->setZero();
    }
    return true;
}

bool ShiftEvaluator::correlate(const COMPLEX *f, double &dx, double &dy)
{
    // What crossCorrelate(reference, f, s, s, Hybrid, ..., centred) finds,
    // on buffers held for the run: the cross power of the two centred
    // spectra (the conjugate-mirror scheme of the cross power holds in
    // centred order too), transformed back (alternated, which undoes the
    // centring), and its maximum located to 1/40 pixel.
    const int s = currentRegion.side;
    COMPLEX *x = work.data();
    if (!correlator.productSpectrumInto(s, s, reference.data(), f, x))
        return false;
    if (fft.transform(x, s, s, 1) != 1)
        return false;
    realPartAlternating(x, correlationMap.data(), s);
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
    complexScale(reference.data(), s * s, 1.0 / seriesFrames);
    result.coarse = correlationPeakShift(reference.data(), s, s, fft);
    if (!spectrumToImage(reference.data(), work, average, s, s, fft))
        return result;
    double x = result.coarse.x(), y = result.coarse.y();
    result.values = fitLorentzian2D(average, &x, &y, fitRadius, fitSaturation);
    result.fitted = QPointF(x, y);
    return result;
}

BeamRegionDoubt directBeamRegionDoubt(const DirectBeamFit &fit, int side)
{
    const double x = fit.fitted.x(), y = fit.fitted.y();
    if (!(x >= 0 && x < side && y >= 0 && y < side))
        return BeamRegionDoubt::CentreOutside;
    if (fit.values.size() >= std::size_t(SpotFitResultSize)) {
        for (int i : {SpotFitErrorsBegin + 1, SpotFitErrorsBegin + 3}) {
            const double e = fit.values[std::size_t(i)];
            // (a negative value: the fit gave no uncertainty)
            if (std::isnan(e) || e > directBeamUncertaintyLimit)
                return BeamRegionDoubt::LargeUncertainty;
        }
    }
    return BeamRegionDoubt::None;
}
