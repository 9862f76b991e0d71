// Reflection chains, the two merge rules, the rocking curves and their
// Lorentzian fit, on hand-made chains and on the true spots of synthetic
// series mapped through the program's geometry.
#include "reciprocal/ewaldgeometry.h"
#include "reciprocal/peakmerging.h"
#include "support/seriesgeometry.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <tuple>

namespace {

QList<bool> noStarts(int n)
{
    QList<bool> flags;
    for (int i = 0; i < n; ++i)
        flags << false;
    return flags;
}

Peak3D peak(int id, double x, double y, Vec3D xyz, double intensity, int frame = 0, double intensity2D = 0)
{
    Peak3D p;
    p.id = id;
    p.x = x;
    p.y = y;
    p.xyz = xyz;
    p.intensity = intensity;
    p.intensity2D = intensity2D;
    p.frame = frame;
    return p;
}

std::vector<char> allFlags(const QList<QList<Peak3D>> &frames)
{
    int n = 0;
    for (const auto &f : frames)
        n += f.size();
    return std::vector<char>(size_t(n), 1);
}

// Chains of ids, for comparing.
QList<QList<int>> chainIds(const QList<QList<Peak3D>> &chains)
{
    QList<QList<int>> ids;
    for (const auto &c : chains) {
        QList<int> one;
        for (const Peak3D &p : c)
            one << p.id;
        ids << one;
    }
    return ids;
}

// pixel size 1/16 and minDistance3D 8: chains close beyond 0.5 from the
// frame plane, a value float and double both hold exactly.
MergingParameters exactParameters()
{
    MergingParameters p;
    p.pixelSize = 0.0625;
    p.minDistance3D = 8;
    p.maxDistance2D = 5;
    p.maxLength3D = 1000;
    p.minLength2D = 0;
    return p;
}

double distance(const Vec3D &a, const Vec3D &b)
{
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

TEST(ReflectionChains, JoiningAndClosingLimits)
{
    // Frames at tilt 0: the distance of a last peak from the next frame's
    // plane is |z|. The beam centre is 100, 100 with no shift.
    FrameCentres centres{{QPointF(0, 0), QPointF(0, 0)}, 100, 100};
    struct Case {
        const char *what;
        double x2, y2;   // second frame's peak (the first is at 100, 100)
        float z1;        // first peak's distance from the plane
        bool joined;
    };
    const Case cases[] = {
        {"2D distance 4.99: joins", 104.99, 100, 0, true},
        {"2D distance exactly 5 (3, 4): new chain", 103, 104, 0, false},
        {"plane distance exactly the limit: stays open", 101, 100, 0.5f, true},
        {"plane distance just beyond the limit: closed", 101, 100, 0.5001f, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QList<QList<Peak3D>> frames{{peak(0, 100, 100, Vec3D(0, 0, c.z1), 10)},
                                          {peak(1, c.x2, c.y2, Vec3D(0, 0, 0), 10, 1)}};
        const auto chains = buildReflectionChains(frames, allFlags(frames), centres, {0, 0}, exactParameters());
        const QList<QList<int>> expected =
            c.joined ? QList<QList<int>>{{0, 1}} : QList<QList<int>>{{0}, {1}};
        EXPECT_EQ(chainIds(chains), expected);
        // chain peaks are relative to the beam centre
        EXPECT_DOUBLE_EQ(chains.first().first().x, 0);
    }
}

TEST(ReflectionChains, PeaksOfOneFrameAndTheOrderOfTheChains)
{
    FrameCentres centres{{QPointF(0, 0), QPointF(0, 0), QPointF(0, 0), QPointF(0, 0)}, 0, 0};
    // frame 0: A at (0,0) stays near the plane; B at (50,0) leaves it.
    // frame 1: two peaks nearest to A both join it (in list order); a peak
    //   at (0.5, 30) starts a chain, and one at (0.6, 30) right beside it
    //   cannot join a chain begun on the same frame.
    // frame 2: B is closed (z = 0.9 from the plane); nothing new.
    const QList<QList<Peak3D>> frames{
        {peak(0, 0, 0, Vec3D(0, 0, 0), 5), peak(1, 50, 0, Vec3D(0, 0, 0.9f), 5)},
        {peak(2, 1, 0, Vec3D(0, 0, 0), 5, 1), peak(3, 0, 1, Vec3D(0, 0, 0), 5, 1),
         peak(4, 0.5, 30, Vec3D(0, 0, 0), 5, 1), peak(5, 0.6, 30, Vec3D(0, 0, 0), 5, 1)},
        {},
        {peak(6, 0, 30, Vec3D(0, 0, 0), 5, 3)}};
    std::vector<char> flags = allFlags(frames);
    const auto chains = buildReflectionChains(frames, flags, centres, {0, 0, 0, 0}, exactParameters());
    // B closed at frame 1, then the open chains in their order
    const QList<QList<int>> expected{{1}, {0, 2, 3}, {4, 6}, {5}};
    EXPECT_EQ(chainIds(chains), expected);

    // only flagged ids are taken; an id beyond the flags is not
    flags[2] = 0;
    QList<QList<Peak3D>> withStranger = frames;
    withStranger[1].append(peak(99, 1, 1, Vec3D(0, 0, 0), 5, 1));
    const auto some = buildReflectionChains(withStranger, flags, centres, {0, 0, 0, 0}, exactParameters());
    EXPECT_EQ(chainIds(some), (QList<QList<int>>{{1}, {0, 3}, {4, 6}, {5}}));
}

TEST(ReflectionChains, TiltAndRelaxationDecideTheFramePlane)
{
    // The last peak lies at y = 1, z = 0: from the plane of a frame tilted
    // by t it is |sin t| away. With a limit of 0.5 the chain closes when
    // the tilt (plus the spread relaxation) passes 30 degrees.
    FrameCentres centres{{QPointF(0, 0), QPointF(0, 0)}, 0, 0};
    for (const auto &c : {std::make_tuple(29.0, 0.0, true), std::make_tuple(31.0, 0.0, false),
                          std::make_tuple(29.0, 4.0, false)}) {
        const QList<QList<Peak3D>> frames{{peak(0, 0, 0, Vec3D(0, 1, 0), 5)}, {peak(1, 0, 0, Vec3D(0, 1, 0), 5, 1)}};
        MergingParameters p = exactParameters();
        p.tiltRelaxation = std::get<1>(c);  // frame 1 gets half of it
        const auto chains = buildReflectionChains(frames, allFlags(frames), centres, {0, std::get<0>(c)}, p);
        EXPECT_EQ(chains.size(), std::get<2>(c) ? 1 : 2) << std::get<0>(c) << " " << std::get<1>(c);
    }
}

TEST(MergeRules, WeightsChooseTheRepresentativeAndTheCentroid)
{
    // weights 5, 9, 9, 2 on four frames: the second peak represents the
    // chain, the centroid is (5 g1 + 9 g2 + 9 g3 + 2 g4) / 25
    FrameCentres centres{{QPointF(0, 0), QPointF(1, 2), QPointF(3, 4), QPointF(5, 6)}, 100, 200};
    QList<Peak3D> chain{peak(0, 1, 1, Vec3D(0.1f, 0, 0), 0, 0, 5), peak(1, 2, 2, Vec3D(0.2f, 0, 0), 0, 1, 9),
                        peak(2, 3, 3, Vec3D(0.3f, 0, 0), 0, 2, 9), peak(3, 4, 4, Vec3D(0.4f, 0, 0), 0, 3, 2)};
    chain[1].xCentred = 7;
    chain[1].tilt = 12.5;
    Peak3D out;
    out.intensity2D = 77;
    out.fitHeight = 3;
    ASSERT_TRUE(mergeReflectionsMax(out, chain, true, centres));
    EXPECT_EQ(out.intensity, 9);
    EXPECT_NEAR(out.xyz.x, (5 * 0.1 + 9 * 0.2 + 9 * 0.3 + 2 * 0.4) / 25, 1e-6);
    EXPECT_NEAR(out.dStar, out.xyz.x, 1e-7);
    EXPECT_EQ(out.frame, 1);
    EXPECT_DOUBLE_EQ(out.x, 2 + 1 + 100);  // back in frame pixels with frame 1's shift
    EXPECT_DOUBLE_EQ(out.y, 2 + 2 + 200);
    EXPECT_EQ(out.xCentred, 7);
    EXPECT_EQ(out.tilt, 12.5);
    EXPECT_EQ(out.intensity2D, 77);  // fields the rule does not write stay
    EXPECT_EQ(out.fitHeight, 3);

    // the point intensities decide without "2D Integration"; none positive:
    // no record, out untouched
    for (Peak3D &p : chain)
        p.intensity = -1;
    chain[3].intensity = 0;
    Peak3D untouched;
    untouched.id = 42;
    EXPECT_FALSE(mergeReflectionsMax(untouched, chain, false, centres));
    EXPECT_FALSE(mergeReflectionsLineIntegration(untouched, chain, false, centres));
    EXPECT_EQ(untouched.id, 42);
    EXPECT_EQ(untouched.frame, -1);
}

TEST(MergeRules, LineIntegration)
{
    FrameCentres centres{{QPointF(0, 0), QPointF(0, 0)}, 0, 0};
    // "Point": two peaks 0.01 apart with intensities 3 and 5 give
    // 100 x (3 + 5) x 0.01 x 0.5 = 4
    QList<Peak3D> chain{peak(0, 0, 0, Vec3D(0.5f, 0, 0), 3, 0, 30), peak(1, 0, 0, Vec3D(0.51f, 0, 0), 5, 1, 50)};
    chain[0].tilt = 1;
    chain[1].tilt = 2;
    Peak3D out;
    ASSERT_TRUE(mergeReflectionsLineIntegration(out, chain, false, centres));
    EXPECT_NEAR(out.intensity, 4, 1e-4);
    EXPECT_EQ(out.frame, 1);
    EXPECT_EQ(out.intensity2D, 0);

    // "2D Integration": the integral takes the 2D intensities, the centroid
    // and the representative still the point ones
    Peak3D out2D;
    ASSERT_TRUE(mergeReflectionsLineIntegration(out2D, chain, true, centres));
    EXPECT_NEAR(out2D.intensity, 40, 1e-3);
    EXPECT_EQ(out2D.frame, 1);
    EXPECT_NEAR(out2D.xyz.x, (3 * 0.5 + 5 * 0.51) / 8, 1e-6);

    // the integral follows the tilt order, not the chain order: the middle
    // peak in tilt lies between the other two
    QList<Peak3D> unordered{peak(0, 0, 0, Vec3D(0, 0, 0), 1), peak(1, 0, 0, Vec3D(0.02f, 0, 0), 1),
                            peak(2, 0, 0, Vec3D(0.01f, 0, 0), 1)};
    unordered[0].tilt = 0;
    unordered[1].tilt = 2;
    unordered[2].tilt = 1;
    ASSERT_TRUE(mergeReflectionsLineIntegration(out, unordered, false, centres));
    EXPECT_NEAR(out.intensity, 100 * (0.01 + 0.01), 1e-4);

    // one peak: no record by integration
    Peak3D single;
    EXPECT_FALSE(mergeReflectionsLineIntegration(single, {chain[0]}, false, centres));
}

TEST(MergeChains, StreaksShortChainsAndOnePeakChains)
{
    FrameCentres centres{{QPointF(1, 1), QPointF(2, 2), QPointF(3, 3)}, 10, 20};
    MergingParameters p;
    p.pixelSize = 0.0625;
    p.maxLength3D = 16;  // 1.0
    p.minLength2D = 4;   // 0.25
    p.useIntensity2D = false;
    auto chainOfLength = [](float length, int firstId) {
        return QList<Peak3D>{peak(firstId, 1, 1, Vec3D(0, 0, 0), 5, 0), peak(firstId + 1, 2, 2, Vec3D(length, 0, 0), 7, 1)};
    };
    const QList<QList<Peak3D>> chains{chainOfLength(1.0f, 0),     // exactly the streak limit: merged
                                      chainOfLength(1.0001f, 2),  // streak
                                      chainOfLength(0.25f, 4),    // exactly the short limit: merged
                                      chainOfLength(0.2f, 6)};    // abnormal
    MergeResult r;
    mergeChains(chains, p, centres, r);
    EXPECT_EQ(r.peakCount, 8);
    ASSERT_EQ(r.merged.size(), 2);
    EXPECT_EQ(r.merged[0].id, 0);
    EXPECT_EQ(r.merged[1].id, 2);
    ASSERT_EQ(r.output.size(), 4);  // merged, two streak peaks, merged
    EXPECT_EQ(r.streakIndices, (QList<int>{1, 2}));
    EXPECT_EQ(r.output[1].id, 1);
    EXPECT_EQ(r.output[2].id, 1);
    EXPECT_DOUBLE_EQ(r.output[1].x, 1 + 1 + 10);  // streak peaks back in frame pixels
    EXPECT_DOUBLE_EQ(r.output[2].y, 2 + 2 + 20);
    ASSERT_EQ(r.abnormalLengths.size(), 1);
    EXPECT_FLOAT_EQ(r.abnormalLengths[0], 0.2f);

    // a one-peak chain has length 0
    const QList<QList<Peak3D>> single{{peak(0, 1, 1, Vec3D(0.3f, 0, 0), 5, 2)}};
    struct Case {
        bool integration;
        double minLength2D;
        int merged, abnormal;
    };
    for (const Case &c : {Case{false, 0, 1, 0}, Case{true, 0, 0, 0}, Case{false, 1, 0, 1}}) {
        p.lineIntegration = c.integration;
        p.minLength2D = c.minLength2D;
        mergeChains(single, p, centres, r);
        EXPECT_EQ(r.merged.size(), c.merged);
        EXPECT_EQ(r.abnormalLengths.size(), c.abnormal);
        if (c.merged) {
            EXPECT_EQ(r.merged[0].intensity, 5);
            EXPECT_FLOAT_EQ(r.merged[0].xyz.x, 0.3f);
        }
        if (c.abnormal)
            EXPECT_EQ(r.abnormalLengths[0], 0.0f);
    }
}

TEST(RockingCurves, SweepBoundsAndSubChains)
{
    // 10 frames; sweeps start at frames 1, 5 and 8 (1-based)
    QList<bool> starts = noStarts(10);
    starts[0] = starts[4] = starts[7] = true;
    struct Case {
        const char *what;
        QVector<double> frames, intensities;
        bool ok;
        int lower, upper;
        QVector<double> kept;  // frames of the points fitted
    };
    const Case cases[] = {
        {"spread over two sweeps", {3, 4, 5, 6}, {1, 2, 9, 3}, true, 5, 7, {5, 6}},
        {"maximum in the last sweep", {8, 9, 10}, {1, 5, 2}, true, 8, 11, {8, 9, 10}},
        {"maximum on a sweep's first frame", {4, 5}, {1, 4}, true, 5, 7, {5}},
        {"two equal maxima: the earlier decides", {4, 5}, {4, 4}, true, 1, 4, {4}},
        {"maximum beyond the series", {10, 11}, {1, 2}, false, 0, 0, {}},
        {"frame 0", {0.5}, {1}, false, 0, 0, {}},
        {"unequal lengths", {1, 2}, {1}, false, 0, 0, {}},
        {"empty", {}, {}, false, 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int lower = -7, upper = -7;
        EXPECT_EQ(continuousBeamTiltSeriesBound(c.frames, c.intensities, starts, lower, upper), c.ok);
        EXPECT_EQ(lower, c.ok ? c.lower : -7);
        EXPECT_EQ(upper, c.ok ? c.upper : -7);
        QVector<double> kept;
        for (const QPointF &pt : beamTiltSeriesDataForFitting(c.frames, c.intensities, starts))
            kept << pt.x();
        EXPECT_EQ(kept, c.kept);
    }

    // two frames or fewer mark no sweeps: 1..n + 1
    int lower = 0, upper = 0;
    ASSERT_TRUE(continuousBeamTiltSeriesBound({1, 2}, {3, 1}, {false, false}, lower, upper));
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 3);
    EXPECT_EQ(extractSubChain({1.5, 2.9, 3.0}, {1, 2, 3}, 1, 2).size(), 2);
    EXPECT_TRUE(extractSubChain({1, 2}, {1}, 1, 2).isEmpty());
}

TEST(RockingCurves, LorentzianFit)
{
    // a Lorentzian of height 800, centre 12.3 and half width 1.7 sampled on
    // frames 8..17 comes back
    QList<QPointF> points;
    for (int f = 8; f <= 17; ++f)
        points << QPointF(f, 800.0 / ((f - 12.3) * (f - 12.3) / (1.7 * 1.7) + 1.0));
    QList<double> results;
    fitIntensity(points, results);
    ASSERT_EQ(results.size(), 12);
    EXPECT_EQ(results[0], 8);
    EXPECT_EQ(results[1], 17);
    EXPECT_FLOAT_EQ(float(results[2]), float(points[4].y()));  // frame 12 is the highest sample
    EXPECT_EQ(results[3], 12);
    EXPECT_EQ(results[4], 10);
    EXPECT_GE(results[5], 1);
    EXPECT_LE(results[5], 4);
    EXPECT_NEAR(results[6], 800, 1e-3);
    EXPECT_NEAR(results[7], 12.3, 1e-6);
    EXPECT_NEAR(std::fabs(results[8]), 1.7, 1e-6);
    EXPECT_LT(results[10], 1e-3);

    // exactly three points: the fit runs, its uncertainties are not finite
    double p0 = 10, p1 = 2, p2 = 1, e0 = 0, e1 = 0, e2 = 0;
    const int info = fitLorentzianCurve({QPointF(1, 2), QPointF(2, 10), QPointF(3, 3)}, p0, p1, p2, e0, e1, e2);
    EXPECT_GE(info, 1);
    EXPECT_FALSE(std::isfinite(e0));
    EXPECT_GT(p1, 1.5);
    EXPECT_LT(p1, 2.5);

    // fewer than three points leave the results as they were
    QList<double> kept{1, 2, 3};
    fitIntensity({QPointF(1, 1), QPointF(2, 2)}, kept);
    EXPECT_EQ(kept, (QList<double>{1, 2, 3}));
}

TEST(RockingCurves, FitsOfEveryReflectionAndTheirFallback)
{
    // chain 0: a full curve; chain 1: two peaks only; record 2 names no chain
    QList<QList<Peak3D>> chains{{}, {}};
    for (int f = 0; f < 7; ++f)
        chains[0] << peak(f, 0, 0, Vec3D(), 0, f, 500.0 / ((f + 1 - 4.0) * (f + 1 - 4.0) + 1.0));
    chains[1] << peak(10, 0, 0, Vec3D(), 0, 5, 20) << peak(11, 0, 0, Vec3D(), 0, 6, 30);
    QList<Peak3D> merged{Peak3D(), Peak3D(), Peak3D()};
    merged[0].id = 0;
    merged[1].id = 1;
    merged[1].frame = 6;
    merged[1].intensity = 30;
    merged[1].intensity2D = 31;
    merged[2].id = 5;
    merged[2].fitCentre = 99;
    fitRockingCurves(merged, chains, noStarts(10), true);
    EXPECT_NEAR(merged[0].fitHeight, 500, 1e-3);
    EXPECT_NEAR(merged[0].fitCentre, 4, 1e-6);
    EXPECT_NEAR(std::fabs(merged[0].fitHalfWidth), 1, 1e-6);
    // the short curve after a fitted one keeps nothing of that fit
    EXPECT_EQ(merged[1].fitHeight, 31);
    EXPECT_EQ(merged[1].fitCentre, 7);
    EXPECT_EQ(merged[1].fitHalfWidth, 0);
    EXPECT_EQ(merged[2].fitCentre, 99);

    // the curve data of a chain, and an id that names none
    QVector<double> frames{42}, intensities{1, 2, 3};
    ASSERT_TRUE(reflectionChainData(chains, 1, false, frames, intensities));
    EXPECT_EQ(frames, (QVector<double>{42, 6, 7}));
    EXPECT_EQ(intensities, (QVector<double>{0, 0}));
    EXPECT_FALSE(reflectionChainData(chains, 2, false, frames, intensities));
    EXPECT_FALSE(reflectionChainData(chains, -1, false, frames, intensities));
    EXPECT_EQ(frames.size(), 3);
}

TEST(RockingCurves, SampledModelAndLocalMaxima)
{
    const QVector<QPointF> samples = calcFittedCurveData(10, 5, 2, QPointF(0, 10));
    ASSERT_EQ(samples.size(), 1000);
    EXPECT_EQ(samples.first().x(), 0);
    EXPECT_NEAR(samples.last().x(), 9.99, 1e-9);
    EXPECT_NEAR(samples[500].y(), 10, 1e-12);
    EXPECT_NEAR(samples[700].y(), 5, 1e-12);  // x = 7: one half width from the centre

    auto xs = [](std::initializer_list<double> ys) {
        QList<QPointF> pts;
        double x = 1;
        for (double y : ys)
            pts << QPointF(x++, y);
        return findPeaksInCurve(pts);
    };
    EXPECT_TRUE(xs({1, 5, 5, 1}).isEmpty());
    EXPECT_EQ(xs({0, 10, 0, 0.5, 0}), (QList<double>{2}));
    EXPECT_EQ(xs({0, 10, 0, 1, 0}), (QList<double>{2, 4}));
    EXPECT_TRUE(xs({1, 9}).isEmpty());
}

namespace {

// The true spots of a series mapped through the program's geometry, each
// with the id of its running number; also the crossings of the sphere: the
// runs of consecutive frames of one lattice point.
struct TrueRun
{
    Vec3D latticePoint;
    int firstFrame = 0, lastFrame = 0;
    double crossingFrame = 0;  // where the excitation error passes 0
    bool crosses = false;      // inside the run (not cut off by the series' ends)
};

void mapTruth(const SyntheticSeries &s, QList<QList<Peak3D>> &mapped, QList<TrueRun> &runs)
{
    const EwaldGeometry g = seriesGeometry(s.spec);
    QList<QList<Peak3D>> perFrame;
    QMap<std::tuple<int, int, int>, QList<SyntheticSpot>> byHkl;
    int id = 0;
    for (const auto &frame : s.spotsPerFrame) {
        QList<Peak3D> list;
        for (const SyntheticSpot &spot : frame) {
            list << peak(id++, spot.x, spot.y, Vec3D(), spot.intensity, spot.frame, spot.intensity2D);
            byHkl[std::make_tuple(spot.h, spot.k, spot.l)] << spot;
        }
        perFrame << list;
    }
    ASSERT_EQ(mapPeaksToReciprocal(perFrame, s.shifts, s.overallTilts, g, mapped), MappingResult::Mapped);
    for (const auto &spots : byHkl) {
        for (int i = 0; i < spots.size();) {
            int j = i;
            while (j + 1 < spots.size() && spots[j + 1].frame == spots[j].frame + 1)
                ++j;
            TrueRun run{spots[i].latticePoint, spots[i].frame, spots[j].frame, double(spots[i].frame)};
            for (int k = i; k < j; ++k) {
                const double a = spots[k].excitationError, b = spots[k + 1].excitationError;
                if ((a <= 0) != (b <= 0)) {
                    run.crossingFrame = spots[k].frame + a / (a - b);
                    run.crosses = true;
                }
            }
            runs << run;
            i = j + 1;
        }
    }
}

} // namespace

TEST(MergingTruth, EveryCrossingGivesOneReflectionAtItsLatticePoint)
{
    struct Case {
        const char *what;
        int sweep;
        bool integration;
    };
    for (const Case &c : {Case{"maximum", 0, false}, Case{"3D integration, beam-tilt sweeps of 6", 6, true}}) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        SyntheticSeriesSpec spec;
        spec.frameCount = 41;
        spec.sweepLength = c.sweep;
        spec.renderedFrames = 0;
        SyntheticSeries s;
        ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), s));
        QList<QList<Peak3D>> mapped;
        QList<TrueRun> runs;
        mapTruth(s, mapped, runs);
        ASSERT_GT(runs.size(), 50);

        QList<bool> starts;  // as the window marks them from the beam tilts
        for (int i = 0; i < spec.frameCount; ++i)
            starts << (spec.frameCount >= 3 && (i == 0 || (i >= 2 && std::fabs(s.beamTilts[i] - s.beamTilts[i - 1]) >
                                                                         1.5 * std::fabs(s.beamTilts[i - 1] - s.beamTilts[i - 2]))));

        MergingParameters p;
        p.pixelSize = spec.pixelSize;
        p.lineIntegration = c.integration;
        p.useIntensity2D = true;
        FrameCentres centres{s.shifts, spec.beamCentre.x(), spec.beamCentre.y()};
        const auto chains = buildReflectionChains(mapped, allFlags(mapped), centres, s.overallTilts, p);
        MergeResult r;
        mergeChains(chains, p, centres, r);
        QList<Peak3D> oneWorker = r.merged;
        QList<Peak3D> inBackground = r.merged;
        fitRockingCurves(r.merged, chains, starts, p.useIntensity2D, 7);
        fitRockingCurves(oneWorker, chains, starts, p.useIntensity2D, 1);
        {
            // started, then finished after the caller has done other work
            RockingCurveFitsInBackground fits(inBackground, chains, starts, p.useIntensity2D, 3);
            MergeResult again;
            mergeChains(chains, p, centres, again);
            EXPECT_EQ(again.merged.size(), inBackground.size());
            fits.finish(inBackground);
        }
        EXPECT_TRUE(r.streakIndices.isEmpty());
        // the fits shared out among threads are those of one thread, bit for bit
        ASSERT_EQ(oneWorker.size(), r.merged.size());
        ASSERT_EQ(inBackground.size(), r.merged.size());
        for (int i = 0; i < r.merged.size(); ++i) {
            for (const Peak3D *a : {&r.merged.at(i), &inBackground.at(i)}) {
                const Peak3D &b = oneWorker.at(i);
                EXPECT_EQ(std::memcmp(&a->fitHeight, &b.fitHeight, sizeof b.fitHeight), 0) << i;
                EXPECT_EQ(std::memcmp(&a->fitCentre, &b.fitCentre, sizeof b.fitCentre), 0) << i;
                EXPECT_EQ(std::memcmp(&a->fitHalfWidth, &b.fitHalfWidth, sizeof b.fitHalfWidth), 0) << i;
            }
        }

        // every crossing (of more than one frame under integration, which
        // merges no single peak) gives one reflection; one that the series
        // cuts off at its ends or at the frame edges is counted but its
        // centroid is not checked
        int expected = 0, checked = 0;
        for (const TrueRun &run : runs) {
            if (c.integration && run.firstFrame == run.lastFrame)
                continue;
            ++expected;
            const bool whole = run.crosses && run.firstFrame > 0 && run.lastFrame < spec.frameCount - 1;
            if (!whole)
                continue;
            ++checked;
            int near = 0;
            const Peak3D *found = nullptr;
            for (const Peak3D &m : r.merged) {
                if (distance(m.xyz, run.latticePoint) < 0.5 * spec.excitationLimit) {
                    ++near;
                    found = &m;
                }
            }
            ASSERT_EQ(near, 1) << "lattice point " << run.latticePoint.x << " " << run.latticePoint.y << " "
                               << run.latticePoint.z;
            // the fitted centre where the point crosses the sphere (with
            // sweeps only part of a curve may be fitted)
            if (!c.sweep)
                EXPECT_NEAR(found->fitCentre - 1, run.crossingFrame, 0.5);
        }
        EXPECT_EQ(r.merged.size(), expected);
        EXPECT_GT(checked, runs.size() / 2);

        // with sweeps, no fitted curve leaves the sweep of its maximum
        if (c.sweep) {
            for (const Peak3D &m : r.merged) {
                QVector<double> frames, intensities;
                ASSERT_TRUE(reflectionChainData(chains, m.id, true, frames, intensities));
                int lower = 0, upper = 0;
                ASSERT_TRUE(continuousBeamTiltSeriesBound(frames, intensities, starts, lower, upper));
                for (const QPointF &pt : beamTiltSeriesDataForFitting(frames, intensities, starts)) {
                    const int sweepOfPoint = (int(pt.x()) - 1) / c.sweep;
                    EXPECT_EQ(sweepOfPoint, (lower - 1) / c.sweep);
                }
            }
        }
    }
}
