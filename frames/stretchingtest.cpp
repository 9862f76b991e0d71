/*
 * Formats one text line per indexed peak, setting its measured distance from the beam against the
 * length of its rounded lattice indices, and appends the basis lines when exactly three vectors
 * are given. Each peak looks up the shift of its own frame, which is added to the common beam
 * centre before distance and direction are taken. Nothing is kept between calls.
 */
#include "frames/stretchingtest.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace {

const double kPi = 3.14159265358979323846;

QString basisLine(const char *name, const Vec3D &v)
{
    const double direction = std::atan2(double(v.y), double(v.x)) * 180.0 / kPi;
    return QString::asprintf("%s = %8.6f, %8.6f, %8.6f  %8.2f", name, double(v.x), double(v.y), double(v.z),
                             direction);
}

} // namespace

QStringList stretchingTestLines(const QList<Peak3D> &peaks, const ShiftState &shifts,
                                const QList<Vec3D> &unitCellBasis)
{
    QStringList lines;
    lines.reserve(peaks.size() + 3);
    const QList<QPointF> &shiftCorrections = shifts.shiftCorrections;
    for (int i = 0; i < peaks.size(); ++i) {
        const Peak3D &p = peaks.at(i);
        const int h = int(roundHalfAway(p.h));
        const int k = int(roundHalfAway(p.k));
        // For H = 3, K = 4, g is 5; a spot at (dx, dy) = (30, 40) then has r = 50 and a ratio of
        // 10.000. The products are made in double, so large indices do not overflow int.
        const double g = std::sqrt(double(h) * h + double(k) * k);
        float dx = 0.0f, dy = 0.0f;
        if (p.frame >= 0 && p.frame < shiftCorrections.size()) {
            const QPointF &shift = shiftCorrections.at(p.frame);
            dx = float(p.x - (shifts.beamCenterX + shift.x()));
            dy = float(p.y - (shifts.beamCenterY + shift.y()));
        }
        const float r = std::sqrt(dx * dx + dy * dy);
        const float direction = std::atan2(dy, dx) * float(180.0 / kPi);
        QString line = QString::asprintf("%4d %3d %3d %8.1f %8.6f %7.1f %7.1f %8.2f", i + 1, h, k, p.intensity,
                                         g / 27.5, p.x, p.y, double(direction));
        // The beam itself (H = K = 0) has no lattice length to divide by.
        if (g > 0.0)
            line += QString::asprintf(" %8.3f", double(r / float(g)));
        lines << line;
    }

    if (unitCellBasis.size() == 3) {
        const Vec3D &a = unitCellBasis.at(0);
        const Vec3D &b = unitCellBasis.at(1);
        lines << basisLine("a*", a) << basisLine("b*", b);
        // The two directions above are taken in the frame plane; so is the
        // angle between them.
        const double la = std::hypot(double(a.x), double(a.y));
        const double lb = std::hypot(double(b.x), double(b.y));
        if (la > 0.0 && lb > 0.0) {
            // Rounding can push the cosine of parallel vectors just past 1, where acos gives NaN,
            // hence the clamp on the next line.
            const double c = (double(a.x) * b.x + double(a.y) * b.y) / (la * lb);
            const double angle = std::acos(std::max(-1.0, std::min(1.0, c))) * 180.0 / kPi;
            lines << QString::asprintf("a*^b* = %8.2f", angle);
        } else {
            lines << QStringLiteral("a*^b* =");
        }
    }
    return lines;
}
