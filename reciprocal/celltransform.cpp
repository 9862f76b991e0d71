/*
 * Obtains the new reciprocal basis from one matrix product, with the old vectors as rows for a
 * reciprocal matrix and as columns of the transpose for a real one. The old basis is copied first,
 * so result may be the same list as basis.
 */
#include "reciprocal/celltransform.h"

#include "crystal/matrix33.h"

CellTransformOutcome transformReciprocalBasis(const QList<Vec3D> &basis, const double matrix[9], TransformSpace space,
                                              QList<Vec3D> &result)
{
    if (basis.size() != 3)
        return CellTransformOutcome::MissingBasis;
    const Matrix33 m = Matrix33::fromRows(matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5], matrix[6],
                                          matrix[7], matrix[8]);
    Matrix33 b;
    for (int i = 0; i < 3; ++i)
        b.setRow(i + 1, basis.at(i));
    if (space == TransformSpace::Reciprocal) {
        const Matrix33 product = m * b;
        result = {product.row(1), product.row(2), product.row(3)};
        return CellTransformOutcome::Transformed;
    }
    if (!m.hasPositiveDeterminant())
        return CellTransformOutcome::SingularMatrix;
    // With M = diag(2, 1, 1) the inverse is diag(0.5, 1, 1): direct a doubles and a* halves.
    const Matrix33 product = b.transposed() * m.inverse();
    result = {product.column(0), product.column(1), product.column(2)};
    return CellTransformOutcome::Transformed;
}
