// The peak-hunting mask: polygons from a mask file, and the spots they
// drop.
#include "frames/peakhuntingmask.h"
#include "support/sidefiles_testutil.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace sidefiles_test;

namespace {

QList<QPolygonF> polygons(std::initializer_list<std::initializer_list<QPointF>> list)
{
    QList<QPolygonF> out;
    for (const auto &points : list)
        out.append(QPolygonF(QVector<QPointF>(points)));
    return out;
}

} // namespace

TEST(PeakHuntingMask, PolygonsFromMaskFiles)
{
    QTemporaryDir dir;
    const QList<QPolygonF> previous = polygons({{{0, 0}, {1, 0}, {1, 1}}});
    struct Case {
        const char *what;
        QByteArray bytes;
        int result;
        QList<QPolygonF> mask;
    } cases[] = {
        {"interleaved numbers, ordered by first appearance",
         "1 10 10\n1 100 10\n1 100 100\n# a comment\n2 5 5\n1 10 100\n", 2,
         polygons({{{10, 10}, {100, 10}, {100, 100}, {10, 100}}, {{5, 5}}})},
        {"numbers only group points", "7 0 0\r\n-3 1 1\r\n7 2 0\r\n-3 4 4\r\n", 2,
         polygons({{{0, 0}, {2, 0}}, {{1, 1}, {4, 4}}})},
        {"malformed lines skipped, text after the third number ignored",
         "1 0 0 first\nx 1 1\n1 5\n\n1 5 0\r1 5 5.5e0\r", 1, polygons({{{0, 0}, {5, 0}, {5, 5.5}}})},
        {"two valid points are refused", "1 0 0\n1 5 5\n1 5\n", 0, previous},
        {"comments only", "# 1 0 0\n# 1 1 1\n# 1 2 2\n", 0, previous},
        {"a decimal comma ends the line's numbers", "1 0,5 0\n1 1 1\n1 2 2\n1 3 3\n", 1,
         polygons({{{1, 1}, {2, 2}, {3, 3}}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PeakHuntingMask mask;
        mask.getPolygons() = previous;
        EXPECT_EQ(mask.load(writeFile(dir.path(), "m.msk", c.bytes)), c.result);
        EXPECT_EQ(mask.getPolygons(), c.mask);
    }

    PeakHuntingMask mask;
    mask.getPolygons() = previous;
    EXPECT_EQ(mask.load(dir.path() + "/missing.msk"), 0);
    EXPECT_EQ(mask.getPolygons(), previous);
    EXPECT_EQ(mask.getFillRule(), Qt::OddEvenFill);
}

TEST(PeakHuntingMask, ReadsTheSameUnderACommaDecimalLocale)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir.path(), "m.msk", "1 0.5 0.5\n1 10.25 0.5\n1 10.25 10.75\n");
    CommaDecimalLocale comma;
    ASSERT_TRUE(comma.cActive()) << "the de_DE.UTF-8 locale is missing (package locales-all)";
    PeakHuntingMask mask;
    ASSERT_EQ(mask.load(path), 1);
    EXPECT_EQ(mask.getPolygons(), polygons({{{0.5, 0.5}, {10.25, 0.5}, {10.25, 10.75}}}));
}

TEST(PeakHuntingMask, SpotsInsideAreDropped)
{
    PeakHuntingMask mask;
    // A square, and a five-pointed star drawn in one stroke: its centre is
    // covered twice and lies outside under the odd-even rule.
    mask.getPolygons() = polygons({{{0, 0}, {10, 0}, {10, 10}, {0, 10}},
                                   {{100, 50}, {129.4, 140.5}, {52.4, 84.5}, {147.6, 84.5}, {70.6, 140.5}},
                                   {{200, 200}, {300, 300}}});
    std::list<double> xs = {5, 20, 100, 100, 73.5, 250, 10.0001};
    std::list<double> ys = {5, 5, 100, 60, 137, 250, 5};
    mask.removeMaskedPeaks(xs, ys);
    // (5, 5) in the square; (100, 60) in a point of the star; (73.5, 137) in
    // the lower left point; the centre (100, 100) stays, as does the spot on
    // the two-point "polygon".
    EXPECT_EQ(xs, (std::list<double>{20, 100, 250, 10.0001}));
    EXPECT_EQ(ys, (std::list<double>{5, 100, 250, 5}));

    // Lists of different lengths are walked until the shorter one ends.
    std::list<double> longX = {20, 5, 30}, shortY = {20, 5};
    mask.removeMaskedPeaks(longX, shortY);
    EXPECT_EQ(longX, std::list<double>{20});
    EXPECT_EQ(shortY, std::list<double>{20});

    PeakHuntingMask empty;
    std::list<double> x = {5, 6, 7}, y = {5};
    empty.removeMaskedPeaks(x, y);
    EXPECT_EQ(x, (std::list<double>{5, 6, 7})) << "an empty mask leaves the lists alone";
    EXPECT_EQ(y, std::list<double>{5});
    mask.clear();
    EXPECT_TRUE(mask.getPolygons().isEmpty());
}
