// Indexing by neighbours with the neighbour scans written out literally:
// from each reflection backward and forward through the d*-sorted list,
// each scan stopping at the first reflection whose d* differs by the radius
// or more. The reference the program's neighbour lookup is checked and
// measured against.
#ifndef TESRAP_TESTS_SUPPORT_INDEXINGREFERENCE_H
#define TESRAP_TESTS_SUPPORT_INDEXINGREFERENCE_H

#include "crystal/peak3d.h"

#include <QList>

void indexByLiteralScans(QList<Peak3D> &list, const QList<Vec3D> &basis, float tolerance, float radius);

#endif
