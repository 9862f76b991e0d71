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
    spec.background = 20.0;
    spec.directBeamAmplitude = 40000.0;   // saturated out to about 10.7 px
    spec.directBeamSigma = 5.0;
    spec.haloAmplitude = 1200.0;
    spec.haloRadius = 14.0;
    SyntheticCamera &camera = spec.camera;
    camera.gain = 1.8;
    camera.chargeSharing = 0.12;
    camera.flatFieldSpread = 0.03;
    camera.saturation = 4095.0;
    camera.deadFraction = 0.003;
    camera.hotPixelCount = 12;
    camera.hotLevel = 0.3;
    camera.lines = {{true, 254, 4, 2.2}, {false, 255, 3, 2.6}};
    camera.borderWidth = 2;
    camera.borderFactor = 1.8;
    camera.diffuseAmplitude = 45.0;
    camera.diffuseRadius = 170.0;
    spec.dStarMax = cornerDStar(spec);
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
