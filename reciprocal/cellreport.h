// The direct cell of a reciprocal basis as the log reports it, and the link
// that offers the cell to an outside lattice-symmetry service.
#ifndef TESRAP_RECIPROCAL_CELLREPORT_H
#define TESRAP_RECIPROCAL_CELLREPORT_H

#include "crystal/vec3d.h"
#include "reciprocal/cellparameters.h"

#include <QList>
#include <QString>

// False unless the list holds three reciprocal vectors whose triple
// product is not exactly 0.
bool directCellParameters(const QList<Vec3D> &reciprocal, CellParameters &cell);

// text with %L1..%L7 := a, b, c (width 6, fixed, 3 decimals), alpha, beta,
// gamma (width 6, fixed, 2 decimals) and V (width 6, fixed, 1 decimal): in
// the default locale's digits without grouping (the numbers stand in a list)
// when text has "%L" fields, in the C locale when its fields are plain "%1".
QString cellParameterText(const QString &text, const CellParameters &cell);

// The settings key (group "Links") of the lattice-symmetry service's scheme
// and host, and its default.
extern const QString latticeSymmetryServiceKey;
extern const QString latticeSymmetryServiceDefault;

// The service's scheme and host from the settings store, followed by the
// fixed path and query that the six cell values complete.
QString latticeSymmetryLinkBase();

// "<br>cellText <a href="base=a,b,c,alpha,beta,gamma">Test lattice type</a>"
// with the values in 'g' format, 6 significant digits, C locale, for the
// log's HTML entry.
QString latticeTypeLinkHtml(const QString &cellText, const CellParameters &cell);

#endif
