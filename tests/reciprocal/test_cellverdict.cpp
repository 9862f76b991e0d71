// The cell search's judgement of its cell without the window: the
// reflections cut by the ends of the series, the direct beam, the share
// that indexes, supercells and the likely cause of a doubtful cell.
#include "reciprocal/cellhunting.h"
#include "reciprocal/cellreport.h"
#include "reciprocal/cellverdict.h"
#include "support/cellrelation.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace {

Peak3D reflectionAt(const Vec3D &xyz, int id, int frame)
{
    Peak3D p;
    p.xyz = xyz;
    p.dStar = std::sqrt(xyz.x * xyz.x + xyz.y * xyz.y + xyz.z * xyz.z);
    p.id = id;
    p.frame = frame;
    p.intensity = 100;
    return p;
}

// The merged reflections of a generated crystal, positions scattered a
// little as measured ones are.
SyntheticSeries crystal(double a, double b, double c, double beta, char centring, QList<Peak3D> &reflections)
{
    SyntheticSeriesSpec spec;
    spec.a = a;
    spec.b = b;
    spec.c = c;
    spec.beta = beta;
    spec.centring = centring;
    spec.tiltStart = -30;
    spec.frameCount = 121;
    // out to d* 1.2 on the frame, for the small cells
    spec.pixelSize = 0.005;
    spec.dStarMax = 1.2;
    SyntheticSeries series;
    computeSyntheticTruth(spec, series);
    reflections = trueMergedReflections(series);
    addPositionNoise(reflections, 0.0005);
    return series;
}

QList<Vec3D> scaled(const QList<Vec3D> &basis, float f)
{
    QList<Vec3D> out;
    for (const Vec3D &v : basis)
        out << Vec3D(v.x * f, v.y * f, v.z * f);
    return out;
}

} // namespace

TEST(EdgeReflections, ThoseWhoseChainReachesTheFirstOrLastFrameAreLeftOutWhenEnoughRemain)
{
    // reflection i has the chain of frames first .. first + 2
    const auto series = [](int count, int edgeCount, int frames, QList<QList<Peak3D>> &chains) {
        QList<Peak3D> reflections;
        chains.clear();
        for (int i = 0; i < count; ++i) {
            const int first = i < edgeCount ? (i % 2 ? frames - 3 : 0) : 1 + i % (frames - 4);
            QList<Peak3D> chain;
            for (int f = first; f < first + 3; ++f)
                chain << reflectionAt(Vec3D(0.1f * i, 0, 0), i, f);
            chains << chain;
            // the merged record stands on the middle frame of its chain
            reflections << reflectionAt(Vec3D(0.1f * i, 0, 0), i, first + 1);
        }
        return reflections;
    };
    QList<QList<Peak3D>> chains;
    // 60 of 70 inside: the 10 on the edges go
    QList<Peak3D> reflections = series(70, 10, 40, chains);
    EdgeSelection selection = leaveOutEdgeReflections(reflections, chains, 40);
    EXPECT_EQ(selection.onEdge, 10);
    EXPECT_TRUE(selection.leftOut);
    ASSERT_EQ(selection.reflections.size(), 60);
    for (const Peak3D &r : selection.reflections)
        EXPECT_GE(r.id, 10);
    // exactly 50 remain: still left out; 49: all stay
    reflections = series(60, 10, 40, chains);
    EXPECT_TRUE(leaveOutEdgeReflections(reflections, chains, 40).leftOut);
    reflections = series(59, 10, 40, chains);
    selection = leaveOutEdgeReflections(reflections, chains, 40);
    EXPECT_EQ(selection.onEdge, 10);
    EXPECT_FALSE(selection.leftOut);
    EXPECT_EQ(selection.reflections.size(), 59);
    // without chains (a merged list of its own), the reflection's frame
    // decides
    selection = leaveOutEdgeReflections(series(70, 10, 40, chains), {}, 40);
    EXPECT_EQ(selection.onEdge, 0);  // every record stands on frame 1 .. 38
    QList<Peak3D> own = series(70, 0, 40, chains);
    own[3].frame = 39;
    own[4].frame = 0;
    EXPECT_EQ(leaveOutEdgeReflections(own, {}, 40).onEdge, 2);
    // a series of two frames has no edge
    EXPECT_EQ(leaveOutEdgeReflections(own, {}, 2).onEdge, 0);
}

TEST(CellVerdict, TheRightCellIndexesAllButTheDirectBeamAndASupercellIsReduced)
{
    QList<Peak3D> reflections;
    const SyntheticSeries truth = crystal(5.4, 9.8, 12.1, 103.5, 'P', reflections);
    // the direct beam, as peak hunting finds it on every frame
    reflections << reflectionAt(Vec3D(0.0004f, -0.0003f, 0.0002f), 9999, 60);
    const float tolerance = 0.05f;
    const QList<Peak3D> indexed = inBasis(reflections, truth.reciprocalBasis);
    ASSERT_EQ(indexed.size(), reflections.size());
    const CellVerdict right = cellSearchVerdict(indexed, truth.reciprocalBasis, tolerance);
    EXPECT_TRUE(right.directBeam);
    EXPECT_EQ(right.used, reflections.size() - 1);
    EXPECT_EQ(right.indexed, right.used);
    EXPECT_EQ(right.indexedAtTwice, right.used);
    // no supercell: every index vector is there
    EXPECT_EQ(reduceSupercell(indexed, truth.reciprocalBasis, tolerance).factor, 1);

    // a cell twice as long along a (a* halved): everything still indexes,
    // with h even, and the reduction finds the true cell again
    QList<Vec3D> doubled = truth.reciprocalBasis;
    doubled[0] = scaled({doubled[0]}, 0.5f)[0];
    const QList<Peak3D> onDoubled = inBasis(reflections, doubled);
    EXPECT_EQ(cellSearchVerdict(onDoubled, doubled, tolerance).indexed, right.used);
    const SupercellReduction reduced = reduceSupercell(onDoubled, doubled, tolerance);
    EXPECT_EQ(reduced.factor, 2);
    ASSERT_EQ(reduced.basis.size(), 3);
    const CellRelation relation = cellRelation(reduced.basis, truth.reciprocalBasis);
    EXPECT_LT(relation.largestDeviation, 1e-3);
    EXPECT_EQ(std::fabs(relation.determinant), 1.0);
    // right handed, as the search returns its bases
    const Vec3D &a = reduced.basis[0], &b = reduced.basis[1], &c = reduced.basis[2];
    EXPECT_GT(a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x), 0);

    // a cell that is wrong indexes few: the verdict says so at both
    // tolerances
    const QList<Vec3D> wrong = scaled(truth.reciprocalBasis, 1.13f);
    const CellVerdict bad = cellSearchVerdict(inBasis(reflections, wrong), wrong, tolerance);
    EXPECT_LT(bad.percent(), kCellVerdictPercent);
    EXPECT_LT(bad.percentAtTwice(), kCellVerdictPercent);
    // and too few indexed reflections say nothing of a sublattice
    EXPECT_EQ(reduceSupercell(onDoubled.mid(0, 9), doubled, tolerance).factor, 1);
}

TEST(CellVerdict, ACentredCellInItsConventionalSettingIsReducedToItsPrimitiveCell)
{
    // The conventional cubic cell of a body-centred crystal holds two
    // lattice points: its indices are those with h + k + l even.
    for (const char centring : {'I', 'F'}) {
        QList<Peak3D> reflections;
        const SyntheticSeries truth = crystal(centring == 'I' ? 3.3 : 4.2, centring == 'I' ? 3.3 : 4.2,
                                              centring == 'I' ? 3.3 : 4.2, 90, centring, reflections);
        const QList<Peak3D> indexed = inBasis(reflections, truth.reciprocalBasis);
        const SupercellReduction reduced = reduceSupercell(indexed, truth.reciprocalBasis, 0.05f);
        EXPECT_EQ(reduced.factor, centring == 'I' ? 2 : 4) << centring;
        CellParameters primitive;
        ASSERT_TRUE(directCellParameters(reduced.basis, primitive)) << centring;
        const double a = centring == 'I' ? 3.3 : 4.2;
        EXPECT_NEAR(primitive.volume, a * a * a / reduced.factor, 1e-3 * primitive.volume) << centring;
        // the shortest lattice vectors: for I the cell edges are a sqrt(3) / 2,
        // for F a / sqrt(2)
        const double edge = centring == 'I' ? a * std::sqrt(3.0) / 2 : a / std::sqrt(2.0);
        for (double length : {primitive.a, primitive.b, primitive.c})
            EXPECT_NEAR(length, edge, 1e-3) << centring;
        // every reflection indexes in the reduced cell
        const QList<Peak3D> again = inBasis(reflections, reduced.basis);
        EXPECT_EQ(cellSearchVerdict(again, reduced.basis, 0.05f).indexed, reflections.size()) << centring;
    }
}

TEST(CellVerdict, TheDirectBeamIsTheReflectionAtTheOrigin)
{
    const QList<Vec3D> basis = {Vec3D(0.1f, 0, 0), Vec3D(0, 0.1f, 0), Vec3D(0, 0, 0.1f)};
    QList<Peak3D> reflections = {reflectionAt(Vec3D(0.1f, 0, 0), 0, 5), reflectionAt(Vec3D(0.002f, 0.001f, 0), 1, 5),
                                 reflectionAt(Vec3D(0, 0.2f, 0), 2, 5)};
    // not yet indexed (all indices 0 but not from the basis): the nearest
    // to the origin, within the tolerance in the basis
    for (Peak3D &p : reflections)
        p.setHKL(0.5, 0.5, 0.5);
    EXPECT_EQ(directBeamPlaces(reflections, basis, 0.05f), QList<int>{1});
    // too far from the origin for the tolerance: none
    reflections[1].xyz = Vec3D(0.008f, 0, 0);
    EXPECT_TRUE(directBeamPlaces(reflections, basis, 0.05f).isEmpty());
    // indexed as 0 0 0: every such reflection
    reflections[0].setHKL(0.01, 0, 0);
    reflections[2].setHKL(0, -0.02, 0.03);
    EXPECT_EQ(directBeamPlaces(reflections, basis, 0.05f), (QList<int>{0, 2}));
}

TEST(CellVerdict, TheLikelyCauseOfADoubtfulCell)
{
    CellDoubtEvidence base;
    base.verdict.used = 100;
    base.verdict.indexed = 40;
    base.verdict.indexedAtTwice = 45;
    base.chains = 100;
    base.longChains = 10;
    base.shortestVector = 0.08f;
    base.smallestAllowed = 1.0f / 30;
    base.largestEdge = 30;
    base.longer = {0, 2, 24.0, 85.0};
    base.allChains = 200;
    base.streaks = 30;
    base.peaksPerFrame = 20;
    base.indexedPerFrame = 15;
    const struct
    {
        const char *name;
        void (*change)(CellDoubtEvidence &);
        CellDoubt cause;
    } cases[] = {
        {"nothing seen", [](CellDoubtEvidence &) {}, CellDoubt::Unknown},
        {"fits at twice the threshold", [](CellDoubtEvidence &e) { e.verdict.indexedAtTwice = 80; },
         CellDoubt::IndexThreshold},
        {"most chains at the length limit", [](CellDoubtEvidence &e) { e.longChains = 51; }, CellDoubt::MaxLength3D},
        {"half of them: not most", [](CellDoubtEvidence &e) { e.longChains = 50; }, CellDoubt::Unknown},
        {"many streaks", [](CellDoubtEvidence &e) { e.streaks = 31; }, CellDoubt::MaxLength3D},
        {"shortest vector at the range's end", [](CellDoubtEvidence &e) { e.shortestVector = 1.01f / 30; },
         CellDoubt::CellRange},
        {"a longer cell than the range allows indexes",
         [](CellDoubtEvidence &e) { e.longer.edge = 33.0; }, CellDoubt::CellRange},
        {"a longer cell that indexes too few", [](CellDoubtEvidence &e) { e.longer = {0, 2, 33.0, 79.0}; },
         CellDoubt::Unknown},
        {"more peaks than spots of the cell",
         [](CellDoubtEvidence &e) {
             e.peaksPerFrame = 120;
             e.indexedPerFrame = 50;
         },
         CellDoubt::PeakThreshold},
        {"fits at twice a threshold that cannot rise",
         [](CellDoubtEvidence &e) {
             e.verdict.indexedAtTwice = 90;
             e.thresholdCanRise = false;
         },
         CellDoubt::Unknown},
        // a few tens of peaks per frame are spots, whatever indexes
        {"few peaks, few of them indexing", [](CellDoubtEvidence &e) { e.indexedPerFrame = 4; }, CellDoubt::Unknown},
        // the index threshold first: the cell fits
        {"fits at twice and many peaks",
         [](CellDoubtEvidence &e) {
             e.verdict.indexedAtTwice = 90;
             e.indexedPerFrame = 2;
         },
         CellDoubt::IndexThreshold},
    };
    for (const auto &c : cases) {
        CellDoubtEvidence e = base;
        c.change(e);
        EXPECT_EQ(likelyCellDoubt(e), c.cause) << c.name;
    }
}

// The "Index Threshold" from the reflections' own scatter: for a right cell
// it takes in nearly all of them, more scatter asks for more, and a wrong
// cell indexes too few at what it asks for (the largest there is).
TEST(IndexThresholdFromScatter, TakesInARightCellsReflectionsAndNotAWrongCells)
{
    QList<Peak3D> reflections;
    const SyntheticSeries series = crystal(5.4, 9.8, 12.1, 103.5, 'P', reflections);
    const QList<Vec3D> &right = series.reciprocalBasis;

    double last = 0;
    for (double sigma : {0.0, 0.002, 0.005}) {
        SCOPED_TRACE(sigma);
        QList<Peak3D> scattered = reflections;
        addPositionNoise(scattered, sigma, 7);
        const double threshold = indexThresholdFromScatter(scattered, right);
        EXPECT_GE(threshold, kDefaultIndexThreshold);
        EXPECT_LE(threshold, kLargestScatterThreshold);
        EXPECT_GE(threshold, last);
        last = threshold;
        const CellVerdict verdict = cellSearchVerdict(inBasis(scattered, right), right, float(threshold));
        EXPECT_GE(verdict.percent(), 90.0) << threshold;
    }
    EXPECT_GT(last, kDefaultIndexThreshold) << "more scatter asks for a wider threshold";

    // a cell 4 % too long along one axis, and one turned by 5 degrees
    QList<Vec3D> stretched = right;
    stretched[2] = Vec3D(right[2].x / 1.04f, right[2].y / 1.04f, right[2].z / 1.04f);
    const float c = std::cos(0.0873f), s = std::sin(0.0873f);
    QList<Vec3D> turned;
    for (const Vec3D &v : right)
        turned << Vec3D(c * v.x - s * v.y, s * v.x + c * v.y, v.z);
    for (const QList<Vec3D> &wrong : {stretched, turned}) {
        const double threshold = indexThresholdFromScatter(reflections, wrong);
        const CellVerdict verdict = cellSearchVerdict(inBasis(reflections, wrong), wrong, float(threshold));
        EXPECT_LT(verdict.percent(), kCellVerdictPercent) << threshold;
    }

    // too few reflections to say
    EXPECT_EQ(indexThresholdFromScatter(reflections.mid(0, 8), right), 0.0);
    EXPECT_EQ(indexThresholdFromScatter(reflections, right.mid(0, 2)), 0.0);
}

// How well the reflections fix the cell fitted to them: a thin wedge of the
// same crystal leaves it far less fixed than the whole rotation; scattered
// positions leave it less fixed than exact ones; too few reflections say
// nothing.
TEST(FoundCellUncertainty, GrowsAsTheWedgeThinsAndThePositionsScatter)
{
    QList<Peak3D> reflections;
    const SyntheticSeries series = crystal(6.5, 6.5, 9.1, 90, 'P', reflections);
    const QList<Vec3D> &right = series.reciprocalBasis;
    const auto uncertainty = [&right](const QList<Peak3D> &used) {
        CellUncertainty fit;
        const QList<Vec3D> fitted = fitBasisToReflections(right, used, 0.1f, basisFitTolerance, &fit);
        return foundCellUncertainty(fitted, used, fit);
    };
    QList<Peak3D> thin;
    for (const Peak3D &r : reflections)
        if (std::fabs(r.tilt) <= 6.0)
            thin << r;
    ASSERT_GT(thin.size(), 40);
    ASSERT_LT(thin.size(), reflections.size() / 2);

    const CellUncertainty whole = uncertainty(reflections), wedge = uncertainty(thin);
    ASSERT_TRUE(whole.known);
    ASSERT_TRUE(wedge.known);
    EXPECT_GT(whole.wedge, 50.0);
    EXPECT_LT(wedge.wedge, 13.0);
    EXPECT_LT(whole.largestLength(), 0.002);
    EXPECT_LT(whole.largestAngle(), 0.2);
    EXPECT_GT(wedge.largestLength(), 2.0 * whole.largestLength());

    QList<Peak3D> scattered = reflections;
    addPositionNoise(scattered, 0.004, 3);
    EXPECT_GT(uncertainty(scattered).largestLength(), 2.0 * whole.largestLength());

    EXPECT_FALSE(uncertainty(reflections.mid(0, 10)).known);
}

// The cell a thin wedge fixes poorly is as poorly fixed in every setting:
// a monoclinic cell found with a + c for its third edge says how uncertain
// c is, as the cell of the conventional setting does, and each says it of
// the other's edges and angles.
TEST(FoundCellUncertainty, CoversTheEdgesOfTheCellsOtherSettings)
{
    QList<Peak3D> reflections;
    const SyntheticSeries series = crystal(5.4, 9.8, 12.1, 103.5, 'P', reflections);
    QList<Peak3D> thin;
    for (const Peak3D &r : reflections)
        if (std::fabs(r.tilt) <= 8.0)
            thin << r;
    ASSERT_GT(thin.size(), 40);
    addPositionNoise(thin, 0.002, 5);
    const QList<Vec3D> &right = series.reciprocalBasis;
    // direct a, b, a + c: reciprocal a* - c*, b*, c*
    const QList<Vec3D> other = {Vec3D(right[0].x - right[2].x, right[0].y - right[2].y, right[0].z - right[2].z),
                                right[1], right[2]};
    const auto uncertainty = [&thin](const QList<Vec3D> &start) {
        CellUncertainty fit;
        const QList<Vec3D> fitted = fitBasisToReflections(start, thin, 0.1f, basisFitTolerance, &fit);
        return foundCellUncertainty(fitted, thin, fit);
    };
    const CellUncertainty conventional = uncertainty(right), found = uncertainty(other);
    ASSERT_TRUE(conventional.known);
    ASSERT_TRUE(found.known);
    // (the found setting's own edges alone leave c's uncertainty out)
    ASSERT_LT(std::max({found.lengths[0], found.lengths[1], found.lengths[2]}), 0.9 * conventional.lengths[2]);
    for (const CellUncertainty *u : {&conventional, &found}) {
        EXPECT_GE(u->largestLength(),
                  0.999 * std::max({conventional.lengths[0], conventional.lengths[1], conventional.lengths[2],
                                    found.lengths[0], found.lengths[1], found.lengths[2]}));
        EXPECT_GE(u->largestAngle(),
                  0.999 * std::max({conventional.angles[0], conventional.angles[1], conventional.angles[2],
                                    found.angles[0], found.angles[1], found.angles[2]}));
    }
}

// Errors the reflections of one frame share (here the frame's tilt off by a
// little, turning all its reflections about the axis together) move the
// fitted basis as one: the cell is less fixed than the same scatter spread
// over the reflections one by one, and the fit's e.s.d.s say so.
TEST(FoundCellUncertainty, ErrorsSharedByAFramesReflectionsCountOncePerFrame)
{
    QList<Peak3D> reflections;
    const SyntheticSeries series = crystal(5.4, 9.8, 12.1, 103.5, 'P', reflections);
    const QList<Vec3D> &right = series.reciprocalBasis;
    // the fit's own e.s.d.s (before the parts of the reflections are
    // compared)
    const auto uncertainty = [&right](const QList<Peak3D> &used) {
        CellUncertainty fit;
        fitBasisToReflections(right, used, 0.1f, basisFitTolerance, &fit);
        return fit;
    };
    // a turn about the axis (x) by an angle drawn per frame or per reflection
    const auto turned = [&reflections](bool perFrame) {
        std::mt19937 random(11);
        std::normal_distribution<double> angle(0.0, 0.15 * 3.14159265358979323846 / 180.0);
        std::map<int, double> frameAngle;
        QList<Peak3D> result = reflections;
        for (Peak3D &r : result) {
            double t;
            if (perFrame) {
                if (!frameAngle.count(r.frame))
                    frameAngle[r.frame] = angle(random);
                t = frameAngle[r.frame];
            } else {
                t = angle(random);
            }
            const float c = float(std::cos(t)), s = float(std::sin(t));
            r.xyz = Vec3D(r.xyz.x, c * r.xyz.y - s * r.xyz.z, s * r.xyz.y + c * r.xyz.z);
        }
        return result;
    };
    const CellUncertainty alone = uncertainty(turned(false)), shared = uncertainty(turned(true));
    ASSERT_TRUE(alone.known);
    ASSERT_TRUE(shared.known);
    // (counted reflection by reflection, as plain e.s.d.s count them, the
    // two scatters weigh the same)
    EXPECT_GT(shared.largestLength(), 1.4 * alone.largestLength());
    EXPECT_GT(shared.largestAngle(), 1.4 * alone.largestAngle());
}
