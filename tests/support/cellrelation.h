// How a reciprocal basis found by the program relates to the true one of a
// synthetic crystal: found = R * true, with R integer when both describe the
// same lattice or one a sublattice of the other.
#ifndef TESRAP_TESTS_SUPPORT_CELLRELATION_H
#define TESRAP_TESTS_SUPPORT_CELLRELATION_H

#include "crystal/vec3d.h"

#include <QList>

struct CellRelation
{
    double r[3][3] = {};        // R_ij = found_i . a_j (a_j the true direct vectors)
    double rounded[3][3] = {};  // R rounded to integers
    double largestDeviation = 0; // of R from its rounded values
    double determinant = 0;     // of the rounded R: lattice points per true cell
};

CellRelation cellRelation(const QList<Vec3D> &found, const QList<Vec3D> &trueReciprocal);

// The found basis expressed in the true setting: rounded(R)^-1 * found.
QList<Vec3D> inTrueSetting(const QList<Vec3D> &found, const CellRelation &relation);

#endif
