// Parity statistics of the zones and the test of the 230 space groups.
#include "reciprocal/reflectionconditions.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace {

// Feeds small lists of indexed peaks to the zone report, the index helpers, the split by space
// group and the test of all groups, and compares the counts and the exact text lines. Every peak
// comes from this helper with an intensity of 100 unless a test needs a weak or negative one.
// Report lines are found through their zone heading, so the tests depend on the layout of heading,
// column header and rows.
Peak3D withHkl(double h, double k, double l, double intensity = 100)
{
    Peak3D p;
    p.setHKL(h, k, l);
    p.intensity = intensity;
    return p;
}

// The row of a zone: heading index in the report, then its rows.
ReportLine row(const QList<ReportLine> &report, const QString &heading, int rowIndex)
{
    // The rows start two lines below the heading, after the column header, hence i + 2.
    for (int i = 0; i < report.size(); ++i) {
        if (report[i].text == heading)
            return report[i + 2 + rowIndex];
    }
    // An unknown heading fails the test here, and the empty line returned lets the caller go on
    // without reading outside the report.
    ADD_FAILURE() << heading.toStdString();
    return ReportLine();
}

} // namespace

TEST(ReflectionConditionReport, ZonesRowsAndHighlighting)
{
    const QList<Peak3D> list = {withHkl(0, 1, 0, 5), withHkl(0, 2, 0), withHkl(0, 4, 0), withHkl(0, 6, 0),
                                withHkl(1.02, -0.98, 2.97), withHkl(0, 3, 0, -40)};
    const QList<ReportLine> report = reflectionConditionReport(list, 0);
    // 7 zones: heading + header + rows (4 + 3 + 3 + 3 + 1 + 1 + 1)
    ASSERT_EQ(report.size(), 7 * 2 + 16);
    EXPECT_EQ(report[0].text, QStringLiteral("Reflection condition for hkl:"));
    EXPECT_EQ(report[1].text, QStringLiteral("            2n  2n+1 Total\n") + QString(26, QLatin1Char('-')));
    EXPECT_EQ(report[6].text, QStringLiteral("\nReflection condition for 0kl:"));

    // hkl zone, h+k+l: the 1 -1 3 reflection is odd; 0 1 0 odd; 0 3 0 has a
    // negative intensity, below the threshold 0, so it counts as even
    const ReportLine hkl = row(report, QStringLiteral("Reflection condition for hkl:"), 0);
    EXPECT_EQ(hkl.text, QStringLiteral("  h+k+l:     4     2     6"));
    EXPECT_FALSE(hkl.highlighted);  // 4 / 2.1 is not above 2

    // 1 -1 3 is not in this zone, which leaves four even and one odd. By the same measure 4 / 1.1
    // is about 3.6, above 2.
    const ReportLine k0 = row(report, QStringLiteral("\nReflection condition for 0k0:"), 0);
    EXPECT_EQ(k0.text, QStringLiteral("      k:     4     1     5"));
    EXPECT_TRUE(k0.highlighted);

    // no reflection in h00: zero counts, not highlighted
    const ReportLine h00 = row(report, QStringLiteral("\nReflection condition for h00:"), 0);
    EXPECT_EQ(h00.text, QStringLiteral("      h:     0     0     0"));
    EXPECT_FALSE(h00.highlighted);

    // a positive threshold: weak reflections never count as odd
    const ReportLine strict = row(reflectionConditionReport(list, 10), QStringLiteral("\nReflection condition for 0k0:"), 0);
    // 0 1 0 has intensity 5, below 10, so it moves from the odd to the even column and the total
    // stays 5.
    EXPECT_EQ(strict.text, QStringLiteral("      k:     5     0     5"));
}

TEST(ReflectionConditionReport, ZoneSelectionAndCombination)
{
    // A 0 demands that the rounded index is zero and a 1 leaves it free: 0.02 and -0.4 round to 0
    // and stay, 1 1 1 goes.
    const int zone0kl[3] = {0, 1, 1};
    const QList<Peak3D> zone =
        selectZoneReflections(zone0kl, {withHkl(0.02, 1.4, -2.6), withHkl(1, 1, 1), withHkl(-0.4, 2, 2)});
    ASSERT_EQ(zone.size(), 2);
    EXPECT_EQ(zone[0].k, 1.0);
    EXPECT_EQ(zone[0].l, -3.0);
    // The first index becomes h + k = 2 - 5 = -3, and the other two become 0.
    const int sum[3] = {1, 1, 0};
    const QList<Peak3D> combined = combineIndices(sum, {withHkl(2, -5, 7)});
    EXPECT_EQ(combined[0].h, -3.0);
    EXPECT_EQ(combined[0].k, 0.0);
    EXPECT_EQ(countIndexNotMultipleOf(combined, 0, 2), 1);
    EXPECT_EQ(countIndexNotMultipleOf(combined, 1000, 2), 0);
    EXPECT_EQ(countIndexNotMultipleOf(combined, 0, 3), 0);
}

TEST(SplitByReflectionCondition, AllowedAbsentAndDropped)
{
    SpaceGroup p21c;
    ASSERT_TRUE(p21c.setNumber(14));
    // 0 0 0 and the non-integral 1.3 0 1 go into neither list, so only four of the six come back.
    const QList<Peak3D> list = {withHkl(1, 0, 1), withHkl(1, 0, 2), withHkl(0, 3, 0), withHkl(0, 0, 0),
                                withHkl(1.3, 0, 1), withHkl(2, 1, 1)};
    const QList<QList<Peak3D>> split = splitByReflectionCondition(p21c, list, 0.05);
    ASSERT_EQ(split.size(), 2);
    EXPECT_EQ(split[0].size(), 2);  // 1 0 2 and 2 1 1
    EXPECT_EQ(split[0][0].l, 2.0);
    EXPECT_EQ(split[1].size(), 2);  // h0l with l odd, 0k0 with k odd
    // An empty input gives an empty outer list, whereas input with nothing usable still gives two
    // lists, both empty.
    EXPECT_TRUE(splitByReflectionCondition(p21c, {}, 0.05).isEmpty());
    const QList<QList<Peak3D>> none = splitByReflectionCondition(p21c, {withHkl(0.5, 0, 0)}, 0.05);
    ASSERT_EQ(none.size(), 2);
    EXPECT_TRUE(none[0].isEmpty() && none[1].isEmpty());
}

TEST(SpaceGroupTest, TableOfTheGroups)
{
    // the test program pins the locale to English (United States)
    EXPECT_TRUE(spaceGroupTestReport({}, 0.05).isEmpty());

    QList<Peak3D> list;
    // h runs from 1 to 5 and k from 1 to 24 with l = 2, so neither the h0l nor the 0k0 condition
    // applies.
    for (int i = 0; i < 120; ++i)
        list << withHkl(1 + i % 5, 1 + i / 5, 2, 1523.4);  // allowed in P 21/c
    // The three forbidden ones average (10 + 12.7 + 15.4) / 3 = 12.7, which gives the ratios 120 /
    // 3 = 40.0 and 1523.4 / 12.7 = 120.0.
    list << withHkl(1, 0, 1, 10) << withHkl(2, 0, 3, 12.7) << withHkl(0, 3, 0, 15.4);
    int lastProgress = 0, progressCalls = 0;
    const QList<ReportLine> report = spaceGroupTestReport(list, 0.05, [&](int n) {
        EXPECT_EQ(n, lastProgress + 1);
        lastProgress = n;
        ++progressCalls;
    });
    EXPECT_EQ(progressCalls, 230);
    // Two heading lines and one line per group, so group n is at index n + 1.
    ASSERT_EQ(report.size(), 232);
    EXPECT_EQ(report[0].text, QStringLiteral("\nNo.  SG.Symbol       Ratio.cnt (Alwd/Fbdn)   Ratio.Avg.Int (      Alwd/      Fbdn)"));
    EXPECT_EQ(report[1].text, QString(83, QLatin1Char('-')));
    // P 1 forbids nothing, so both of its ratios would divide by zero and are shown as infinity.
    const QString infinity = QString(12, QLatin1Char(' ')) + QChar(0x221E);
    EXPECT_EQ(report[2].text.toStdString(),
              (QStringLiteral("  1        P 1   ") + infinity + QStringLiteral(" ( 123/   0)   ") + infinity
               + QStringLiteral(" (    1486.6/       0.0)"))
                  .toStdString());
    EXPECT_EQ(report[2 + 13].text.toStdString(),
              " 14     P 21/c            40.0 ( 120/   3)           120.0 (    1523.4/      12.7)");
}
