/*
 * Cuts a window around a start position into file-scope images, fits a five-parameter peak to it
 * and converts the centre back to image pixels. The window and its weights must be filled before
 * Lorentzian2DFit::run, because the residual function reads them there and gets no other access to
 * the data. Start values go in through setParameters and are overwritten by the fitted ones. Since
 * this state is shared, two fits must not overlap.
 */
#include "fit/lorentzian2dfit.h"

#include "fit/lmfit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

CImgObj<float> spotFitImage;
CImgObj<float> spotFitWeights;

int lorentzian2DResidual(void * /*p*/, int m, int /*n*/, const double *x, double *fvec, int iflag)
{
    if (iflag == 0)
        return 0;
    const int w = spotFitImage.width();
    const int h = spotFitImage.height();
    const float *pixels = spotFitImage.data();
    const float *weights = spotFitWeights.data();
    // On this return fvec is left untouched; the size test keeps the loops from writing past its m
    // entries.
    if (!pixels || !weights || m < w * h)
        return 0;
    // sx and sy are squared half-widths at half height: with a = 100 and sx = 4, a pixel two
    // columns from x0 on the centre row gives 50.
    const double a = x[0], x0 = x[1], sx = x[2], y0 = x[3], sy = x[4];
    for (int j = 0; j < h; ++j) {
        const double dy = double(j) - y0;
        const double ty = 1.0 + dy * dy / sy;
        const size_t row = size_t(j) * size_t(w);
        for (int i = 0; i < w; ++i) {
            const double weight = weights[row + size_t(i)];
            if (weight == 0.0) {
                // Left out: also when the pixel itself is not finite.
                fvec[row + size_t(i)] = 0.0;
                continue;
            }
            const double dx = double(i) - x0;
            const double f = a / (ty + dx * dx / sx);
            fvec[row + size_t(i)] = (f - double(pixels[row + size_t(i)])) * weight;
        }
    }
    return 0;
}

Lorentzian2DFit::Lorentzian2DFit() : params(5, 1.0)
{
}

// A list of the wrong length is ignored without notice, keeping the five values the residual
// function indexes.
void Lorentzian2DFit::setParameters(const std::vector<double> &v)
{
    if (v.size() == params.size())
        params = v;
}

// Pixels of weight zero still count in m, and so in the m - 5 that divides chi^2. A window of
// fewer than five pixels is refused by runLmdif, which leaves the start values in place.
int Lorentzian2DFit::run()
{
    const int m = spotFitImage.width() * spotFitImage.height();
    LmSettings settings;
    return runLmdif(settings, lorentzian2DResidual, m, params, errs);
}

std::vector<double> fitLorentzian2D(const CImgObj<float> &image, double *x, double *y, int radius,
                                    double saturation)
{
    std::vector<double> result(SpotFitResultSize, -1.0);
    const int width = image.width();
    const int height = image.height();
    const float *pixels = image.data();
    if (!x || !y || !pixels || width < 1 || height < 1 || !std::isfinite(*x) || !std::isfinite(*y))
        return result;

    // Window bounds, each truncated toward zero; compared in double first so
    // that a start far outside the image cannot overflow an int.
    const double r = radius;
    // With x = 1.5, radius 3 and width 10 the columns run from 0 to 4. A start at x = 100 gives 97
    // to 9, an empty range that the next test rejects.
    const double loX = std::max(std::trunc(*x - r), 0.0);
    const double hiX = std::min(std::trunc(*x + r), double(width - 1));
    const double loY = std::max(std::trunc(*y - r), 0.0);
    const double hiY = std::min(std::trunc(*y + r), double(height - 1));
    if (hiX < loX || hiY < loY)
        return result;
    const int xMin = int(loX), xMax = int(hiX), yMin = int(loY), yMax = int(hiY);
    const int w = xMax - xMin + 1;
    const int h = yMax - yMin + 1;
    if (w < 1 || h < 1)
        return result;

    if (!spotFitImage.resize(w, h) || !spotFitWeights.resize(w, h))
        return result;
    // Fetched after both resizes, since resizing may move the storage. The copy goes row by row
    // because the window's rows are shorter than the image's whenever it is narrower.
    float *window = spotFitImage.data();
    float *weights = spotFitWeights.data();
    for (int j = 0; j < h; ++j)
        std::memcpy(window + size_t(j) * size_t(w),
                    pixels + size_t(yMin + j) * size_t(width) + size_t(xMin), sizeof(float) * size_t(w));
    for (size_t k = 0; k < size_t(w) * size_t(h); ++k) {
        // NaN needs its own test, as comparing it with the saturation level yields false.
        const double v = window[k];
        weights[k] = (v >= saturation || std::isnan(v)) ? 0.0f : 1.0f;
    }

    const double x0 = *x - xMin;
    const double y0 = *y - yMin;
    const double ix = std::trunc(x0);
    const double iy = std::trunc(y0);
    // The start height is the pixel under the start position, even a saturated one; 1.0 serves
    // when that position falls outside the window.
    double height0 = 1.0;
    if (ix >= 0 && ix < w && iy >= 0 && iy < h)
        height0 = window[size_t(iy) * size_t(w) + size_t(ix)];

    Lorentzian2DFit fit;
    fit.setParameters({height0, x0, 1.0, y0, 1.0});
    const int info = fit.run();
    const std::vector<double> p = fit.parameters();
    const std::vector<double> e = fit.errors();

    for (int i = 0; i < 5; ++i) {
        result[size_t(i)] = p[size_t(i)];
        result[size_t(SpotFitErrorsBegin + i)] = i < int(e.size()) ? e[size_t(i)] : -1.0;
    }
    result[SpotFitInfo] = info;

    // Both coordinates are tested together so that the position moves as a pair or not at all. A
    // window starting at column 4 with a fitted 2.25 gives 6.25.
    if (std::isfinite(p[1]) && std::isfinite(p[3])) {
        *x = xMin + p[1];
        *y = yMin + p[3];
    }
    return result;
}

bool spotFitIsFinite(const std::vector<double> &result)
{
    // The code has to be tested as well, because the five values of a -1.0 result are themselves
    // finite.
    if (result.size() < size_t(SpotFitResultSize) || result[SpotFitInfo] < 0)
        return false;
    for (int i = 0; i < 5; ++i)
        if (!std::isfinite(result[size_t(i)]))
            return false;
    return true;
}
