// Whether the shift evaluation may take its fitted direct beam: only a
// converged fit whose centre lies on the frame.
#include "fit/lorentzian2dfit.h"
#include "frames/beamcentre.h"

#include <gtest/gtest.h>

#include <limits>

// Runs checkFittedBeamCentre over a table of fit results for a 384 by 384 frame and compares the
// problem it reports. Each case writes its height, code and one uncertainty into a fresh fit,
// while the centre is passed separately as x and y. A last check passes a fit that was never
// filled.
TEST(FittedBeamCentre, OnlyAConvergedFitOnTheFrameIsTaken)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char *what;
        double x, y;
        // Codes 1, 2 and 4 pass as converged here; 0 and 5 do not.
        double code;
        double errorX;
        double height;
        BeamCentreProblem problem;
    };
    // Columns run from 0 to 383, so x = 384 is already off the frame while 0 is still on it.
    const Case cases[] = {
        {"inside, converged", 191.5, 20.25, 1, 0.01, 9000, BeamCentreProblem::None},
        {"on the first pixel", 0, 0, 4, 0.01, 9000, BeamCentreProblem::None},
        {"beyond the last column", 384, 20, 2, 0.01, 9000, BeamCentreProblem::OffTheFrame},
        {"far to the right", 5353.68, 26.52, 2, 0.01, 9000, BeamCentreProblem::OffTheFrame},
        {"above the frame", 100, -0.5, 1, 0.01, 9000, BeamCentreProblem::OffTheFrame},
        {"too many evaluations", 100, 100, 5, 0.01, 9000, BeamCentreProblem::NotConverged},
        {"improper input", 100, 100, 0, 0.01, 9000, BeamCentreProblem::NotConverged},
        {"an uncertainty that is not a number", 100, 100, 1, nan, 9000, BeamCentreProblem::NotConverged},
        {"an uncertainty of 0: nothing fixes the centre", 100, 100, 4, 0, 9000, BeamCentreProblem::NotConverged},
        {"a height that is not a number", 100, 100, 1, 0.01, nan, BeamCentreProblem::NotConverged},
        {"a centre that is not a number", nan, 100, 1, 0.01, 9000, BeamCentreProblem::NotConverged},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DirectBeamFit fit;
        // Entries a case leaves alone stay at a finite, positive 1.0, so they bring in no NaN or
        // zero of their own.
        fit.values.assign(SpotFitResultSize, 1.0);
        fit.values[SpotFitHeight] = c.height;
        fit.values[SpotFitInfo] = c.code;
        fit.values[SpotFitErrorsBegin + 1] = c.errorX;
        EXPECT_EQ(checkFittedBeamCentre(fit, c.x, c.y, 384, 384), c.problem);
    }
    // The centre (10, 10) lies on the frame, so only the empty fit can cause the refusal.
    DirectBeamFit none;  // no fit at all
    EXPECT_EQ(checkFittedBeamCentre(none, 10, 10, 384, 384), BeamCentreProblem::NotConverged);
}
