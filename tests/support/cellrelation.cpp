/*
 * Compares two reciprocal bases through the integer matrix between them: cellRelation finds and
 * rounds it, and inTrueSetting applies its inverse to the found vectors. Each takes the first
 * three vectors of its lists, so these must hold at least three.
 */
#include "cellrelation.h"

#include "crystal/peak3d.h"

#include <algorithm>
#include <cmath>

CellRelation cellRelation(const QList<Vec3D> &found, const QList<Vec3D> &trueReciprocal)
{
    CellRelation out;
    Vec3D direct[3];
    reciprocalBasis(trueReciprocal[0], trueReciprocal[1], trueReciprocal[2], direct[0], direct[1], direct[2]);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out.r[i][j] = double(found[i].x) * direct[j].x + double(found[i].y) * direct[j].y
                          + double(found[i].z) * direct[j].z;
            out.rounded[i][j] = std::round(out.r[i][j]);
            // An element of 1.98 rounds to 2 and counts as a deviation of 0.02; the worst of the
            // nine is kept.
            out.largestDeviation = std::max(out.largestDeviation, std::fabs(out.r[i][j] - out.rounded[i][j]));
        }
    }
    const double (&m)[3][3] = out.rounded;
    out.determinant = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
                      - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                      + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    return out;
}

QList<Vec3D> inTrueSetting(const QList<Vec3D> &found, const CellRelation &relation)
{
    const double (&m)[3][3] = relation.rounded;
    QList<Vec3D> out;
    for (int i = 0; i < 3; ++i) {
        double v[3] = {0, 0, 0};
        for (int j = 0; j < 3; ++j) {
            // the inverse from the cofactors of the transposed position
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            // The cyclic indices already carry the cofactor's sign, so no alternating factor
            // appears. The determinant divides here, so the rounded matrix must not be singular.
            const double inverse = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / relation.determinant;
            v[0] += inverse * found[j].x;
            v[1] += inverse * found[j].y;
            v[2] += inverse * found[j].z;
        }
        out << Vec3D(float(v[0]), float(v[1]), float(v[2]));
    }
    return out;
}
