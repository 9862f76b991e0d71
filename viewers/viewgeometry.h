#ifndef TESRAP_VIEWERS_VIEWGEOMETRY_H
#define TESRAP_VIEWERS_VIEWGEOMETRY_H

// The arithmetic of the 3D view without GL: viewport, view window, zoom
// factor, trackball, rotation matrices, looking along a vector, the axes
// inset, the pick region, the lattice-size limit and the transparency
// percentages of the controls. Matrices are 16 floats, column-major as
// OpenGL keeps them (element m[c * 4 + r] is row r, column c).

#include "crystal/peak3d.h"

class QLocale;
class QString;

namespace ViewGeometry {

struct Viewport
{
    int x = 0, y = 0, width = 0, height = 0;
};

// With keepSquare a square of side max(w, h) centred on the widget (it
// overhangs the shorter side), else the whole widget.
Viewport viewport(int w, int h, bool keepSquare);

struct Ortho
{
    float left = 0, right = 0, bottom = 0, top = 0, nearZ = 0, farZ = 0;
};

// The view window: a square of half side halfSize + zoomOffset centred at
// (-panX, -panY); depth +-halfSize at every zoom.
Ortho viewWindow(float halfSize, float zoomOffset, float panX, float panY);

// Points and lattice axes grow by this factor as the view zooms in.
float zoomFactor(float halfSize, float zoomOffset);

// The smallest zoomOffset that keeps the view window from collapsing.
float minimumZoomOffset(float halfSize);

// The zoomOffset at which a cloud of the given radius about the centre of
// the view, with a margin of 5 %, just fits into a widget of w x h pixels:
// with keepSquare the square viewport overhangs the shorter side, which
// then sets the fit. Never below minimumZoomOffset.
float fittingZoomOffset(float halfSize, float radius, int w, int h, bool keepSquare);

// The unit vector on the virtual trackball under widget pixel (x, y).
Vec3D trackball(int x, int y, int width, int height);

void identity(float m[16]);
// The rotation of the GL rotate call: degrees, right-hand rule about the
// normalised axis; a zero axis gives the identity.
void rotation(float angleDegrees, const Vec3D &axis, float m[16]);
// out = a * b (out may be a or b).
void multiply(const float a[16], const float b[16], float out[16]);

// The rotation that turns v onto +z (toward the viewer). A zero vector
// gives false and leaves m alone; along +z the identity, along -z a half
// turn about x.
bool viewAlong(const Vec3D &v, float m[16]);

// The trackball turn from one trackball vector to the next, applied in
// front of m (screen space): angle |to - from| * 60 degrees about from x to.
void trackballTurn(const Vec3D &from, const Vec3D &to, float m[16]);

enum ScreenAxis { Horizontal = 0, Vertical = 1, ViewAxis = 2 };
// m := m * R(angle, row `axis` of m): for a rotation m the scene turns
// about the screen axis itself, counter-clockwise seen from its positive
// end.
void rotateAboutScreenAxis(float m[16], double angleDegrees, ScreenAxis axis);

// The little axes in the corner: the orthographic window of the inset and
// the length of its axes, independent of zoom and pan.
struct AxesInset
{
    Ortho window;
    float axisLength = 0;
};
AxesInset axesInset(int viewWidth, int viewHeight, float halfSize);

// Centre and size of the pick region of a band from start to end (widget
// pixels, y downward) in GL window coordinates of the given viewport.
struct PickRegion
{
    double x = 0, y = 0, width = 0, height = 0;
};
PickRegion pickRegion(int startX, int startY, int endX, int endY, const Viewport &viewport);

// Lattice points drawn for the ranges H, K, L.
long long latticePointCount(int h, int k, int l);
// Shrinks the largest of the three ranges until at most maxPoints lattice
// points remain; true when it had to.
bool limitLatticeRange(int &h, int &k, int &l, long long maxPoints);

// Transparency percentage of a control <-> opacity of the view.
float alphaFromTransparency(int percent);
int transparencyFromAlpha(float alpha);

// A rotation step typed by the user, read with the given locale (blanks
// around it allowed); false when it is no number.
bool parseRotationStep(const QString &text, const QLocale &locale, double &step);

} // namespace ViewGeometry

#endif
