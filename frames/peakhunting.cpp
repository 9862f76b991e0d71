#include "frames/peakhunting.h"

#include "frames/frameexports.h"

#include "image/imageops.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The real part of the forward transform of a real kernel image, into out.
bool transformKernel(const CImgObj<float> &kernel, CImgObj<float> &out)
{
    const int w = kernel.width();
    const int h = kernel.height();
    CImgObj<COMPLEX> work;
    if (!work.resize(w, h))
        return false;
    const float *k = kernel.data();
    COMPLEX *c = work.data();
    const std::size_t n = std::size_t(w) * std::size_t(h);
    for (std::size_t i = 0; i < n; ++i)
        c[i] = COMPLEX{k[i], 0.0f};
    // A plan of its own: the kernels are built rarely, and the plans behind
    // every Fft2dPlan of a size are shared.
    Fft2dPlan plan;
    if (!plan.transform(c, w, h, -1) || !out.resize(w, h))
        return false;
    complexToReal(c, out.data(), w * h, ComplexRealPart);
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
    if (frame.isEmpty() || w < 1 || h < 1 || !spectrum.resize(w, h))
        return false;
    const float *f = frame.data();
    COMPLEX *s = spectrum.data();
    const std::size_t n = std::size_t(w) * std::size_t(h);
    for (std::size_t i = 0; i < n; ++i) {
        s[i].re = f[i];
        s[i].im = 0.0f;
    }
    return fft.transform(s, w, h, -1) != 0;
}

namespace {

// scratch = spectrum * kernel, transformed back; the real part goes
// through store(i, value).
template <typename Store>
bool filterInto(const CImgObj<COMPLEX> &spectrum, const CImgObj<float> &kernel, Fft2dPlan &fft,
                CImgObj<COMPLEX> &scratch, CImgObj<float> &out, Store store)
{
    const int w = spectrum.width();
    const int h = spectrum.height();
    if (spectrum.isEmpty() || kernel.isEmpty() || kernel.width() != w || kernel.height() != h)
        return false;
    if (!scratch.resize(w, h) || !out.resize(w, h))
        return false;
    const COMPLEX *s = spectrum.data();
    const float *k = kernel.data();
    COMPLEX *c = scratch.data();
    const std::size_t n = std::size_t(w) * std::size_t(h);
    for (std::size_t i = 0; i < n; ++i) {
        c[i].re = s[i].re * k[i];
        c[i].im = s[i].im * k[i];
    }
    if (!fft.transform(c, w, h, 1))
        return false;
    float *o = out.data();
    for (std::size_t i = 0; i < n; ++i)
        o[i] = store(c[i].re);
    return true;
}

} // namespace

bool filterSpectrum(const CImgObj<COMPLEX> &spectrum, const CImgObj<float> &kernel, Fft2dPlan &fft,
                    CImgObj<COMPLEX> &scratch, CImgObj<float> &out)
{
    return filterInto(spectrum, kernel, fft, scratch, out, [](float v) { return v; });
}

bool bandPassSpectrum(const CImgObj<COMPLEX> &spectrum, const FilterCache &kernels, Fft2dPlan &fft,
                      CImgObj<COMPLEX> &scratch, CImgObj<float> &out)
{
    return filterInto(spectrum, kernels.bandPassKernel, fft, scratch, out,
                      [](float v) { return v < bandPassFloor ? 0.0f : v; });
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
    if (!frameSpectrum(frame, fft, work.spectrum))
        return {};
    if (!filterSpectrum(work.spectrum, kernels.lowPassKernel, fft, work.filtered, work.smoothed))
        return {};
    if (!bandPassSpectrum(work.spectrum, kernels, fft, work.filtered, work.bandPassed))
        return {};
    findSpotCandidates(work.bandPassed, params.peakThreshold, mask, work.xs, work.ys);
    return measureSpots(work.smoothed, work.xs, work.ys, params, frameNumber, work.integration);
}

QString smoothedImagePath(const QString &path)
{
    return QFileInfo(path).absolutePath() + QStringLiteral("/N") + frameFileStem(path) + QStringLiteral(".mrc");
}
