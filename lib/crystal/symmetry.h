// Crystallographic symmetry operations in fractional coordinates, and the
// alphabet of rotations and translations the space-group generator codes are
// spelled with. Double precision throughout; no Qt types.
#pragma once

// 3x3 rotation part, row-major; row i gives coordinate i of the image.
struct SymmetryMatrix
{
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    SymmetryMatrix() = default;
    SymmetryMatrix(double m00, double m01, double m02,
                   double m10, double m11, double m12,
                   double m20, double m21, double m22)
        : m{m00, m01, m02, m10, m11, m12, m20, m21, m22}
    {
    }
    double operator()(int r, int c) const { return m[3 * r + c]; }
};

SymmetryMatrix multiplySymmetryMatrices(const SymmetryMatrix &a, const SymmetryMatrix &b);
// All nine elements within 1e-6.
bool equalSymmetryMatrices(const SymmetryMatrix &a, const SymmetryMatrix &b);

// Augmented (Seitz) matrix [[R, t], [bottom, w]] of x' = R x + t.
struct SymmetryOperation
{
    SymmetryMatrix rotation;
    double bottom[3] = {0.0, 0.0, 0.0};
    double w = 1.0;
    double translation[3] = {0.0, 0.0, 0.0};

    SymmetryOperation() = default;
    SymmetryOperation(const SymmetryMatrix &r, double tx, double ty, double tz)
        : rotation(r), translation{tx, ty, tz}
    {
    }

    // Per component, once each: below 0 add 1; then at or above 1 subtract
    // 1; then a value within 1e-6 of 1 becomes 0. A component below -1 stays
    // negative.
    void normalizeTranslation();
};

// a * b: apply b first, then a.
SymmetryOperation composeOperations(const SymmetryOperation &a, const SymmetryOperation &b);
// Same rotation, and every translation/bottom/w difference within 1e-6 of
// -1, 0 or 1.
bool isEquivalentOperation(const SymmetryOperation &a, const SymmetryOperation &b);

// The 14 rotations (letters a..n, index 0..13) and 11 translation values
// (letters A..K, index 0..10) of the compact generator code.
class SpaceGroupGenerators
{
public:
    static const int rotationCount = 14;
    static const int translationCount = 11;

    static const SymmetryMatrix &rotation(int index);
    static double translation(int index);

    // Throws the plain strings "Point symmetry index out of range!" (tested
    // first) or "Translation vector index out of range!".
    static SymmetryOperation makeOperation(int rotationIndex, int tx, int ty, int tz);
};
