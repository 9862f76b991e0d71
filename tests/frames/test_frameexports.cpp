// The pieces of the frame exports: output names, the groups and 16-bit
// conversion of the summed export, scaled sizes, SMV oscillation ranges, and
// the permutations of the file order.
#include "frames/frameexports.h"
#include "frames/seriesorder.h"

#include "image/imgobj.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSize>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

// Only the last suffix is dropped, so frames numbered before it, such as frame.001.tif and
// frame.002.tif, keep distinct outputs; cutting at the first dot would map both to one file. The
// scaled file stays beside its frame, while the SMV file takes the given folder.
TEST(FrameExports, OutputNamesKeepEverythingBeforeTheLastDot)
{
    struct Case {
        const char *frame, *scaled, *smv;
    };
    const Case cases[] = {
        {"/data/frame.001.tif", "/data/frame.001_s.mrc", "/out/frame.001.img"},
        {"/data/frame.002.tif", "/data/frame.002_s.mrc", "/out/frame.002.img"},
        {"/data/scan/frame_0001.dm3", "/data/scan/frame_0001_s.mrc", "/out/frame_0001.img"},
        {"/data/noext", "/data/noext_s.mrc", "/out/noext.img"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(scaledFramePath(QString::fromUtf8(c.frame)), QString::fromUtf8(c.scaled));
        EXPECT_EQ(smvFramePath(QStringLiteral("/out"), QString::fromUtf8(c.frame)), QString::fromUtf8(c.smv));
    }
    // The group number is padded with zeros to three digits.
    EXPECT_EQ(summedFramePath(QStringLiteral("/out"), 2), QStringLiteral("/out/002.mrc"));
}

TEST(FrameExports, AnOutputThatIsAFrameOrAnotherOutputClashes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString frame = dir.filePath(QStringLiteral("frame_001.tif"));
    // The frame has to exist on disk for the link made below to lead to it; an empty file is
    // enough.
    QFile f(frame);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QStringList frames{frame, dir.filePath(QStringLiteral("frame_002.tif"))};
    // The same file name in another folder is no clash, and the answer is then an empty string.
    EXPECT_EQ(clashingOutput({dir.filePath(QStringLiteral("out/frame_001.tif"))}, frames), QString());
    // the same file spelled another way
    const QString roundabout = dir.path() + QStringLiteral("/sub/../frame_001.tif");
    // The clashing output comes back in the spelling it was given, not in a cleaned form. The
    // folder "sub" is never created, so the match cannot depend on it existing.
    EXPECT_EQ(clashingOutput({dir.filePath(QStringLiteral("a.tif")), roundabout}, frames), roundabout);
    const QString twice = dir.filePath(QStringLiteral("frame.img"));
    EXPECT_EQ(clashingOutput({dir.filePath(QStringLiteral("x.img")), twice, twice}, frames), twice);
    // a link to a frame is the frame
    const QString link = dir.filePath(QStringLiteral("link.tif"));
    ASSERT_TRUE(QFile::link(frame, link));
    EXPECT_EQ(clashingOutput({link}, frames), link);
}

// Each true opens a group that runs up to the next true or the end. Frames before the first true
// belong to no group: in the third case frame 0 is left out.
TEST(FrameExports, SummedGroupsStartAtEveryTiltSegment)
{
    struct Case {
        QList<bool> starts;
        QList<QList<int>> groups;
    };
    const Case cases[] = {
        {{true, false, false, true, false, false}, {{0, 1, 2}, {3, 4, 5}}},
        {{false, false}, {}},
        {{false, true, false, true}, {{1, 2}, {3}}},
        {{}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(summedFrameGroups(c.starts), c.groups);
}

TEST(FrameExports, ShiftIsTheCorrectionNegatedAndTruncated)
{
    // Truncation is towards zero after the sign change: -2.7 gives -2, where rounding would give
    // -3.
    EXPECT_EQ(exportShift(QPointF(2.7, -1.2)), QPoint(-2, 1));
    // Flooring would turn -0.9 into -1 here.
    EXPECT_EQ(exportShift(QPointF(-0.9, 0.9)), QPoint(0, 0));
}

TEST(FrameExports, SumConversionDividesByTwentyAndCountsPixelsOutOfRange)
{
    CImgObj<float> sum;
    ASSERT_TRUE(sum.resize(3, 2));
    // Divided by 20 these are 15, -2, 1.995, 65537, 1e6 and NaN. The fraction is cut, so 1.995
    // becomes 1; values past either end are clamped, and NaN becomes 0.
    const float values[] = {300.0f, -40.0f, 39.9f, 65535.0f * 20 + 40, 2e7f, std::numeric_limits<float>::quiet_NaN()};
    for (int i = 0; i < 6; ++i)
        sum.data()[i] = values[i];
    CImgObj<unsigned short> out;
    OutOfRangePixels outOfRange;
    ASSERT_TRUE(convertSumToUnsigned16(sum, 20.0, out, outOfRange));
    const unsigned short expected[] = {15, 0, 1, 65535, 65535, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out.data()[i], expected[i]) << i;
    // The count matches the two values above 65535, and the largest is reported after the
    // division, before clamping.
    EXPECT_EQ(outOfRange.count, 2);
    EXPECT_DOUBLE_EQ(outOfRange.largest, 1e6);
}

TEST(FrameExports, ScaledSizesAreTruncatedAndOversizedScalesRefused)
{
    int w = 0, h = 0;
    QString why;
    ASSERT_TRUE(scaledFrameSize(1024, 1024, 0.5, w, h, why));
    EXPECT_EQ(QSize(w, h), QSize(512, 512));
    // 1024 * 0.33 is 337.92, which is cut to 337.
    ASSERT_TRUE(scaledFrameSize(1024, 1024, 0.33, w, h, why));
    EXPECT_EQ(QSize(w, h), QSize(337, 337));
    ASSERT_TRUE(scaledFrameSize(640, 480, 2.0, w, h, why));
    EXPECT_EQ(QSize(w, h), QSize(1280, 960));
    // 81920 x 81920 pixels do not fit one image
    EXPECT_FALSE(scaledFrameSize(4096, 4096, 20.0, w, h, why));
    // The refusal's message names the size that was too large.
    EXPECT_TRUE(why.contains(QStringLiteral("81920"))) << why.toStdString();
    // 10 * 0.05 is 0.5, which truncates to a size of 0 and is refused.
    EXPECT_FALSE(scaledFrameSize(10, 10, 0.05, w, h, why));
}

TEST(FrameExports, OscillationRangeIsTheStepToTheNextFrame)
{
    const QList<double> tilts{10.0, 10.5, 11.5};
    EXPECT_DOUBLE_EQ(smvOscillationRange(tilts, 0), 0.5);
    EXPECT_DOUBLE_EQ(smvOscillationRange(tilts, 1), 1.0);
    // The last frame has no next one and repeats the step before it, 11.5 - 10.5.
    EXPECT_DOUBLE_EQ(smvOscillationRange(tilts, 2), 1.0);
    // A single frame has no step at all, so its range is 0.
    EXPECT_DOUBLE_EQ(smvOscillationRange({7.0}, 0), 0.0);
}

TEST(SeriesOrder, PermutationsBetweenOrdersAndTheirApplication)
{
    int a = 0, b = 0, c = 0, x = 0, y = 0, z = 0;
    // Entry i is the old index of the item now at place i: c was at 2, a at 0 and b at 1.
    EXPECT_EQ(computeItemPermutation(QList<int *>{&a, &b, &c}, QList<int *>{&c, &a, &b}), (std::vector<int>{2, 0, 1}));
    // Lists of different lengths give an empty permutation.
    EXPECT_TRUE(computeItemPermutation(QList<int *>{&a, &b}, QList<int *>{&a}).empty());
    // An item absent from the old order gets the old list's size, 2, an index out of range that
    // applyPermutation refuses.
    EXPECT_EQ(computeItemPermutation(QList<int *>{&a, &b}, QList<int *>{&a, &c}), (std::vector<int>{0, 2}));

    struct Case {
        std::vector<int> permutation;
        bool applied;
        std::vector<int *> result;
    };
    const Case cases[] = {
        {{2, 0, 1}, true, {&z, &x, &y}},
        {{0, 0, 2}, false, {&x, &y, &z}},
        {{0, 1}, false, {&x, &y, &z}},
        {{0, 1, 2}, false, {&x, &y, &z}},
        {{0, 1, 3}, false, {&x, &y, &z}},
    };
    for (const Case &t : cases) {
        // The list is rebuilt for each case because the permutation is applied in place. A
        // repeated index, a wrong length or an index out of range leaves it untouched; the
        // identity also returns false, as nothing moves.
        std::vector<int *> items{&x, &y, &z};
        EXPECT_EQ(applyPermutation(items, t.permutation), t.applied);
        EXPECT_EQ(items, t.result);
    }
    std::vector<int *> none;
    EXPECT_FALSE(applyPermutation(none, {}));
}
