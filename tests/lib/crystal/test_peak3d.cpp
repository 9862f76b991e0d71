// Peak records, index rounding and the reciprocal-geometry helpers.
#include "crystal/peak3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Checks the peak record, index rounding and the free functions that turn vectors into reciprocal
// axes, cell parameters, rotations and stretched positions, along with list lookup and statistics.
// Expected values are worked by hand or follow from an identity, such as the dual of a dual basis
// being the first basis again. Functions that can fail return false and deliver results through
// reference arguments, so the tests also fix what those hold afterwards: reciprocalBasis and
// cellParametersFromBasis leave them alone, while cellFromVectors fills them in.
const double kPi = 3.141592653589793;

void expectVec(const Vec3D &v, float x, float y, float z, float tol = 1e-6f)
{
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

} // namespace

TEST(Peak3DRecord, DefaultsAndSetters)
{
    const Peak3D p;
    EXPECT_EQ(p.frame, -1);
    EXPECT_EQ(p.id, 0);
    EXPECT_EQ(p.group, 0);
    EXPECT_EQ(p.h, 0.0);
    EXPECT_EQ(p.intensity2D, 0.0);
    EXPECT_EQ(p.fitCentre, 0.0);
    EXPECT_EQ(p.xyz, Vec3D(0, 0, 0));

    Peak3D q;
    q.setHKL(1.5, -2.0, 3.25);
    EXPECT_EQ(q.h, 1.5);
    EXPECT_EQ(q.k, -2.0);
    EXPECT_EQ(q.l, 3.25);

    PeakPair pair;
    EXPECT_EQ(pair.flag, 1);
    EXPECT_EQ(pair.first().frame, -1);
    Peak3D a, b;
    a.x = 1; a.y = 2; a.id = 7;
    b.x = 4; b.y = 6; b.id = 9;
    pair.set(a, b);
    EXPECT_EQ(pair.first().id, 7);
    EXPECT_EQ(pair.second().id, 9);
    // The points (1, 2) and (4, 6) differ by 3 and 4, so the distance is sqrt(9 + 16) = 5.
    EXPECT_DOUBLE_EQ(pair.distance2D(), 5.0);

    const HKL5 r;
    EXPECT_EQ(r.flag, 0);
    const HKLRef ref;
    EXPECT_EQ(ref.aux, 0.0);
}

TEST(IndexRounding, HalfAwayFromZero)
{
    struct Case { double in, out; };
    // Both signs matter for the halves: adding 0.5 and taking the floor would turn -2.5 into -2
    // instead of -3. For -0.49999 a negative zero passes too, as it compares equal to 0.
    const Case cases[] = {{2.5, 3}, {-2.5, -3}, {-2.4, -2}, {2.4, 2}, {0.5, 1},
                          {-0.5, -1}, {0.0, 0}, {-0.49999, 0}, {7.0, 7}};
    for (const Case &c : cases)
        EXPECT_EQ(roundHalfAway(c.in), c.out) << c.in;
}

TEST(IndexRounding, IntegralityAtTheTolerance)
{
    struct Case { float h, k, l, tol; bool integral; };
    // A single index too far from its nearest integer fails the whole triple. 0.25 and 0.5 are
    // exact in binary, so those rows really test equality with the tolerance; 1.05f is stored
    // slightly below 1.05 and so stays within 0.05.
    const Case cases[] = {
        {1.05f, -2.0f, 0.0f, 0.05f, true},
        {1.05f, -2.0f, 0.0f, 0.04f, false},
        {0.0f, 0.0f, -2.96f, 0.05f, true},
        {0.0f, 2.5f, 0.0f, 0.49f, false},   // 2.5 rounds to 3, off by 0.5
        {0.0f, 2.5f, 0.0f, 0.5f, true},     // exactly at the tolerance
        {-0.25f, 0.0f, 0.0f, 0.25f, true},
        {3.0f, 4.0f, 5.0f, 0.0f, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isIntegralHkl(c.h, c.k, c.l, c.tol), c.integral)
            << c.h << " " << c.k << " " << c.l << " tol " << c.tol;
}

TEST(IndexRounding, IsIndexedWorksInSinglePrecision)
{
    Peak3D p;
    // Floats near 3 are about 2.4e-7 apart, so 3 + 1e-8 becomes exactly 3 and passes even with
    // tolerance 0. The offset in 3.001 survives the conversion.
    p.setHKL(3.0 + 1e-8, -1.0, 2.0);
    EXPECT_TRUE(p.isIndexed(0.0f));
    p.setHKL(3.001, -1.0, 2.0);
    EXPECT_FALSE(p.isIndexed(0.0f));
    EXPECT_TRUE(p.isIndexed(0.01f));
}

TEST(PeakOrdering, Comparators)
{
    // The three keys put the peaks in different orders, so a comparator reading the wrong field
    // shows up at one of the ends. Intensity sorts downwards, the other two upwards.
    std::vector<Peak3D> peaks(4);
    const double intensities[] = {3, 10, 1, 7};
    const double dStars[] = {0.4, 0.1, 0.3, 0.2};
    const double tilts[] = {-5, 12, 0, 3};
    for (int i = 0; i < 4; ++i) {
        peaks[i].intensity = intensities[i];
        peaks[i].dStar = dStars[i];
        peaks[i].tilt = tilts[i];
    }
    std::sort(peaks.begin(), peaks.end(), peakGreaterByIntensity);
    EXPECT_EQ(peaks.front().intensity, 10);
    EXPECT_EQ(peaks.back().intensity, 1);
    std::sort(peaks.begin(), peaks.end(), peakLessByDStar);
    EXPECT_EQ(peaks.front().dStar, 0.1);
    EXPECT_EQ(peaks.back().dStar, 0.4);
    std::sort(peaks.begin(), peaks.end(), peakLessByTilt);
    EXPECT_EQ(peaks.front().tilt, -5);
    EXPECT_EQ(peaks.back().tilt, 12);
}

TEST(DualBasis, CubicAndDegenerate)
{
    Vec3D a, b, c;
    ASSERT_TRUE(reciprocalBasis(Vec3D(0.1f, 0, 0), Vec3D(0, 0.1f, 0), Vec3D(0, 0, 0.1f), a, b, c));
    // The length is 1 / 0.1 = 10, with no factor of 2 pi. Floats near 10 are about 1e-6 apart, so
    // the default tolerance would be too tight.
    expectVec(a, 10, 0, 0, 1e-5f);
    expectVec(b, 0, 10, 0, 1e-5f);
    expectVec(c, 0, 0, 10, 1e-5f);

    // Two equal vectors span no volume. The 9s are markers that reveal any write by the failing
    // call.
    Vec3D u(9, 9, 9), v(9, 9, 9), w(9, 9, 9);
    EXPECT_FALSE(reciprocalBasis(Vec3D(1, 0, 0), Vec3D(1, 0, 0), Vec3D(0, 0, 1), u, v, w));
    EXPECT_EQ(u, Vec3D(9, 9, 9));
    EXPECT_EQ(v, Vec3D(9, 9, 9));
    EXPECT_EQ(w, Vec3D(9, 9, 9));
}

TEST(DualBasis, IsItsOwnInverseAndDual)
{
    const Vec3D a(0.11f, 0.02f, -0.01f), b(-0.03f, 0.09f, 0.015f), c(0.005f, -0.02f, 0.07f);
    Vec3D ra, rb, rc, da, db, dc;
    ASSERT_TRUE(reciprocalBasis(a, b, c, ra, rb, rc));
    // a_i . a*_j = delta_ij
    const Vec3D in[3] = {a, b, c}, out[3] = {ra, rb, rc};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The products are summed in double so that the check adds almost no rounding of its
            // own.
            const double d = double(in[i].x) * out[j].x + double(in[i].y) * out[j].y
                           + double(in[i].z) * out[j].z;
            EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-5) << i << j;
        }
    ASSERT_TRUE(reciprocalBasis(ra, rb, rc, da, db, dc));
    expectVec(da, a.x, a.y, a.z, 1e-6f);
    expectVec(db, b.x, b.y, b.z, 1e-6f);
    expectVec(dc, c.x, c.y, c.z, 1e-6f);
}

TEST(CellFromVectors, WorkedExamples)
{
    double la, lb, lc, al, be, ga;
    // a, b at 90 degrees, c along a + b.
    ASSERT_TRUE(cellFromVectors(Vec3D(1, 0, 0), Vec3D(0, 1, 0), Vec3D(1, 1, 0), la, lb, lc, al, be, ga));
    EXPECT_NEAR(la, 1.0, 1e-6);
    EXPECT_NEAR(lc, std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(ga, 90.0, 1e-4);
    EXPECT_NEAR(be, 45.0, 1e-4);
    EXPECT_NEAR(al, 45.0, 1e-4);

    // Hexagonal a = b = 5, c = 10, gamma = 120.
    const float s = float(std::sqrt(3.0) / 2.0);
    // The second vector has length 5, and the cosine of ga is -12.5 / 25 = -0.5, which gives 120
    // degrees.
    ASSERT_TRUE(cellFromVectors(Vec3D(5, 0, 0), Vec3D(-2.5f, 5 * s, 0), Vec3D(0, 0, 10), la, lb, lc, al, be, ga));
    EXPECT_NEAR(lb, 5.0, 1e-5);
    EXPECT_NEAR(lc, 10.0, 1e-5);
    EXPECT_NEAR(al, 90.0, 1e-4);
    EXPECT_NEAR(be, 90.0, 1e-4);
    EXPECT_NEAR(ga, 120.0, 1e-4);
}

TEST(CellFromVectors, ParallelAndZeroVectorsGiveFiniteResults)
{
    double la, lb, lc, al, be, ga;
    // Parallel and anti-parallel vectors whose single-precision cosine can
    // leave [-1, 1]: the angle is 0 or 180, never NaN.
    const Vec3D v(0.1f, 0.3f, 0.7f);
    const Vec3D w(-0.3f, -0.9f, -2.1f);
    ASSERT_TRUE(cellFromVectors(v, v, w, la, lb, lc, al, be, ga));
    // The angle is very sensitive near 0 and 180: an error of 1e-7 in the cosine already shifts it
    // by about 0.026 degrees, hence the wide tolerance.
    EXPECT_NEAR(ga, 0.0, 0.1);
    EXPECT_NEAR(be, 180.0, 0.1);
    EXPECT_NEAR(al, 180.0, 0.1);
    EXPECT_FALSE(std::isnan(ga) || std::isnan(be) || std::isnan(al));

    // A zero-length vector is a failure, with finite outputs.
    EXPECT_FALSE(cellFromVectors(Vec3D(1, 0, 0), Vec3D(0, 0, 0), Vec3D(0, 0, 1), la, lb, lc, al, be, ga));
    // The variables still hold the previous results, so these checks also show that the failing
    // call overwrites them. The zero vector takes part in al and ga, which become 0; be does not
    // involve it and is still computed.
    EXPECT_EQ(lb, 0.0);
    EXPECT_EQ(al, 0.0);
    EXPECT_EQ(ga, 0.0);
    EXPECT_NEAR(be, 90.0, 1e-4);
}

TEST(CellFromVectors, AllParallelPairsStayFinite)
{
    // Sweep many directions: u with a scaled copy of itself.
    for (int i = 1; i < 200; ++i) {
        // The y component falls from 0.697 to 0.103 over the sweep, so u never has zero length.
        const Vec3D u(0.013f * i, 0.7f - 0.003f * i, 0.021f * i - 1.0f);
        const Vec3D s(3.3f * u.x, 3.3f * u.y, 3.3f * u.z);
        double la, lb, lc, al, be, ga;
        cellFromVectors(u, s, Vec3D(0, 0, 1), la, lb, lc, al, be, ga);
        ASSERT_TRUE(std::isfinite(ga)) << i;
        EXPECT_NEAR(ga, 0.0, 0.1) << i;
    }
}

TEST(CellFromBasis, ListLengthAndCell)
{
    // No length or angle is negative, so -1 reveals any write. Lists of two and four vectors are
    // refused, as are three vectors with two of them parallel.
    double out[6] = {-1, -1, -1, -1, -1, -1};
    const QList<Vec3D> two = {Vec3D(0.1f, 0, 0), Vec3D(0, 0.1f, 0)};
    const QList<Vec3D> four = two + two;
    EXPECT_FALSE(cellParametersFromBasis(two, out[0], out[1], out[2], out[3], out[4], out[5]));
    EXPECT_FALSE(cellParametersFromBasis(four, out[0], out[1], out[2], out[3], out[4], out[5]));
    const QList<Vec3D> flat = {Vec3D(0.1f, 0, 0), Vec3D(0.2f, 0, 0), Vec3D(0, 0, 0.1f)};
    EXPECT_FALSE(cellParametersFromBasis(flat, out[0], out[1], out[2], out[3], out[4], out[5]));
    for (double v : out)
        EXPECT_EQ(v, -1.0);

    // Reciprocal basis of a monoclinic cell a = 5, b = 7, c = 9, beta = 100.
    const double beta = 100.0 * kPi / 180.0;
    const Vec3D a(5, 0, 0), b(0, 7, 0), c(float(9 * std::cos(beta)), 0, float(9 * std::sin(beta)));
    Vec3D ra, rb, rc;
    ASSERT_TRUE(reciprocalBasis(a, b, c, ra, rb, rc));
    // The list holds reciprocal axes, and the result describes the direct cell. The reciprocal
    // angle here would be 80 degrees, so getting 100 shows that the axes were inverted before
    // measuring.
    ASSERT_TRUE(cellParametersFromBasis({ra, rb, rc}, out[0], out[1], out[2], out[3], out[4], out[5]));
    EXPECT_NEAR(out[0], 5.0, 1e-5);
    EXPECT_NEAR(out[1], 7.0, 1e-5);
    EXPECT_NEAR(out[2], 9.0, 1e-5);
    EXPECT_NEAR(out[3], 90.0, 1e-3);
    EXPECT_NEAR(out[4], 100.0, 1e-3);
    EXPECT_NEAR(out[5], 90.0, 1e-3);
}

TEST(Stretching, Correction)
{
    struct Case { double x, y, amp, az, ex, ey; };
    // A point moves along its own radius by the factor 1 + amp / 100 * cos(2 (phi - theta)), with
    // theta its direction and phi the azimuth. For (0, 100), amp 1 and phi 0 the cosine is -1, so
    // 100 becomes 99.
    const Case cases[] = {
        {12.5, -3.0, 0.0, 37.0, 12.5, -3.0},      // amplitude 0: unchanged
        {0.0, 0.0, 5.0, 20.0, 0.0, 0.0},          // origin stays
        {100.0, 0.0, 1.0, 0.0, 101.0, 0.0},       // along the azimuth: stretched
        {0.0, 100.0, 1.0, 0.0, 0.0, 99.0},        // perpendicular: shrunk
        {0.0, 100.0, 1.0, 90.0, 0.0, 101.0},
        // theta = 45, phi = 0: cos(-90) = 0
        {10.0, 10.0, 3.0, 0.0, 10.0, 10.0},
        // theta = 0, phi = 30: cos(-60) = 0.5
        {50.0, 0.0, 0.79, 30.0, 50.0 * (1 + 0.0079 * 0.5), 0.0},
    };
    for (const Case &c : cases) {
        const QPointF r = applyStretching(QPointF(c.x, c.y), c.amp, c.az);
        EXPECT_NEAR(r.x(), c.ex, 1e-9) << c.x << "," << c.y << " amp " << c.amp << " az " << c.az;
        EXPECT_NEAR(r.y(), c.ey, 1e-9) << c.x << "," << c.y << " amp " << c.amp << " az " << c.az;
    }
}

TEST(Rotations, AxesAndSense)
{
    // Positive angles follow the right-hand rule: about x, y turns towards z; about z, x turns
    // towards y.
    const Vec3D y = rotationAboutX(90.0) * Vec3D(0, 1, 0);
    expectVec(y, 0, 0, 1);
    const Vec3D x = rotationAboutZ(90.0) * Vec3D(1, 0, 0);
    expectVec(x, 0, 1, 0);
    expectVec(rotationAboutZ(-30.0) * Vec3D(0, 0, 2), 0, 0, 2);

    // Rodrigues form equals the explicit rotations about x and z.
    const float t = 0.7f;
    // The rotations about x and z take degrees but rotationAboutAxis takes radians, so t is
    // converted for the former only.
    const Matrix33 rx = rotationAboutX(t * 180.0 / kPi);
    const Matrix33 ax = rotationAboutAxis(Vec3D(1, 0, 0), t);
    const Matrix33 rz = rotationAboutZ(t * 180.0 / kPi);
    const Matrix33 az = rotationAboutAxis(Vec3D(0, 0, 1), t);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(ax.m[i][j], rx.m[i][j], 1e-6);
            EXPECT_NEAR(az.m[i][j], rz.m[i][j], 1e-6);
        }
    // 120 degrees about [111] permutes the axes x -> y -> z.
    const float r3 = float(1.0 / std::sqrt(3.0));
    // The axis is passed with unit length, each component being 1 / sqrt(3).
    const Matrix33 three = rotationAboutAxis(Vec3D(r3, r3, r3), float(2.0 * kPi / 3.0));
    expectVec(three * Vec3D(1, 0, 0), 0, 1, 0, 1e-6f);
    expectVec(three * Vec3D(0, 1, 0), 0, 0, 1, 1e-6f);
    EXPECT_TRUE(three.hasPositiveDeterminant());
}

TEST(HklList, Contains)
{
    QList<HKL5> list;
    EXPECT_FALSE(containsHkl(0, 0, 0, list));
    HKL5 r;
    r.h = 1; r.k = -2; r.l = 3;
    list << r;
    r.h = 0; r.k = 0; r.l = 4;
    list << r;
    EXPECT_TRUE(containsHkl(1, -2, 3, list));
    EXPECT_TRUE(containsHkl(0, 0, 4, list));
    // Indices are compared with their signs, so the inverse of a listed reflection does not count
    // as listed.
    EXPECT_FALSE(containsHkl(-1, 2, -3, list));
    EXPECT_FALSE(containsHkl(1, -2, 4, list));
}

TEST(ListStatistics, MeanAndPopulationDeviation)
{
    // An empty list gives 0 rather than the NaN of 0 / 0.
    EXPECT_EQ(meanOf({}), 0.0);
    EXPECT_EQ(standardDeviationOf({}), 0.0);
    EXPECT_DOUBLE_EQ(meanOf({1.0, 3.0}), 2.0);
    EXPECT_DOUBLE_EQ(standardDeviationOf({1.0, 3.0}), 1.0);
    EXPECT_DOUBLE_EQ(standardDeviationOf({5.0}), 0.0);
    // The mean is 5 and the squared deviations add up to 32; 32 / 8 = 4 gives 2. Dividing by n - 1
    // = 7 would give about 2.14, and would be 0 / 0 for the single value above.
    EXPECT_DOUBLE_EQ(standardDeviationOf({2, 4, 4, 4, 5, 5, 7, 9}), 2.0);
}
