/*
 * Builds symmetry operations from indices into two fixed tables, and composes and compares them.
 * An operation is handled as a 4x4 matrix held in blocks, so composition is block multiplication
 * and leaves translations unreduced. Comparison therefore tolerates a whole lattice step, while
 * normalizeTranslation is a separate step for callers that want components folded towards 0..1.
 */
#include "crystal/symmetry.h"

#include <cmath>

namespace {

// The position in this table is the rotation index, so reordering rows changes what existing
// generator codes mean.
const SymmetryMatrix kRotations[SpaceGroupGenerators::rotationCount] = {
    SymmetryMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1),     // a  x, y, z
    SymmetryMatrix(-1, 0, 0, 0, -1, 0, 0, 0, 1),   // b  -x, -y, z
    SymmetryMatrix(-1, 0, 0, 0, 1, 0, 0, 0, -1),   // c  -x, y, -z
    SymmetryMatrix(0, 0, 1, 1, 0, 0, 0, 1, 0),     // d  z, x, y
    SymmetryMatrix(0, 1, 0, 1, 0, 0, 0, 0, -1),    // e  y, x, -z
    SymmetryMatrix(0, -1, 0, -1, 0, 0, 0, 0, -1),  // f  -y, -x, -z
    SymmetryMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1),    // g  -y, x, z
    SymmetryMatrix(-1, 0, 0, 0, -1, 0, 0, 0, -1),  // h  -x, -y, -z
    SymmetryMatrix(1, 0, 0, 0, 1, 0, 0, 0, -1),    // i  x, y, -z
    SymmetryMatrix(1, 0, 0, 0, -1, 0, 0, 0, 1),    // j  x, -y, z
    SymmetryMatrix(0, -1, 0, -1, 0, 0, 0, 0, 1),   // k  -y, -x, z
    SymmetryMatrix(0, 1, 0, 1, 0, 0, 0, 0, 1),     // l  y, x, z
    SymmetryMatrix(0, 1, 0, -1, 0, 0, 0, 0, -1),   // m  y, -x, -z
    SymmetryMatrix(0, -1, 0, 1, -1, 0, 0, 0, 1),   // n  -y, x - y, z
};

// Index 7 is the zero shift, needed for axes without a translation. The negative entries are
// handed out as they stand, not folded into 0..1.
const double kTranslations[SpaceGroupGenerators::translationCount] = {
    1.0 / 6.0, 1.0 / 4.0, 1.0 / 3.0, 1.0 / 2.0, 2.0 / 3.0, 3.0 / 4.0,
    5.0 / 6.0, 0.0, -3.0 / 8.0, -1.0 / 4.0, -1.0 / 8.0,
};

// Accepts one lattice step at most: 3/4 against -1/4 differs by 1 and matches, while a difference
// of 2 does not.
bool nearLatticeTranslation(double d)
{
    return std::fabs(d) <= 1e-6 || std::fabs(d - 1.0) <= 1e-6 || std::fabs(d + 1.0) <= 1e-6;
}

} // namespace

// The order matters, as b acts first. Squaring the rotation -y, x, z gives -x, -y, z.
SymmetryMatrix multiplySymmetryMatrices(const SymmetryMatrix &a, const SymmetryMatrix &b)
{
    SymmetryMatrix r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[3 * i + j] = a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j]
                           + a.m[3 * i + 2] * b.m[6 + j];
    return r;
}

bool equalSymmetryMatrices(const SymmetryMatrix &a, const SymmetryMatrix &b)
{
    for (int i = 0; i < 9; ++i)
        if (std::fabs(a.m[i] - b.m[i]) > 1e-6)
            return false;
    return true;
}

// The last test catches rounding noise: -1e-9 becomes 0.999999999 in the first step and would
// otherwise stay just below 1 instead of 0.
void SymmetryOperation::normalizeTranslation()
{
    for (double &t : translation) {
        if (t < 0.0)
            t += 1.0;
        if (t >= 1.0)
            t -= 1.0;
        if (std::fabs(t - 1.0) < 1e-6)
            t = 0.0;
    }
}

// The translation is R_a t_b + t_a when w is 1. Applying -x, -y, z + 1/2 twice gives the identity
// with a z shift of 1, which isEquivalentOperation accepts as the plain identity.
SymmetryOperation composeOperations(const SymmetryOperation &a, const SymmetryOperation &b)
{
    SymmetryOperation c;
    c.rotation = multiplySymmetryMatrices(a.rotation, b.rotation);
    for (int i = 0; i < 3; ++i) {
        const double *ra = &a.rotation.m[3 * i];
        c.translation[i] = ra[0] * b.translation[0] + ra[1] * b.translation[1]
                         + ra[2] * b.translation[2] + b.w * a.translation[i];
        c.bottom[i] = a.bottom[0] * b.rotation.m[i] + a.bottom[1] * b.rotation.m[3 + i]
                    + a.bottom[2] * b.rotation.m[6 + i] + a.w * b.bottom[i];
    }
    c.w = a.bottom[0] * b.translation[0] + a.bottom[1] * b.translation[1]
        + a.bottom[2] * b.translation[2] + a.w * b.w;
    return c;
}

bool isEquivalentOperation(const SymmetryOperation &a, const SymmetryOperation &b)
{
    if (!equalSymmetryMatrices(a.rotation, b.rotation))
        return false;
    for (int i = 0; i < 3; ++i)
        if (!nearLatticeTranslation(a.translation[i] - b.translation[i]))
            return false;
    if (!nearLatticeTranslation(a.w - b.w))
        return false;
    for (int i = 0; i < 3; ++i)
        if (!nearLatticeTranslation(a.bottom[i] - b.bottom[i]))
            return false;
    return true;
}

// The exception is a string literal, so a handler must catch const char *; one for std::exception
// does not see it. The returned reference points into the static table.
const SymmetryMatrix &SpaceGroupGenerators::rotation(int index)
{
    if (index < 0 || index >= rotationCount)
        throw "Point symmetry index out of range!";
    return kRotations[index];
}

double SpaceGroupGenerators::translation(int index)
{
    if (index < 0 || index >= translationCount)
        throw "Translation vector index out of range!";
    return kTranslations[index];
}

// Indices 1, 7, 7, 3 give -x, -y, z + 1/2.
SymmetryOperation SpaceGroupGenerators::makeOperation(int rotationIndex, int tx, int ty, int tz)
{
    const SymmetryMatrix &r = rotation(rotationIndex);
    return SymmetryOperation(r, translation(tx), translation(ty), translation(tz));
}
