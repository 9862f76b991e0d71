/*
 * Follows reflections through the frames of a tilt series and reduces each one to a single record.
 * Peaks of successive frames are linked into chains, the chains are merged into centroids with an
 * intensity, and a Lorentzian is fitted to intensity against frame number. A merged record's id is
 * its chain's position in the chain list, so the fitting step needs the same list in the same
 * order. Peak positions inside a chain are relative to the beam centre, and merging adds the
 * centre back. The points under fit sit in a per-thread buffer, which must be filled just before a
 * fit is run.
 */
#include "reciprocal/peakmerging.h"

#include "fit/lmfit.h"
#include "parallel/blocks.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The curve being fitted; the least-squares residual receives no user
// pointer and reads it from here. One fit at a time per thread.
thread_local std::vector<QPointF> curveFitPoints;

// Model p0 / (((x - p1) / p2)^2 + 1): height p0 at centre p1, falling to p0 / 2 at a distance p2.
// Only the square of p2 enters, so a fit may end with a negative half width that describes the
// same curve.
int lorentzianCurveResidual(void * /*user*/, int m, int /*n*/, const double *p, double *residuals, int flag)
{
    // In the MINPACK calling convention flag 0 is a progress call that asks for no residuals.
    if (flag == 0)
        return 0;
    const double p2sq = p[2] * p[2];
    for (int i = 0; i < m; ++i) {
        const QPointF &pt = curveFitPoints[size_t(i)];
        const double dx = pt.x() - p[1];
        residuals[i] = p[0] / (dx * dx / p2sq + 1.0) - pt.y();
    }
    return 0;
}

// p0 to p2 carry the start values in and the fitted values out. The errors become NaN unless the
// solver delivers all three, so a missing error cannot be mistaken for zero.
int fitLorentzianToStoredCurve(double &p0, double &p1, double &p2, double &e0, double &e1, double &e2)
{
    LmSettings settings;
    settings.maxfev = 10000;
    settings.epsfcn = 0.0;
    settings.mode = 1;
    settings.factor = 100.0;
    std::vector<double> x{p0, p1, p2};
    std::vector<double> errors;
    const int info = runLmdif(settings, lorentzianCurveResidual, int(curveFitPoints.size()), x, errors);
    p0 = x[0];
    p1 = x[1];
    p2 = x[2];
    e0 = errors.size() == 3 ? errors[0] : std::nan("");
    e1 = errors.size() == 3 ? errors[1] : std::nan("");
    e2 = errors.size() == 3 ? errors[2] : std::nan("");
    return info;
}

// fitIntensity over the points held in curveFitPoints (three or more).
void fitStoredCurve(double results[12])
{
    // The points must be in frame order, since the first and last are reported as the ends of the
    // curve.
    const std::vector<QPointF> &pts = curveFitPoints;
    float maxIntensity = float(pts.front().y());
    int maxFrame = int(pts.front().x());
    for (const QPointF &pt : pts) {
        if (pt.y() > double(maxIntensity)) {
            maxIntensity = float(pt.y());
            maxFrame = int(pt.x());
        }
    }
    results[0] = int(pts.front().x());
    results[1] = int(pts.back().x());
    results[2] = maxIntensity;
    results[3] = maxFrame;
    results[4] = double(pts.size());
    // The solver starts at the highest point with a half width of one frame. The results hold
    // first frame, last frame, maximum, its frame, point count, solver status, then the three
    // parameters and their three errors.
    double p0 = maxIntensity, p1 = maxFrame, p2 = 1.0, e0 = 0, e1 = 0, e2 = 0;
    results[5] = fitLorentzianToStoredCurve(p0, p1, p2, e0, e1, e2);
    results[6] = p0;
    results[7] = p1;
    results[8] = p2;
    results[9] = e0;
    results[10] = e1;
    results[11] = e2;
}

inline double chosenIntensity(const Peak3D &p, bool useIntensity2D)
{
    return useIntensity2D ? p.intensity2D : p.intensity;
}

inline float length3(float x, float y, float z)
{
    return std::sqrt(x * x + y * y + z * z);
}

// What both merge rules weigh a chain by: the sums of the weighted
// positions, their weight and the heaviest peak, each peak weighing
// weight(peak) and peaks without a positive weight left out.
struct ChainWeights
{
    const Peak3D *best = nullptr;
    // Lies below any weight that is let through, so the first accepted peak becomes the best one.
    float bestWeight = -10000.0f;
    float sum[3] = {0.0f, 0.0f, 0.0f};
    double weightSum = 0.0;
};

// The best pointer refers into the chain passed in, so the result must not outlive it. Of equally
// heavy peaks the earliest in the chain is kept.
template <typename Weight>
ChainWeights weighChain(const QList<Peak3D> &chain, Weight weight)
{
    ChainWeights c;
    for (const Peak3D &peak : chain) {
        const float w = weight(peak);
        // Written as a negation so that a NaN weight is left out too and cannot spoil the sums.
        if (!(w > 0.0f))
            continue;
        c.sum[0] += w * peak.xyz.x;
        c.sum[1] += w * peak.xyz.y;
        c.sum[2] += w * peak.xyz.z;
        c.weightSum += w;
        if (w > c.bestWeight) {
            c.bestWeight = w;
            c.best = &peak;
        }
    }
    return c;
}

// The record both merge rules write: centroid, representative's frame
// position, centred position, frame and tilt.
void writeMergedRecord(Peak3D &out, const Peak3D &representative, const float sum[3], double weightSum,
                       float intensity, const FrameCentres &centres)
{
    // The caller must have ruled out a zero weight sum. Weights 100 and 300 at x = 0.10 and 0.14
    // give (10 + 42) / 400 = 0.13.
    const double factor = 1.0 / weightSum;
    const Vec3D c(float(sum[0] * factor), float(sum[1] * factor), float(sum[2] * factor));
    const QPointF centre = centres.centre(representative.frame);
    out.xyz = c;
    out.dStar = double(length3(c.x, c.y, c.z));
    out.intensity = intensity;
    // Chain peaks hold beam-relative positions, so the centre of the representative's own frame is
    // added: 6 with a centre of 1024 becomes 1030 again.
    out.x = representative.x + centre.x();
    out.y = representative.y + centre.y();
    out.xCentred = representative.xCentred;
    out.yCentred = representative.yCentred;
    out.frame = representative.frame;
    out.tilt = representative.tilt;
    out.h = out.k = out.l = 0.0;
    // Merging knows no chain number; mergeChains sets the id afterwards.
    out.id = 0;
    out.group = 0;
}

} // namespace

// Goes through the frames once, closing chains that have left the current plane before extending
// or opening others. The chains are returned in the order they closed, followed by those still
// open at the end. tiltAngles needs an entry for every frame, and a peak counts as selected when
// its id points at a non-zero flag.
QList<QList<Peak3D>> buildReflectionChains(const QList<QList<Peak3D>> &shownPeaksPerFrame,
                                           const std::vector<char> &flags, const FrameCentres &centres,
                                           const QList<double> &tiltAngles, const MergingParameters &p,
                                           const std::function<void(int frame)> &onFrame)
{
    const int n = shownPeaksPerFrame.size();
    const long long flagCount = (long long)flags.size();

    // The selected peaks, addressed by a running number k: where they are,
    // their beam-relative position and the two coordinates the closing test
    // reads. Chains are linked lists over k.
    size_t total = 0;
    for (const QList<Peak3D> &frame : shownPeaksPerFrame)
        total += size_t(frame.size());
    // These four arrays grow together and share the index k. source points into the caller's peak
    // lists, which must stay unchanged until the copies are made.
    std::vector<const Peak3D *> source;
    std::vector<double> relX, relY;
    std::vector<int> next;
    source.reserve(total);
    relX.reserve(total);
    relY.reserve(total);
    next.reserve(total);

    std::vector<int> chainHead, chainTail;
    std::vector<int> open, stillOpen, closed;
    std::vector<double> lastX, lastY;
    const double closeLimit = p.minDistance3D * p.pixelSize;

    for (int i = 0; i < n; ++i) {
        if (onFrame && (i % 10 == 0 || i == n - 1))
            onFrame(i);
        // The relaxation is spread evenly over the series: with 100 frames and a relaxation of 0.5
        // degrees, frame 50 is taken 0.25 degrees beyond its listed tilt.
        const double t = (i * p.tiltRelaxation / n + tiltAngles.at(i)) * kPi / 180.0;
        const double sinT = std::sin(t), cosT = std::cos(t);

        // close the chains whose last peak has left the plane of this frame
        stillOpen.clear();
        for (int c : open) {
            const Vec3D &q = source[size_t(chainTail[size_t(c)])]->xyz;
            // Distance of the chain's last peak from the frame's plane, which holds the x axis and
            // is turned about it by the tilt. At tilt 0 this is simply the size of z.
            const double d = std::fabs(-double(q.y) * sinT + double(q.z) * cosT);
            if (d > closeLimit)
                closed.push_back(c);
            else
                stillOpen.push_back(c);
        }
        open.swap(stillOpen);

        // last peaks of the open chains as the frame begins
        const size_t m = open.size();
        // The positions are frozen before the frame's peaks are linked, and m stays fixed. A peak
        // is therefore compared with earlier frames only, never with a chain begun in its own
        // frame, and two peaks of one frame can join the same chain.
        lastX.resize(m);
        lastY.resize(m);
        for (size_t j = 0; j < m; ++j) {
            const int tail = chainTail[size_t(open[j])];
            lastX[j] = relX[size_t(tail)];
            lastY[j] = relY[size_t(tail)];
        }

        const QPointF centre = centres.centre(i);
        for (const Peak3D &peak : shownPeaksPerFrame.at(i)) {
            if (peak.id < 0 || peak.id >= flagCount || !flags[size_t(peak.id)])
                continue;
            const int k = int(source.size());
            const double px = peak.x - centre.x();
            const double py = peak.y - centre.y();
            source.push_back(&peak);
            relX.push_back(px);
            relY.push_back(py);
            next.push_back(-1);

            // The nearest chain wins, and of equally near ones the first in the open list. The
            // distance is measured between beam-relative positions, so a drift of the centre does
            // not break a chain.
            double best = 1e100;
            size_t bestJ = 0;
            for (size_t j = 0; j < m; ++j) {
                const double dx = px - lastX[j];
                const double dy = py - lastY[j];
                const double d2 = dx * dx + dy * dy;
                if (d2 < best) {
                    best = d2;
                    bestJ = j;
                }
            }
            if (m > 0 && std::sqrt(best) < p.maxDistance2D) {
                const int c = open[bestJ];
                // The old tail must be linked to k before the tail moves on; the head stays as it
                // was.
                next[size_t(chainTail[size_t(c)])] = k;
                chainTail[size_t(c)] = k;
            } else {
                chainHead.push_back(k);
                chainTail.push_back(k);
                // Goes behind the first m entries, so the chain is first tried in the next frame,
                // after the closing test.
                open.push_back(int(chainHead.size()) - 1);
            }
        }
    }
    // From here a position in closed is the chain's number, which mergeChains stores as id and
    // reflectionChainData looks up.
    closed.insert(closed.end(), open.begin(), open.end());

    // The chains' peaks copied out, a block of chains on each of a few
    // threads, each chain into its own place.
    std::vector<QList<Peak3D>> copies(closed.size());
    forEachBlock(int(closed.size()), 256, defaultBlockWorkers(), [&](int first, int last) {
        for (int i = first; i < last; ++i) {
            const int c = closed[size_t(i)];
            QList<Peak3D> &chain = copies[size_t(i)];
            int length = 0;
            // The links are walked twice, once to count, so that each list is allocated at its
            // final size.
            for (int k = chainHead[size_t(c)]; k >= 0; k = next[size_t(k)])
                ++length;
            chain.reserve(length);
            for (int k = chainHead[size_t(c)]; k >= 0; k = next[size_t(k)]) {
                chain.append(*source[size_t(k)]);
                Peak3D &copy = chain.last();
                copy.x = relX[size_t(k)];
                copy.y = relY[size_t(k)];
            }
        }
    });
    QList<QList<Peak3D>> chains;
    chains.reserve(int(copies.size()));
    for (QList<Peak3D> &chain : copies)
        chains.append(std::move(chain));
    return chains;
}

// Gives the weighted centroid of the chain and the intensity of its strongest peak. Without a
// positive intensity it returns false and leaves out untouched.
bool mergeReflectionsMax(Peak3D &out, const QList<Peak3D> &chain, bool useIntensity2D, const FrameCentres &centres)
{
    const ChainWeights c =
        weighChain(chain, [useIntensity2D](const Peak3D &peak) { return float(chosenIntensity(peak, useIntensity2D)); });
    if (!(c.weightSum > 0.0) || c.best == nullptr)
        return false;
    writeMergedRecord(out, *c.best, c.sum, c.weightSum, c.bestWeight, centres);
    return true;
}

// Integrates the intensity along the chain's path in reciprocal space by the trapezoid rule. The
// centroid is weighted by intensity even when useIntensity2D selects the other value for the
// integral.
bool mergeReflectionsLineIntegration(Peak3D &out, const QList<Peak3D> &chain, bool useIntensity2D,
                                     const FrameCentres &centres)
{
    if (chain.size() < 2)
        return false;
    const ChainWeights c = weighChain(chain, [](const Peak3D &peak) { return float(peak.intensity); });

    // the chain in tilt order (equal tilts keep their chain order)
    thread_local std::vector<const Peak3D *> byTilt;
    // The buffer is reused to save allocations and still holds pointers into the previous chain
    // until it is cleared here.
    byTilt.clear();
    for (const Peak3D &peak : chain)
        byTilt.push_back(&peak);
    std::stable_sort(byTilt.begin(), byTilt.end(),
                     [](const Peak3D *a, const Peak3D *b) { return a->tilt < b->tilt; });
    float integral = 0.0f;
    for (size_t i = 1; i < byTilt.size(); ++i) {
        const Peak3D &a = *byTilt[i - 1];
        const Peak3D &b = *byTilt[i];
        const float distance = length3(b.xyz.x - a.xyz.x, b.xyz.y - a.xyz.y, b.xyz.z - a.xyz.z);
        // Intensities 100 and 300 at a distance of 0.002 add 200 * 0.002 = 0.4, which the factor
        // 100 below turns into 40.
        integral += float((chosenIntensity(a, useIntensity2D) + chosenIntensity(b, useIntensity2D)) *
                          double(distance) * 0.5);
    }

    if (!(c.weightSum > 0.0) || c.best == nullptr)
        return false;
    writeMergedRecord(out, *c.best, c.sum, c.weightSum, integral * 100.0f, centres);
    return true;
}

// Straight distance between the two ends, not the length of the path. A single peak gives 0, so
// any positive short limit in mergeChains rejects it.
float chainLength(const QList<Peak3D> &chain)
{
    if (chain.isEmpty())
        return 0.0f;
    const Vec3D &a = chain.first().xyz;
    const Vec3D &b = chain.last().xyz;
    return length3(a.x - b.x, a.y - b.y, a.z - b.z);
}

// Sorts the chains by length into three outcomes. Overlong chains go to the output peak by peak as
// streaks, short ones leave only their length, and the rest become one record in both output and
// merged. The limits are given in pixels and converted with pixelSize: 30 at 0.001 per pixel is
// 0.03.
void mergeChains(const QList<QList<Peak3D>> &chains, const MergingParameters &p, const FrameCentres &centres,
                 MergeResult &result)
{
    result = MergeResult();
    result.merged.reserve(chains.size());
    result.output.reserve(chains.size());
    const double streakLimit = p.maxLength3D * p.pixelSize;
    const double shortLimit = p.minLength2D * p.pixelSize;
    for (int k = 0; k < chains.size(); ++k) {
        const QList<Peak3D> &chain = chains.at(k);
        // Counted before any chain is dropped, so the total covers streaks, short chains and
        // failed merges as well.
        result.peakCount += chain.size();
        const float length = chainLength(chain);
        if (double(length) > streakLimit) {
            for (const Peak3D &peak : chain) {
                // Taken before the append, so the stored index is the position the peak is about
                // to get.
                result.streakIndices.append(result.output.size());
                result.output.append(peak);
                Peak3D &copy = result.output.last();
                // Each streak peak gets the centre of its own frame, as the centre can differ
                // between frames.
                const QPointF centre = centres.centre(peak.frame);
                copy.x += centre.x();
                copy.y += centre.y();
                copy.id = k;
            }
            continue;
        }
        if (double(length) < shortLimit) {
            result.abnormalLengths.append(length);
            continue;
        }
        Peak3D record;
        const bool merged = p.lineIntegration
                                ? mergeReflectionsLineIntegration(record, chain, p.useIntensity2D, centres)
                                : mergeReflectionsMax(record, chain, p.useIntensity2D, centres);
        if (!merged)
            continue;
        record.id = k;
        result.output.append(record);
        result.merged.append(record);
    }
}

// Frame numbers are appended while the intensities are replaced, so the caller must empty frames
// first, as fitRockingCurve does. Otherwise the two lists differ in length and the bound search
// refuses them.
bool reflectionChainData(const QList<QList<Peak3D>> &chains, int id, bool useIntensity2D, QVector<double> &frames,
                         QVector<double> &intensities)
{
    if (id < 0 || id >= chains.size())
        return false;
    const QList<Peak3D> &chain = chains.at(id);
    intensities.clear();
    intensities.reserve(chain.size());
    frames.reserve(frames.size() + chain.size());
    for (const Peak3D &peak : chain) {
        frames.append(double(peak.frame + 1));
        intensities.append(chosenIntensity(peak, useIntensity2D));
    }
    return true;
}

// Finds the sweep that contains the strongest point; a true entry i marks frame i + 1 as the start
// of a sweep. With six frames and starts at 1 and 4, a maximum in frame 2 gives lower 1 and upper
// 3.
bool continuousBeamTiltSeriesBound(const QVector<double> &frames, const QVector<double> &intensities,
                                   const QList<bool> &tiltSegmentStarts, int &lower, int &upper)
{
    if (frames.size() != intensities.size() || frames.isEmpty())
        return false;
    int m = 0;
    for (int i = 1; i < intensities.size(); ++i) {
        if (intensities[i] > intensities[m])
            m = i;
    }
    const double truncated = std::trunc(frames[m]);
    const int n = tiltSegmentStarts.size();
    // The negated tests also turn away NaN, which must not reach the conversion to int below.
    if (!(truncated >= 1.0) || !(truncated <= double(n)))
        return false;
    const int f = int(truncated);
    int l = f;
    while (l > 1 && !tiltSegmentStarts.at(l - 1))
        --l;
    int u = f + 1;
    while (u <= n && !tiltSegmentStarts.at(u - 1))
        ++u;
    lower = l;
    upper = u <= n ? u - 1 : u;
    return true;
}

QList<QPointF> extractSubChain(const QVector<double> &frames, const QVector<double> &intensities, int lower,
                               int upper)
{
    QList<QPointF> points;
    if (frames.size() != intensities.size())
        return points;
    for (int i = 0; i < frames.size(); ++i) {
        // Only the test uses the whole frame number; the point keeps its value as given. Both
        // bounds are inclusive.
        const double f = std::trunc(frames[i]);
        if (f >= lower && f <= upper)
            points.append(QPointF(frames[i], intensities[i]));
    }
    return points;
}

QList<QPointF> beamTiltSeriesDataForFitting(const QVector<double> &frames, const QVector<double> &intensities,
                                            const QList<bool> &tiltSegmentStarts)
{
    int lower = 0, upper = 0;
    if (!continuousBeamTiltSeriesBound(frames, intensities, tiltSegmentStarts, lower, upper))
        return QList<QPointF>();
    return extractSubChain(frames, intensities, lower, upper);
}

// The caller supplies the start values in p0 to p2 and gets the solver's status back. The points
// replace whatever this thread's buffer held.
int fitLorentzianCurve(const QList<QPointF> &points, double &p0, double &p1, double &p2, double &e0, double &e1,
                       double &e2)
{
    curveFitPoints.assign(points.begin(), points.end());
    return fitLorentzianToStoredCurve(p0, p1, p2, e0, e1, e2);
}

void fitIntensity(const QList<QPointF> &points, QList<double> &results)
{
    // Three parameters need at least three points; with fewer, results keeps what it held before.
    if (points.size() < 3)
        return;
    curveFitPoints.assign(points.begin(), points.end());
    double values[12];
    fitStoredCurve(values);
    results.clear();
    for (double v : values)
        results.append(v);
}

namespace {

// The fit of one record's curve (see fitRockingCurves); frames and
// intensities are the caller's buffers, reused from record to record.
void fitRockingCurve(Peak3D &record, const QList<QList<Peak3D>> &chains, const QList<bool> &tiltSegmentStarts,
                     bool useIntensity2D, QVector<double> &frames, QVector<double> &intensities)
{
    frames.clear();
    // An id without a chain leaves the record's fit fields as they were.
    if (!reflectionChainData(chains, record.id, useIntensity2D, frames, intensities))
        return;
    // the part of the curve in the sweep of its maximum, straight into
    // the fit's point list (no intermediate lists per reflection)
    curveFitPoints.clear();
    int lower = 0, upper = 0;
    if (continuousBeamTiltSeriesBound(frames, intensities, tiltSegmentStarts, lower, upper)) {
        for (int i = 0; i < frames.size(); ++i) {
            const double f = std::trunc(frames[i]);
            if (f >= lower && f <= upper)
                curveFitPoints.emplace_back(frames[i], intensities[i]);
        }
    }
    // Every reflection starts from an empty result: a short curve never
    // takes over the fit of the reflection before it.
    if (curveFitPoints.size() < 3) {
        record.fitHeight = useIntensity2D ? record.intensity2D : record.intensity;
        record.fitCentre = record.frame + 1;
        record.fitHalfWidth = 0.0;
        return;
    }
    double values[12];
    fitStoredCurve(values);
    record.fitHeight = values[6];
    record.fitCentre = values[7];
    record.fitHalfWidth = values[8];
}

} // namespace

RockingCurveFitsInBackground::RockingCurveFitsInBackground(const QList<Peak3D> &merged,
                                                           const QList<QList<Peak3D>> &chains,
                                                           const QList<bool> &tiltSegmentStarts, bool useIntensity2D,
                                                           int threads)
    : records_(merged.begin(), merged.end()), chains_(chains), tiltSegmentStarts_(tiltSegmentStarts),
      useIntensity2D_(useIntensity2D)
{
    // Each record's fit depends on its own chain only, so the records are
    // shared out among the threads; the result does not depend on the split.
    // A few curves take a hundred times the work of most (a fit of three
    // points can wander for thousands of steps), so the threads take the
    // records one by one: none is left with a run of long fits at the end.
    if (threads < 0)
        threads = defaultBlockWorkers();
    // Created last, when the members the fits read are in place. The lambda holds this, so the
    // object must stay where it is until the work has finished, and each call writes only to its
    // own record.
    fits_ = std::make_unique<BackgroundBlocks>(int(records_.size()), 1, threads, [this](int first, int last) {
        thread_local QVector<double> frames, intensities;
        for (int i = first; i < last; ++i)
            fitRockingCurve(records_[std::size_t(i)], chains_, tiltSegmentStarts_, useIntensity2D_, frames,
                            intensities);
    });
}

RockingCurveFitsInBackground::~RockingCurveFitsInBackground()
{
    // Waits for the fits, which still use the members, before these are destroyed. After a call of
    // finish this is a second call on the same blocks.
    fits_->finish();
}

// Copies only the three fit values, matched by position, so merged must keep its order while the
// fits run. Changes made to other fields in the meantime survive.
void RockingCurveFitsInBackground::finish(QList<Peak3D> &merged)
{
    fits_->finish();
    const int n = std::min(merged.size(), int(records_.size()));
    for (int i = 0; i < n; ++i) {
        const Peak3D &fitted = records_[std::size_t(i)];
        Peak3D &record = merged[i];
        record.fitHeight = fitted.fitHeight;
        record.fitCentre = fitted.fitCentre;
        record.fitHalfWidth = fitted.fitHalfWidth;
    }
}

void fitRockingCurves(QList<Peak3D> &merged, const QList<QList<Peak3D>> &chains,
                      const QList<bool> &tiltSegmentStarts, bool useIntensity2D, int workers)
{
    // (the calling thread is one of the workers)
    const int threads = (workers > 0 ? workers : defaultBlockWorkers()) - 1;
    RockingCurveFitsInBackground(merged, chains, tiltSegmentStarts, useIntensity2D, threads).finish(merged);
}

// Samples the model used in the fit at 1000 even steps, with the end of the range left out: 10 to
// 20 gives a step of 0.01 and a last sample at 19.99.
QVector<QPointF> calcFittedCurveData(double height, double centre, double halfWidth, const QPointF &frameRange)
{
    QVector<QPointF> samples;
    samples.reserve(1000);
    const double step = (frameRange.y() - frameRange.x()) / 1000.0;
    for (int i = 0; i < 1000; ++i) {
        const double x = frameRange.x() + i * step;
        const double dx = x - centre;
        samples.append(QPointF(x, height / (dx * dx / (halfWidth * halfWidth) + 1.0)));
    }
    return samples;
}

QList<double> findPeaksInCurve(const QList<QPointF> &points)
{
    QList<double> maxima;
    if (points.size() < 3)
        return maxima;
    double yMax = points.first().y();
    for (const QPointF &pt : points)
        yMax = std::max(yMax, pt.y());
    for (int i = 1; i + 1 < points.size(); ++i) {
        const double y = points.at(i).y();
        // A maximum must stand above both neighbours, so end points and flat tops are not
        // reported, and it must reach a tenth of the highest value. Among 0, 5, 1, 100, 0 the 5 is
        // dropped and the 100 is kept.
        if (y > points.at(i - 1).y() && y > points.at(i + 1).y() && y >= 0.1 * yMax)
            maxima.append(points.at(i).x());
    }
    return maxima;
}
