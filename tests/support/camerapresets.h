// Camera presets for the synthetic-series generator: the geometry, counts
// and defects of two kinds of electron-diffraction camera, applied to a spec
// whose crystal (cell, centring, orientation, space group) the caller keeps.
#ifndef TESRAP_TESTS_SUPPORT_CAMERAPRESETS_H
#define TESRAP_TESTS_SUPPORT_CAMERAPRESETS_H

#include "support/syntheticseries.h"

// A 512² hybrid-pixel (counting) quad: gain 1.8 with charge shared between
// neighbours, a background of 20-70
// counts, saturation at 4095, a cross of wide pixels at the chip boundaries
// (rows 254-257 and columns 255-257), 0.3 % dead pixels, hot pixels in no
// list, brighter border rows and columns, a beam saturated over a disc of
// about 10 px with a halo falling to the background over about 50 px, two
// of every five slots missing, reflections excited over 5-10° of rotation,
// the absent reflections of the spec's space group at 5 % of their weight.
// 16-bit TIFF frames of whole counts.
void applyHybridPixelCamera(SyntheticSeriesSpec &spec);

// The hybrid-pixel camera on frames as a real specimen gives them: a beam
// saturated over about 7 px, a background falling steeply from it
// (inelastic scattering: about 1,000 counts at 20 px, 135 at 80, 5 at 300)
// with a broad ring of raised background at 110-140 px, noise whose
// variance over the mean rises from about 1.4 far out to about 2 near the
// beam, a speckle of the film of 7 % of the background that
// persists over the series, a few thin Kikuchi-like lines crossing each
// frame, and spots of a real crystal's strength: most 10-50 noise sigmas
// above the background, a few strong ones with a diffuse halo.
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
