// The unit cell (.uc): the reciprocal basis a*, b*, c* in 1/Å.  UTF-8 with
// a byte-order mark, LF line ends:
//
//   # a=10.000 Å, b=10.000 Å, c=10.000 Å, α=90.000°, β=90.000°, γ=90.000°
//   a*   0.10000000  0.00000000  0.00000000
//   b*   0.00000000  0.10000000  0.00000000
//   c*   0.00000000  0.00000000  0.10000000
//
// The comment gives the direct cell, or reads "# co-planar vectors!".
// Components have eight decimals in fields of 12 and never run into each
// other.  Read back: the first three lines after empty and '#' lines,
// trimmed, must begin with "a*", "b*" and "c*" followed by three numbers.
#ifndef TESRAP_FRAMES_UNITCELLDATA_H
#define TESRAP_FRAMES_UNITCELLDATA_H

#include "crystal/vec3d.h"

#include "frames/sidefileio.h"

#include <QByteArray>
#include <QList>
#include <QString>

class UnitCellData
{
public:
    // Only a list of exactly three vectors is taken.
    bool setBasis(const QList<Vec3D> &b);
    QList<Vec3D> getBasis() const { return basis; }

    // False when the three lines are missing or malformed, and when a
    // component is not finite, a vector's length lies outside 1e-4 to 10
    // 1/\u00C5 or the vectors are co-planar (refused() then names the value).
    bool read(const QString &path);
    const RefusedValue &refused() const { return refusedValue; }
    // False without a basis of three vectors, for an empty path, or when
    // the write fails (the previous file then left as it was).
    bool write(const QString &path) const;
    // The contents write() puts into the file; empty without a basis.
    QByteArray toBytes() const;

private:
    QList<Vec3D> basis;
    RefusedValue refusedValue;
};

#endif
