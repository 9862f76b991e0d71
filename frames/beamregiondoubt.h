// Whether the reference region of the shift evaluation holds the direct
// beam, from the fit on the averaged region and the map it was made on.
//
// On a region that holds the beam the fitted centre lies well inside the
// region, next to the brightest pixel of the averaged map, and the fitted
// peak stands far above the map's median. A region off the beam gives a
// centre at or beyond its edge, or off its brightest peak, or a peak
// no higher than the map's own ripple. The fit's uncertainty alone says
// little: a saturated beam, whose flat top carries no shape, fits with
// uncertainties of a tenth of a pixel and more; only far larger ones count.
#ifndef TESRAP_FRAMES_BEAMREGIONDOUBT_H
#define TESRAP_FRAMES_BEAMREGIONDOUBT_H

#include "frames/shiftevaluation.h"

#include <QString>

// What the fit and the map say, in region pixels.
struct BeamRegionEvidence
{
    double edgeDistance = 0.0;       // fitted centre to the nearest edge; negative outside, NaN without a centre
    double brightestDistance = 0.0;  // fitted centre to the map's brightest pixel
    // The map at the fitted centre above its median, as a fraction of the
    // brightest pixel's height above it: about 1 on the top of the beam,
    // whether it is a peak or a saturated flat top (whose brightest pixel,
    // after the band limit, lies on its rim, well away from the centre).
    double centreLevel = 0.0;
    double peakInSpreads = 0.0;      // (fitted peak - median) / robust spread of the map
    // The map's flat top: its pixels within a tenth of the brightest
    // pixel's height above the median, and how far their centroid lies
    // from the fitted centre. A saturated beam's top is a disc of many
    // pixels about the centre; a spot's, or a sharp beam's, a few.
    int flatTopPixels = 0;
    double flatTopOffset = 0.0;
    double uncertainty = 0.0;        // larger standard uncertainty of the fitted centre; negative when none is given
};

// A centre nearer the edge than this is cut by it.
constexpr double beamRegionEdgeMargin = 6.0;
// The centre lies on the brightest peak of the map: its level is at least
// this.
constexpr double beamCentreMinLevel = 0.8;
// The fitted peak stands at least this many robust spreads (1.4826 times
// the median absolute deviation) above the map's median.
constexpr double beamPeakMinSpreads = 20.0;
// A saturated beam whose halo fills the region lifts the map's median and
// spread, and stands fewer spreads above them: its flat top, a disc of at
// least this many pixels (a radius of about 3.5 px) whose centroid lies
// within flatTopMaxOffset of the fitted centre, needs only
// saturatedBeamMinSpreads.
constexpr int flatTopMinPixels = 40;
constexpr double flatTopMaxOffset = 3.0;
constexpr double saturatedBeamMinSpreads = 8.0;
// Above this standard uncertainty (pixels) of either fitted coordinate.
constexpr double directBeamUncertaintyLimit = 0.5;

BeamRegionEvidence beamRegionEvidence(const DirectBeamFit &fit, const CImgObj<float> &averagedMap);

enum class BeamRegionDoubt { None, CentreOutside, AwayFromBrightest, Faint, LargeUncertainty };
// The first doubt in that order, or None.
BeamRegionDoubt beamRegionDoubt(const BeamRegionEvidence &evidence);
// The red line of a doubt: what the fit shows, that the region may not
// hold the direct beam, and what to do; empty for None.
QString beamRegionDoubtText(BeamRegionDoubt doubt, const BeamRegionEvidence &evidence);

#endif
