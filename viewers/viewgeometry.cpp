/*
 * Computes view windows, rotation matrices and pixel conversions as plain functions that share no
 * state: input comes as arguments, and results leave by return value or through the caller's
 * matrix and references. The rotations build on one another: viewAlong finds an axis and angle for
 * rotation, while trackballTurn and rotateAboutScreenAxis multiply its result into an existing
 * matrix. fittingZoomOffset and pickRegion rely on the square that viewport lays out, so a change
 * there must be carried into both.
 */
#include "viewers/viewgeometry.h"

#include <QLocale>
#include <QString>

#include <algorithm>
#include <cmath>

namespace ViewGeometry {

namespace {
const double kPi = 3.141592653589793;
}

Viewport viewport(int w, int h, bool keepSquare)
{
    Viewport v;
    if (keepSquare) {
        // A widget of 800 x 600 gives side 800 at x = 0, y = -100, so 100 pixels overhang above
        // and below and the scale stays equal on both axes.
        const int m = std::max(w, h);
        v.x = (w - m) / 2;
        v.y = (h - m) / 2;
        v.width = v.height = m;
    } else {
        v.width = w;
        v.height = h;
    }
    return v;
}

Ortho viewWindow(float halfSize, float zoomOffset, float panX, float panY)
{
    Ortho o;
    o.left = -halfSize - panX - zoomOffset;
    o.right = halfSize - panX + zoomOffset;
    o.bottom = -halfSize - panY - zoomOffset;
    o.top = halfSize - panY + zoomOffset;
    o.nearZ = -halfSize;
    o.farZ = halfSize;
    return o;
}

float zoomFactor(float halfSize, float zoomOffset)
{
    return halfSize / std::fabs(halfSize + zoomOffset);
}

float minimumZoomOffset(float halfSize)
{
    // a window of half side 0.5 % of the normal one: 400 times magnified
    return -0.995f * halfSize;
}

float fittingZoomOffset(float halfSize, float radius, int w, int h, bool keepSquare)
{
    // The negated test also catches a NaN radius; 0 is the unzoomed window.
    if (!(radius > 0.0f) || w < 1 || h < 1)
        return 0.0f;
    // half side of the view window shown along the shorter side
    const float shown = keepSquare ? float(std::min(w, h)) / float(std::max(w, h)) : 1.0f;
    // For half size 2, radius 3 and a square viewport on 800 x 600, shown is 0.75 and the offset
    // 1.05 * 3 / 0.75 - 2 = 2.2.
    return std::max(1.05f * radius / shown - halfSize, minimumZoomOffset(halfSize));
}

Vec3D trackball(int x, int y, int width, int height)
{
    const float X = float(2 * x - width) / float(width);
    const float Y = float(height - 2 * y) / float(height);
    const float r = std::sqrt(X * X + Y * Y);
    // Z falls from 1 at the centre to about 0 at radius 1 and stays there beyond it, so len cannot
    // vanish: X and Y are large wherever Z is small.
    const float Z = std::cos(std::min(r, 1.0f) * float(kPi / 2));
    const float len = std::sqrt(X * X + Y * Y + Z * Z);
    return Vec3D(X / len, Y / len, Z / len);
}

void identity(float m[16])
{
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void rotation(float angleDegrees, const Vec3D &axis, float m[16])
{
    const float len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    if (!(len > 0.0f)) {
        identity(m);
        return;
    }
    const float ax = axis.x / len, ay = axis.y / len, az = axis.z / len;
    const float t = float(angleDegrees * kPi / 180.0);
    const float c = std::cos(t), s = std::sin(t), u = 1.0f - c;
    const float r[3][3] = {
        {ax * ax * u + c, ax * ay * u - az * s, ax * az * u + ay * s},
        {ay * ax * u + az * s, ay * ay * u + c, ay * az * u - ax * s},
        {az * ax * u - ay * s, az * ay * u + ax * s, az * az * u + c},
    };
    // r is indexed by row and column, m is filled column by column; the fourth row and column stay
    // those of the identity.
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row)
            m[col * 4 + row] = (row < 3 && col < 3) ? r[row][col] : (row == col ? 1.0f : 0.0f);
}

void multiply(const float a[16], const float b[16], float out[16])
{
    // Every input element serves several sums, so writing straight into out would spoil the
    // callers that pass the same matrix as input and output.
    float r[16];
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a[k * 4 + row] * b[col * 4 + k];
            r[col * 4 + row] = sum;
        }
    std::copy(r, r + 16, out);
}

bool viewAlong(const Vec3D &v, float m[16])
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(length > 0.0f))
        return false;
    if (v.x == 0.0f && v.y == 0.0f) {
        // Along z the axis v x z vanishes: +z is the identity, -z a half
        // turn about x.
        if (v.z > 0.0f)
            identity(m);
        else
            rotation(180.0f, Vec3D(1, 0, 0), m);
        return true;
    }
    // Rounding can push the quotient just past 1, where acos would return NaN.
    const float cosine = std::max(-1.0f, std::min(1.0f, v.z / length));
    const float theta = float(std::acos(cosine) * 180.0 / kPi);
    rotation(theta, Vec3D(v.y, -v.x, 0.0f), m);
    return true;
}

void trackballTurn(const Vec3D &from, const Vec3D &to, float m[16])
{
    const Vec3D axis(from.y * to.z - from.z * to.y, from.z * to.x - from.x * to.z,
                     from.x * to.y - from.y * to.x);
    const float dx = to.x - from.x, dy = to.y - from.y, dz = to.z - from.z;
    // The chord between the unit vectors sets the angle, at most 2 * 60 = 120 degrees; equal
    // vectors have a zero axis and leave m unchanged.
    const float angle = std::sqrt(dx * dx + dy * dy + dz * dz) * 60.0f;
    float r[16];
    rotation(angle, axis, r);
    multiply(r, m, m);
}

void rotateAboutScreenAxis(float m[16], double angleDegrees, ScreenAxis axis)
{
    const int row = int(axis);
    // For a pure rotation, a row of m is that screen axis in model coordinates, which is why R is
    // multiplied on the right.
    const Vec3D a(m[row], m[4 + row], m[8 + row]);
    float r[16];
    rotation(float(angleDegrees), a, r);
    multiply(m, r, m);
}

AxesInset axesInset(int viewWidth, int viewHeight, float halfSize)
{
    const float h = halfSize;
    const float M = float(std::max(1, std::max(viewWidth, viewHeight)));
    const float hx = h * float(viewWidth) / M;
    const float hy = h * float(viewHeight) / M;
    // In a square viewport of side M a pixel spans 2h / M, so the axes become 50 pixels long and
    // their origin sits 60 pixels from the left and lower edges.
    const float A = 50.0f * h / M;
    const float B = 60.0f * h / M;
    const float cx = hx - 2 * B;
    const float cy = hy - 2 * B;
    AxesInset inset;
    inset.window.left = cx - h;
    inset.window.right = cx + h;
    inset.window.bottom = cy - h;
    inset.window.top = cy + h;
    inset.window.nearZ = -h;
    inset.window.farZ = h;
    inset.axisLength = 2 * A;
    return inset;
}

PickRegion pickRegion(int startX, int startY, int endX, int endY, const Viewport &viewport)
{
    PickRegion p;
    p.x = (startX + endX) / 2;
    // Flips y from downward to upward: with the 800 x 600 square above, 2 * -100 + 800 = 600, the
    // widget height.
    p.y = 2 * viewport.y + viewport.height - (startY + endY) / 2;
    p.width = std::abs(endX - startX);
    p.height = std::abs(endY - startY);
    return p;
}

long long latticePointCount(int h, int k, int l)
{
    // The 2LL makes the product run in long long; ranges 1, 1, 1 give 27 points.
    auto span = [](int r) { return 2LL * std::max(0, r) + 1; };
    return span(h) * span(k) * span(l);
}

bool limitLatticeRange(int &h, int &k, int &l, long long maxPoints)
{
    h = std::max(0, h);
    k = std::max(0, k);
    l = std::max(0, l);
    bool limited = false;
    while (latticePointCount(h, k, l) > maxPoints && (h > 0 || k > 0 || l > 0)) {
        // A reference, so the decrement reaches the caller's range; ties go to h, then k. With a
        // limit of 30, (3, 1, 1) goes from 63 over 45 to 27 points and ends as (1, 1, 1).
        int &largest = (h >= k && h >= l) ? h : (k >= l ? k : l);
        --largest;
        limited = true;
    }
    return limited;
}

float alphaFromTransparency(int percent)
{
    return float(100 - percent) / 100.0f;
}

int transparencyFromAlpha(float alpha)
{
    // The cast truncates, so the small addend keeps a value just under a whole percent from
    // dropping by one: 0.8 gives about 20.1, hence 20.
    return int((1.0f - alpha + 0.001f) * 100.0f);
}

bool parseRotationStep(const QString &text, const QLocale &locale, double &step)
{
    bool ok = false;
    const double value = locale.toDouble(text.trimmed(), &ok);
    step = ok ? value : 0.0;
    return ok;
}

} // namespace ViewGeometry
