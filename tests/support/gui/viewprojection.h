// Where a 3D view puts a point in reciprocal space on the screen, computed
// from the view's transform with the plain view arithmetic.
#ifndef TESRAP_TESTS_SUPPORT_GUI_VIEWPROJECTION_H
#define TESRAP_TESTS_SUPPORT_GUI_VIEWPROJECTION_H

#include "crystal/peak3d.h"

#include <QImage>
#include <QList>
#include <QPoint>

class VexaWidget;

// The widget pixel (y downward) of the model-space point p.
QPoint projectToWidget(const VexaWidget &view, const Vec3D &p);

// The view painted at once and read back from its frame buffer.
QImage paintAndGrab(VexaWidget &view);

// Peaks at the given positions, IDs 0.. in order, of equal intensity.
QList<Peak3D> peaksAt(const QList<Vec3D> &positions, double intensity = 1000);

#endif
