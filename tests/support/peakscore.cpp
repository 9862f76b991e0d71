#include "support/peakscore.h"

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
    for (int f = 0; f < score.frames; ++f) {
        const QList<SyntheticSpot> &spots = series.spotsPerFrame.at(f);
        const QList<Peak3D> peaks = peaksPerFrame.value(f);
        score.peaks += peaks.size();
        for (const Peak3D &p : peaks) {
            bool onSpot = false;
            for (const SyntheticSpot &s : spots)
                onSpot = onSpot || within(p, s, radius);
            score.spurious += !onSpot;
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
