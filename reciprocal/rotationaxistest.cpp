/*
 * Links the peaks of successive frames into chains by nearest position, then estimates the
 * direction of the rotation axis from the first peak of every chain. The chains that
 * linkPeakChains returns are what analyseRotationAxis takes; the analysis fills one result with a
 * table, two histograms with their maxima, and a mean normal for either side of a fixed line.
 * Nothing is shared between the calls. The two heading functions use the same column widths as the
 * rows built in the analysis, so a width has to change in both places.
 */
#include "reciprocal/rotationaxistest.h"

#include <cmath>
#include <limits>

namespace {

const double kPi = 3.14159265358979323846;

double degrees(double radians)
{
    return radians * 180.0 / kPi;
}

} // namespace

QList<QList<Peak3D>> linkPeakChains(const QList<QList<Peak3D>> &peaksPerFrame, double maxDistance2D,
                                    const std::function<void(int)> &frameStarted)
{
    QList<QList<Peak3D>> open, closed;
    std::vector<Peak3D> ends;
    for (int i = 0; i < peaksPerFrame.size(); ++i) {
        if (frameStarted)
            frameStarted(i);
        // takeAt moves the next chain into slot c, so c advances only when nothing was taken out.
        // A chain ending on frame 2 can still be continued on frame 5 and is closed at frame 6.
        for (int c = 0; c < open.size();) {
            if (open[c].last().frame <= i - 4) {
                closed.append(open.takeAt(c));
            } else {
                ++c;
            }
        }
        // Peaks of this frame look at the chain ends as they were before it.
        ends.clear();
        ends.reserve(std::size_t(open.size()));
        // ends[c] belongs to open[c] throughout the frame, because new chains are only appended
        // behind them. Two peaks of one frame can therefore join the same chain.
        for (const QList<Peak3D> &chain : qAsConst(open))
            ends.push_back(chain.last());
        for (const Peak3D &p : peaksPerFrame.at(i)) {
            int best = -1;
            double bestDistance = std::numeric_limits<double>::infinity();
            for (std::size_t c = 0; c < ends.size(); ++c) {
                const double dx = p.x - ends[c].x, dy = p.y - ends[c].y;
                const double d = dx * dx + dy * dy;
                // Squared distances are compared and the root is taken once, for the limit. A NaN
                // distance is never smaller, so such a peak starts a chain.
                if (d < bestDistance) {
                    bestDistance = d;
                    best = int(c);
                }
            }
            if (best >= 0 && std::sqrt(bestDistance) < maxDistance2D)
                open[best].append(p);
            else
                open.append(QList<Peak3D>{p});
        }
    }
    closed.append(open);
    return closed;
}

QString rotationAxisChainHeader()
{
    return QString::asprintf("%5s %6s %5s %5s %8s %8s %8s %7s %5s", "No.", "Frame", "x", "y", "x.", "y.", "MaxInt",
                             "Angle", "Occ.");
}

QString rotationAxisHistogramHeader()
{
    return QString::asprintf("%5s %10s %10s", "Angle", "Sum1", "Sum2");
}

RotationAxisTest analyseRotationAxis(const QList<QList<Peak3D>> &chains, const ShiftState &shifts)
{
    RotationAxisTest t;
    t.chains = chains;
    for (const QList<Peak3D> &chain : chains)
        t.peakCount += chain.size();

    // chain table
    for (int k = 0; k < chains.size(); ++k) {
        const QList<Peak3D> &chain = chains.at(k);
        if (chain.isEmpty())
            continue;
        const Peak3D &first = chain.first();
        float maxIntensity = float(first.intensity);
        for (const Peak3D &p : chain)
            if (float(p.intensity) > maxIntensity)
                maxIntensity = float(p.intensity);
        // The sign of y is turned because the frame's y points down: a start at (0, -10) has
        // azimuth 90.
        const float azimuth = float(degrees(std::atan2(-first.y, first.x)));
        QString position;
        if (first.frame >= 0 && first.frame < shifts.shiftCorrections.size()) {
            const QPointF &shift = shifts.shiftCorrections.at(first.frame);
            position = QString::asprintf("%5.0f %5.0f", first.x + shifts.beamCenterX + shift.x(),
                                         first.y + shifts.beamCenterY + shift.y());
        } else {
            position = QString::asprintf("%5s %5s", "-", "-");
        }
        t.chainTable += QString::asprintf("%5d %6d ", k + 1, first.frame + 1) + position
                        + QString::asprintf(" %8.1f %8.1f %8.1f %7.1f %5d\n", first.x, first.y, double(maxIntensity),
                                            double(azimuth), int(chain.size()));
    }

    // distances of the chain starts from the lines through the beam centre
    t.sum1.assign(kRotationAxisBins, 0.0);
    t.sum2.assign(kRotationAxisBins, 0.0);
    for (int b = 0; b < kRotationAxisBins; ++b) {
        const double theta = 0.1 * b * kPi / 180.0;
        const double s = std::sin(theta), c = std::cos(theta);
        double s1 = 0.0, s2 = 0.0;
        for (const QList<Peak3D> &chain : chains) {
            if (chain.isEmpty())
                continue;
            // The line at theta has the normal (sin, cos) in coordinates with y down. A start at
            // (10, 0) lies 5 from the line at 30 degrees.
            const double v = std::fabs(chain.first().x * s + chain.first().y * c);
            s1 += v * v;
            s2 += v * v / chain.size();
        }
        t.sum1[std::size_t(b)] = s1;
        t.sum2[std::size_t(b)] = s2;
        t.histogram += QString::asprintf("%5.1f %10.3f %10.3f\n", 0.1 * b, s1 / 1000000.0, s2 / 1000000.0);
    }
    // The strict comparison keeps the lowest of equal bins; without chains both angles stay 0.0.
    int max1 = 0, max2 = 0;
    for (int b = 1; b < kRotationAxisBins; ++b) {
        if (t.sum1[std::size_t(b)] > t.sum1[std::size_t(max1)])
            max1 = b;
        if (t.sum2[std::size_t(b)] > t.sum2[std::size_t(max2)])
            max2 = b;
    }
    t.maxAngleUnweighted = 0.1 * max1;
    t.maxAngleWeighted = 0.1 * max2;

    // mean normal vectors on either side of the 49.5 degree line
    double sx[2] = {0, 0}, sy[2] = {0, 0};
    for (const QList<Peak3D> &chain : chains) {
        if (chain.isEmpty())
            continue;
        const double x = chain.first().x, y = chain.first().y;
        double a = degrees(std::atan2(-y, x));
        if (a < 0)
            a += 360.0;
        // a is within 0 .. 360 here; exactly 49.5 and 229.5 go to side 1.
        const int side = (a > 49.5 && a < 229.5) ? 0 : 1;
        sx[side] += x / chain.size();
        sy[side] += y / chain.size();
    }
    for (int side = 0; side < 2; ++side) {
        const double a = degrees(std::atan2(-sy[side], sx[side]));
        t.normalAzimuth[side] = a;
        // Turning by 90 degrees towards zero keeps the axis within -90 .. 90, so opposite normals
        // give one axis: 120 and -60 both give 30.
        t.tiltAxis[side] = a >= 0 ? a - 90.0 : a + 90.0;
    }
    return t;
}
