/*
 * Takes the geometry from the spec alone, so the drift of single frames is not in the beam centre
 * and callers must allow for it.
 */
#include "support/seriesgeometry.h"

EwaldGeometry seriesGeometry(const SyntheticSeriesSpec &spec)
{
    EwaldGeometry g;
    g.wavelength = spec.wavelength;
    g.pixelSize = spec.pixelSize;
    g.rotationAxisAngle = spec.rotationAxisAngle;
    g.beamCenterX = spec.beamCentre.x();
    g.beamCenterY = spec.beamCentre.y();
    g.applyStretching = spec.stretchAmplitude != 0;
    g.stretchAmplitude = spec.stretchAmplitude;
    g.stretchAzimuth = spec.stretchAzimuth;
    return g;
}
