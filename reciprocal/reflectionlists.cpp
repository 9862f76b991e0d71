/*
 * Reads reflection lists from text and formats 3D points as columns. Both readers fetch the whole
 * file under a size limit, then scan it line by line and drop the lines that do not match, so
 * headers and remarks need no special handling. The writers build the complete text in memory, and
 * only Peak3DExport::write passes it on to a file.
 */
#include "reciprocal/reflectionlists.h"

#include "frames/sidefileio.h"

#include <QFile>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// One line "%d %f %f %f %f %f %f %f %f %s"; false when it does not match.
bool parseLine(const QByteArray &line, Vec3D &position, HKLRef &reflection)
{
    int number = 0;
    float h = 0, k = 0, l = 0, x = 0, y = 0, z = 0, second = 0, intensity = 0;
    // %n is not included in the scan's return value, so nine means all the numbers were read. The
    // blank before %n also skips the spacing, which leaves consumed at the start of the tenth
    // field.
    int consumed = 0;
    if (scanCLocale(line.constData(), "%d %f %f %f %f %f %f %f %f %n", &number, &h, &k, &l, &x, &y, &z, &second,
                    &intensity, &consumed) != 9 ||
        consumed <= 0)
        return false;
    // the tenth field: a word, up to the next blank
    const char *word = line.constData() + consumed;
    const size_t length = std::strcspn(word, " \t\r\n\v\f");
    if (length == 0)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (word[i] == 's' || word[i] == 'S')
            return false;
    }
    // %f accepts nan and inf, and converting a float outside the range of int is undefined. The
    // 2e9 limit lies just below the int maximum of 2147483647.
    if (!std::isfinite(h) || !std::isfinite(k) || !std::isfinite(l) || std::fabs(h) > 2e9f ||
        std::fabs(k) > 2e9f || std::fabs(l) > 2e9f)
        return false;
    reflection = HKLRef();
    // Indices are cut toward zero, not rounded: 2.9 becomes 2 and -2.9 becomes -2.
    reflection.h = static_cast<int>(std::trunc(h));
    reflection.k = static_cast<int>(std::trunc(k));
    reflection.l = static_cast<int>(std::trunc(l));
    reflection.intensity = intensity;
    reflection.aux = second;
    position = Vec3D{x, y, z};
    return true;
}

} // namespace

bool loadReflectionListText(const QString &path, QList<Vec3D> &positions, QList<HKLRef> &reflections,
                            QString *refusal)
{
    QByteArray data;
    // An empty path returns before readOutsideFile is called, so *refusal is not written in that
    // case.
    if (path.isEmpty() ||
        !readOutsideFile(path, reflectionListMaxBytes, QStringLiteral("reflection list"), data, refusal))
        return false;
    QList<Vec3D> readPositions;
    QList<HKLRef> readReflections;
    forEachLine(data, false, [&](const QByteArray &line) {
        Vec3D position;
        HKLRef reflection;
        if (parseLine(line, position, reflection)) {
            // Both lists grow together, so entry i of one belongs to entry i of the other. A
            // readable file without a matching line still succeeds and leaves both empty.
            readPositions << position;
            readReflections << reflection;
        }
    });
    positions = readPositions;
    reflections = readReflections;
    return true;
}

QList<HKL5> readHklIntensityList(const QString &path, QString *refusal)
{
    QList<HKL5> list;
    QByteArray text;
    if (path.isEmpty() || !readOutsideFile(path, hklFileMaxBytes, QStringLiteral("HKL file"), text, refusal))
        return list;
    forEachLine(text, false, [&](const QByteArray &line) {
        int h = 0, k = 0, l = 0;
        float intensity = 0;
        // %d stops at a sign, so "1-2-10 34.5" reads as 1, -2, -10 and 34.5.
        if (scanCLocale(line.constData(), "%d %d %d %f", &h, &k, &l, &intensity) != 4)
            return;
        HKL5 r;
        r.h = h;
        r.k = k;
        r.l = l;
        r.intensity = intensity;
        r.flag = 0;
        list << r;
    });
    return list;
}

QByteArray Peak3DExport::text(bool withHkl) const
{
    QByteArray out;
    // The 27 extra bytes are the three index columns, eight characters and a blank each. Field
    // widths are minima, so longer values simply make the array grow.
    out.reserve(64 + peaks_.size() * (withHkl ? 136 : 109));
    if (withHkl)
        out += "# H | K | L ";
    out += "# FrameNo. | FrameTilt | d* | I_point | I_2D | x_2D | y_2D | x_3D | y_3D | z_3D\n";
    for (const Peak3D &p : peaks_) {
        if (withHkl)
            out += QString::asprintf("%8.3f %8.3f %8.3f ", p.h, p.k, p.l).toLatin1();
        out += QString::asprintf("%4d %8.3f %8.6f %8.1f %15.1f %8.0f %8.0f %9.6f %9.6f %9.6f\n", int(p.frame), p.tilt,
                                 p.dStar, p.intensity, p.intensity2D, p.x, p.y, double(p.xyz.x), double(p.xyz.y),
                                 double(p.xyz.z))
                   .toLatin1();
    }
    return out;
}

bool Peak3DExport::write(const QString &path, bool withHkl) const
{
    if (path.isEmpty())
        return false;
    return saveFileWhole(path, text(withHkl));
}

// Frame 0 appears as 1 here but as 0 in Peak3DExport::text, so frame numbers from the two outputs
// differ by one.
QByteArray shortPeak3DDump(const QList<Peak3D> &peaks)
{
    QByteArray out;
    out.reserve(peaks.size() * 56);
    for (const Peak3D &p : peaks)
        out += QString::asprintf("%7.4f %7.4f %7.4f %8.1f %4lld %4.0f %4.0f\n", double(p.xyz.x), double(p.xyz.y),
                                 double(p.xyz.z), p.intensity, qlonglong(p.frame) + 1, p.x, p.y)
                   .toLatin1();
    return out;
}
