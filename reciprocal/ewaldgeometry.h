// The diffraction geometry of a rotation series: frame positions relative
// to each frame's beam centre, the optional elliptical-distortion
// correction, the Ewald sphere of radius 1/lambda and the tilt of every
// frame. Plain functions over peaks and geometry values; the main-window
// commands read their inputs from the window and call these.
//
// Reciprocal-space frame: x is the rotation axis, z is perpendicular to the
// frames, and the Ewald sphere is centred at (0, 0, 1/lambda) and passes
// through the origin (the direct beam).
#ifndef TESRAP_RECIPROCAL_EWALDGEOMETRY_H
#define TESRAP_RECIPROCAL_EWALDGEOMETRY_H

#include "crystal/peak3d.h"

#include <QList>
#include <QPointF>

// The constants the mapping of a series reads.
struct EwaldGeometry
{
    double wavelength = 0.0251;      // Å
    double pixelSize = 0.001;        // Å^-1 per pixel
    double rotationAxisAngle = 0.0;  // degrees, counter-clockwise on the displayed frame
    double tiltRelaxation = 0.0;     // degrees, spread linearly over the series
    double beamCenterX = 0.0;        // pixels, on the shift-corrected frames
    double beamCenterY = 0.0;
    bool applyStretching = false;    // "Apply Stretching" checked
    double stretchAmplitude = 0.0;   // percent
    double stretchAzimuth = 0.0;     // degrees
};

// The display window of the raw 3D view; all bounds inclusive.
struct DisplayWindow
{
    double dStarMin = 0.0;
    double dStarMax = 1.0;
    double intensityMin = 0.0;
    double intensityMax = 32768.0;
};

// Central projection of p from the sphere centre (0, 0, 1/lambda) onto the
// Ewald sphere.
Vec3D projectOntoEwaldSphere(double wavelength, const Vec3D &p);

// Rotation angle (radians) at which the point meets an Ewald sphere. It
// solves A sin(phi) + B cos(phi) = -C, i.e. rotationAboutX(-phi) * point
// lies on the sphere of radius 1/lambda centred at (0, 0, -1/lambda), the
// mirror image of the mapping's sphere: for a point mapped at tilt t it
// gives t' - 180 degrees, t' being the second crossing near t + 180. False,
// angle untouched, when the point is never cut.
bool ewaldCrossingAngle(double wavelength, const Vec3D &point, double &angle);
// The same for a point given in double precision, taken so throughout.
bool ewaldCrossingAngle(double wavelength, double x, double y, double z, double &angle);

// Beam centre of frame i: the centre plus the frame's shift.
inline QPointF frameBeamCentre(const EwaldGeometry &g, const QPointF &shift)
{
    return QPointF(g.beamCenterX + shift.x(), g.beamCenterY + shift.y());
}

// The rotation that takes frame i of n, at the given tilt (degrees), from
// the frame's own axes into the reciprocal-space frame (the tilt and its
// share of the relaxation).
Matrix33 frameTiltRotation(const EwaldGeometry &g, double tilt, int i, int n);

// Maps one peak of a frame to reciprocal space: centred (and stretched when
// asked), scaled to Å^-1, turned by rz (the rotation axis onto x), put on
// the sphere and rotated by rx (the frame's tilt). Returns the copy with
// xCentred, yCentred, xyz, dStar, tilt and h = k = l = 0 set.
Peak3D mapPeakToReciprocal(const Peak3D &peak, const QPointF &centre, const Matrix33 &rz,
                           const Matrix33 &rx, double tilt, const EwaldGeometry &g);

enum class MappingResult {
    Mapped,
    ShiftCountMismatch,  // peak frames differ from the shift corrections
    TooFewTilts,         // fewer tilt angles than peak frames
};

// Maps every peak of every frame into a new list of lists (frames without
// peaks keep an empty list). mapped is written only on success.
MappingResult mapPeaksToReciprocal(const QList<QList<Peak3D>> &peaks, const QList<QPointF> &shifts,
                                   const QList<double> &tiltAngles, const EwaldGeometry &g,
                                   QList<QList<Peak3D>> &mapped);

// Inside the window: intensity ("I_point") and d* within their bounds; a
// NaN in either field is outside.
bool insideDisplayWindow(const Peak3D &peak, const DisplayWindow &window);

// The peaks inside the window, one list per frame (empty ones included) and
// all of them in frame order.
void selectPeaksInDisplayWindow(const QList<QList<Peak3D>> &peaks, const DisplayWindow &window,
                                QList<QList<Peak3D>> &perFrame, QList<Peak3D> &flat);

// The peaks the window leaves out: those outside its d* range, and of the
// others those outside its intensity range.
struct DisplayWindowLeftOut
{
    long long outsideResolution = 0;
    long long outsideIntensity = 0;
};
DisplayWindowLeftOut countLeftOutByDisplayWindow(const QList<QList<Peak3D>> &peaks, const DisplayWindow &window);

// Index of the tilt nearest to the angle (degrees); the lowest index among
// equal distances; -1 for an empty list.
int closestFrameIndex(const QList<double> &tiltAngles, double angle);

// Distance in pixels of p from the rotation-axis line through centre, the
// axis running along (cos a, -sin a) in pixel coordinates.
float distanceToAxisLine(const QPointF &centre, double axisAngle, const QPointF &p);
// Angle in degrees, 0 to 90, between the direction centre -> p and the axis.
float angleToAxisLine(const QPointF &centre, double axisAngle, const QPointF &p);

// Outcome of placing reflections back onto frames.
struct FramePlacement
{
    enum Status { Placed, NotCut, FrameOutOfRange };
    Status status = Placed;
    int failedIndex = -1;  // the reflection that stopped the placement
    double angle = 0.0;    // its crossing angle, degrees (FrameOutOfRange)
};

// Frame number, frame position and tilt of each reflection from its xyz
// (inverse of the mapping, without stretching or relaxation). Works on a
// copy and replaces reflections only when every entry succeeded.
FramePlacement placeReflectionsOnFrames(QList<Peak3D> &reflections, const QList<double> &tiltAngles,
                                        const QList<QPointF> &shifts, const EwaldGeometry &g);

#endif
