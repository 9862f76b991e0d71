// Sub-pixel centre of a diffraction spot on its local background: the 2D
// Lorentzian profile on a plane,
//     f(i, j) = A / (1 + (i - x0)^2 / sx + (j - y0)^2 / sy)
//               + b0 + bx (i - ic) + by (j - jc),
// (ic, jc) the centre of the window, fitted by Levenberg-Marquardt with an
// analytic Jacobian to the pixels of a square window around a start
// position. Saturated pixels and the pixels near other spots of the frame
// take no part, so that neither a slope of the background (the halo of the
// direct beam) nor a neighbour pulls the centre. The widths are fitted as
// ln sx and ln sy, so no step of the fit meets a width of zero or less.
#pragma once

#include "image/imgobj.h"

#include <vector>

struct SpotOnBackgroundFit
{
    // A, x0, sx, y0, sy (centre in window coordinates), their five standard
    // uncertainties and cminpack's termination code: the layout of
    // fitLorentzian2D. Eleven values of -1.0 when no window can be cut.
    std::vector<double> values;
    double x = 0.0, y = 0.0;             // fitted centre, image pixels
    double level = 0.0;                  // b0, the background at the window centre
    double slopeX = 0.0, slopeY = 0.0;   // bx, by, counts per pixel
    // The fit ended normally (termination code 1 to 4) with a positive
    // height, widths between a tenth of a pixel squared and the window's,
    // and its centre inside the window. Only then is the centre a
    // measurement. Uncertainties that cannot be had are -1.
    bool converged = false;
};

// Fits the spot that starts at (x, y) (image pixels) in the window of
// half-size radius, the bounds truncated toward zero and clipped to the
// image as fitLorentzian2D clips them. Pixels at or above saturation, not
// finite, or within exclusionRadius of one of the points (otherX[k],
// otherY[k]) are left out; a start inside an excluded disc does not exclude
// itself. Thread-safe: each call owns its data.
SpotOnBackgroundFit fitLorentzian2DOnBackground(const CImgObj<float> &image, double x, double y, int radius,
                                                double saturation, const std::vector<double> &otherX = {},
                                                const std::vector<double> &otherY = {},
                                                double exclusionRadius = 0.0);
