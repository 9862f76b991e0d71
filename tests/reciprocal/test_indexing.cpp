// Indexing cores: indices spread through indexed neighbours, duplicates,
// symmetry-equivalent groups, per-frame lists, the wedge, and the predicted
// reflections.
#include "reciprocal/indexing.h"
#include "reciprocal/prediction.h"
#include "support/indexingreference.h"

#include <gtest/gtest.h>

#include <QMap>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <tuple>

namespace {

// Reciprocal axes of length 0.1 along x, y and z, so an index is a coordinate divided by 0.1:
// (0.3, 0.1, 0) is reflection (3, 1, 0). The volume V* is 1e-3, well above the 1e-6 below which a
// basis counts as unusable.
const QList<Vec3D> kCubic = {Vec3D(0.1f, 0, 0), Vec3D(0, 0.1f, 0), Vec3D(0, 0, 0.1f)};

// Takes d* from the position, so the two agree unless a test changes dStar afterwards. The
// products are formed in double, which keeps float rounding out of the sum.
Peak3D reflectionAt(float x, float y, float z, int id = 0, double intensity = 100)
{
    Peak3D p;
    p.xyz = Vec3D(x, y, z);
    p.dStar = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    p.id = id;
    p.intensity = intensity;
    return p;
}

// Sets no position and no d*, so these peaks suit only calls that work from the indices.
Peak3D withHkl(double h, double k, double l, double intensity = 100, int id = 0)
{
    Peak3D p;
    p.setHKL(h, k, l);
    p.intensity = intensity;
    p.id = id;
    return p;
}

// Integer triples compare exactly, so a test can state which lattice point a reflection was given
// without a tolerance on the fractional indices.
std::tuple<int, int, int> rounded(const Peak3D &p)
{
    return {int(roundHalfAway(p.h)), int(roundHalfAway(p.k)), int(roundHalfAway(p.l))};
}

} // namespace

// The d* values are about 0.316, 0.1 and 0.2 in input order, so sorting by rising d* gives ids 1,
// 2, 3. The checks by position below rely on that order.
TEST(IndexingByNeighbours, CubicExampleIndexesEveryReflectionInTheFirstPass)
{
    // listed out of d* order: the call sorts
    QList<Peak3D> list = {reflectionAt(0.3f, 0.1f, 0, 3), reflectionAt(0.1f, 0, 0, 1), reflectionAt(0.2f, 0, 0, 2)};
    int progressCalls = 0;
    // With three items every reported value is expected to be 0, so it is the number of calls that
    // tells how many passes ran.
    indexPeaksByNeighbours(list, kCubic, 0.05f, kIndexingNeighbourRadius, [&](int value) {
        EXPECT_EQ(value, 0);
        ++progressCalls;
    });
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].id, 1);
    EXPECT_EQ(list[1].id, 2);
    EXPECT_EQ(list[2].id, 3);
    EXPECT_EQ(rounded(list[0]), std::make_tuple(1, 0, 0));
    EXPECT_EQ(rounded(list[1]), std::make_tuple(2, 0, 0));
    EXPECT_EQ(rounded(list[2]), std::make_tuple(3, 1, 0));
    for (const Peak3D &p : list)
        EXPECT_TRUE(p.isIndexed(0.05f));
    // progress at items 0 and n - 1 of each pass: one pass indexed all, the
    // second found nothing left
    EXPECT_EQ(progressCalls, 4);
}

// The second point divides to (1.02, 1.48, 0), and k is 0.48 from a whole number. Its difference
// from the first point is (1.02, 0.48, 0), just as far off, so the neighbour cannot supply whole
// indices and the plain fractional ones must remain.
TEST(IndexingByNeighbours, NonIntegralDifferencesDoNotHelp)
{
    QList<Peak3D> list = {reflectionAt(0, 0.1f, 0, 1), reflectionAt(0.102f, 0.148f, 0, 2)};
    indexPeaksByNeighbours(list, kCubic, 0.05f, kIndexingNeighbourRadius);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(rounded(list[0]), std::make_tuple(0, 1, 0));
    EXPECT_NEAR(list[1].h, 1.02, 1e-5);
    EXPECT_NEAR(list[1].k, 1.48, 1e-5);
    EXPECT_NEAR(list[1].l, 0.0, 1e-6);
    EXPECT_FALSE(list[1].isIndexed(0.05f));
}

TEST(IndexingByNeighbours, UnusableBasisLeavesTheListAlone)
{
    const QList<Peak3D> original = {reflectionAt(0.3f, 0, 0, 1), reflectionAt(0.1f, 0, 0, 2)};
    // One basis for each way to fail: no vectors, too few, three in one plane (volume 0), and axes
    // that are independent but too short, since 0.009 cubed is 7.29e-7.
    const QList<QList<Vec3D>> bases = {
        {},
        {Vec3D(0.1f, 0, 0), Vec3D(0, 0.1f, 0)},
        {Vec3D(0.1f, 0, 0), Vec3D(0, 0.1f, 0), Vec3D(0.1f, 0.1f, 0)},          // co-planar
        {Vec3D(0.009f, 0, 0), Vec3D(0, 0.009f, 0), Vec3D(0, 0, 0.009f)},       // V* below 1e-6
    };
    for (const QList<Vec3D> &basis : bases) {
        QList<Peak3D> list = original;
        EXPECT_FALSE(indexingBasisUsable(basis));
        indexPeaksByNeighbours(list, basis, 0.05f, kIndexingNeighbourRadius);
        // Id 1 has the larger d* (0.3 against 0.1), so finding it still in front shows that the
        // list was not even sorted before the basis was turned down.
        EXPECT_EQ(list[0].id, 1);
        EXPECT_EQ(list[0].h, 0.0);
    }
    EXPECT_TRUE(indexingBasisUsable(kCubic));
}

// Runs the neighbour lookup and a plain reference scan on copies of one list and compares the
// indices with exact equality. A change that only alters the order of floating-point additions can
// therefore fail here.
TEST(IndexingByNeighbours, NeighbourLookupGivesTheLiteralScansResultsBitForBit)
{
    // A noisy skewed lattice with some spurious points; the d* of a few
    // records disagrees with their position, so the d* band matters too.
    const QList<Vec3D> basis = {Vec3D(0.071f, 0.012f, -0.004f), Vec3D(-0.01f, 0.064f, 0.009f),
                                Vec3D(0.006f, -0.008f, 0.052f)};
    // A fixed seed repeats the list from run to run. The distributions may still give other
    // numbers with another standard library, so the expectations compare two results and name no
    // particular values.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.0012f);
    std::uniform_real_distribution<float> anywhere(-0.6f, 0.6f);
    QList<Peak3D> list;
    int id = 0;
    for (int h = -7; h <= 7; ++h) {
        for (int k = -7; k <= 7; ++k) {
            for (int l = -2; l <= 2; ++l) {
                // Leaves out a third of the 15 * 15 * 5 = 1125 lattice points, so 750 remain and
                // neighbourhoods have gaps. A remainder of 0 is also right for negative sums,
                // where % gives a negative or zero result.
                if ((h * 7 + k * 3 + l) % 3 == 0)
                    continue;
                // Each coordinate draws its own noise. Its spread of 0.0012 is about 0.02 of the
                // shortest axis (length 0.053), small beside the index tolerance of 0.1, so most
                // lattice points can still be indexed.
                const float x = h * basis[0].x + k * basis[1].x + l * basis[2].x + noise(random);
                const float y = h * basis[0].y + k * basis[1].y + l * basis[2].y + noise(random);
                const float z = h * basis[0].z + k * basis[1].z + l * basis[2].z + noise(random);
                list.append(reflectionAt(x, y, z, id++));
            }
        }
    }
    for (int i = 0; i < 40; ++i)
        list.append(reflectionAt(anywhere(random), anywhere(random), anywhere(random), id++));
    for (int i = 0; i < list.size(); i += 37)
        list[i].dStar += 0.2;

    // The copy is taken before any call sorts the list, so the reference and both runs below start
    // from the same order.
    QList<Peak3D> expected = list;
    indexByLiteralScans(expected, basis, 0.1f, kIndexingNeighbourRadius);
    // the later passes' terms worked out once, and (with no memory for
    // them) found at every visit
    for (double termBytes : {kIndexingTermBytes, 0.0}) {
        QList<Peak3D> indexedList = list;
        int passes = 0;
        indexPeaksByNeighboursWithin(indexedList, basis, 0.1f, kIndexingNeighbourRadius, termBytes,
                                     [&](int value) { passes += value == 0; });
        EXPECT_GE(passes, 2) << "unindexed reflections are visited again";
        ASSERT_EQ(indexedList.size(), expected.size());
        int indexed = 0;
        for (int i = 0; i < indexedList.size(); ++i) {
            // equal d* may come in either order
            if (indexedList[i].id != expected[i].id) {
                // Different ids at one position mean two different reflections, whose indices
                // cannot be compared. That is allowed only for a tie in d*; any other difference
                // in order fails here.
                EXPECT_EQ(indexedList[i].dStar, expected[i].dStar);
                continue;
            }
            EXPECT_EQ(indexedList[i].h, expected[i].h) << i;
            EXPECT_EQ(indexedList[i].k, expected[i].k) << i;
            EXPECT_EQ(indexedList[i].l, expected[i].l) << i;
            indexed += indexedList[i].isIndexed(0.1f);
        }
        // Guards against agreement on a list that was hardly indexed. With 790 reflections the
        // bound is 592, and the 40 random points leave room for it. Positions skipped as ties are
        // not counted.
        EXPECT_GT(indexed, indexedList.size() * 3 / 4);
    }
}

// Grouping goes by rounded indices: ids 1, 3 and 6 all become (1, 2, 3), with intensities 50, 80
// and 60. The Friedel mate, id 2, is a triple of its own.
TEST(IndexingDuplicates, StrongestOfEachTripleIsKeptInFirstOccurrenceOrder)
{
    const QList<Peak3D> list = {withHkl(1.02, 2, 3, 50, 1), withHkl(-1, -2, -3, 10, 2), withHkl(0.98, 2.01, 3, 80, 3),
                                withHkl(4, 0, 0, 7, 4), withHkl(4, 0, 0, 7, 5), withHkl(1, 2, 3, 60, 6)};
    const QList<QList<Peak3D>> result = takeDuplicateReflections(list);
    ASSERT_EQ(result.size(), 2);
    QList<int> kept, duplicates;
    for (const Peak3D &p : result[0])
        kept << p.id;
    for (const Peak3D &p : result[1])
        duplicates << p.id;
    // A group keeps the place of its first member, not of its strongest: id 3 comes first because
    // id 1 opened the group at the head of the list.
    EXPECT_EQ(kept, QList<int>({3, 2, 4}));        // (1,2,3) strongest 80; tie: the first
    EXPECT_EQ(duplicates, QList<int>({1, 6, 5}));  // in group order
    // value(0) gives an empty list when there is no entry 0, so this holds whether an empty input
    // returns two empty lists or none.
    EXPECT_EQ(takeDuplicateReflections({}).value(0).size(), 0);
}

TEST(IndexingSymmetryGroups, LaueClassDecidesEquivalence)
{
    struct Case
    {
        int spaceGroup;
        bool sameGroupAsMirror;  // (1, 2, -3) with (1, 2, 3)
    };
    // Space groups 1 and 2 share the triclinic Laue class, where only the Friedel mate is
    // equivalent. In 14 the monoclinic class also links (-1, 2, -3) and (1, -2, 3), but not (1, 2,
    // -3). In 47 and 221 a change of sign of l alone is a symmetry.
    const Case cases[] = {{2, false}, {1, false}, {14, false}, {47, true}, {221, true}};
    for (const Case &c : cases) {
        QList<Peak3D> list = {withHkl(1, 2, 3, 1, 1), withHkl(0.5, 0, 0, 1, 2), withHkl(1, 2, -3, 1, 3),
                              withHkl(-1, -2, -3, 1, 4), withHkl(5, 0, 0, 1, 5)};
        assignSymmetryGroups(list, c.spaceGroup, 0.05f);
        ASSERT_EQ(list.size(), 5);
        // the non-integral reflection first, with group 0
        EXPECT_EQ(list[0].id, 2);
        EXPECT_EQ(list[0].group, 0);
        // The call reorders the list, so groups are looked up by id instead of by position.
        QMap<int, int> groupOf;
        for (const Peak3D &p : list)
            groupOf[p.id] = p.group;
        EXPECT_EQ(groupOf[1], 1) << c.spaceGroup;
        EXPECT_EQ(groupOf[4], 1) << c.spaceGroup;  // Friedel mates always together
        EXPECT_EQ(groupOf[3] == 1, c.sameGroupAsMirror) << c.spaceGroup;
        // groups are contiguous and numbered in order of creation
        for (int i = 2; i < list.size(); ++i)
            EXPECT_GE(list[i].group, list[i - 1].group);
        // (5, 0, 0) is equivalent to none of the others and comes last in the input, so it opens
        // the last group: 2 when the mirror triple joined group 1, otherwise 3.
        EXPECT_EQ(list.last().group, c.sameGroupAsMirror ? 2 : 3);
    }
}

TEST(IndexingPerFrameLists, FrameOutOfRangeStopsTheSorting)
{
    auto onFrame = [](int frame, int id) {
        Peak3D p;
        p.frame = frame;
        p.id = id;
        return p;
    };
    // Starts with a value so that the check after the call proves a good run clears it, rather
    // than leaving an earlier result in place.
    std::optional<int> bad = 99;
    const QVector<QList<Peak3D>> all = sortPeakFrame({onFrame(2, 1), onFrame(0, 2), onFrame(2, 3)}, 3, &bad);
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].size(), 1);
    EXPECT_TRUE(all[1].isEmpty());
    ASSERT_EQ(all[2].size(), 2);
    EXPECT_EQ(all[2][1].id, 3);
    EXPECT_FALSE(bad.has_value());

    const QVector<QList<Peak3D>> partial =
        sortPeakFrame({onFrame(1, 1), onFrame(-1, 2), onFrame(1, 3), onFrame(0, 4)}, 3, &bad);
    // Sorting stops at the second peak. Frame 1 keeps only id 1, and the peak for frame 0 that
    // follows is never placed, though the result still has an entry for each of the 3 frames.
    EXPECT_EQ(bad, std::optional<int>(-1));
    EXPECT_EQ(partial.size(), 3);
    EXPECT_EQ(partial[1].size(), 1);
    EXPECT_TRUE(partial[0].isEmpty());
    // Frames count from 0, so with 3 frames the value 3 is the first one too high.
    sortPeakFrame({onFrame(3, 1)}, 3, &bad);
    EXPECT_EQ(bad, std::optional<int>(3));
}

TEST(IndexingPerFrameLists, IndexedChainsGoStraightOntoTheirFrames)
{
    // Chains over 6 frames with shifts for the first 4 only; reflections
    // rounding to (0, 0, 0), without a chain, with a negative id, and one
    // whose chain runs out of the frames, placed second to last.
    QList<QList<Peak3D>> chains;
    for (int c = 0; c < 12; ++c) {
        QList<Peak3D> chain;
        // A chain covers up to three frames from c % 5. For c = 4 or 9 the limit of 6 cuts it to
        // frames 4 and 5, which have no shift.
        for (int f = c % 5; f < std::min(6, c % 5 + 3); ++f) {
            Peak3D p;
            p.frame = f;
            p.x = 10.25 * c - f;
            p.y = -3.5 * f + c;
            // The frame is below 10, so each chain and frame gives its own intensity (chain 3 on
            // frame 4 gives 134) and a peak in the wrong place shows up.
            p.intensity = 100 + c * 10 + f;
            p.id = 1000 + c;
            // These indices round to 0, and the id is 1000 or more, so it is plain whether a
            // placed peak took its indices and id from the reflection or kept those of the chain.
            p.setHKL(0.3, 0.2, 0.1);
            chain << p;
        }
        chains << chain;
    }
    chains[10].append(chains[10].last());
    chains[10].last().frame = 6;
    const QList<QPointF> shifts = {QPointF(0.5, -0.25), QPointF(1.125, 2), QPointF(-3, 0.75), QPointF(0, 0.1)};
    QList<Peak3D> reflections;
    // There are 12 chains, so the ids 12 and -1 lie just outside the valid range 0 to 11 on either
    // side.
    const int ids[] = {3, 0, 7, 12, -1, 5, 1, 9, 10, 2};
    for (int i = 0; i < int(std::size(ids)); ++i) {
        Peak3D r = withHkl(i == 2 ? 0.4 : 1.6 - i, -2.5 + 0.5 * i, i == 2 ? -0.3 : 0.49, 50, ids[i]);
        reflections << r;
    }

    // as the indexing put them: all of the chains' peaks in one list, then
    // that list sorted onto the frames
    const auto expected = [&](int frameCount, std::optional<int> &bad) {
        QList<Peak3D> collected;
        for (const Peak3D &r : reflections) {
            const double h = roundHalfAway(r.h), k = roundHalfAway(r.k), l = roundHalfAway(r.l);
            if ((h != 0 || k != 0 || l != 0) && r.id >= 0 && r.id < chains.size()) {
                // Each peak is copied, so the chains stay as they are for the call under test and
                // for the next frame count.
                for (Peak3D p : chains.at(r.id)) {
                    // A peak on a frame without a shift is still collected, but with its own
                    // position, indices and id. Chain 3 shows both cases: x on frame 3 goes from
                    // 27.75 to 543.12, while on frame 4 it stays 26.75.
                    if (p.frame >= 0 && p.frame < shifts.size()) {
                        p.setHKL(h, k, l);
                        p.x += shifts.at(p.frame).x() + 515.37;
                        p.y += shifts.at(p.frame).y() + 506.82;
                        p.id = r.id;
                    }
                    collected << p;
                }
            }
        }
        return sortPeakFrame(collected, frameCount, &bad);
    };
    // Positions are compared exactly, so the shift and the offset must be added in the same order
    // as in the reference above.
    const auto same = [](const Peak3D &a, const Peak3D &b) {
        return a.frame == b.frame && a.x == b.x && a.y == b.y && a.h == b.h && a.k == b.k && a.l == b.l &&
               a.id == b.id && a.intensity == b.intensity;
    };
    // With 7 frames every peak fits. With 6 the run stops at frame 6 in chain 10, so the last
    // reflection places nothing. With 4 it stops in the first chain, after one peak on frame 3.
    for (int frameCount : {6, 7, 4}) {
        std::optional<int> badExpected, bad = 99;
        const QVector<QList<Peak3D>> want = expected(frameCount, badExpected);
        int visited = 0;
        const QVector<QList<Peak3D>> got = indexedPeaksOnFrames(reflections, chains, shifts, 515.37, 506.82, frameCount,
                                                                &bad, [&](int i) { EXPECT_EQ(i, visited++); });
        // The callback runs once for each reflection, in order, even when a bad frame has already
        // ended the placing.
        EXPECT_EQ(visited, reflections.size());
        EXPECT_EQ(bad, badExpected) << frameCount;
        ASSERT_EQ(got.size(), want.size());
        int placed = 0;
        for (int f = 0; f < got.size(); ++f) {
            ASSERT_EQ(got[f].size(), want[f].size()) << frameCount << " " << f;
            for (int i = 0; i < got[f].size(); ++i)
                EXPECT_TRUE(same(got[f][i], want[f][i])) << frameCount << " " << f << " " << i;
            placed += got[f].size();
        }
        EXPECT_GT(placed, frameCount == 4 ? 0 : 10);
        EXPECT_EQ(bad.has_value(), frameCount != 7);
    }
}

TEST(IndexingWedge, KeepsReflectionsStrictlyInsideTheShrunkTiltRange)
{
    // Puts a point at the given angle in the y-z plane. The x part lies along the rotation axis
    // and does not change the angle.
    auto atAngle = [](double degrees, int id) {
        const double t = degrees * M_PI / 180.0;
        return reflectionAt(0.05f, float(0.2 * std::cos(t)), float(0.2 * std::sin(t)), id);
    };
    // tilts -30 .. +30 (first and last entries, not the extremes)
    const QList<double> tilts = {-30, 45, 10, 30};
    // The range is taken from the first and last tilt, -30 and 30; if the 45 counted, 28.1 degrees
    // would be kept. Opposite directions are equal: 180 counts as 0 and -155 as 25, but 150 counts
    // as -30 and falls out. Id 8 lies on the rotation axis and stays.
    QList<Peak3D> list = {atAngle(0, 1),     atAngle(27.9, 2),  atAngle(28.1, 3), atAngle(-27.9, 4),
                          atAngle(180, 5),   atAngle(-155, 6),  atAngle(150, 7),  reflectionAt(0.3f, 0, 0, 8),
                          atAngle(90, 9)};
    removeOutsiderReflections(list, tilts, true);
    QList<int> kept;
    for (const Peak3D &p : list)
        kept << p.id;
    EXPECT_EQ(kept, QList<int>({1, 2, 4, 5, 6, 8}));

    // A point at 90 degrees would be dropped by the wedge, so its survival shows that empty tilts
    // and a false flag each switch the removal off.
    QList<Peak3D> untouched = {atAngle(90, 1)};
    removeOutsiderReflections(untouched, {}, true);
    removeOutsiderReflections(untouched, tilts, false);
    EXPECT_EQ(untouched.size(), 1);
}

TEST(Prediction, EffectiveDStarIsThe95thPercentile)
{
    QList<Peak3D> ten, hundred;
    for (int i = 10; i >= 1; --i)
        ten << reflectionAt(0, 0, float(i) / 10);
    for (int i = 100; i >= 1; --i)
        hundred << reflectionAt(0, 0, float(i) / 100);
    // The expected value sits at position 0.95 n, counted from 0 in rising order: position 9 of 10
    // is 1.0 and position 95 of 100 is 0.96. Both lists are filled in falling order, so the call
    // cannot rely on its input being sorted.
    EXPECT_FLOAT_EQ(getEffectiveDStar(ten), 1.0f);
    EXPECT_FLOAT_EQ(getEffectiveDStar(hundred), 0.96f);
    EXPECT_EQ(getEffectiveDStar({}), 0.0f);
}

TEST(Prediction, LatticePointsInsideTheSphereAndTheWedge)
{
    const QList<Peak3D> limit = {reflectionAt(0.26f, 0, 0)};
    const QList<double> tilts = {-60, 0, 60};
    const QList<HKLRef> predicted = calAllReflections2(limit, tilts, kCubic);
    std::set<std::tuple<int, int, int>> triples;
    for (const HKLRef &r : predicted) {
        triples.insert({r.h, r.k, r.l});
        EXPECT_EQ(r.intensity, 0.0);
        // With axes of 0.1 and a limit of 0.26 this means h² + k² + l² of at most 6. The small
        // allowance covers the float rounding of the limit.
        EXPECT_LT((r.h * r.h + r.k * r.k + r.l * r.l) * 0.01, 0.26 * 0.26 + 1e-6);
    }
    // The set drops repeats, so equal sizes mean that no triple was predicted twice.
    EXPECT_EQ(triples.size(), std::size_t(predicted.size()));
    EXPECT_TRUE(triples.count({0, 1, 1}));    // 45 degrees
    // The sum of squares is 5, inside the sphere, so only the wedge of -60 to 60 degrees can have
    // excluded this point.
    EXPECT_FALSE(triples.count({0, 1, 2}));   // 63.4 and -116.6 degrees
    EXPECT_TRUE(triples.count({1, 0, 0}));    // on the rotation axis
    EXPECT_TRUE(triples.count({0, 0, 0}));
    EXPECT_TRUE(triples.count({0, -2, 0}));   // the opposite direction, 180 degrees
    EXPECT_FALSE(triples.count({0, 0, 2}));   // 90 degrees
    // loop order: h outermost, l innermost
    EXPECT_EQ(predicted.first().h, -2);
    EXPECT_TRUE(std::is_sorted(predicted.begin(), predicted.end(), [](const HKLRef &a, const HKLRef &b) {
        return std::tie(a.h, a.k, a.l) < std::tie(b.h, b.k, b.l);
    }));

    // the ranges are 2 d / |a*|: a skewed cell reaches points beyond d / |a*|
    const QList<Vec3D> skewed = {Vec3D(0.1f, 0, 0), Vec3D(-0.09f, 0.03f, 0), Vec3D(0, 0, 0.1f)};
    // Here d / |a*| is 2.6, which would stop h at 2. Yet (3, 3, 0) lies at (0.03, 0.09, 0), only
    // 0.095 from the origin, because the first two axes nearly cancel in x.
    bool beyond = false;
    for (const HKLRef &r : calAllReflections2(limit, tilts, skewed))
        beyond = beyond || std::abs(r.h) > 2;
    EXPECT_TRUE(beyond);

    // the tangent twin never keeps points with y = 0
    const QList<HKLRef> tangent = calAllReflections(limit, tilts, kCubic);
    bool axis = false;
    for (const HKLRef &r : tangent)
        axis = axis || (r.k == 0 && r.l == 0);
    EXPECT_FALSE(axis);
    // Without this an empty result would pass the check on the axis.
    EXPECT_FALSE(tangent.isEmpty());
}

TEST(Prediction, NothingWithoutLimitTiltsOrUsableCell)
{
    const QList<Peak3D> limit = {reflectionAt(0.26f, 0, 0)};
    EXPECT_TRUE(calAllReflections2({}, {-60, 60}, kCubic).isEmpty());
    EXPECT_TRUE(calAllReflections2(limit, {}, kCubic).isEmpty());
    EXPECT_TRUE(calAllReflections2(limit, {-60, 60}, {Vec3D(0.1f, 0, 0)}).isEmpty());
    EXPECT_TRUE(calAllReflections2(limit, {-60, 60}, {Vec3D(0.1f, 0, 0), Vec3D(), Vec3D(0, 0, 0.1f)}).isEmpty());
    // The volume is only 1e-11. If such a cell were accepted, a range of 2 d / |b*| would run to
    // about 5e8 steps each way.
    EXPECT_TRUE(
        calAllReflections2(limit, {-60, 60}, {Vec3D(0.1f, 0, 0), Vec3D(0, 1e-9f, 0), Vec3D(0, 0, 0.1f)}).isEmpty());
}

TEST(Prediction, RoundedReflectionsAndMembership)
{
    const QList<HKLRef> rounded = getRoundedHKLRef({withHkl(1.5, -2.5, 0.02, 12.5), withHkl(0.01, 0, -0.02, 3)});
    ASSERT_EQ(rounded.size(), 2);
    // Halves round away from zero: 1.5 becomes 2 and -2.5 becomes -3. The intensity is carried
    // over unchanged.
    EXPECT_EQ(rounded[0].h, 2);
    EXPECT_EQ(rounded[0].k, -3);
    EXPECT_EQ(rounded[0].l, 0);
    EXPECT_EQ(rounded[0].intensity, 12.5);
    EXPECT_EQ(rounded[1].h, 0);  // (0, 0, 0) is kept here

    HKLRef ref;
    ref.h = 1;
    ref.k = 2;
    ref.l = 3;
    HKLRef mate;
    mate.h = -1;
    mate.k = -2;
    mate.l = -3;
    EXPECT_FALSE(hklInList(ref, {}));
    // Membership needs the same signed triple, so a Friedel mate does not count, while the
    // intensity plays no part.
    EXPECT_FALSE(hklInList(ref, {mate}));
    mate = ref;
    mate.intensity = 99;
    EXPECT_TRUE(hklInList(ref, {rounded[0], mate}));
}
