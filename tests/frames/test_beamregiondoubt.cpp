// What the fit on the averaged reference region and the map it was made on
// say of the region: a beam, sharp or saturated with a flat top, inside the
// region gives no doubt; a centre outside or at the edge, away from the
// map's brightest pixel, a peak no higher than the map's ripple, or a
// centre uncertain by more than half a pixel tell of a region off the beam.
#include "fit/lorentzian2dfit.h"
#include "frames/beamregiondoubt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

const int kSide = 64;

// A zero-mean map (as the band-limited averaged region is) of profile plus
// a ripple of amplitude noise.
CImgObj<float> mapOf(const std::function<double(double, double)> &profile, double noise)
{
    CImgObj<float> map;
    map.resize(kSide, kSide);
    double sum = 0;
    unsigned seed = 11;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            seed = seed * 1103515245u + 12345u;
            const double ripple = noise * (double((seed >> 16) % 2001) / 1000.0 - 1.0);
            const double v = profile(x, y) + ripple;
            map.data()[y * kSide + x] = float(v);
            sum += v;
        }
    for (int i = 0; i < kSide * kSide; ++i)
        map.data()[i] -= float(sum / (kSide * kSide));
    return map;
}

// A beam centred at (30.4, 33.2): Gaussian of sigma 3, or clipped at a
// fifth of its height over a disc of about 10 px (saturated), or a wide
// flat top of radius 16 with the overshoot that the band limit leaves on
// its rim.
// SaturatedInHalo: a saturated disc of 12 px in a halo that fills the
// region, as a hybrid-pixel camera's beam is, standing about 12 spreads
// of the map above its median.
enum class Beam { Sharp, Saturated, WideFlatTop, SaturatedInHalo };
double beam(double x, double y, Beam kind)
{
    const double r2 = (x - 30.4) * (x - 30.4) + (y - 33.2) * (y - 33.2);
    switch (kind) {
    case Beam::Sharp:
        return 5000 * std::exp(-r2 / 18);
    case Beam::Saturated:
        return std::min(20000 * std::exp(-r2 / 50), 4000.0);
    case Beam::WideFlatTop:
        break;
    case Beam::SaturatedInHalo:
        return std::min(4095.0, 4095.0 * std::exp(-(std::sqrt(r2) - 12) / 5)) + 400 * std::exp(-std::sqrt(r2) / 25);
    }
    const double r = std::sqrt(r2);
    return (r < 16 ? 4000 : 4000 * std::exp(-(r - 16) * (r - 16) / 8)) + 350 * std::exp(-(r - 15) * (r - 15) / 2);
}

DirectBeamFit fitAt(double x, double y, double height, double width, double error)
{
    DirectBeamFit fit;
    fit.fitted = QPointF(x, y);
    fit.values.assign(std::size_t(SpotFitResultSize), 0.0);
    fit.values[SpotFitHeight] = height;
    fit.values[SpotFitWidthX] = fit.values[SpotFitWidthY] = width;
    fit.values[std::size_t(SpotFitErrorsBegin + 1)] = error;
    fit.values[std::size_t(SpotFitErrorsBegin + 3)] = error;
    return fit;
}

} // namespace

TEST(BeamRegionDoubt, FromTheFitAndTheAveragedMap)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CImgObj<float> sharp = mapOf([](double x, double y) { return beam(x, y, Beam::Sharp); }, 20);
    const CImgObj<float> saturated = mapOf([](double x, double y) { return beam(x, y, Beam::Saturated); }, 20);
    const CImgObj<float> wide = mapOf([](double x, double y) { return beam(x, y, Beam::WideFlatTop); }, 20);
    const CImgObj<float> inHalo = mapOf([](double x, double y) { return beam(x, y, Beam::SaturatedInHalo); }, 20);
    // a region off the beam on its halo's slope, with a weak spot on it
    const CImgObj<float> slope = mapOf(
        [](double x, double y) {
            return 1500 * std::exp(-x / 30) + 600 * std::exp(-((x - 30) * (x - 30) + (y - 32) * (y - 32)) / 8);
        },
        20);
    // a faint spot five times the ripple, as on a region of background
    const CImgObj<float> faint = mapOf(
        [](double x, double y) { return 100 * std::exp(-((x - 32) * (x - 32) + (y - 32) * (y - 32)) / 8); }, 20);
    struct Case
    {
        const char *name;
        const CImgObj<float> *map;
        DirectBeamFit fit;
        BeamRegionDoubt doubt;
    };
    const Case cases[] = {
        {"sharp beam", &sharp, fitAt(30.4, 33.2, 5000, 9, 0.02), BeamRegionDoubt::None},
        // its flat top carries no shape: uncertain, but a beam
        {"saturated beam", &saturated, fitAt(30.5, 33.1, 6000, 100, 0.15), BeamRegionDoubt::None},
        {"uncertain by 0.45", &sharp, fitAt(30.4, 33.2, 5000, 9, 0.45), BeamRegionDoubt::None},
        {"no uncertainty given", &sharp, fitAt(30.4, 33.2, 5000, 9, -1), BeamRegionDoubt::None},
        {"uncertain by 0.6", &sharp, fitAt(30.4, 33.2, 5000, 9, 0.6), BeamRegionDoubt::LargeUncertainty},
        {"uncertainty not a number", &sharp, fitAt(30.4, 33.2, 5000, 9, nan), BeamRegionDoubt::LargeUncertainty},
        {"left of the region", &sharp, fitAt(-0.5, 30, 5000, 9, 0.01), BeamRegionDoubt::CentreOutside},
        {"below the region", &sharp, fitAt(30, 64.0, 5000, 9, 0.01), BeamRegionDoubt::CentreOutside},
        {"at its edge", &sharp, fitAt(60, 33, 5000, 9, 0.01), BeamRegionDoubt::CentreOutside},
        {"no centre", &sharp, fitAt(nan, 30, 5000, 9, 0.01), BeamRegionDoubt::CentreOutside},
        {"off the brightest peak", &sharp, fitAt(40, 24, 5000, 9, 0.01), BeamRegionDoubt::AwayFromBrightest},
        {"off centre on a flat top", &saturated, fitAt(34, 36, 6000, 100, 0.05), BeamRegionDoubt::None},
        // its brightest pixel lies on the rim, 15 px from the centre
        {"a wide flat top", &wide, fitAt(30.4, 33.2, 6000, 300, 0.3), BeamRegionDoubt::None},
        {"saturated in a halo that fills the region", &inHalo, fitAt(30.3, 33.3, 4095, 200, 0.2),
         BeamRegionDoubt::None},
        {"a spot on the halo's slope", &slope, fitAt(30, 32, 600, 4, 0.05), BeamRegionDoubt::AwayFromBrightest},
        {"a faint spot", &faint, fitAt(32, 32, 100, 4, 0.05), BeamRegionDoubt::Faint},
        {"a peak below the median", &sharp, fitAt(30.4, 33.2, -300, 9, 0.02), BeamRegionDoubt::Faint},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BeamRegionEvidence e = beamRegionEvidence(c.fit, *c.map);
        if (c.map == &wide)
            EXPECT_GT(e.brightestDistance, 12);
        // (below the bar a sharp beam must clear)
        if (c.map == &inHalo)
            EXPECT_LT(e.peakInSpreads, beamPeakMinSpreads);
        EXPECT_EQ(beamRegionDoubt(e), c.doubt);
        EXPECT_EQ(beamRegionDoubtText(beamRegionDoubt(e), e).isEmpty(), c.doubt == BeamRegionDoubt::None);
        if (c.doubt != BeamRegionDoubt::None)
            EXPECT_TRUE(beamRegionDoubtText(beamRegionDoubt(e), e)
                            .contains(QStringLiteral(", so the region may not hold the direct beam.")));
    }
}
