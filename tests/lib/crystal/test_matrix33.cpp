// 3x3 matrices and the fractional transform.
#include "crystal/matrix33.h"
#include "crystal/peak3d.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks the 3x3 matrix type and the fractional transform against hand-worked numbers and
// algebraic identities. Stored, transposed and refused elements are compared exactly, while
// inverses, products and coordinates get a tolerance. The helpers build diagonal matrices and
// compare two matrices element by element, reporting the position that differs. The transform
// tests set three axes and then ask for the coordinates of a point in that basis.
Matrix33 diag(double a, double b, double c)
{
    return Matrix33::fromRows(a, 0, 0, 0, b, 0, 0, 0, c);
}

void expectMatrix(const Matrix33 &m, const Matrix33 &e, double tol = 1e-12)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(m.m[i][j], e.m[i][j], tol) << "(" << i << "," << j << ")";
}

} // namespace

TEST(Matrix33, StartsAtZero)
{
    const Matrix33 m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(m.m[i][j], 0.0);
    EXPECT_FALSE(m.hasPositiveDeterminant());
}

TEST(Matrix33, RowsOneBasedColumnsZeroBased)
{
    Matrix33 m;
    m.setRow(1, Vec3D(1, 2, 3));
    m.setRow(2, Vec3D(4, 5, 6));
    m.setRow(3, Vec3D(7, 8, 10));
    EXPECT_EQ(m.m[0][0], 1.0);
    EXPECT_EQ(m.m[2][2], 10.0);
    EXPECT_EQ(m.row(2), Vec3D(4, 5, 6));
    EXPECT_EQ(m.column(0), Vec3D(1, 4, 7));
    EXPECT_EQ(m.column(2), Vec3D(3, 6, 10));

    // Row numbers run from 1 to 3 and column numbers from 0 to 2. A write outside these ranges
    // must leave all nine elements as they were, hence the tolerance of 0.
    const Matrix33 before = m;
    m.setRow(0, Vec3D(9, 9, 9));
    m.setRow(4, Vec3D(9, 9, 9));
    m.setColumn(3, Vec3D(9, 9, 9));
    m.setColumn(-1, Vec3D(9, 9, 9));
    expectMatrix(m, before, 0.0);

    const int badRows[] = {0, 4, -1};
    for (int r : badRows)
        EXPECT_EQ(m.row(r), Vec3D(0, 0, 0)) << r;
    const int badColumns[] = {3, -1};
    for (int c : badColumns)
        EXPECT_EQ(m.column(c), Vec3D(0, 0, 0)) << c;

    m.setColumn(1, Vec3D(-1, -2, -3));
    EXPECT_EQ(m.row(1), Vec3D(1, -1, 3));
    EXPECT_EQ(m.row(3), Vec3D(7, -3, 10));
}

TEST(Matrix33, DeterminantSign)
{
    struct Case { Matrix33 m; bool positive; };
    // The determinant has to exceed a small threshold, not merely zero: 1e-8 is refused and 2e-7
    // accepted. In the last matrix row 2 is twice row 1, so its determinant is 0.
    const Case cases[] = {
        {Matrix33::identity(), true},
        {rotationAboutX(33.0), true},
        {rotationAboutZ(-147.0), true},
        {rotationAboutX(10) * rotationAboutZ(80), true},
        {diag(1, 1, -1), false},
        {diag(1, 1, 1e-8), false},
        {diag(1, 1, 2e-7), true},
        {Matrix33::fromRows(1, 2, 3, 2, 4, 6, 0, 0, 1), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.m.hasPositiveDeterminant(), c.positive) << c.m.determinant();
}

TEST(Matrix33, InverseTransposeScaleProduct)
{
    expectMatrix(diag(2, 4, 0.5).inverse(), diag(0.5, 0.25, 2));

    const Matrix33 g = Matrix33::fromRows(2, -1, 0.5, 0.3, 3, -2, 1, 0.25, 4);
    expectMatrix(g * g.inverse(), Matrix33::identity(), 1e-12);
    expectMatrix(g.inverse() * g, Matrix33::identity(), 1e-12);
    expectMatrix(g.transposed().transposed(), g, 0.0);
    // Transposing twice would also pass if nothing were swapped, so one off-diagonal pair is
    // checked directly.
    EXPECT_EQ(g.transposed().m[0][2], 1.0);
    EXPECT_EQ(g.transposed().m[2][0], 0.5);
    EXPECT_EQ(g.scaled(-2).m[1][2], 4.0);

    // Matrix times vector, and the product order (g * h) v = g (h v).
    const Matrix33 h = rotationAboutZ(25);
    const Vec3D v(0.5f, -1.25f, 2.0f);
    const Vec3D lhs = (g * h) * v;
    const Vec3D rhs = g * (h * v);
    EXPECT_NEAR(lhs.x, rhs.x, 1e-5);
    EXPECT_NEAR(lhs.y, rhs.y, 1e-5);
    EXPECT_NEAR(lhs.z, rhs.z, 1e-5);
    const Vec3D gv = g * v;
    // First row of g times v: 2 * 0.5 + (-1) * (-1.25) + 0.5 * 2 = 3.25.
    EXPECT_FLOAT_EQ(gv.x, 2 * 0.5f + 1.25f + 1.0f);
}

TEST(FractionalTransform, ValidityAndCoordinates)
{
    FractionalTransform none;
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.toFractional(Vec3D(1, 2, 3)), Vec3D(0, 0, 0));

    FractionalTransform t;
    t.setAxes(Vec3D(0.1f, 0, 0), Vec3D(0, 0.2f, 0), Vec3D(0, 0, 0.05f));
    ASSERT_TRUE(t.isValid());
    // With axes along x, y and z each coordinate is a plain quotient: 0.3 / 0.1 = 3, -0.4 / 0.2 =
    // -2 and 0.1 / 0.05 = 2.
    const Vec3D f = t.toFractional(Vec3D(0.3f, -0.4f, 0.1f));
    EXPECT_NEAR(f.x, 3.0f, 1e-5f);
    EXPECT_NEAR(f.y, -2.0f, 1e-5f);
    EXPECT_NEAR(f.z, 2.0f, 1e-5f);

    // Triple product 5e-7: below the absolute threshold.
    FractionalTransform small;
    small.setAxes(Vec3D(0.01f, 0, 0), Vec3D(0, 0.01f, 0), Vec3D(0, 0, 0.005f));
    EXPECT_FALSE(small.isValid());
    EXPECT_EQ(small.toFractional(Vec3D(0.01f, 0, 0)), Vec3D(0, 0, 0));

    // Left-handed axes are valid; an oblique basis reproduces its coordinates.
    FractionalTransform left;
    const Vec3D a(0.12f, 0.01f, 0), b(0.03f, -0.09f, 0.02f), c(0.01f, 0.02f, 0.07f);
    left.setAxes(a, b, c);
    ASSERT_TRUE(left.isValid());
    // The triple product is about -8.2e-4: validity goes by its size, and the sign is kept in det.
    EXPECT_LT(left.det, 0.0);
    const float x = 2, y = -3, z = 5;
    const Vec3D p(x * a.x + y * b.x + z * c.x, x * a.y + y * b.y + z * c.y, x * a.z + y * b.z + z * c.z);
    const Vec3D g = left.toFractional(p);
    EXPECT_NEAR(g.x, x, 1e-4f);
    EXPECT_NEAR(g.y, y, 1e-4f);
    EXPECT_NEAR(g.z, z, 1e-4f);
}
