// What the fit on the averaged reference region says of the region: inside
// and sharp on the direct beam, or a centre outside the region or an
// uncertain one that tells of a region off the beam.
#include "fit/lorentzian2dfit.h"
#include "frames/shiftevaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

DirectBeamFit fitAt(double x, double y, double errorX, double errorY)
{
    DirectBeamFit fit;
    fit.fitted = QPointF(x, y);
    fit.values.assign(std::size_t(SpotFitResultSize), 0.0);
    fit.values[std::size_t(SpotFitErrorsBegin + 1)] = errorX;
    fit.values[std::size_t(SpotFitErrorsBegin + 3)] = errorY;
    return fit;
}

} // namespace

TEST(BeamRegionDoubt, CentreAndUncertaintyOfTheFit)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char *name;
        DirectBeamFit fit;
        BeamRegionDoubt doubt;
    };
    const Case cases[] = {
        {"on the beam", fitAt(31.7, 33.2, 0.012, 0.011), BeamRegionDoubt::None},
        {"no uncertainty given", fitAt(31.7, 33.2, -1, -1), BeamRegionDoubt::None},
        {"at the limit", fitAt(10, 50, directBeamUncertaintyLimit, 0.01), BeamRegionDoubt::None},
        {"left of the region", fitAt(-0.5, 30, 0.01, 0.01), BeamRegionDoubt::CentreOutside},
        {"below the region", fitAt(30, 64.0, 0.01, 0.01), BeamRegionDoubt::CentreOutside},
        {"no centre", fitAt(nan, 30, 0.01, 0.01), BeamRegionDoubt::CentreOutside},
        {"uncertain in x", fitAt(30, 30, 0.88, 0.02), BeamRegionDoubt::LargeUncertainty},
        {"uncertain in y", fitAt(30, 30, 0.02, 0.5), BeamRegionDoubt::LargeUncertainty},
        {"uncertainty not a number", fitAt(30, 30, nan, 0.02), BeamRegionDoubt::LargeUncertainty},
    };
    for (const Case &c : cases)
        EXPECT_EQ(directBeamRegionDoubt(c.fit, 64), c.doubt) << c.name;
}
