// Whether the direct-beam centre that the shift evaluation fitted can be
// taken: a fit that did not converge, or a centre off the frame, must not
// replace the centre in force nor reach the shift-correction file.
#ifndef TESRAP_FRAMES_BEAMCENTRE_H
#define TESRAP_FRAMES_BEAMCENTRE_H

#include "frames/shiftevaluation.h"

enum class BeamCentreProblem {
    None,
    NotConverged,  // termination code outside 1..4, values that are not finite, or
                   // an uncertainty of 0 (the data do not fix the centre)
    OffTheFrame    // the centre (x, y) lies outside 0 <= x < width, 0 <= y < height
};

// (x, y): the fitted centre in frame pixels; width, height: the frame's.
BeamCentreProblem checkFittedBeamCentre(const DirectBeamFit &fit, double x, double y, int width, int height);

#endif
