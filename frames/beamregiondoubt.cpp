/*
 * Judges whether the fitted direct beam lies in the reference region: measures are taken from the
 * fit and the averaged map, held against fixed limits, and the outcome is worded for the user.
 * beamRegionEvidence stores NaN for what it cannot measure, and beamRegionDoubt relies on that,
 * since a missing measure must not pass as a good one. The text quotes numbers from the evidence,
 * so it needs the same evidence that gave the doubt.
 */
#include "frames/beamregiondoubt.h"

#include "fit/lorentzian2dfit.h"
#include "fit/median.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A result list too short for the index gives NaN instead of a read past its end.
double fitValue(const DirectBeamFit &fit, int index)
{
    return fit.values.size() > std::size_t(index) ? fit.values[std::size_t(index)] : kNaN;
}

// Looks the text up in the MainWindow context, so its translations must be filed there.
QString tr(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

} // namespace

BeamRegionEvidence beamRegionEvidence(const DirectBeamFit &fit, const CImgObj<float> &averagedMap)
{
    BeamRegionEvidence e;
    const int w = averagedMap.width(), h = averagedMap.height();
    const double x = fit.fitted.x(), y = fit.fitted.y();
    // In a region 64 pixels wide, x = 60 leaves 63 - 60 = 3. The finite check below is needed
    // because std::min would drop a NaN that is in y alone.
    e.edgeDistance = std::min(std::min(x, double(w - 1) - x), std::min(y, double(h - 1) - y));
    if (!std::isfinite(x) || !std::isfinite(y))
        e.edgeDistance = kNaN;

    const std::size_t n = std::size_t(w) * std::size_t(h);
    const float *map = averagedMap.data();
    if (n == 0 || !map) {
        e.brightestDistance = e.centreLevel = e.peakInSpreads = kNaN;
    } else {
        std::size_t best = 0;
        for (std::size_t i = 1; i < n; ++i)
            if (map[i] > map[best])
                best = i;
        e.brightestDistance = std::hypot(x - double(best % std::size_t(w)), y - double(best / std::size_t(w)));

        // A copy, since the median is taken in place and map is still read by position below.
        std::vector<float> values(map, map + n);
        const double median = upperMedianInPlace(values);
        if (std::isfinite(x) && std::isfinite(y)) {
            // lround needs the finite values checked above; a centre off the map takes the nearest
            // edge pixel.
            const long cx = std::clamp(std::lround(x), 0L, long(w - 1)), cy = std::clamp(std::lround(y), 0L, long(h - 1));
            // Median 100, brightest 1100 and 950 here give 850 / 1000 = 0.85; a map of one value
            // gives 0 / 0, NaN.
            e.centreLevel = (map[std::size_t(cy) * std::size_t(w) + std::size_t(cx)] - median) / (map[best] - median);
        } else {
            e.centreLevel = kNaN;
        }
        // the flat top about the brightest pixel's height
        const double top = median + 0.9 * (double(map[best]) - median);
        double sx = 0, sy = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (double(map[i]) >= top) {
                ++e.flatTopPixels;
                sx += double(i % std::size_t(w));
                sy += double(i / std::size_t(w));
            }
        // The brightest pixel itself reaches top, so the count is 0 only when top is NaN.
        e.flatTopOffset = e.flatTopPixels > 0 ? std::hypot(sx / e.flatTopPixels - x, sy / e.flatTopPixels - y) : kNaN;
        for (float &v : values)
            v = float(std::fabs(v - median));
        const double spread = 1.4826 * upperMedianInPlace(values);
        e.peakInSpreads = (fitValue(fit, SpotFitHeight) - median) / spread;
    }

    const double ex = fitValue(fit, SpotFitErrorsBegin + 1), ey = fitValue(fit, SpotFitErrorsBegin + 3);
    // std::max would drop a NaN in ey, so both are tested first.
    e.uncertainty = std::isnan(ex) || std::isnan(ey) ? kNaN : std::max(ex, ey);
    return e;
}

BeamRegionDoubt beamRegionDoubt(const BeamRegionEvidence &e)
{
    // Each test fails on NaN.
    if (!(e.edgeDistance >= beamRegionEdgeMargin))
        return BeamRegionDoubt::CentreOutside;
    if (!(e.centreLevel >= beamCentreMinLevel))
        return BeamRegionDoubt::AwayFromBrightest;
    // With such a top a peak of 16 spreads passes the limit of 8, where it would fail that of 20.
    const bool saturatedTop = e.flatTopPixels >= flatTopMinPixels && e.flatTopOffset <= flatTopMaxOffset;
    if (!(e.peakInSpreads >= (saturatedTop ? saturatedBeamMinSpreads : beamPeakMinSpreads)))
        return BeamRegionDoubt::Faint;
    // (negative: the fit gave no uncertainty)
    if (!(e.uncertainty <= directBeamUncertaintyLimit))
        return BeamRegionDoubt::LargeUncertainty;
    return BeamRegionDoubt::None;
}

QString beamRegionDoubtText(BeamRegionDoubt doubt, const BeamRegionEvidence &e)
{
    QString finding;
    switch (doubt) {
    case BeamRegionDoubt::None:
        return QString();
    case BeamRegionDoubt::CentreOutside:
        finding = tr("the fitted direct beam lies outside the reference region or at its edge");
        break;
    case BeamRegionDoubt::AwayFromBrightest:
        finding = tr("the summed map at the fitted direct beam stands only %L1 % as high as at its brightest pixel, "
                     "%L2 pixels away")
                      .arg(100.0 * e.centreLevel, 0, 'f', 0)
                      .arg(e.brightestDistance, 0, 'f', 1);
        break;
    case BeamRegionDoubt::Faint:
        finding = tr("the fitted direct beam stands only %L1 times the spread of the summed map above its median, "
                     "where a direct beam stands far higher")
                      .arg(e.peakInSpreads, 0, 'f', 1);
        break;
    case BeamRegionDoubt::LargeUncertainty:
        finding = tr("the fitted direct beam is uncertain by more than %L1 pixels").arg(directBeamUncertaintyLimit);
        break;
    }
    // finding goes in already translated and filled, so a per cent sign in it is not read as a
    // place marker.
    return tr("Warning: %1, so the region may not hold the direct beam. Put the region on the direct beam (a larger "
              "one where the beam and its halo fill it) and run the shift evaluation again.")
        .arg(finding);
}
