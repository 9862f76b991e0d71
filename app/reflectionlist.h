#ifndef TESRAP_APP_REFLECTIONLIST_H
#define TESRAP_APP_REFLECTIONLIST_H

#include <QList>
#include <QString>

#include "crystal/peak3d.h"

// Reads a reflection list (".txt"): lines of an integer, h, k, l, x, y, z
// (Å⁻¹), a second value, the intensity and a word that must contain no
// "s"/"S"; every other line is skipped. False when the file cannot be opened
// (both lists untouched); otherwise both lists are replaced, in file order.
bool loadReflectionListText(const QString &path, QList<Vec3D> &positions, QList<HKLRef> &reflections);

#endif
