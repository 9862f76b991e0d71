#include "frames/beamcentre.h"

#include "fit/lorentzian2dfit.h"

#include <cmath>

BeamCentreProblem checkFittedBeamCentre(const DirectBeamFit &fit, double x, double y, int width, int height)
{
    if (fit.values.size() < std::size_t(SpotFitResultSize) || !spotFitIsFinite(fit.values))
        return BeamCentreProblem::NotConverged;
    const double code = fit.values[SpotFitInfo];
    const double errorX = fit.values[SpotFitErrorsBegin + 1], errorY = fit.values[SpotFitErrorsBegin + 3];
    // cminpack's codes 1 to 4 are the converged ones. An uncertainty of
    // exactly 0 is a singular covariance: the data do not fix the centre
    // (a flat region, say), whatever the code.
    if (!(code >= 1 && code <= 4) || !std::isfinite(errorX) || !std::isfinite(errorY) || !(errorX > 0)
        || !(errorY > 0) || !std::isfinite(x) || !std::isfinite(y))
        return BeamCentreProblem::NotConverged;
    if (x < 0 || y < 0 || x >= width || y >= height)
        return BeamCentreProblem::OffTheFrame;
    return BeamCentreProblem::None;
}
