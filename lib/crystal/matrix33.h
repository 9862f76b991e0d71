// 3x3 double matrices for the diffraction geometry, and the transform of a
// point into the coordinates of three axes (fractional Miller indices when
// the axes are a reciprocal basis).
#pragma once

#include "crystal/vec3d.h"

// Row-major 3x3 matrix. Rows are addressed 1..3 by setRow/row, columns
// 0..2 by setColumn/column; other numbers are ignored (set) or give a zero
// vector (get). Elements start at zero.
class Matrix33
{
public:
    double m[3][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};

    Matrix33() = default;

    static Matrix33 identity();
    static Matrix33 fromRows(double r00, double r01, double r02,
                             double r10, double r11, double r12,
                             double r20, double r21, double r22);

    void setRow(int row, const Vec3D &v);
    Vec3D row(int row) const;
    void setColumn(int column, const Vec3D &v);
    Vec3D column(int column) const;

    double determinant() const;
    // Strictly above 1e-7: singular and left-handed matrices fail.
    bool hasPositiveDeterminant() const;
    Matrix33 transposed() const;
    Matrix33 scaled(double s) const;
    // Adjugate over the determinant, without a test: test
    // hasPositiveDeterminant first; a singular matrix gives inf/NaN.
    Matrix33 inverse() const;

    Vec3D operator*(const Vec3D &v) const;
    Matrix33 operator*(const Matrix33 &b) const;
};

// Point -> coordinates along three axes a, b, c: p = x*a + y*b + z*c gives
// (x, y, z). Valid only when |a . (b x c)| >= 1e-6.
class FractionalTransform
{
public:
    double row1[3] = {0.0, 0.0, 0.0};
    double row2[3] = {0.0, 0.0, 0.0};
    double row3[3] = {0.0, 0.0, 0.0};
    double det = 0.0;
    bool valid = false;
    Vec3D a, b, c;

    FractionalTransform() = default;

    void setAxes(const Vec3D &a, const Vec3D &b, const Vec3D &c);
    // (0, 0, 0) when the transform is not valid.
    Vec3D toFractional(const Vec3D &p) const;
    bool isValid() const { return valid; }
};
