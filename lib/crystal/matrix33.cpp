/*
 * Does 3x3 matrix algebra and converts Cartesian points to fractions of three cell axes. Elements
 * are stored as m[row][column], and results that leave as a Vec3D are rounded to float.
 * FractionalTransform keeps its own cross products rather than a Matrix33, and setAxes has to fill
 * them before toFractional can use them.
 */
#include "crystal/matrix33.h"

#include <cmath>

Matrix33 Matrix33::identity()
{
    return fromRows(1, 0, 0, 0, 1, 0, 0, 0, 1);
}

Matrix33 Matrix33::fromRows(double r00, double r01, double r02,
                            double r10, double r11, double r12,
                            double r20, double r21, double r22)
{
    Matrix33 r;
    r.m[0][0] = r00; r.m[0][1] = r01; r.m[0][2] = r02;
    r.m[1][0] = r10; r.m[1][1] = r11; r.m[1][2] = r12;
    r.m[2][0] = r20; r.m[2][1] = r21; r.m[2][2] = r22;
    return r;
}

void Matrix33::setRow(int row, const Vec3D &v)
{
    // Rows count from 1 to 3 here and in row(), while columns count from 0 to 2; a number outside
    // leaves the matrix as it is.
    if (row < 1 || row > 3)
        return;
    m[row - 1][0] = v.x;
    m[row - 1][1] = v.y;
    m[row - 1][2] = v.z;
}

Vec3D Matrix33::row(int row) const
{
    if (row < 1 || row > 3)
        return Vec3D();
    return Vec3D(float(m[row - 1][0]), float(m[row - 1][1]), float(m[row - 1][2]));
}

void Matrix33::setColumn(int column, const Vec3D &v)
{
    if (column < 0 || column > 2)
        return;
    m[0][column] = v.x;
    m[1][column] = v.y;
    m[2][column] = v.z;
}

Vec3D Matrix33::column(int column) const
{
    if (column < 0 || column > 2)
        return Vec3D();
    return Vec3D(float(m[0][column]), float(m[1][column]), float(m[2][column]));
}

double Matrix33::determinant() const
{
    return m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2])
         - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
         + m[0][2] * (m[2][1] * m[1][0] - m[1][1] * m[2][0]);
}

bool Matrix33::hasPositiveDeterminant() const
{
    // The limit is absolute, so the answer depends on scale: 0.004 times the identity has
    // determinant 6.4e-8 and gives false, as a left-handed or singular matrix does.
    return determinant() > 1e-7;
}

Matrix33 Matrix33::transposed() const
{
    Matrix33 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = m[j][i];
    return r;
}

Matrix33 Matrix33::scaled(double s) const
{
    Matrix33 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = m[i][j] * s;
    return r;
}

Matrix33 Matrix33::inverse() const
{
    // The inverse is the transposed cofactors over the determinant, which must not be 0, or the
    // entries come out infinite or NaN. For a diagonal of 2, 4, 5 the first entry is 20 / 40 =
    // 0.5.
    const double inv = 1.0 / determinant();
    Matrix33 r;
    r.m[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    r.m[0][1] = m[0][2] * m[2][1] - m[0][1] * m[2][2];
    r.m[0][2] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
    r.m[1][0] = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    r.m[1][1] = m[0][0] * m[2][2] - m[0][2] * m[2][0];
    r.m[1][2] = m[0][2] * m[1][0] - m[0][0] * m[1][2];
    r.m[2][0] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    r.m[2][1] = m[0][1] * m[2][0] - m[0][0] * m[2][1];
    r.m[2][2] = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    return r.scaled(inv);
}

Vec3D Matrix33::operator*(const Vec3D &v) const
{
    const double x = v.x, y = v.y, z = v.z;
    return Vec3D(float(m[0][0] * x + m[0][1] * y + m[0][2] * z),
                 float(m[1][0] * x + m[1][1] * y + m[1][2] * z),
                 float(m[2][0] * x + m[2][1] * y + m[2][2] * z));
}

// Applied to a vector, the product acts as b first and then this matrix, so the order of the
// factors matters.
Matrix33 Matrix33::operator*(const Matrix33 &b) const
{
    Matrix33 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j];
    return r;
}

void FractionalTransform::setAxes(const Vec3D &aa, const Vec3D &bb, const Vec3D &cc)
{
    a = aa;
    b = bb;
    c = cc;
    // Cross products and the triple product in single precision.
    const float r1x = b.y * c.z - b.z * c.y;
    const float r1y = b.z * c.x - b.x * c.z;
    const float r1z = b.x * c.y - b.y * c.x;
    const float r2x = c.y * a.z - c.z * a.y;
    const float r2y = c.z * a.x - c.x * a.z;
    const float r2z = c.x * a.y - c.y * a.x;
    const float r3x = a.y * b.z - a.z * b.y;
    const float r3y = a.z * b.x - a.x * b.z;
    const float r3z = a.x * b.y - a.y * b.x;
    const float d = a.x * r1x + a.y * r1y + a.z * r1z;
    row1[0] = r1x; row1[1] = r1y; row1[2] = r1z;
    row2[0] = r2x; row2[1] = r2y; row2[2] = r2z;
    row3[0] = r3x; row3[1] = r3y; row3[2] = r3z;
    det = d;
    // fabs lets left-handed axes through, since the sign of det cancels in toFractional; nearly
    // coplanar axes or a NaN det leave valid false.
    valid = std::fabs(det) >= 1e-6;
}

Vec3D FractionalTransform::toFractional(const Vec3D &p) const
{
    if (!valid)
        return Vec3D();
    const double x = p.x, y = p.y, z = p.z;
    // The rows are b x c, c x a and a x b, each perpendicular to two axes, so only the share along
    // the third remains: axes of 10, 20 and 30 along x, y and z give row1 = (600, 0, 0) and det =
    // 6000, and x = 5 becomes 0.5. Nothing is wrapped into 0 to 1.
    return Vec3D(float((row1[0] * x + row1[1] * y + row1[2] * z) / det),
                 float((row2[0] * x + row2[1] * y + row2[2] * z) / det),
                 float((row3[0] * x + row3[1] * y + row3[2] * z) / det));
}
