// Camera presets for the synthetic-series generator: the geometry, counts
// and defects of two kinds of electron-diffraction camera, applied to a spec
// whose crystal (cell, centring, orientation, space group) the caller keeps.
#ifndef TESRAP_TESTS_SUPPORT_CAMERAPRESETS_H
#define TESRAP_TESTS_SUPPORT_CAMERAPRESETS_H

#include "support/syntheticseries.h"

// A 512² hybrid-pixel (counting) quad as a specimen on its film gives the
// frames: gain 1.8 with charge shared between neighbours, a pixel-gain
// pattern of 3 % that persists over the series, saturation at 4095, a beam
// saturated over a disc of about 11 px, the background measured on real
// frames of such a camera (inelastic scattering falling from about 1,000
// counts at 20 px to 5 at 300, a broad ring of raised background at
// 110-140 px) so that the counting noise falls about 10 times from the beam
// to the edge, a cross of wide pixels at the chip boundaries (rows 254-257
// and columns 255-257), 0.3 % dead pixels, hot pixels in no list, brighter
// border rows and columns, two of every five slots missing, reflections
// excited over 5-10° of rotation, the absent reflections of the spec's
// space group at 5 % of their weight. 16-bit TIFF frames of whole counts.
void applyHybridPixelCamera(SyntheticSeriesSpec &spec);

// The same camera on an even background: 20 counts with a smooth diffuse
// term of 45 falling over 170 px and a beam with a halo of 1,200 counts
// over 14 px, so that the noise varies less than twice over the frame, for
// the tests whose frames must hold nothing but the camera's own defects
// and the crystal's spots.
void applyEvenBackgroundHybridPixelCamera(SyntheticSeriesSpec &spec);

// The hybrid-pixel camera on frames as a real specimen gives them, the
// whole of what was measured: a beam saturated over about 7 px, the
// falling background and ring of the plain preset, noise whose variance
// over the mean rises from about 1.4 far out to about 2 near the beam, a
// speckle of the film of 7 % of the background that persists over the
// series, a few thin Kikuchi-like lines crossing each frame, and spots of
// a real crystal's strength: weights of Wilson's statistics, falling
// steeply with resolution, each reflection as strong as the cell's volume
// leaves it (a smaller cell: fewer, stronger reflections), those a person
// sees mostly 10-50 noise sigmas above the background, a few strong ones
// with a diffuse halo.
void applyMeasuredHybridPixelCamera(SyntheticSeriesSpec &spec);

// A crystal of the kind of the real series the measured preset was
// compared with (mordenite's C-centred orthorhombic cell, slots of 0.95°
// from -30°) on that preset, slotCount slots written as MRC.
SyntheticSeriesSpec measuredCameraCrystalSpec(int slotCount);

// A 2048² scintillator-coupled camera: gain 1, a background of a few
// hundred counts, saturation at 65535, no cross, a few dead and hot pixels,
// wider spots and beam; the same missing slots, rocking curves and absent
// reflections as the hybrid-pixel preset.
void applyScintillatorCamera(SyntheticSeriesSpec &spec);

// The d* (Å^-1) of the frame's corner farthest from the spec's beam.
double cornerDStar(const SyntheticSeriesSpec &spec);

#endif
