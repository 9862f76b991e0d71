#include "frames/peakhunting.h"

#include "image/imageops.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The real part of the forward transform of a real kernel image, on the
// half spectrum the frames' transforms give, into out ((w/2 + 1) x h).
bool transformKernel(const CImgObj<float> &kernel, CImgObj<float> &out)
{
    const int w = kernel.width();
    const int h = kernel.height();
    const int half = w / 2 + 1;
    CImgObj<COMPLEX> work;
    if (!work.resize(half, h))
        return false;
    // A plan of its own: the kernels are built rarely, and the plans behind
    // every Fft2dPlan of a size are shared.
    Fft2dPlan plan;
    if (!plan.forwardReal(kernel.data(), work.data(), w, h) || !out.resize(half, h))
        return false;
    complexToReal(work.data(), out.data(), half * h, ComplexRealPart);
    return true;
}

void forgetKernels(FilterCache &filters)
{
    filters.lowPassKernel.resize(0, 0);
    filters.bandPassKernel.resize(0, 0);
    filters.cachedLowPassSigma = -1;
    filters.cachedBandPassSigma1 = -1;
    filters.cachedBandPassSigma2 = -1;
    filters.kernelSize = QSize(0, 0);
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
        CImgObj<float> gaussian;
        makeGaussianKernel(gaussian, w, h, float(integrationRadius));
        if (gaussian.width() != w || gaussian.height() != h || !transformKernel(gaussian, filters.lowPassKernel)) {
            forgetKernels(filters);
            return false;
        }
        filters.cachedLowPassSigma = integrationRadius;
    }

    if (peakRadius != filters.cachedBandPassSigma1 || backgroundRadius != filters.cachedBandPassSigma2 ||
        sizeChanged) {
        CImgObj<float> narrow;
        CImgObj<float> wide;
        makeGaussianKernel(narrow, w, h, float(peakRadius));
        makeGaussianKernel(wide, w, h, float(backgroundRadius));
        if (narrow.width() != w || narrow.height() != h || wide.width() != w || wide.height() != h) {
            forgetKernels(filters);
            return false;
        }
        float *d = narrow.data();
        const float *b = wide.data();
        const std::size_t n = std::size_t(w) * std::size_t(h);
        for (std::size_t i = 0; i < n; ++i)
            d[i] -= b[i];
        if (!transformKernel(narrow, filters.bandPassKernel)) {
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

// product = spectrum * kernel, element by element (product may be spectrum).
void multiplyByKernel(const COMPLEX *spectrum, const float *kernel, COMPLEX *product, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        product[i].re = spectrum[i].re * kernel[i];
        product[i].im = spectrum[i].im * kernel[i];
    }
}

void applyBandPassFloor(CImgObj<float> &out)
{
    float *o = out.data();
    const std::size_t n = std::size_t(out.width()) * std::size_t(out.height());
    for (std::size_t i = 0; i < n; ++i)
        o[i] = o[i] < bandPassFloor ? 0.0f : o[i];
}

// The half spectrum product transformed back into out (width x height);
// product is used up.
bool inverseInto(CImgObj<COMPLEX> &product, int width, Fft2dPlan &fft, CImgObj<float> &out)
{
    const int h = product.height();
    return out.resize(width, h) && fft.inverseReal(product.data(), out.data(), width, h) != 0;
}

} // namespace

bool filterSpectrum(const CImgObj<COMPLEX> &spectrum, const CImgObj<float> &kernel, int width, Fft2dPlan &fft,
                    CImgObj<COMPLEX> &scratch, CImgObj<float> &out)
{
    if (!fitsHalfSpectrum(spectrum, kernel, width) || !scratch.resize(spectrum.width(), spectrum.height()))
        return false;
    multiplyByKernel(spectrum.data(), kernel.data(), scratch.data(),
                     std::size_t(spectrum.width()) * std::size_t(spectrum.height()));
    return inverseInto(scratch, width, fft, out);
}

bool bandPassSpectrum(const CImgObj<COMPLEX> &spectrum, const FilterCache &kernels, Fft2dPlan &fft,
                      CImgObj<COMPLEX> &scratch, CImgObj<float> &out)
{
    if (!filterSpectrum(spectrum, kernels.bandPassKernel, kernels.kernelSize.width(), fft, scratch, out))
        return false;
    applyBandPassFloor(out);
    return true;
}

void findSpotCandidates(const CImgObj<float> &bandPassed, double threshold, const PeakHuntingMask &mask,
                        std::list<double> &xs, std::list<double> &ys)
{
    findLocalMaxima(bandPassed, float(threshold), xs, ys, maximumSpotFraction);
    mask.removeMaskedPeaks(xs, ys);
}

QList<Peak3D> measureSpots(const CImgObj<float> &smoothed, const std::list<double> &xs,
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
        Peak3D p;
        p.x = *x;
        p.y = *y;
        p.frame = frame;
        // The positions come from the frame itself, so every one samples;
        // an empty sample list would only come from a mismatch of sizes.
        if (value != values.cend())
            p.intensity = *value++;
        p.intensity2D = i < integration.size() ? double(integration[i].intensity) : 0.0;
        p.tilt = 0;
        peaks.append(p);
    }
    return peaks;
}

QList<Peak3D> huntFramePeaks(const CImgObj<float> &frame, int frameNumber, const ProcessingParameters &params,
                             const FilterCache &kernels, const PeakHuntingMask &mask, Fft2dPlan &fft,
                             PeakSearchWork &work)
{
    const int w = frame.width();
    if (kernels.kernelSize != QSize(w, frame.height()) || !frameSpectrum(frame, fft, work.spectrum))
        return {};
    // The band pass first, into the image buffer, and its candidates; then
    // the low pass, made in place of the spectrum (needed no more) into the
    // same buffer: one spectrum-sized and one frame-sized buffer besides the
    // spectrum.
    if (!bandPassSpectrum(work.spectrum, kernels, fft, work.filtered, work.smoothed))
        return {};
    findSpotCandidates(work.smoothed, params.peakThreshold, mask, work.xs, work.ys);
    if (!fitsHalfSpectrum(work.spectrum, kernels.lowPassKernel, w))
        return {};
    multiplyByKernel(work.spectrum.data(), kernels.lowPassKernel.data(), work.spectrum.data(),
                     std::size_t(work.spectrum.width()) * std::size_t(work.spectrum.height()));
    if (!inverseInto(work.spectrum, w, fft, work.smoothed))
        return {};
    return measureSpots(work.smoothed, work.xs, work.ys, params, frameNumber, work.integration);
}

QString smoothedImagePath(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const int dot = name.indexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? name : name.left(dot);
    return info.absolutePath() + QStringLiteral("/N") + stem + QStringLiteral(".mrc");
}
