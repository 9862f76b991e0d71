// Sub-pixel centre of a bright spot: a 2D Lorentzian profile without
// background,
//     f(i, j) = A / (1 + (i - x0)^2 / sx + (j - y0)^2 / sy),
// fitted by Levenberg-Marquardt to a square window of pixels around a start
// position, saturated pixels carrying no weight.
#pragma once

#include "image/imgobj.h"

#include <vector>

// The window being fitted and its weights (1.0 below the saturation level,
// 0.0 at or above it). They keep the last window until the next fit; fits
// therefore run one at a time.
extern CImgObj<float> spotFitImage;
extern CImgObj<float> spotFitWeights;

// The lmdif residual function of the fit, over spotFitImage:
// residual[j * width + i] = (f(i, j) - pixel(i, j)) * weight(i, j). Does
// nothing for iflag 0. Returns 0.
int lorentzian2DResidual(void *p, int m, int n, const double *x, double *fvec, int iflag);

class Lorentzian2DFit
{
public:
    Lorentzian2DFit();

    // runLmdif with default settings over every pixel of spotFitImage;
    // returns the termination code (0 when the window is empty).
    int run();

    // A, x0, sx, y0, sy.
    std::vector<double> parameters() const { return params; }
    void setParameters(const std::vector<double> &v);
    std::vector<double> errors() const { return errs; }

private:
    std::vector<double> params;
    std::vector<double> errs;
};

// Indices of the eleven values returned by fitLorentzian2D.
enum SpotFitIndex {
    SpotFitHeight = 0,
    SpotFitX = 1,
    SpotFitWidthX = 2,
    SpotFitY = 3,
    SpotFitWidthY = 4,
    SpotFitErrorsBegin = 5,
    SpotFitInfo = 10,
    SpotFitResultSize = 11
};

// Fits around (*x, *y) (image pixels) in the window of half-size radius,
// pixels at or above saturation left out. Returns A, x0, sx, y0, sy (centre
// in window coordinates), their five standard uncertainties and cminpack's
// termination code. When no window can be cut the result is eleven values
// of -1.0 and *x, *y are unchanged. Otherwise *x, *y are moved to the fitted
// centre in image pixels, except when that centre is not finite (a fit whose
// widths ran negative can diverge): then *x, *y are left as they were and
// the non-finite values stay visible in the result (see spotFitIsFinite).
std::vector<double> fitLorentzian2D(const CImgObj<float> &image, double *x, double *y, int radius,
                                    double saturation);

// True when a result of fitLorentzian2D holds a real fit with a finite
// height, centre and widths; false for the -1.0 result of a start outside
// the image and for a diverged fit.
bool spotFitIsFinite(const std::vector<double> &result);
