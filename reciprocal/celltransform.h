// Cell transformation: a reciprocal basis a*, b*, c* changed by a 3x3 matrix
// that combines either the reciprocal vectors or the direct vectors.
#ifndef TESRAP_RECIPROCAL_CELLTRANSFORM_H
#define TESRAP_RECIPROCAL_CELLTRANSFORM_H

#include "crystal/vec3d.h"

#include <QList>

enum class TransformSpace { Reciprocal, Real };
enum class CellTransformOutcome { Transformed, MissingBasis, SingularMatrix };

// matrix is row-major. Reciprocal: new vector i = sum_j M_ij * old_j (no
// test on M). Real: the reciprocal basis of the direct basis a'_i = sum_j
// M_ij a_j, that is new vector j = sum_i (M^-1)_ij old_i; refused unless
// det M > 1e-7 (singular and left-handed matrices). result is written only
// when the outcome is Transformed.
CellTransformOutcome transformReciprocalBasis(const QList<Vec3D> &basis, const double matrix[9], TransformSpace space,
                                              QList<Vec3D> &result);

#endif
