/*
 * Matches found peaks and true spots by plain distance, frame by frame and in both directions. A
 * peak with no spot in reach is spurious and is sorted by where it lies; a visible spot with a
 * peak in reach counts as found. The matching is not one to one, so one peak can serve two spots
 * that lie close together.
 */
#include "support/peakscore.h"

#include <algorithm>
#include <cmath>

namespace {

template <typename A, typename B>
bool within(const A &a, const B &b, double radius)
{
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy <= radius * radius;
}

} // namespace

PeakScore scorePeaks(const SyntheticSeries &series, const QList<QList<Peak3D>> &peaksPerFrame, double radius)
{
    PeakScore score;
    score.frames = series.spotsPerFrame.size();
    const SyntheticSeriesSpec &spec = series.spec;
    const int w = spec.width, h = spec.height;
    const std::vector<unsigned char> defects = syntheticDefectMap(series);
    // the strongest flag of the pixels within reach of (x, y)
    const auto flagsNear = [&](int x, int y, int reach) {
        // The flags of the pixels are ORed, so the result can carry several kinds at once and the
        // tests below mask out the ones they ask for.
        unsigned char flags = 0;
        for (int v = std::max(0, y - reach); v <= std::min(h - 1, y + reach); ++v)
            for (int u = std::max(0, x - reach); u <= std::min(w - 1, x + reach); ++u)
                flags |= defects[std::size_t(v) * w + u];
        return flags;
    };
    for (int f = 0; f < score.frames; ++f) {
        const QList<SyntheticSpot> &spots = series.spotsPerFrame.at(f);
        const QList<Peak3D> peaks = peaksPerFrame.value(f);
        const QPointF beam = spec.beamCentre + series.shifts.value(f);
        score.peaks += peaks.size();
        for (const Peak3D &p : peaks) {
            bool onSpot = false;
            for (const SyntheticSpot &s : spots)
                onSpot = onSpot || within(p, s, radius);
            if (onSpot)
                continue;
            ++score.spurious;
            // The first place that fits takes the peak: one that lies 1 px from a dead pixel and 3
            // px from the edge counts at the defects, not at the border.
            const int x = int(std::lround(p.x)), y = int(std::lround(p.y));
            if (flagsNear(x, y, 2) & (DeadPixel | CameraHotPixel | ListedHotPixel))
                ++score.spuriousAtDefects;
            else if (flagsNear(x, y, 3) & WidePixelLine)
                ++score.spuriousOnLines;
            else if (std::min({x, y, w - 1 - x, h - 1 - y}) < 8)
                ++score.spuriousAtBorder;
            else if (std::hypot(p.x - beam.x(), p.y - beam.y()) < 60.0)
                ++score.spuriousNearBeam;
            else
                ++score.spuriousOpen;
        }
        for (const SyntheticSpot &s : spots) {
            if (!s.visible)
                continue;
            ++score.visibleSpots;
            bool found = false;
            for (const Peak3D &p : peaks)
                found = found || within(p, s, radius);
            score.visibleFound += found;
        }
    }
    return score;
}
