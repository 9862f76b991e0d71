/*
 * Carries peaks between frame pixels and reciprocal space. Forward, mapPeaksToReciprocal prepares
 * each frame's rotation and beam centre, and mapPeakToReciprocal takes its peaks through centring,
 * scaling, axis rotation, projection and tilt. Backward, placeReflectionsOnFrames solves for a
 * point's crossing angle, picks the frame of nearest tilt and converts the point to pixels there.
 * Further functions filter peaks by a display window and measure positions against the rotation
 * axis. No state is kept between calls.
 */
#include "reciprocal/ewaldgeometry.h"

#include <cmath>

namespace {

const double kPi = 3.141592653589793;

float lengthOf(const Vec3D &v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

} // namespace

// Rescales the vector from the centre to p to the sphere's radius. With a radius of 40, p = (30,
// 0, 0) is 50 from the centre, so f = 0.2 and the result is (24, 0, 8), which is 40 from it.
Vec3D projectOntoEwaldSphere(double wavelength, const Vec3D &p)
{
    const float centreZ = float(1.0 / wavelength);
    const Vec3D e(p.x, p.y, p.z - centreZ);
    const float r = lengthOf(e);
    // The single-precision radius throughout, so that the origin stays the
    // origin.
    const double f = (double(r) - double(centreZ)) / double(r);
    return Vec3D(float(p.x - f * e.x), float(p.y - f * e.y), float(p.z - f * e.z));
}

namespace {

// Solves A sin(phi) + B cos(phi) = -C for the crossing nearer phi = 0.
bool crossingOfCoefficients(double A, double B, double C, double &angle)
{
    // Negative when |C| exceeds the amplitude sqrt(A² + B²), so that no angle can reach it. The
    // factor B² makes D zero for B = 0, which is why that case has its own test below.
    const double D = (A * A + B * B - C * C) * B * B;
    if (D < 0.0)
        return false;
    // Points on the x axis, the origin included, end here: turning about x does not move them, so
    // no angle is singled out.
    if (A == 0.0 && B == 0.0)
        return false;

    double phi1, phi2;
    if (B == 0.0) {
        // A sin(phi) = -C has a solution only for |C| <= |A|.
        const double q = (A * A - C * C) / (A * A);
        if (q < 0.0)
            return false;
        // Same sine, opposite cosines: A = 2, C = 1 gives a sine of -0.5 and the angles -30 and
        // -150 degrees, of which -30 is returned.
        phi1 = std::atan2(-C / A, std::sqrt(q));
        phi2 = std::atan2(-C / A, -std::sqrt(q));
    } else {
        const double N = A * A + B * B;
        const double s = std::sqrt(D);
        phi1 = std::atan2((-A * C - s) / N, (s * A - B * B * C) / (N * B));
        phi2 = std::atan2((s - A * C) / N, (-B * B * C - s * A) / (N * B));
    }
    angle = std::fabs(phi1) < kPi / 2.0 ? phi1 : phi2;
    return true;
}

} // namespace

// The coefficients follow from |q|² + 2 q.z / wavelength = 0 for the turned point q, whose z is -y
// sin(phi) + z cos(phi). The products are formed in single precision here, unlike in the overload
// below.
bool ewaldCrossingAngle(double wavelength, const Vec3D &point, double &angle)
{
    const double inverse = 1.0 / wavelength;
    const double A = double(-2.0f * point.y) * inverse;
    const double B = double(2.0f * point.z) * inverse;
    const double C = double(point.x * point.x + point.y * point.y + point.z * point.z);
    return crossingOfCoefficients(A, B, C, angle);
}

bool ewaldCrossingAngle(double wavelength, double x, double y, double z, double &angle)
{
    const double inverse = 1.0 / wavelength;
    return crossingOfCoefficients(-2.0 * y * inverse, 2.0 * z * inverse, x * x + y * y + z * z, angle);
}

// Frame 0 gets no relaxation and the last frame (n - 1) / n of it: with 1 degree over 100 frames,
// frame 50 is turned by an extra 0.5. n must not be zero.
Matrix33 frameTiltRotation(const EwaldGeometry &g, double tilt, int i, int n)
{
    return rotationAboutX(tilt + i * g.tiltRelaxation / n);
}

// The order matters: stretching acts about the beam centre, so it follows centring, and the
// projection assumes a sphere centred on z, so it precedes the tilt. The stored tilt is the
// nominal one, without the relaxation that rx may contain.
Peak3D mapPeakToReciprocal(const Peak3D &peak, const QPointF &centre, const Matrix33 &rz,
                           const Matrix33 &rx, double tilt, const EwaldGeometry &g)
{
    Peak3D out = peak;
    QPointF d(peak.x - centre.x(), peak.y - centre.y());
    if (g.applyStretching)
        d = applyStretching(d, g.stretchAmplitude, g.stretchAzimuth);
    out.xCentred = d.x();
    out.yCentred = d.y();
    Vec3D v(float(g.pixelSize * d.x()), float(g.pixelSize * d.y()), 0.0f);
    v = rz * v;
    v = projectOntoEwaldSphere(g.wavelength, v);
    out.xyz = rx * v;
    out.dStar = double(lengthOf(out.xyz));
    out.tilt = tilt;
    out.h = out.k = out.l = 0.0;
    return out;
}

MappingResult mapPeaksToReciprocal(const QList<QList<Peak3D>> &peaks, const QList<QPointF> &shifts,
                                   const QList<double> &tiltAngles, const EwaldGeometry &g,
                                   QList<QList<Peak3D>> &mapped)
{
    if (peaks.size() != shifts.size())
        return MappingResult::ShiftCountMismatch;
    if (tiltAngles.size() < peaks.size())
        return MappingResult::TooFewTilts;

    const int n = peaks.size();
    const Matrix33 rz = rotationAboutZ(g.rotationAxisAngle);
    QList<QList<Peak3D>> result;
    result.reserve(n);
    for (int i = 0; i < n; ++i) {
        const double tilt = tiltAngles.at(i);
        const Matrix33 rx = frameTiltRotation(g, tilt, i, n);
        const QPointF centre = frameBeamCentre(g, shifts.at(i));
        const QList<Peak3D> &frame = peaks.at(i);
        QList<Peak3D> out;
        out.reserve(frame.size());
        for (const Peak3D &peak : frame)
            out.append(mapPeakToReciprocal(peak, centre, rz, rx, tilt, g));
        result.append(out);
    }
    // Assigned only once the loop is done, so mapped may be the same list as peaks.
    mapped = result;
    return MappingResult::Mapped;
}

bool insideDisplayWindow(const Peak3D &peak, const DisplayWindow &window)
{
    // Comparisons with NaN are false, so a NaN field is outside.
    return peak.intensity >= window.intensityMin && peak.intensity <= window.intensityMax
           && peak.dStar >= window.dStarMin && peak.dStar <= window.dStarMax;
}

void selectPeaksInDisplayWindow(const QList<QList<Peak3D>> &peaks, const DisplayWindow &window,
                                QList<QList<Peak3D>> &perFrame, QList<Peak3D> &flat)
{
    // The outputs are cleared before peaks is read, so perFrame must not be the same list as
    // peaks.
    perFrame.clear();
    flat.clear();
    perFrame.reserve(peaks.size());
    for (const QList<Peak3D> &frame : peaks) {
        QList<Peak3D> kept;
        for (const Peak3D &peak : frame) {
            if (insideDisplayWindow(peak, window))
                kept.append(peak);
        }
        flat.append(kept);
        perFrame.append(kept);
    }
}

DisplayWindowLeftOut countLeftOutByDisplayWindow(const QList<QList<Peak3D>> &peaks, const DisplayWindow &window)
{
    DisplayWindowLeftOut out;
    for (const QList<Peak3D> &frame : peaks) {
        for (const Peak3D &peak : frame) {
            if (insideDisplayWindow(peak, window))
                continue;
            // The peak has already failed the window, so a d* within bounds means that its
            // intensity failed. One that fails both, or has a NaN d*, counts under resolution.
            if (peak.dStar >= window.dStarMin && peak.dStar <= window.dStarMax)
                ++out.outsideIntensity;
            else
                ++out.outsideResolution;
        }
    }
    return out;
}

// The tilts need not be sorted. Distances are plain differences without wrap-around, so 179 and
// -179 degrees are 358 apart.
int closestFrameIndex(const QList<double> &tiltAngles, double angle)
{
    int best = -1;
    double bestDistance = 0.0;
    for (int i = 0; i < tiltAngles.size(); ++i) {
        const double distance = std::fabs(angle - tiltAngles.at(i));
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// The axis satisfies m dx + dy = 0. At 45 degrees m is 1, and a point 10 pixels to the right of
// the centre is 10 / sqrt(2) = 7.07 away.
float distanceToAxisLine(const QPointF &centre, double axisAngle, const QPointF &p)
{
    const float m = float(std::tan(axisAngle * kPi / 180.0));
    const float dx = float(p.x() - centre.x());
    const float dy = float(p.y() - centre.y());
    return std::fabs(m * dx + dy) / std::sqrt(m * m + 1.0f);
}

float angleToAxisLine(const QPointF &centre, double axisAngle, const QPointF &p)
{
    // One half turn brings angles from -270 to 270 into -90 to 90, which leaves the undirected
    // axis unchanged.
    double a = axisAngle;
    if (a < -90.0)
        a += 180.0;
    if (a > 90.0)
        a -= 180.0;
    const double dx = p.x() - centre.x();
    const double dy = p.y() - centre.y();
    // A point straight above or below the centre, or on it, counts as 90 degrees, avoiding a
    // division by zero.
    const double psi = dx == 0.0 ? 90.0 : std::atan(-dy / dx) * 180.0 / kPi;
    double r = std::fabs(psi - a);
    // Lines at 80 and -80 degrees differ by 160, but the smaller angle between them is 20.
    if (r > 90.0)
        r = 180.0 - r;
    return float(r);
}

FramePlacement placeReflectionsOnFrames(QList<Peak3D> &reflections, const QList<double> &tiltAngles,
                                        const QList<QPointF> &shifts, const EwaldGeometry &g)
{
    FramePlacement outcome;
    QList<Peak3D> placed = reflections;
    const Matrix33 rzBack = rotationAboutZ(-g.rotationAxisAngle);
    const float inverse = float(1.0 / g.wavelength);
    for (int i = 0; i < placed.size(); ++i) {
        Peak3D &r = placed[i];
        double phi = 0.0;
        if (!ewaldCrossingAngle(g.wavelength, r.xyz, phi)) {
            outcome.status = FramePlacement::NotCut;
            outcome.failedIndex = i;
            return outcome;
        }
        const double phiDegrees = phi * 180.0 / kPi;
        const int frame = closestFrameIndex(tiltAngles, phiDegrees);
        const Vec3D p = rzBack * (rotationAboutX(-phiDegrees) * r.xyz);
        // Scale that carries p along the line from (0, 0, inverse) to the plane z = 0, undoing
        // projectOntoEwaldSphere: with inverse = 40, (24, 0, 8) gives t = 1.25 and x = 30 again.
        const float t = -inverse / (p.z - inverse);
        const float qx = p.x * t;
        const float qy = p.y * t;
        // The index comes from the tilt list, so it is -1 without tilts and can pass the end of a
        // shorter shift list.
        if (frame < 0 || frame >= shifts.size()) {
            outcome.status = FramePlacement::FrameOutOfRange;
            outcome.failedIndex = i;
            outcome.angle = phiDegrees;
            return outcome;
        }
        const QPointF &shift = shifts.at(frame);
        r.x = qx / g.pixelSize + shift.x() + g.beamCenterX;
        r.y = qy / g.pixelSize + g.beamCenterY + shift.y();
        r.frame = frame;
        // The exact crossing angle is stored, not the tilt of the chosen frame.
        r.tilt = phiDegrees;
    }
    reflections = placed;
    return outcome;
}
