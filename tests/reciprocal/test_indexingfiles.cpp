// The result files of indexing and the log table, line by line.
#include "reciprocal/indexingfiles.h"

#include "crystal/peak3d.h"
#include "lib/image/formats_testutil.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>

namespace {

HKLRef ref(int h, int k, int l, double intensity = 0)
{
    HKLRef r;
    r.h = h;
    r.k = k;
    r.l = l;
    r.intensity = intensity;
    return r;
}

// Splitting text that ends in a line feed leaves an empty last entry, which is removed so that the
// size is the number of lines. Without that line feed the check fails and the last real line is
// lost from the result.
QList<QByteArray> lines(const QByteArray &text)
{
    QList<QByteArray> result = text.split('\n');
    EXPECT_TRUE(result.last().isEmpty()) << "every line ends with a line feed";
    result.removeLast();
    return result;
}

QByteArray observedLine(const HKLRef &r, const QList<HKLRef> &others = {})
{
    QByteArray text;
    EXPECT_TRUE(hklFileText(QList<HKLRef>{r} + others, text));
    return lines(text).value(0);
}

} // namespace

TEST(HklFile, GoldenLines)
{
    struct Case
    {
        HKLRef observed;
        QList<HKLRef> others;
        const char *line;
    };
    // Indices take 4 columns each, intensity and sigma 8 each. One power of ten scales the whole
    // file, so 54321.0 beside 123456.0 is written as 5432.1. For -123456.7 a scale of 0.1 would
    // give -12345.7, which fills all 8 columns and leaves no blank before it, so 0.01 is used.
    const Case cases[] = {
        {ref(1, -2, 3, 1234.5), {}, "   1  -2   3  1234.5     1.0"},
        {ref(-10, 0, 12, -56.78), {}, " -10   0  12   -56.8     1.0"},
        {ref(1, 0, 0, 10000.0), {}, "   1   0   0 10000.0     1.0"},          // not above 10000: no scaling
        {ref(1, 0, 0, 123456.0), {}, "   1   0   0 12345.6     1.0"},         // scale 0.1
        {ref(1, 0, 0, 2500000.0), {}, "   1   0   0 25000.0     1.0"},        // scale 0.01
        {ref(2, 0, 0, 54321.0), {ref(1, 0, 0, 123456.0)}, "   2   0   0  5432.1     1.0"},
        {ref(999, -99, 5, 1.0), {}, " 999 -99   5     1.0     1.0"},
        // a strong negative intensity is scaled down with the rest, never cut
        {ref(1, 0, 0, -123456.7), {}, "   1   0   0 -1234.6     1.0"},
        {ref(1, 0, 0, -5000.0), {ref(2, 0, 0, 8000.0)}, "   1   0   0 -5000.0     1.0"},
        // a value that rounds into a sixth digit drops one more decade
        {ref(1, 0, 0, 99999.96), {}, "   1   0   0 10000.0     1.0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(observedLine(c.observed, c.others), QByteArray(c.line)) << c.line;
}

TEST(HklFile, ScaleFollowsTheLargestIntensity)
{
    EXPECT_FLOAT_EQ(hklIntensityScale({ref(1, 0, 0, 10000.0)}), 1.0f);
    EXPECT_FLOAT_EQ(hklIntensityScale({ref(1, 0, 0, 123456.0)}), 0.1f);
    EXPECT_FLOAT_EQ(hklIntensityScale({ref(1, 0, 0, 2500000.0)}), 0.01f);
    // (0, 0, 0) is not written and not looked at
    EXPECT_FLOAT_EQ(hklIntensityScale({ref(0, 0, 0, 2500000.0), ref(1, 0, 0, 5.0)}), 1.0f);
    EXPECT_FLOAT_EQ(hklIntensityScale({}), 1.0f);
}

// Only measurements and the end line: a predicted reflection that was not
// observed has no line (SHELX would take it for a measured zero).
TEST(HklFile, ObservedReflectionsAndEndLine)
{
    // The 50000.0 of (0, 0, 0) would force a smaller scale if it counted. The first line below
    // still shows 1234.5 unscaled.
    const QList<HKLRef> observed = {ref(1, -2, 3, 1234.5), ref(0, 0, 0, 50000.0), ref(2, 0, 0, 7.24)};
    const QList<HKLRef> predicted = {ref(1, -2, 3), ref(-1, 2, -3), ref(0, 0, 0), ref(2, 0, -1), ref(2, 0, 0)};
    // Matching is by exact triple, so what remains is (-1, 2, -3) and (2, 0, -1).
    const QList<HKLRef> unobserved = unobservedReflections(predicted, observed);
    ASSERT_EQ(unobserved.size(), 2);  // the Friedel mate counts as unobserved; 0 0 0 was observed
    QByteArray text;
    ASSERT_TRUE(hklFileText(observed, text));
    const QList<QByteArray> expected = {
        "   1  -2   3  1234.5     1.0",
        "   2   0   0     7.2     1.0",
        "   0   0   0     0.0     0.0",
    };
    EXPECT_EQ(lines(text), expected);

    // A file without measurements still needs its end line.
    QByteArray empty;
    ASSERT_TRUE(hklFileText({}, empty));
    EXPECT_EQ(empty, QByteArray("   0   0   0     0.0     0.0\n"));
}

TEST(HklFile, IndicesOutsideTheFixedColumnsAreRefused)
{
    // An index has 4 columns and must leave a blank in front, so 999 and -99 are the widest that
    // fit. 1000 and -100 would run into the number before them.
    for (const HKLRef &bad : {ref(1000, 0, 0), ref(0, -100, 0), ref(3, 4, 1200)}) {
        // The call must not touch its output when it refuses, even when a good reflection comes
        // before the bad one, so the text starts with a marker.
        QByteArray text = "untouched";
        HKLRef outside;
        EXPECT_FALSE(hklFileText({ref(1, 0, 0, 5), bad}, text, &outside));
        // The last argument may be left out when the caller does not need to know which reflection
        // was refused.
        EXPECT_FALSE(hklFileText({bad}, text));
        EXPECT_EQ(text, QByteArray("untouched"));
        EXPECT_EQ(outside.h, bad.h);
        EXPECT_EQ(outside.l, bad.l);
    }
}

TEST(P4pFile, CellLine)
{
    Vec3D a, b, c, as, bs, cs;
    standardDirectBasis(10, 12.5, 20.123456, 90, 95.5, 90, a, b, c);
    // The cell goes to reciprocal axes first, because that is what the line is made from. The
    // printed lengths and angles therefore also check the way back to the direct cell.
    ASSERT_TRUE(reciprocalBasis(a, b, c, as, bs, cs));
    QByteArray line;
    ASSERT_TRUE(p4pCellLine({as, bs, cs}, line));
    EXPECT_EQ(line, QByteArray("CELL   10.000   12.500   20.123    90.00    95.50    90.00\n"));
    EXPECT_FALSE(p4pCellLine({as, bs}, line));
    // The third axis is the sum of the other two, so all three lie in one plane and there is no
    // cell to print.
    EXPECT_FALSE(p4pCellLine({as, bs, Vec3D(as.x + bs.x, as.y + bs.y, as.z + bs.z)}, line));
}

TEST(IndexingTable, RulerHeaderAndLines)
{
    Peak3D r;
    r.xyz = Vec3D(0.1f, -0.2f, 0.05f);
    r.setHKL(1.02, -1.97, 0.01);
    r.intensity = 1234.5;
    // Differs on purpose from the length of xyz, which is about 0.2291. The d-value of 4.472 is 1
    // / 0.2236, so it comes from this field and not from the position.
    r.dStar = 0.2236;
    const QString text = indexingTableText({r});
    const QStringList rows = text.split(QLatin1Char('\n'));
    ASSERT_EQ(rows.size(), 5);
    const QString ruler(94, QLatin1Char('-'));
    EXPECT_EQ(rows[0], ruler);
    EXPECT_EQ(rows[1], QStringLiteral(" No. [       x,       y,       z] (    h.,    k.,    l.) (   h,   k,   l)  "
                                      "Intensity  d-value"));
    // The title is one character shorter than the ruler.
    EXPECT_EQ(rows[1].size() + 1, 94);
    EXPECT_EQ(rows[2], ruler);
    EXPECT_EQ(rows[3], QString::fromUtf8("   1 ( 0.10000,-0.20000, 0.05000) [  1.02, -1.97,  0.01] (   1,  -2,   0)"
                                         "     1234.5    4.472 \u00C5  "));
    EXPECT_EQ(rows[4], ruler);  // the closing ruler ends the text, without a line break
}

TEST(IndexingTable, ManyLinesInTheirOrder)
{
    // Enough reflections for the lines to be made in several blocks, each
    // line as it is made on its own (the first reflection's above).
    QList<Peak3D> reflections;
    for (int i = 0; i < 1000; ++i) {
        Peak3D r;
        r.xyz = Vec3D(0.001f * float(i % 97), -0.0007f * float(i), 0.25f);
        r.setHKL(0.37 * i - 90.0, 1.5 - 0.01 * i, 0.125 * (i % 13));
        r.intensity = 0.25 * i * i;
        // Starts at 0.1 and only grows, so the d-value 1 / dStar never divides by zero.
        r.dStar = 0.1 + 0.0013 * i;
        reflections << r;
    }
    const QStringList rows = indexingTableText(reflections).split(QLatin1Char('\n'));
    // The four extra rows are the ruler, title and second ruler before the lines, and the closing
    // ruler after them. That is why reflection i is found at row 3 + i.
    ASSERT_EQ(rows.size(), reflections.size() + 4);
    for (int i = 0; i < reflections.size(); ++i) {
        const Peak3D &r = reflections[i];
        EXPECT_EQ(rows[3 + i],
                  QString::asprintf("%4d (%8.5f,%8.5f,%8.5f) [%6.2f,%6.2f,%6.2f] (%4d,%4d,%4d) %10.1f %8.3f", i + 1,
                                    double(r.xyz.x), double(r.xyz.y), double(r.xyz.z), r.h, r.k, r.l,
                                    int(roundHalfAway(r.h)), int(roundHalfAway(r.k)), int(roundHalfAway(r.l)),
                                    r.intensity, 1.0 / r.dStar) +
                      QString::fromUtf8(" \u00C5  "))
            << i;
    }
    EXPECT_EQ(rows.last(), rows.first());
}

TEST(IndexedPeaksFile, HeaderFieldsAndTruncation)
{
    auto peak = [](double h, double k, double l, double dStar, double x, double y, double i, double i2) {
        Peak3D p;
        p.setHKL(h, k, l);
        p.dStar = dStar;
        p.x = x;
        p.y = y;
        p.intensity = i;
        p.intensity2D = i2;
        return p;
    };
    IndexedPeaksOnFrames holder;
    holder.peaksPerFrame.resize(4);
    // Positions are cut toward zero, not rounded: 51.9 gives 51 and -0.7 gives 0. The intensities
    // are rounded to one decimal, so 1500.26 gives 1500.3.
    holder.peaksPerFrame[1] = {peak(-12, 3, 0, 0.123456789, 51.9, -0.7, 1500.26, 3.0),
                               peak(1, 2, 3, 1.5, 400, 12, 123456789.04, -2.5)};
    holder.peaksPerFrame[3] = {peak(0, 0, -1, 0.25, 7, 8, 9, 10)};
    // Frames are numbered from 1 in the file, so entries 1 and 3 appear as 2 and 4. Frames without
    // peaks have no line.
    const QList<QByteArray> expected = {
        "# Frame.no    H    K    L    d*    x    y     I_point    I_2D",
        "   2  -12    3    0   0.123457    51     0     1500.3        3.0",
        "   2    1    2    3   1.500000   400    12 123456789.0       -2.5",
        "   4    0    0   -1   0.250000     7     8        9.0       10.0",
    };
    EXPECT_EQ(lines(holder.text(-1)), expected);
    // The argument is the entry counted from 0, so 3 selects the lines printed with frame 4, and
    // -1 selects all frames.
    EXPECT_EQ(lines(holder.text(3)), QList<QByteArray>({expected[0], expected[3]}));
    EXPECT_EQ(lines(IndexedPeaksOnFrames().text(-1)), QList<QByteArray>({expected[0]}));

    // A long series: its text is that of each frame alone, in frame order.
    IndexedPeaksOnFrames series;
    series.peaksPerFrame.resize(75);
    for (int f = 0; f < 75; ++f)
        for (int p = 0; p < f % 3; ++p)
            series.peaksPerFrame[f] << peak(f, p, 1, 0.5, 3 * f, p, 100 + f, 7);
    QList<QByteArray> frameByFrame = {expected[0]};
    for (int f = 0; f < 75; ++f)
        frameByFrame << lines(series.text(f)).mid(1);
    EXPECT_EQ(lines(series.text(-1)), frameByFrame);
    EXPECT_EQ(frameByFrame.size(), 1 + 25 * 3);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("series.ipf"));
    ASSERT_TRUE(holder.write(path, -1));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), holder.text(-1));
    EXPECT_FALSE(holder.write(QString(), -1));
    // a folder that does not exist: nothing written, false
    EXPECT_FALSE(holder.write(dir.filePath(QStringLiteral("missing/series.ipf")), -1));
    // a write that comes up short: false, and the earlier file stays whole
    {
        // The header with its line feed already takes 62 bytes, so the limit of 64 is reached
        // within the first peak line. The block ends the life of the limit before the file is read
        // again.
        formats_test::FileSizeLimit limit(64);
        // If the limit were not in force the write would succeed, and the check below would say
        // nothing about short writes.
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(holder.write(path, -1));
    }
    // The earlier readAll left the position at the end, so without this the second read would
    // return nothing.
    ASSERT_TRUE(file.seek(0));
    EXPECT_EQ(file.readAll(), holder.text(-1));
}
