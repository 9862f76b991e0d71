#include "support/camerapresets.h"

#include <algorithm>
#include <cmath>

double cornerDStar(const SyntheticSeriesSpec &spec)
{
    const double dx = std::max(spec.beamCentre.x(), spec.width - 1 - spec.beamCentre.x());
    const double dy = std::max(spec.beamCentre.y(), spec.height - 1 - spec.beamCentre.y());
    return std::hypot(dx, dy) * spec.pixelSize;
}

namespace {

// What both presets share: the tilt series of a crystal-tracking camera and
// the crystal's own rocking curves.
void applyCommonCamera(SyntheticSeriesSpec &spec)
{
    SyntheticCamera &camera = spec.camera;
    camera.enabled = true;
    camera.missingPeriod = 5;
    camera.missingPerPeriod = 2;
    camera.rockingSigma = 0.012;
    camera.intensityFalloff = 0.4;
    spec.absentIntensityFactor = 0.05;
    spec.noiseSigma = 0.0;
    spec.hotPixelCount = 0;
    spec.frameFormat = SyntheticSeriesSpec::FrameFormat::Tiff16;
    spec.tiffScale = 1.0;
    spec.integerCounts = true;
    spec.tiltStep = 0.5;
}

} // namespace

void applyHybridPixelCamera(SyntheticSeriesSpec &spec)
{
    applyCommonCamera(spec);
    spec.width = spec.height = 512;
    spec.beamCentre = QPointF(214.37, 297.62);
    spec.pixelSize = 0.0055;
    spec.edgeMargin = 4.0;
    spec.spotSigma = 1.1;
    spec.spotAmplitude = 3000.0;
    // The beam, saturated out to about 11 px; the inelastic core below
    // takes the place of a halo.
    spec.directBeamAmplitude = 25000.0;
    spec.directBeamSigma = 5.0;
    spec.haloAmplitude = 0.0;
    spec.haloRadius = 14.0;
    SyntheticCamera &camera = spec.camera;
    camera.gain = 1.8;
    camera.chargeSharing = 0.12;
    // the pixels' own gains, fixed over the series, so that their pattern
    // grows with the background
    camera.flatFieldSpread = 0.03;
    camera.saturation = 4095.0;
    camera.deadFraction = 0.003;
    camera.hotPixelCount = 12;
    camera.hotLevel = 0.3;
    camera.lines = {{true, 254, 4, 2.2}, {false, 255, 3, 2.6}};
    camera.borderWidth = 2;
    camera.borderFactor = 1.8;
    // Inelastic scattering of the specimen and its film as real frames of
    // such a camera hold it: about 1,000 counts at 20 px, 400 at 40, 135 at
    // 80, 32 at 160 and 5 at 300 (the power near 1 of a Lorentzian's tail,
    // cut off beyond a few mrad), on a floor of 1 count; the film's broad
    // ring at 125 px. The counting noise then falls about 10 times from
    // the beam to the frame's edge.
    spec.background = 1.0;
    camera.diffuseAmplitude = 0.0;
    camera.inelasticAmplitude = 13600.0;
    camera.inelasticCore = 2.0;
    camera.inelasticPower = 1.05;
    camera.inelasticCutoff = 105.0;
    camera.ringAmplitude = 10.0;
    camera.ringRadius = 125.0;
    camera.ringWidth = 15.0;
    spec.dStarMax = cornerDStar(spec);
}

void applyEvenBackgroundHybridPixelCamera(SyntheticSeriesSpec &spec)
{
    applyHybridPixelCamera(spec);
    spec.directBeamAmplitude = 40000.0;   // saturated out to about 10.7 px
    spec.haloAmplitude = 1200.0;
    spec.haloRadius = 14.0;
    spec.background = 20.0;
    spec.camera.inelasticAmplitude = 0.0;
    spec.camera.ringAmplitude = 0.0;
    spec.camera.diffuseAmplitude = 45.0;
    spec.camera.diffuseRadius = 170.0;
}

void applyMeasuredHybridPixelCamera(SyntheticSeriesSpec &spec)
{
    applyHybridPixelCamera(spec);
    // The beam: a core of sigma 2.6 px and a short halo; with the inelastic
    // core below it reads about 46,000 counts unsaturated, so that the
    // camera's 4095 saturates it out to about 7 px.
    spec.directBeamAmplitude = 32800.0;
    spec.directBeamSigma = 2.6;
    spec.haloAmplitude = 2000.0;
    spec.haloRadius = 5.0;
    // Counting of single events with little charge shared: the variance
    // over the mean of the difference of neighbouring frames is about 1.5
    // far from the beam (1.0-1.2 on the real frames, whose robust spread of
    // a few counts comes out low as it does here at a gain of 1).
    SyntheticCamera &camera = spec.camera;
    camera.gain = 1.25;
    camera.chargeSharing = 0.05;
    // The film's speckle, persisting over the series, of 7 % of the
    // scattered background over 1.5 px, and its flicker from frame to frame
    // of 8 %, which raises the variance over the mean of the difference of
    // neighbouring frames to about 2 at 40-80 px from the beam. The
    // band-passed frame then spreads 3.0 times as much as the band-passed
    // difference of neighbouring frames (over the root of 2) at 40-80 px
    // and 1.2 times at 220-300 px.
    camera.speckleContrast = 0.07;
    camera.speckleSize = 1.5;
    camera.flicker = 0.08;
    // a few lines of dynamical scattering on every frame, a tenth above the
    // background under them
    camera.kikuchiLines = 4;
    camera.kikuchiExcess = 0.12;
    camera.kikuchiWidth = 1.0;
    // Spots as a real crystal gives them: the reflections' weights of
    // Wilson's statistics, so that most are weak; falling with resolution
    // as the electrons' scattering factors do (to a tenth at d* 1 Å^-1);
    // each reflection as strong as a crystal of the same size with a
    // primitive cell of 1,600 Å^3 (mordenite's) scatters it, scaled by
    // 1,600 over the cell's volume, since a smaller cell puts the same
    // scattering into fewer reflections; of those a person sees, most
    // 10-50 counting sigmas above the background; 1.2 % of the reflections
    // 30 times brighter with a diffuse halo of 5 px. On a crystal of
    // mordenite's cell the band pass (sigma 1 and 6 px) finds about 150
    // maxima a frame standing 5.5 local spreads, 44 % of them below 10, 2 %
    // above 50, and most within 200 px of the beam; on the real frames of
    // such a crystal about 40 (49 %, 10 %). Spots spread evenly over the
    // weights and falling slowly with resolution give 520 there (20 %,
    // 13 %), most of them far out. Weaker spots than these bring the count
    // nearer the real one; measured while the difference vectors were
    // still taken between whole pixels, they left the refined cells of the
    // monoclinic and triclinic crystals above 0.2 %.
    camera.wilsonWeights = true;
    camera.intensityFalloff = 2.5;
    spec.spotAmplitude = 600.0;
    camera.spotVolume = 1600.0;
    camera.strongFraction = 0.012;
    camera.strongFactor = 30.0;
    camera.spotHaloShare = 0.04;
    camera.spotHaloSigma = 5.0;
}

SyntheticSeriesSpec measuredCameraCrystalSpec(int slotCount)
{
    SyntheticSeriesSpec spec;
    spec.a = 18.98;
    spec.b = 21.22;
    spec.c = 7.96;
    spec.alpha = spec.beta = spec.gamma = 90.0;
    spec.centring = 'C';
    spec.spaceGroup = 63;
    applyMeasuredHybridPixelCamera(spec);
    spec.frameFormat = SyntheticSeriesSpec::FrameFormat::Mrc;
    spec.tiltStart = -30.0;
    spec.tiltStep = 0.9535;
    spec.frameCount = slotCount;
    return spec;
}

void applyScintillatorCamera(SyntheticSeriesSpec &spec)
{
    applyCommonCamera(spec);
    spec.width = spec.height = 2048;
    spec.beamCentre = QPointF(1001.63, 1047.28);
    spec.pixelSize = 0.0055 / 4.0;
    spec.edgeMargin = 12.0;
    spec.spotSigma = 2.6;
    spec.spotAmplitude = 24000.0;
    spec.background = 150.0;
    spec.directBeamAmplitude = 480000.0;  // saturated out to about 20 px
    spec.directBeamSigma = 10.0;
    spec.haloAmplitude = 15000.0;
    spec.haloRadius = 40.0;
    SyntheticCamera &camera = spec.camera;
    camera.gain = 1.0;
    camera.flatFieldSpread = 0.02;
    camera.saturation = 65535.0;
    camera.deadFraction = 0.0005;
    camera.hotPixelCount = 40;
    camera.hotLevel = 0.2;
    camera.lines.clear();
    camera.borderWidth = 0;
    camera.borderFactor = 1.0;
    camera.diffuseAmplitude = 300.0;
    camera.diffuseRadius = 680.0;
    spec.dStarMax = cornerDStar(spec);
}
