// The rotation-axis search: the reflections re-mapped for an axis are where
// merging puts them under that axis; the chains of generated series give
// back the axis they were made with, in the right sense, over a table of
// axes and lattices; reflections without a lattice, and too few of them,
// give none.
#include "reciprocal/ewaldgeometry.h"
#include "reciprocal/peakmerging.h"
#include "reciprocal/rotationaxissearch.h"
#include "support/angles.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// Makes tilt series with a known rotation axis and checks that the search finds that axis again.
// The path is the same throughout: computeSyntheticTruth fills a series, trueReflectionChains
// gives merged reflections and the chains their ids point to, and axisSearchReflections condenses
// these into weighted reflections. From there axisSearchPosition maps one reflection for a trial
// axis, or searchRotationAxis scans for the best one. Input and settings are derived from the same
// spec as the series, so the geometry always matches the data.
AxisSearchInput inputFor(const SyntheticSeriesSpec &spec)
{
    AxisSearchInput in;
    in.geometry.wavelength = spec.wavelength;
    in.geometry.pixelSize = spec.pixelSize;
    in.frameCount = spec.frameCount;
    return in;
}

// The tolerance is the reciprocal size of one pixel, so it scales with the series.
AxisSearchSettings settingsFor(const SyntheticSeriesSpec &spec)
{
    AxisSearchSettings s;
    s.tolerance = spec.pixelSize;
    return s;
}

// Chain peaks moved by Gaussian noise on the frames, as found peaks scatter.
void jitter(QList<QList<Peak3D>> &chains, double sigma, unsigned seed)
{
    // The fixed seed makes the random sequence, and so the test, repeatable. Each coordinate gets
    // its own draw.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (QList<Peak3D> &chain : chains)
        for (Peak3D &p : chain) {
            p.x += noise(random);
            p.y += noise(random);
        }
}

} // namespace

TEST(RotationAxisSearch, ReflectionsMapAsMergingMapsTheirChains)
{
    SyntheticSeriesSpec spec;
    spec.rotationAxisAngle = 0.0;
    spec.frameCount = 21;
    SyntheticSeries series;
    computeSyntheticTruth(spec, series);
    const TrueReflectionChains truth = trueReflectionChains(series);
    // More than the 40 kept below, so that the limit really cuts the list.
    ASSERT_GT(truth.reflections.size(), 50);

    AxisSearchInput in = inputFor(spec);
    // Relaxation and stretching are both switched on, so that a mapping that ignored either of
    // them would not agree with merging.
    in.geometry.tiltRelaxation = 2.0;
    in.geometry.applyStretching = true;
    in.geometry.stretchAmplitude = 1.5;
    in.geometry.stretchAzimuth = 20.0;
    in.strongest = 40;
    const std::vector<AxisSearchReflection> reflections =
        axisSearchReflections(truth.reflections, truth.chains, in);
    ASSERT_EQ(reflections.size(), 40u);
    // the strongest first, by the weights of their chains summed
    const auto chainWeight = [](const QList<Peak3D> &chain) {
        double sum = 0;
        for (const Peak3D &p : chain)
            sum += std::max(0.0, p.intensity2D);
        return sum;
    };
    // The result of axisSearchReflections is matched by position, so the merged list is brought
    // into the same order. The stable sort leaves equal weights in their original order.
    QList<Peak3D> byWeight = truth.reflections;
    std::stable_sort(byWeight.begin(), byWeight.end(), [&](const Peak3D &a, const Peak3D &b) {
        return chainWeight(truth.chains.at(a.id)) > chainWeight(truth.chains.at(b.id));
    });

    // The reflections are prepared once and then mapped for three axes, so they must not depend on
    // the axis in the input geometry.
    for (double axis : {0.0, 37.5, -121.0}) {
        SCOPED_TRACE(axis);
        EwaldGeometry g = in.geometry;
        g.rotationAxisAngle = axis;
        const Matrix33 rz = rotationAboutZ(axis);
        for (int r = 0; r < 40; ++r) {
            QList<Peak3D> chain = truth.chains.at(byWeight.at(r).id);
            ASSERT_DOUBLE_EQ(reflections[size_t(r)].weight, chainWeight(chain));
            // the chain mapped as the window maps it, then merged by maximum
            for (Peak3D &p : chain) {
                // The relaxation grows linearly with the frame: on frame 10 of 21 it adds 10 * 2.0
                // / 21, about 0.95 degrees, and on frame 0 nothing.
                const double tilt = p.tilt + p.frame * g.tiltRelaxation / spec.frameCount;
                // The corrected tilt goes into the rotation matrix, while the peak's own tilt is
                // passed on unchanged.
                p = mapPeakToReciprocal(p, QPointF(0, 0), rz, rotationAboutX(tilt), p.tilt, g);
            }
            Peak3D merged;
            ASSERT_TRUE(mergeReflectionsMax(merged, chain, true, FrameCentres()));
            const Vec3D v = axisSearchPosition(reflections[size_t(r)], axis);
            EXPECT_NEAR(v.x, merged.xyz.x, 2e-6);
            EXPECT_NEAR(v.y, merged.xyz.y, 2e-6);
            EXPECT_NEAR(v.z, merged.xyz.z, 2e-6);
        }
    }

    // a reflection whose chain is missing or has no positive weight is left out
    QList<Peak3D> merged = truth.reflections.mid(0, 3);
    QList<QList<Peak3D>> chains = truth.chains;
    // An id one past the last chain stands for the missing chain and must not be used as an index.
    merged[0].id = chains.size();
    for (Peak3D &p : chains[merged[1].id])
        p.intensity2D = 0;
    // The limit is well above three, so it cannot be what removes a reflection. Only the third
    // one, left as it was, may remain.
    in.strongest = 300;
    const std::vector<AxisSearchReflection> kept = axisSearchReflections(merged, chains, in);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_DOUBLE_EQ(kept[0].weight, chainWeight(chains.at(merged[2].id)));
}

TEST(RotationAxisSearch, PiecesOfAReflectionAreTakenWhole)
{
    // every reflection seen on two frames or more cut after its first
    // frame, as merging cuts a chain where frames are missing
    SyntheticSeriesSpec spec;
    spec.frameCount = 21;
    SyntheticSeries series;
    computeSyntheticTruth(spec, series);
    const TrueReflectionChains whole = trueReflectionChains(series);
    const TrueReflectionChains cut = trueReflectionChains(series, 1);
    ASSERT_GT(cut.splitPairs.size(), 100);
    AxisSearchInput in = inputFor(spec);
    // A limit this high keeps every reflection, so the two lists can be compared entry by entry.
    in.strongest = 100000;
    const std::vector<AxisSearchReflection> fromWhole = axisSearchReflections(whole.reflections, whole.chains, in);
    const std::vector<AxisSearchReflection> fromCut = axisSearchReflections(cut.reflections, cut.chains, in);
    ASSERT_EQ(fromCut.size(), fromWhole.size());
    int joined = 0;
    for (std::size_t i = 0; i < fromCut.size(); ++i) {
        // The weight of a joined reflection is the sum over its pieces, so cutting must change
        // neither the weight nor the order.
        EXPECT_DOUBLE_EQ(fromCut[i].weight, fromWhole[i].weight) << i;
        const Vec3D a = axisSearchPosition(fromCut[i], 30.0), b = axisSearchPosition(fromWhole[i], 30.0);
        EXPECT_NEAR(a.x, b.x, 1e-6);
        EXPECT_NEAR(a.y, b.y, 1e-6);
        EXPECT_NEAR(a.z, b.z, 1e-6);
        // The comparison adds 1 for each reflection joined from exactly two pieces, and the sum
        // must equal the number of cuts.
        joined += fromCut[i].pieces == 2;
    }
    EXPECT_EQ(joined, cut.splitPairs.size());

    // Copies of one chain, each starting `gap` frames after the one before
    // ended and moved by `dx` pixels on the frame: two frames on continues
    // it, three frames on, or farther than linkDistance2D, does not.
    const QList<Peak3D> &chain = whole.chains.at(whole.reflections.first().id);
    // This is the distance from the first to the last frame, one less than the number of frames
    // spanned.
    const int length = chain.last().frame - chain.first().frame;
    struct Copy {
        int gap;
        double dx;
    };
    QList<QList<Peak3D>> chains;
    QList<Peak3D> merged;
    int start = chain.first().frame;
    for (const Copy &c : {Copy{0, 0.0}, Copy{2, 0.0}, Copy{3, 0.0}, Copy{1, 6.0}}) {
        // The first copy stays in place. If the chain ran over frames 3 to 7, the length would be
        // 4 and the copies would start at 3, 9, 16 and 21.
        start += chains.isEmpty() ? 0 : length + c.gap;
        QList<Peak3D> copy = chain;
        for (Peak3D &p : copy) {
            p.frame += start - chain.first().frame;
            p.x += c.dx;
        }
        Peak3D r;
        // The id is the index the copy is about to get, so it has to be set before the copy is
        // appended.
        r.id = chains.size();
        merged << r;
        chains << copy;
    }
    in.linkDistance2D = 5.0;
    const std::vector<AxisSearchReflection> copies = axisSearchReflections(merged, chains, in);
    // The second copy joins the first. The third starts too late and the fourth is moved by 6 px
    // against a limit of 5, so each stands alone.
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0].pieces, 2);
    EXPECT_EQ(copies[1].pieces, 1);
    EXPECT_EQ(copies[2].pieces, 1);
}

TEST(RotationAxisSearch, GeneratedChainsGiveTheirAxisInItsSense)
{
    struct Case {
        const char *name;
        double axis;
        double a, b, c, beta;
        char centring;
        double tiltStart, tiltStep;
        int frames;
    };
    const Case cases[] = {
        {"monoclinic P, axis 30", 30.0, 12.0, 15.0, 18.0, 95.0, 'P', -20.0, 0.5, 81},
        {"orthorhombic C, axis -115", -115.0, 8.5, 11.2, 6.4, 90.0, 'C', -30.0, 0.6, 81},
        {"cubic F, axis 172", 172.0, 8.35, 8.35, 8.35, 90.0, 'F', -15.0, 0.3, 101},
        {"monoclinic P, axis -62.3", -62.3, 5.4, 9.8, 12.1, 103.5, 'P', 10.0, 0.5, 61},
        // where the circle closes, and at 0
        {"orthorhombic P, axis 179.9", 179.9, 6.1, 7.7, 9.2, 90.0, 'P', -20.0, 0.5, 81},
        {"orthorhombic P, axis 0", 0.0, 6.1, 7.7, 9.2, 90.0, 'P', -20.0, 0.5, 81},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticSeriesSpec spec;
        spec.rotationAxisAngle = c.axis;
        spec.a = c.a;
        spec.b = c.b;
        spec.c = c.c;
        spec.beta = c.beta;
        spec.centring = c.centring;
        spec.tiltStart = c.tiltStart;
        spec.tiltStep = c.tiltStep;
        spec.frameCount = c.frames;
        SyntheticSeries series;
        computeSyntheticTruth(spec, series);
        TrueReflectionChains truth = trueReflectionChains(series);
        // The noise is added before the reflections are prepared, so it enters the search as
        // measured scatter would.
        jitter(truth.chains, 0.3, 7);
        const std::vector<AxisSearchReflection> reflections =
            axisSearchReflections(truth.reflections, truth.chains, inputFor(spec));
        const RotationAxisSearch found = searchRotationAxis(reflections, settingsFor(spec));
        ASSERT_TRUE(found.searched);
        // The difference is taken around the circle: for an axis of 179.9, a result of -179.9 is
        // 0.2 degrees off, not 359.8.
        EXPECT_LT(std::fabs(signedAngleDifference(found.angle, c.axis)), 0.5) << found.angle;
        EXPECT_GT(found.angle, -180.0);
        EXPECT_LE(found.angle, 180.0);
        EXPECT_TRUE(found.found()) << found.ratio();
        // The opposite sense must score lower, since the test is about the direction of the axis
        // and not just its line.
        EXPECT_LT(found.oppositeScore, found.score);
    }
}

TEST(RotationAxisSearch, NoiseAmongTheReflections)
{
    SyntheticSeriesSpec spec;
    spec.rotationAxisAngle = -48.0;
    spec.frameCount = 81;
    SyntheticSeries series;
    computeSyntheticTruth(spec, series);
    TrueReflectionChains truth = trueReflectionChains(series);
    jitter(truth.chains, 0.3, 3);
    // as many one-peak reflections again, anywhere on the frames
    std::mt19937 random(9);
    std::uniform_real_distribution<double> across(-240.0, 240.0);
    std::uniform_int_distribution<int> frame(0, spec.frameCount - 1);
    // The number of real reflections is fixed here, and both passes below start from copies of
    // them, so the noise of the first does not reach the second.
    const int lattice = truth.reflections.size();
    // as strong as the lattice's reflections: any one of theirs, all its
    // frames' weight on one
    std::uniform_int_distribution<int> strength(0, lattice - 1);
    // With a share of 3 only one reflection in four belongs to the lattice.
    for (double share : {1.0, 3.0}) {
        QList<Peak3D> merged = truth.reflections.mid(0, lattice);
        QList<QList<Peak3D>> chains = truth.chains.mid(0, lattice);
        for (int i = 0; i < int(share * lattice); ++i) {
            Peak3D p;
            p.x = across(random);
            p.y = across(random);
            p.frame = frame(random);
            // The tilt has to be the one of the drawn frame, as it is for the real peaks.
            p.tilt = series.overallTilts.at(p.frame);
            p.intensity2D = 0;
            for (const Peak3D &q : truth.chains.at(strength(random)))
                p.intensity2D += q.intensity2D;
            p.intensity = p.intensity2D;
            p.id = chains.size();
            chains << QList<Peak3D>{p};
            merged << p;
        }
        const RotationAxisSearch found =
            searchRotationAxis(axisSearchReflections(merged, chains, inputFor(spec)), settingsFor(spec));
        EXPECT_LT(std::fabs(signedAngleDifference(found.angle, spec.rotationAxisAngle)), 0.5) << found.angle;
        EXPECT_TRUE(found.found()) << share << ": " << found.ratio();
    }
}

TEST(RotationAxisSearch, TooFewReflectionsAreNotSearched)
{
    SyntheticSeriesSpec spec;
    SyntheticSeries series;
    computeSyntheticTruth(spec, series);
    const TrueReflectionChains truth = trueReflectionChains(series);
    AxisSearchInput in = inputFor(spec);
    // One fewer than the minimum, so this tests the limit itself.
    in.strongest = kAxisSearchMinimumReflections - 1;
    const RotationAxisSearch none =
        searchRotationAxis(axisSearchReflections(truth.reflections, truth.chains, in), settingsFor(spec));
    EXPECT_FALSE(none.searched);
    EXPECT_FALSE(none.found());
    // The scan has not run at all, so there are no scores that could be taken for a weak result.
    EXPECT_TRUE(none.scanScores.empty());
}
