// The text cells of the peak table.
#include "reciprocal/peaktablecells.h"

#include <gtest/gtest.h>

namespace {

// Formats hand-made peaks with peakTableRow and compares single columns, by index, with the
// expected text. The context built here is shared by the tests: the index tolerance is 0.05, the
// beam centre is (100, 100), and the two shifts belong to frames 0 and 1. A test adds a space
// group or another locale to it where its columns depend on them. The last test compares the rows
// made in bulk by peakTableRows with the rows made one at a time.
PeakTableContext context(const QLocale &locale = QLocale(QLocale::English, QLocale::UnitedStates))
{
    PeakTableContext c;
    c.indexThreshold = 0.05;
    c.shifts = {QPointF(0, 0), QPointF(2, -1)};
    c.beamCenterX = 100;
    c.beamCenterY = 100;
    c.rotationAxisAngle = 0;
    c.locale = locale;
    return c;
}

} // namespace

TEST(PeakTableCells, IndicesAllowedMarkAndFrameColumns)
{
    SpaceGroup p21c;
    ASSERT_TRUE(p21c.setNumber(14));  // P 21/c: h0l with l odd absent
    struct Case {
        const char *what;
        double h, k, l;
        const char *hText, *kText, *lText, *allowed;
    };
    // With the tolerance of 0.05, 1.96 is 0.04 from 2 and passes, while 1.90 is 0.10 off. One
    // index outside the tolerance turns all three into stars. Indices that are exactly zero leave
    // the cells blank, but 0.01 0 -0.02 is rounded to 0 0 0.
    const Case cases[] = {
        {"near-integral", 1.96, -0.04, 3.02, "2", "0", "3", "0"},
        {"not integral", 1.90, -0.04, 3.02, "*", "*", "*", "1"},
        {"allowed", 1.0, 0.0, 2.0, "1", "0", "2", "1"},
        {"origin", 0.01, 0.0, -0.02, "0", "0", "0", "1"},
        {"not indexed yet", 0.0, 0.0, 0.0, "", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Peak3D r;
        r.setHKL(c.h, c.k, c.l);
        PeakTableContext ctx = context();
        ctx.spaceGroup = &p21c;
        const std::vector<QString> row = peakTableRow(r, ctx);
        // The size is asserted first because the columns are read by position, up to row[24].
        ASSERT_EQ(row.size(), 26u);
        EXPECT_EQ(row[1], *c.hText ? QString::number(c.h, 'f', 2) : QString());
        EXPECT_EQ(row[4], QLatin1String(c.hText));
        EXPECT_EQ(row[5], QLatin1String(c.kText));
        EXPECT_EQ(row[6], QLatin1String(c.lText));
        EXPECT_EQ(row[24], QLatin1String(c.allowed));
    }

    // "FNo.Fit": whole numbers without decimals, others with two
    struct Centre {
        double value;
        const char *text;
    };
    // 12.0005 passes as whole but 11.9995 does not, so the latter keeps its decimals and rounds to
    // 12.00.
    for (const Centre &c : {Centre{12.0005, "12"}, Centre{11.9995, "12.00"}, Centre{12.5, "12.50"}, Centre{-3, "-3"}}) {
        Peak3D r;
        r.fitCentre = c.value;
        EXPECT_EQ(peakTableRow(r, context())[12], QLatin1String(c.text)) << c.value;
    }
}

TEST(PeakTableCells, PositionsAndLocale)
{
    Peak3D r;
    r.id = 17;
    r.frame = 1;
    // From the shifted centre the peak lies at dx = 112 - 102 = 10 and dy = 89 - 99 = -10, which
    // gives the 10.0 and 45.0 below.
    r.x = 112;       // beam centre of frame 1: (102, 99)
    r.y = 89;
    r.xCentred = 10.004;
    r.yCentred = -10;
    r.intensity = 1234.56;
    r.dStar = 0.5;
    r.fitHalfWidth = 1.5;
    r.group = 3;
    const std::vector<QString> row = peakTableRow(r, context());
    EXPECT_EQ(row[0], QStringLiteral("17"));
    EXPECT_EQ(row[7], QStringLiteral("1,234.6"));
    // The spacing is 1 / d* = 1 / 0.5.
    EXPECT_EQ(row[9], QStringLiteral("2.00"));
    EXPECT_EQ(row[10], QStringLiteral("0.500"));
    // Frames are stored from 0 and shown from 1.
    EXPECT_EQ(row[11], QStringLiteral("2"));
    EXPECT_EQ(row[14], QStringLiteral("10.0"));  // axis along x: |dy|
    EXPECT_EQ(row[15], QStringLiteral("15.0"));
    EXPECT_EQ(row[16], QStringLiteral("45.0"));  // up and right on screen
    EXPECT_EQ(row[17], QStringLiteral("45.0"));
    EXPECT_EQ(row[18], QStringLiteral("112"));
    EXPECT_EQ(row[20], QStringLiteral("10.00"));
    EXPECT_EQ(row[21], QStringLiteral("-10.00"));
    EXPECT_EQ(row[22], QStringLiteral("10.00"));
    EXPECT_EQ(row[25], QStringLiteral("3"));

    // comma-decimal locale: the locale columns follow it, the others not
    r.h = 1.5;
    r.x = 1234.5;
    const std::vector<QString> german = peakTableRow(r, context(QLocale(QLocale::German, QLocale::Germany)));
    EXPECT_EQ(german[1], QStringLiteral("1.50"));
    EXPECT_EQ(german[7], QStringLiteral("1.234,6"));
    EXPECT_EQ(german[10], QStringLiteral("0,500"));
    EXPECT_EQ(german[18], QStringLiteral("1.234,5"));

    // a frame without shift correction, and d* = 0
    Peak3D placeholder;
    // Frame 5 lies beyond the two shifts, so the cells derived from the position read zero
    // although x is 50 px from the beam centre.
    placeholder.frame = 5;
    placeholder.x = 50;
    const std::vector<QString> zero = peakTableRow(placeholder, context());
    EXPECT_EQ(zero[9], QStringLiteral("0.00"));
    EXPECT_EQ(zero[14], QStringLiteral("0.0"));
    EXPECT_EQ(zero[16], QStringLiteral("0.0"));
    EXPECT_EQ(zero[17], QStringLiteral("0.0"));
    EXPECT_EQ(zero[20], QStringLiteral("0.00"));
    EXPECT_TRUE(peakTableRows({}, context()).empty());
}

TEST(PeakTableCells, ManyRowsEachAsItsReflectionAlone)
{
    // more rows than the blocks the rows are made in
    QList<Peak3D> reflections;
    // Neighbouring rows differ in frame, and so in shift, so a row made with its neighbour's data
    // would show.
    for (int i = 0; i < 700; ++i) {
        Peak3D r;
        r.id = i;
        r.setHKL(i % 5 - 2, i % 3, 0.01 * i);
        r.frame = i % 2;
        r.x = 3.0 * i;
        r.intensity = 10.5 * i;
        reflections << r;
    }
    const std::vector<std::vector<QString>> rows = peakTableRows(reflections, context());
    ASSERT_EQ(rows.size(), 700u);
    for (int i = 0; i < 700; ++i)
        ASSERT_EQ(rows[std::size_t(i)], peakTableRow(reflections.at(i), context())) << i;
}
