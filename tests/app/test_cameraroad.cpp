// The whole road on frames as real cameras write them: crystals from
// silicon's 40 Å³ primitive cell to an organic-sized 1,800 Å³ cell, each
// rendered through the hybrid-pixel and the scintillator camera of the
// generator (counting noise with gain, pixel gains, saturation, dead and
// hot pixels, the chip cross, border rows, a saturated beam; on the
// hybrid-pixel camera the background of real frames, falling some 70 times
// from the beam to the edge with a ring of the film on it; two
// of every five slots missing, wide rocking curves, weak absent
// reflections, and the beam drifting), walked through the window at its
// default settings with the true rotation axis in the project. At the end
// the crystal's cell is found within 0.5 % before refinement and 0.2 %
// after (and, refined, no worse than found, within 0.02 %), at least 80 %
// of the merged reflections are indexed, and at most 5 % of the peaks
// found lie on no spot of the crystal. Each case is also
// walked from a project that gives the axis as 0, as an uncalibrated
// collection log does: "Find" after the peak search must give the frames'
// axis within 1 degree, and the road then reaches the same targets.
//
// The cases run with the suite ("Cameras", "CamerasMeasured"): every
// hybrid-pixel case, and four of the scintillator cases, which take 15 to
// 20 s each (twice that under the sanitizers). The other scintillator
// cases reach every target too and are kept out of the suite for its time
// only ("CamerasMore", disabled). The organic crystal on the hybrid-pixel
// camera is the one with the least margin: its spots stand 12 px apart and
// only a fifth of those a person sees are found (the band pass's narrow
// Gaussian, 5 px, is four times the spots' width and merges a weak spot
// into a stronger neighbour's flank); its cell refines to 0.10 %. (The
// difference vectors are taken between the lattice points the peaks stand
// for: the centres of their spots, not the whole pixels of the band pass's
// maxima, which stand up to half a pixel and more off the spots, each put
// on its ray from the sphere's centre at the depth the cell gives, where a
// 2D difference leaves out the two spots' excitation errors along the
// beam. On the whole pixels and the 2D differences the cells refined
// 0.1-0.3 % off, in one axis more than in the others.)
//
// The third camera is the hybrid-pixel one with the whole of what was
// measured on real frames of such a camera ("CamerasMeasured"): the
// falling background and ring, the film's speckle, noise that flickers
// from frame to frame, Kikuchi-like lines, and spots of a real crystal's
// strength (Wilson's weights, falling steeply with resolution, as strong
// as the cell's volume leaves them), most of those a person sees 10-50
// noise sigmas above the background. Eight of its cases reach every
// target; the search finds 40-76 % of the spots a person sees (10 of 13 a
// frame on silicon, 37 of 91 on the monoclinic crystal). Mordenite's cell
// on it reaches every target too (27 peaks a frame, as the real series
// gives at 5.5 local spreads) and is kept out for its time only
// ("CamerasMore"). Run the disabled ones
// with --gtest_also_run_disabled_tests. Each case prints one line of
// figures: the peaks per frame against the spots a person sees, the
// spurious fraction, the merged count, the cell and the indexed fraction.
#include "app/mainwindow.h"
#include "support/camerapresets.h"
#include "support/gui/roadwalk.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <QToolButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>

namespace {

struct Lattice
{
    const char *name;
    double a, b, c, alpha, beta, gamma;
    char centring;
    int spaceGroup;
    double orientation[3];
    double rotationAxis;    // degrees on the frame
    double dStarMax;        // 0: the frame's corner
    unsigned seed;
};

const Lattice kLattices[] = {
    // silicon, Fd-3m: the primitive cell is 40 Å³
    {"SiliconFd3m", 5.431, 5.431, 5.431, 90, 90, 90, 'F', 227, {17, 23, 41}, 30.0, 0, 3},
    // a perovskite, Pm-3m
    {"PerovskitePm3m", 3.905, 3.905, 3.905, 90, 90, 90, 'P', 221, {8, 31, 12}, -62.0, 0, 4},
    // a body-centred cubic, Im-3m
    {"CubicIm3m", 6.84, 6.84, 6.84, 90, 90, 90, 'I', 229, {27, 13, 55}, 104.0, 0, 5},
    // anatase, I41/amd
    {"AnataseI41amd", 3.785, 3.785, 9.514, 90, 90, 90, 'I', 141, {35, 18, 7}, 12.0, 0, 6},
    // an orthorhombic Pnma
    {"OrthorhombicPnma", 5.31, 9.12, 7.64, 90, 90, 90, 'P', 62, {14, 42, 33}, -20.0, 0, 7},
    // a monoclinic P21/c
    {"MonoclinicP21c", 5.4, 9.8, 12.1, 90, 103.5, 90, 'P', 14, {20, 35, 10}, 48.0, 1.2, 8},
    // a triclinic P-1
    {"TriclinicP1", 7.1, 8.3, 9.6, 78.0, 84.0, 71.0, 'P', 2, {11, 27, 63}, -115.0, 1.2, 9},
    // calcite, R-3c (hexagonal axes)
    {"CalciteR3c", 4.99, 4.99, 17.06, 90, 90, 120, 'R', 167, {22, 16, 38}, 75.0, 1.4, 10},
    // an organic-sized orthorhombic P212121, diffracting to 1.25 Å
    // mordenite, Cmcm: the crystal of the real series the measured
    // background comes from, with its axis
    {"MordeniteCmcm", 18.98, 21.22, 7.96, 90, 90, 90, 'C', 63, {20, 35, 10}, -148.5, 0, 12},
    {"OrganicP212121", 9.5, 12.3, 15.1, 90, 90, 90, 'P', 19, {29, 21, 14}, -38.0, 0.8, 11},
};

enum class Camera { HybridPixel, Scintillator, HybridPixelMeasured };

void PrintTo(const Lattice &l, std::ostream *out)
{
    *out << l.name;
}

void PrintTo(Camera c, std::ostream *out)
{
    *out << (c == Camera::HybridPixel ? "hybrid pixel"
             : c == Camera::Scintillator ? "scintillator"
                                         : "hybrid pixel, measured background");
}

using CameraCase = std::tuple<Lattice, Camera>;

SyntheticSeriesSpec cameraSpec(const Lattice &l, Camera camera)
{
    SyntheticSeriesSpec spec;
    setCrystal(spec, l);
    spec.seed = l.seed;
    if (camera == Camera::HybridPixel)
        applyHybridPixelCamera(spec);
    else if (camera == Camera::HybridPixelMeasured)
        applyMeasuredHybridPixelCamera(spec);
    else
        applyScintillatorCamera(spec);
    spec.rotationAxisAngle = l.rotationAxis;
    if (l.dStarMax > 0)
        spec.dStarMax = l.dStarMax;
    // 60° of rotation: 120 slots of 0.5° on the hybrid-pixel camera, 80 of
    // 0.75° on the larger scintillator frames; three of every five slots
    // with a frame (72 and 48 frames)
    spec.tiltStart = -30.0;
    const bool hybrid = camera != Camera::Scintillator;
    spec.tiltStep = hybrid ? 0.5 : 0.75;
    spec.frameCount = hybrid ? 120 : 80;
    return spec;
}

std::string caseName(const ::testing::TestParamInfo<CameraCase> &info)
{
    const Camera camera = std::get<1>(info.param);
    return std::string(std::get<0>(info.param).name)
           + (camera == Camera::HybridPixel    ? "_HybridPixel512"
              : camera == Camera::Scintillator ? "_Scintillator2048"
                                               : "_HybridPixel512Measured");
}

QString cellText(const QList<double> &cell)
{
    if (cell.size() != 6)
        return QStringLiteral("none");
    return QString::asprintf("%.3f %.3f %.3f %.2f %.2f %.2f", cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]);
}

class CameraRoad : public ::testing::TestWithParam<CameraCase>
{
protected:
    void SetUp() override { installRoadDialogs(nullptr); }
    void TearDown() override { Dialogs::setAnswerer({}); }
};

} // namespace

namespace {

// The road through the window for one case, with the targets asserted.
// fromAxisZero: the project gives the axis as 0; after the peak search
// "Find" of the "Frames" page must give the frames' axis within 1 degree,
// and the road goes on with it.
void walkCameraRoad(const CameraCase &c, bool fromAxisZero = false)
{
    const SyntheticSeriesSpec spec = cameraSpec(std::get<0>(c), std::get<1>(c));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SyntheticSeries truth;
    QString error;
    ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), truth, &error)) << error.toStdString();

    if (fromAxisZero)
        ASSERT_TRUE(recordAxisZero(truth));

    MainWindow w;
    RoadWalk road(w, truth);
    if (!fromAxisZero) {
        road.walk();
    } else {
        road.open();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_EQ(w.rotationAxisBox->value(), 0.0);
        road.evaluateShifts();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        road.huntPeaks();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        // "Find", answered Yes
        int asked = 0;
        installRoadDialogs(nullptr, [&](const Dialogs::Request &request, Dialogs::Answer &answer) {
            if (request.kind != Dialogs::Request::Question)
                return false;
            ++asked;
            answer.button = QMessageBox::Yes;
            return true;
        });
        QTest::mouseClick(w.findRotationAxisButton, Qt::LeftButton);
        installRoadDialogs(nullptr);
        EXPECT_EQ(asked, 1);
        const double axis = w.rotationAxisBox->value();
        const double off = std::remainder(axis - spec.rotationAxisAngle, 360.0);
        std::printf("camera road %s from axis 0: found %.1f against %.1f\n", caseName({c, 0}).c_str(), axis,
                    spec.rotationAxisAngle);
        ASSERT_LT(std::fabs(off), 1.0) << "found " << axis << ", true " << spec.rotationAxisAngle;
        // the peaks are merged again about the new axis
        road.result.merged = w.peaks.mergedPeaks.size();
        road.result.streaks = streakCount(w);
        road.searchCell();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        if (road.result.cellFound) {
            road.index();
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            road.refine();
        }
    }
    const RoadResult &r = road.result;
    const PeakScore &p = r.peaks;
    std::printf("camera road %s: %d frames, %.1f peaks per frame against %.1f visible spots (%.0f %% of them found), "
                "%.1f %% spurious (at defects %d, on the cross %d, at the border %d, by the beam %d, open %d), "
                "%d merged (%d streaks), cell %s (%s, misfit %.2f %%), %.1f %% indexed, refined %s (misfit %.2f %%, %s)\n",
                caseName({c, 0}).c_str(), r.frames, p.peaksPerFrame(), p.visibleSpotsPerFrame(),
                100.0 * p.visibleFoundFraction(), 100.0 * p.spuriousFraction(), p.spuriousAtDefects,
                p.spuriousOnLines, p.spuriousAtBorder, p.spuriousNearBeam, p.spuriousOpen, r.merged, r.streaks,
                qPrintable(cellText(cellOfBasis(r.basis))),
                r.rightLattice ? "the crystal's lattice" : "not the crystal's lattice",
                100.0 * cellMisfit(r.cellFoundInTrueSetting, spec), 100.0 * r.indexedFraction,
                qPrintable(cellText(r.refinedInTrueSetting)), 100.0 * cellMisfit(r.refinedInTrueSetting, spec),
                r.refinedAccepted ? "in use" : "the start kept");
    if (::testing::Test::HasFatalFailure())
        return;

    EXPECT_LE(r.peaks.spuriousFraction(), 0.05) << r.peaks.spurious << " of " << r.peaks.peaks;
    ASSERT_TRUE(r.cellFound) << r.log.join('\n').toStdString();
    ASSERT_TRUE(r.rightLattice) << "determinant " << r.relation.determinant << ", deviation "
                                << r.relation.largestDeviation;
    EXPECT_LE(cellMisfit(r.cellFoundInTrueSetting, spec), 0.005) << cellText(r.cellFoundInTrueSetting).toStdString();
    EXPECT_GE(r.indexedFraction, 0.8) << r.indexed;
    EXPECT_LE(cellMisfit(r.refinedInTrueSetting, spec), 0.002) << cellText(r.refinedInTrueSetting).toStdString();
    // the refined cell no worse than the found one, and the cell in use
    // (the better determined of the two) no worse either
    EXPECT_LE(cellMisfit(r.resultInTrueSetting, spec), cellMisfit(r.cellFoundInTrueSetting, spec) + 0.0002)
        << cellText(r.resultInTrueSetting).toStdString() << " in use";
    EXPECT_LE(cellMisfit(r.refinedInTrueSetting, spec), cellMisfit(r.cellFoundInTrueSetting, spec) + 0.0002)
        << cellText(r.refinedInTrueSetting).toStdString() << " refined from "
        << cellText(r.cellFoundInTrueSetting).toStdString();
}

class CameraRoadMore : public CameraRoad
{
};

// The lattice of a case by its name.
const Lattice &lattice(const char *name)
{
    for (const Lattice &l : kLattices)
        if (std::string(l.name) == name)
            return l;
    return kLattices[0];
}

} // namespace

TEST_P(CameraRoad, DefaultSettingsReachTheCrystalsCell)
{
    walkCameraRoad(GetParam());
}

TEST_P(CameraRoadMore, DISABLED_DefaultSettingsReachTheCrystalsCell)
{
    walkCameraRoad(GetParam());
}

// The same road when the project gives the rotation axis as 0: "Find" of the
// "Frames" page after the peak search gives the frames' axis, and the road
// reaches the same targets with it.
TEST_P(CameraRoad, FromAxisZeroFindsTheAxisAndReachesTheCrystalsCell)
{
    walkCameraRoad(GetParam(), true);
}

TEST_P(CameraRoadMore, DISABLED_FromAxisZeroFindsTheAxisAndReachesTheCrystalsCell)
{
    walkCameraRoad(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Cameras, CameraRoad,
                         ::testing::Values(CameraCase{lattice("SiliconFd3m"), Camera::HybridPixel},
                                           CameraCase{lattice("PerovskitePm3m"), Camera::HybridPixel},
                                           CameraCase{lattice("AnataseI41amd"), Camera::HybridPixel},
                                           CameraCase{lattice("CalciteR3c"), Camera::HybridPixel},
                                           CameraCase{lattice("CubicIm3m"), Camera::HybridPixel},
                                           CameraCase{lattice("OrthorhombicPnma"), Camera::HybridPixel},
                                           CameraCase{lattice("MonoclinicP21c"), Camera::HybridPixel},
                                           CameraCase{lattice("TriclinicP1"), Camera::HybridPixel},
                                           CameraCase{lattice("SiliconFd3m"), Camera::Scintillator},
                                           CameraCase{lattice("OrthorhombicPnma"), Camera::Scintillator},
                                           CameraCase{lattice("MonoclinicP21c"), Camera::Scintillator},
                                           CameraCase{lattice("OrganicP212121"), Camera::Scintillator},
                                           CameraCase{lattice("OrganicP212121"), Camera::HybridPixel}),
                         caseName);

// The hybrid-pixel camera with the background measured on real frames of
// such a camera: steep inelastic scattering around the beam, the film's ring
// and speckle, flickering noise, Kikuchi-like lines, spots of a real
// crystal's strength.
INSTANTIATE_TEST_SUITE_P(CamerasMeasured, CameraRoad,
                         ::testing::Values(CameraCase{lattice("AnataseI41amd"), Camera::HybridPixelMeasured},
                                           CameraCase{lattice("CalciteR3c"), Camera::HybridPixelMeasured},
                                           CameraCase{lattice("CubicIm3m"), Camera::HybridPixelMeasured},
                                           CameraCase{lattice("OrthorhombicPnma"), Camera::HybridPixelMeasured},
                                           CameraCase{lattice("MonoclinicP21c"), Camera::HybridPixelMeasured},
                                           CameraCase{lattice("TriclinicP1"), Camera::HybridPixelMeasured},
                                           CameraCase{lattice("SiliconFd3m"), Camera::HybridPixelMeasured},
                                           CameraCase{lattice("PerovskitePm3m"), Camera::HybridPixelMeasured}),
                         caseName);

INSTANTIATE_TEST_SUITE_P(CamerasMore, CameraRoadMore,
                         ::testing::Values(CameraCase{lattice("PerovskitePm3m"), Camera::Scintillator},
                                           CameraCase{lattice("CubicIm3m"), Camera::Scintillator},
                                           CameraCase{lattice("AnataseI41amd"), Camera::Scintillator},
                                           CameraCase{lattice("TriclinicP1"), Camera::Scintillator},
                                           CameraCase{lattice("CalciteR3c"), Camera::Scintillator},
                                           CameraCase{lattice("MordeniteCmcm"), Camera::HybridPixelMeasured}),
                         caseName);

