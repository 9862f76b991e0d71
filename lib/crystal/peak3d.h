// Peak and reflection records shared by every processing step, and the
// small reciprocal-geometry helpers that work on them.
#pragma once

#include "crystal/matrix33.h"
#include "crystal/vec3d.h"

#include <QList>
#include <QMetaType>
#include <QPointF>

#include <cmath>
#include <cstdint>

// One peak on one frame, or one merged reflection. Plain value record.
struct Peak3D
{
    double x = 0.0;          // 2D position on its frame, pixel column
    double y = 0.0;          // pixel row
    double xCentred = 0.0;   // x relative to the frame's beam centre (after stretching correction)
    double yCentred = 0.0;
    Vec3D xyz;               // reciprocal-space position, 1/Å
    double h = 0.0;          // Miller indices, fractional until indexed
    double k = 0.0;
    double l = 0.0;
    int32_t frame = -1;      // 0-based frame number, -1 = none
    double intensity = 0.0;  // point intensity ("I_point")
    double intensity2D = 0.0;// 2D-integrated intensity ("I_2D")
    double dStar = 0.0;      // |xyz|, 1/Å
    double tilt = 0.0;       // nominal tilt of the frame, degrees
    double fitHeight = 0.0;  // fitted rocking curve: height,
    double fitCentre = 0.0;  //   centre (1-based frame number),
    double fitHalfWidth = 0.0; // half width (frames)
    double refinedTilt = 0.0;
    int32_t id = 0;          // peak number or reflection-chain number
    int32_t group = 0;       // symmetry-equivalent group, 1-based, 0 = none

    void setHKL(double hh, double kk, double ll)
    {
        h = hh;
        k = kk;
        l = ll;
    }
    // h, k, l taken to single precision and tested with isIntegralHkl.
    bool isIndexed(float tolerance) const;
};

// The distance of two peaks' positions on their frame, in pixels.
inline double frameDistance(const Peak3D &a, const Peak3D &b)
{
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Two peaks of one frame (the earlier of the frame's list first).
struct PeakPair
{
    Peak3D firstPeak;
    Peak3D secondPeak;
    int32_t flag = 1;

    void set(const Peak3D &first, const Peak3D &second)
    {
        firstPeak = first;
        secondPeak = second;
    }
    double distance2D() const { return frameDistance(firstPeak, secondPeak); }
    Peak3D first() const { return firstPeak; }
    Peak3D second() const { return secondPeak; }
};

// An integer reflection with its intensity (predicted/observed lists and the
// reflection file); aux is carried along and read by nothing.
struct HKLRef
{
    int32_t h = 0;
    int32_t k = 0;
    int32_t l = 0;
    double intensity = 0.0;
    double aux = 0.0;
};

// Reflection record shown in the merged 3D view (read from a reflection file
// or generated); flag is written 0 and read by nothing.
struct HKL5
{
    int32_t h = 0;
    int32_t k = 0;
    int32_t l = 0;
    float intensity = 0.0f;
    int32_t flag = 0;
};

// Round half away from zero in double precision: 2.5 -> 3, -2.5 -> -3.
inline double roundHalfAway(double x)
{
    return x >= 0.0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
}

// Each value within the tolerance of its rounded value (exactly at the
// tolerance counts as integral).
bool isIntegralHkl(float h, float k, float l, float tolerance);

bool peakLessByDStar(const Peak3D &a, const Peak3D &b);
bool peakLessByTilt(const Peak3D &a, const Peak3D &b);
bool peakGreaterByIntensity(const Peak3D &a, const Peak3D &b);

// Dual basis (b x c, c x a, a x b) / (a . (b x c)), single precision. False,
// outputs untouched, when the triple product is exactly zero. Its own
// inverse: reciprocal <-> direct.
bool reciprocalBasis(const Vec3D &a, const Vec3D &b, const Vec3D &c,
                     Vec3D &aOut, Vec3D &bOut, Vec3D &cOut);

// Lengths |a|, |b|, |c| and angles alpha = (b, c), beta = (a, c),
// gamma = (a, b) in degrees. Returns false when a vector has zero length:
// the lengths are still written and the angles it takes part in are 0.
bool cellFromVectors(const Vec3D &a, const Vec3D &b, const Vec3D &c,
                     double &lenA, double &lenB, double &lenC,
                     double &alpha, double &beta, double &gamma);

// Direct cell (Å, degrees) of a reciprocal basis a*, b*, c*. False, outputs
// untouched, unless the list holds exactly three vectors spanning space.
bool cellParametersFromBasis(const QList<Vec3D> &reciprocal,
                             double &lenA, double &lenB, double &lenC,
                             double &alpha, double &beta, double &gamma);

// Undoes an elliptical distortion around the beam centre: amplitude in
// percent, azimuth in degrees.
QPointF applyStretching(const QPointF &p, double amplitude, double azimuth);

Matrix33 rotationAboutX(double angleDegrees);
Matrix33 rotationAboutZ(double angleDegrees);
// Rodrigues rotation about a unit axis, single precision, angle in radians.
Matrix33 rotationAboutAxis(const Vec3D &axis, float angleRadians);

bool containsHkl(int32_t h, int32_t k, int32_t l, const QList<HKL5> &list);

// Arithmetic mean; 0 for an empty list.
double meanOf(const QList<double> &values);
// Population standard deviation (divides by n); 0 for an empty list.
double standardDeviationOf(const QList<double> &values);

Q_DECLARE_METATYPE(Vec3D)
Q_DECLARE_METATYPE(Peak3D)
Q_DECLARE_METATYPE(PeakPair)
Q_DECLARE_METATYPE(HKLRef)
Q_DECLARE_METATYPE(HKL5)
