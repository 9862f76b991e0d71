#include "fit/spotbackgroundfit.h"

#include "fit/lmfit.h"
#include "fit/lorentzian2dfit.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kParameters = 8;  // A, x0, ln sx, y0, ln sy, b0, bx, by

// The widths are fitted as their logarithms, so that every step of the
// fit has a profile of positive width; beyond these bounds the profile
// is a point or flat across any window (and exp would overflow).
constexpr double kLogWidthBound = 60.0;

double widthOf(double logWidth)
{
    return std::exp(std::clamp(logWidth, -kLogWidthBound, kLogWidthBound));
}

// The pixels that take part in one fit, in window coordinates.
struct SpotPixels
{
    std::vector<double> i, j, value;
    double ic = 0.0, jc = 0.0;  // window centre, the origin of the plane
};

// lmder hands its callback no user pointer; each thread fits its own spot.
thread_local const SpotPixels *currentPixels = nullptr;

int spotOnPlaneResidual(void *, int m, int, const double *p, double *fvec, double *fjac, int ldfjac, int iflag)
{
    if (iflag == 0 || !currentPixels)
        return 0;
    const double a = p[0], x0 = p[1], sx = widthOf(p[2]), y0 = p[3], sy = widthOf(p[4]);
    const double b0 = p[5], bx = p[6], by = p[7];
    const SpotPixels &px = *currentPixels;
    const int count = std::min(m, int(px.value.size()));
    for (int k = 0; k < count; ++k) {
        const double dx = px.i[size_t(k)] - x0, dy = px.j[size_t(k)] - y0;
        const double u = px.i[size_t(k)] - px.ic, v = px.j[size_t(k)] - px.jc;
        const double d = 1.0 + dx * dx / sx + dy * dy / sy;
        if (iflag == 2) {
            const double ad2 = a / (d * d);
            fjac[k + 0 * ldfjac] = 1.0 / d;
            fjac[k + 1 * ldfjac] = ad2 * 2.0 * dx / sx;
            fjac[k + 2 * ldfjac] = ad2 * dx * dx / sx;  // d/d(ln sx)
            fjac[k + 3 * ldfjac] = ad2 * 2.0 * dy / sy;
            fjac[k + 4 * ldfjac] = ad2 * dy * dy / sy;
            fjac[k + 5 * ldfjac] = 1.0;
            fjac[k + 6 * ldfjac] = u;
            fjac[k + 7 * ldfjac] = v;
        } else {
            fvec[k] = a / d + b0 + bx * u + by * v - px.value[size_t(k)];
        }
    }
    return 0;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(mid), v.end());
    return v[mid];
}

} // namespace

SpotOnBackgroundFit fitLorentzian2DOnBackground(const CImgObj<float> &image, double x, double y, int radius,
                                                double saturation, const std::vector<double> &otherX,
                                                const std::vector<double> &otherY, double exclusionRadius)
{
    SpotOnBackgroundFit out;
    out.values.assign(SpotFitResultSize, -1.0);
    out.x = x;
    out.y = y;
    const int width = image.width(), height = image.height();
    const float *pixels = image.data();
    if (!pixels || width < 1 || height < 1 || !std::isfinite(x) || !std::isfinite(y) || radius < 1)
        return out;

    // The window, as fitLorentzian2D cuts it.
    const double r = radius;
    const double loX = std::max(std::trunc(x - r), 0.0);
    const double hiX = std::min(std::trunc(x + r), double(width - 1));
    const double loY = std::max(std::trunc(y - r), 0.0);
    const double hiY = std::min(std::trunc(y + r), double(height - 1));
    if (hiX < loX || hiY < loY)
        return out;
    const int xMin = int(loX), xMax = int(hiX), yMin = int(loY), yMax = int(hiY);
    const int w = xMax - xMin + 1, h = yMax - yMin + 1;

    // The other spots whose discs reach into the window.
    std::vector<std::pair<double, double>> others;
    const double reach = r + exclusionRadius + 1.0;
    if (exclusionRadius > 0.0)
        for (size_t k = 0; k < otherX.size() && k < otherY.size(); ++k) {
            const double ox = otherX[k] - xMin, oy = otherY[k] - yMin;
            if (std::fabs(otherX[k] - x) < reach && std::fabs(otherY[k] - y) < reach &&
                std::hypot(otherX[k] - x, otherY[k] - y) > 0.5)
                others.emplace_back(ox, oy);
        }
    const double excluded2 = exclusionRadius * exclusionRadius;

    SpotPixels px;
    px.ic = 0.5 * (w - 1);
    px.jc = 0.5 * (h - 1);
    px.i.reserve(size_t(w) * size_t(h));
    px.j.reserve(size_t(w) * size_t(h));
    px.value.reserve(size_t(w) * size_t(h));
    std::vector<double> border;
    for (int j = 0; j < h; ++j) {
        const float *row = pixels + size_t(yMin + j) * size_t(width) + size_t(xMin);
        for (int i = 0; i < w; ++i) {
            const double v = row[i];
            if (!std::isfinite(v) || v >= saturation)
                continue;
            bool near = false;
            for (const auto &o : others)
                near = near || (i - o.first) * (i - o.first) + (j - o.second) * (j - o.second) < excluded2;
            if (near)
                continue;
            px.i.push_back(i);
            px.j.push_back(j);
            px.value.push_back(v);
            if (i == 0 || j == 0 || i == w - 1 || j == h - 1)
                border.push_back(v);
        }
    }
    const int m = int(px.value.size());
    if (m < 3 * kParameters)
        return out;

    // Start: the background level of the window's rim, the spot's height
    // above it at the start pixel.
    const double level = border.empty() ? median(px.value) : median(border);
    const double x0 = x - xMin, y0 = y - yMin;
    double peak = level + 1.0;
    const int si = int(std::trunc(x0)), sj = int(std::trunc(y0));
    if (si >= 0 && si < w && sj >= 0 && sj < h)
        peak = pixels[size_t(yMin + sj) * size_t(width) + size_t(xMin + si)];
    std::vector<double> p = {std::max(peak - level, 1.0), x0, std::log(2.0), y0, std::log(2.0), level, 0.0, 0.0};
    std::vector<double> errors;
    LmSettings settings;
    currentPixels = &px;
    const int info = runLmder(settings, spotOnPlaneResidual, m, p, errors);
    currentPixels = nullptr;

    // Back to the widths themselves; their uncertainties to first order
    // (d sx = sx d ln sx).
    bool finite = true;
    for (double v : p)
        finite = finite && std::isfinite(v);
    for (int k = 0; k < 5; ++k) {
        const bool width = k == 2 || k == 4;
        const double value = width ? widthOf(p[size_t(k)]) : p[size_t(k)];
        double error = size_t(k) < errors.size() ? errors[size_t(k)] : -1.0;
        if (width && error >= 0.0)
            error *= value;
        out.values[size_t(k)] = value;
        out.values[size_t(SpotFitErrorsBegin + k)] = std::isfinite(error) ? error : -1.0;
    }
    out.values[SpotFitInfo] = info;
    out.level = p[5];
    out.slopeX = p[6];
    out.slopeY = p[7];
    // A profile narrower than a tenth of a pixel is a single bright pixel,
    // not a spot; one wider than the window is the background.
    const double sx = out.values[2], sy = out.values[4];
    const double narrowest = 0.01, widest = double(std::max(w, h)) * double(std::max(w, h));
    out.converged = finite && info >= 1 && info <= 4 && p[0] > 0.0 && sx > narrowest && sy > narrowest &&
                    sx < widest && sy < widest && p[1] >= 0.0 && p[1] <= w - 1 && p[3] >= 0.0 && p[3] <= h - 1;
    if (out.converged) {
        out.x = xMin + p[1];
        out.y = yMin + p[3];
    }
    return out;
}
