// The shift-correction and unit-cell files and the main window's
// load and save of them.
#include "frames/shiftdata.h"
#include "frames/unitcelldata.h"

#include "crystal/peak3d.h"
#include "frames/sidefileio.h"
#include "frames/textlinefile.h"


#include <cmath>

namespace {

// Gives the lines that carry data, each with a number that the readers below pass on into their
// refusals. An empty list alone does not mean failure: ok tells a file that could not be read from
// one that holds no data.
QVector<TextLineFile::NumberedLine> dataLines(const QString &path, bool &ok)
{
    TextLineFile file;
    ok = file.readTextLines(path);
    if (!ok)
        return {};
    file.removeEmptyLines();
    return file.numberedLinesWithoutPrefix(QStringLiteral("#"));
}

// Below this share of the product of the lengths the volume of a basis is
// taken as none: the vectors are co-planar.
const double coplanarVolumeShare = 1e-3;

} // namespace

// ------------------------------------------------------------ ShiftData

QByteArray ShiftData::toBytes() const
{
    // The centre line comes first, then one line per shift numbered from 1, the order read() asks
    // for. A centre of (512.5, 498.25) becomes "  512.50  498.25". Two decimals are kept, so a
    // value read back is the stored one rounded to a hundredth.
    QByteArray out;
    appendField(out, fixedNumber(centre.x(), 2), 8, false);
    appendField(out, fixedNumber(centre.y(), 2), 8);
    out.append("\r\n");
    for (int i = 0; i < shifts.size(); ++i) {
        // The widths are minimums: a number of 10000 or more makes the line longer, and the field
        // after it still begins with a blank.
        appendField(out, QByteArray::number(i + 1), 4, false);
        appendField(out, fixedNumber(shifts.at(i).x(), 2), 8);
        appendField(out, fixedNumber(shifts.at(i).y(), 2), 8);
        out.append("\r\n");
    }
    return out;
}

bool ShiftData::write(const QString &path) const
{
    return saveFileWhole(path, toBytes());
}

bool ShiftData::read(const QString &path)
{
    bool ok = false;
    const QVector<TextLineFile::NumberedLine> lines = dataLines(path, ok);
    // Both records are cleared before the first return, so nothing from an earlier read can be
    // taken for the outcome of this one.
    refusedValue = RefusedValue();
    skipped.clear();
    if (!ok)
        return false;
    // the centre line and at least one shift
    if (lines.isEmpty())
        return refuseLine(refusedValue, 1, QStringLiteral("holds no data: the file is empty"));
    if (lines.size() < 2)
        return refuseLine(refusedValue, lines.at(0).number,
                          QStringLiteral("is the only line: the file has the centre and no shift"));
    double x = 0, y = 0;
    const int centreLine = lines.at(0).number;
    if (!scanWholeLine(lines.at(0).text.toLatin1(), "%lf %lf", &x, &y))
        return refuseLine(refusedValue, centreLine,
                          QStringLiteral("does not give the centre's x and y: %1").arg(shownLineText(lines.at(0).text)));
    if (!acceptValue(x, 0, frameCoordinateLimit, centreLine, "centre x", refusedValue)
        || !acceptValue(y, 0, frameCoordinateLimit, centreLine, "centre y", refusedValue))
        return false;

    // The shifts are gathered here and not in the member, so a refusal further down leaves the old
    // centre and shifts as they were.
    QList<QPointF> read;
    // Counts accepted shifts, not lines of the file, so a line passed over does not use up a
    // number. Shifts 1 and 2 with a skipped line between them are taken; 1 followed by 3 is
    // refused, since 2 is due.
    int expected = 1;
    for (int i = 1; i < lines.size(); ++i) {
        int number = 0;
        double dx = 0, dy = 0;
        const TextLineFile::NumberedLine &line = lines.at(i);
        const QByteArray bytes = line.text.toLatin1();
        if (!scanWholeLine(bytes, "%d %lf %lf", &number, &dx, &dy)) {
            // A line that gives fewer values is no shift line, and is
            // passed over; one with something after its three is damaged.
            if (scanCLocale(bytes.constData(), "%d %lf %lf", &number, &dx, &dy) < 3) {
                // The skipped lines are kept with their numbers, so that they can be reported even
                // though the file is accepted.
                if (!line.text.trimmed().isEmpty())
                    skipped.append(qMakePair(line.number, shownLineText(line.text)));
                continue;
            }
            return refuseLine(refusedValue, line.number,
                              QStringLiteral("does not give a running number and a shift's x and y: %1")
                                  .arg(shownLineText(line.text)));
        }
        if (number != expected)
            return refuseLine(refusedValue, line.number,
                              QStringLiteral("gives the running number %1 where %2 is due").arg(number).arg(expected));
        // a shift is smaller than any frame, in either direction
        const double limit = std::nextafter(frameCoordinateLimit, 0.0);
        // acceptValue takes its bounds as inclusive. The limit is therefore the largest double
        // below frameCoordinateLimit, which shuts out a shift of exactly that size in either
        // direction.
        if (!acceptValue(dx, -limit, limit, line.number, "shift x", refusedValue)
            || !acceptValue(dy, -limit, limit, line.number, "shift y", refusedValue))
            return false;
        read.append(QPointF(dx, dy));
        ++expected;
    }
    centre = QPointF(x, y);
    shifts = read;
    centreLineNumber = centreLine;
    return true;
}

// --------------------------------------------------------- UnitCellData

bool UnitCellData::setBasis(const QList<Vec3D> &b)
{
    // Only the count is checked here; the lengths and the flatness of the basis are tested in
    // read() alone. A list of another size leaves the old basis in place.
    if (b.size() != 3)
        return false;
    basis = b;
    return true;
}

QByteArray UnitCellData::toBytes() const
{
    if (basis.size() != 3)
        return QByteArray();
    // The UTF-8 mark goes first because the header below holds non-ASCII signs (angstrom, degree,
    // Greek letters) as UTF-8 bytes.
    QByteArray out("\xEF\xBB\xBF");
    Vec3D a, b, c;
    // The stored vectors are reciprocal, so their reciprocal basis is the direct cell. The header
    // is for people: read() takes the basis from the three labelled lines, not from these lengths
    // and angles.
    if (reciprocalBasis(basis[0], basis[1], basis[2], a, b, c)) {
        double la = 0, lb = 0, lc = 0, alpha = 0, beta = 0, gamma = 0;
        cellFromVectors(a, b, c, la, lb, lc, alpha, beta, gamma);
        out += "# a=" + fixedNumber(la, 3) + " \xC3\x85, b=" + fixedNumber(lb, 3) + " \xC3\x85, c="
               + fixedNumber(lc, 3) + " \xC3\x85, \xCE\xB1=" + fixedNumber(alpha, 3) + "\xC2\xB0, \xCE\xB2="
               + fixedNumber(beta, 3) + "\xC2\xB0, \xCE\xB3=" + fixedNumber(gamma, 3) + "\xC2\xB0\n";
    } else {
        // The three vectors are still written below; only the cell line is replaced.
        out += "# co-planar vectors!\n";
    }
    const char *labels[3] = {"a* ", "b* ", "c* "};
    for (int i = 0; i < 3; ++i) {
        out += labels[i];
        // The label ends in a blank: the first component needs no other.
        appendField(out, fixedNumber(basis[i].x, 8), 12, false);
        // With 8 decimals 0.01234567 has ten characters and gets two blanks in front; a component
        // of twelve or more still gets one, so neighbours do not run together.
        appendField(out, fixedNumber(basis[i].y, 8), 12);
        appendField(out, fixedNumber(basis[i].z, 8), 12);
        out += '\n';
    }
    return out;
}

bool UnitCellData::write(const QString &path) const
{
    if (basis.size() != 3 || path.isEmpty())
        return false;
    return saveFileWhole(path, toBytes());
}

bool UnitCellData::read(const QString &path)
{
    bool ok = false;
    const QVector<TextLineFile::NumberedLine> lines = dataLines(path, ok);
    refusedValue = RefusedValue();
    if (!ok)
        return false;
    const char *labels[3] = {"a*", "b*", "c*"};
    if (lines.size() < 3) {
        const int after = lines.isEmpty() ? 1 : lines.last().number;
        return refuseLine(refusedValue, after,
                          QStringLiteral("ends the file before the %1 line").arg(QLatin1String(labels[lines.size()])));
    }
    const char *components[3][3] = {{"a* x", "a* y", "a* z"}, {"b* x", "b* y", "b* z"}, {"c* x", "c* y", "c* z"}};
    const char *lengths[3] = {"the length of a*", "the length of b*", "the length of c*"};
    QList<Vec3D> vectors;
    double lengthProduct = 1;
    // The vectors must be the first three data lines, in the order a*, b*, c*; data lines after
    // them are not looked at.
    for (int i = 0; i < 3; ++i) {
        const QString line = lines.at(i).text.trimmed();
        const int number = lines.at(i).number;
        if (!line.startsWith(QLatin1String(labels[i])))
            return refuseLine(refusedValue, number,
                              QStringLiteral("does not begin with \"%1\": %2")
                                  .arg(QLatin1String(labels[i]), shownLineText(line)));
        double v[3] = {0, 0, 0};
        // Cuts off the two characters of the label, so the scan sees numbers only.
        if (!scanWholeLine(line.mid(2).toLatin1(), "%lf %lf %lf", &v[0], &v[1], &v[2]))
            return refuseLine(refusedValue, number,
                              QStringLiteral("does not give the three components of %1: %2")
                                  .arg(QLatin1String(labels[i]), shownLineText(line)));
        // Components are tested before the length so that the message can name the one that is out
        // of range.
        for (int k = 0; k < 3; ++k)
            if (!acceptValue(v[k], -reciprocalLengthMax, reciprocalLengthMax, number, components[i][k], refusedValue))
                return false;
        const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // Needed besides the component test: three components each at 0.8 of the maximum pass it,
        // yet give a length of about 1.39 times the maximum.
        if (!acceptValue(length, reciprocalLengthMin, reciprocalLengthMax, number, lengths[i], refusedValue))
            return false;
        lengthProduct *= length;
        vectors.append(Vec3D(float(v[0]), float(v[1]), float(v[2])));
    }
    const Vec3D &a = vectors[0], &b = vectors[1], &c = vectors[2];
    // The triple product a . (b x c), worked out in double from the float components. Divided by
    // the product of the lengths it does not depend on scale: 1 for perpendicular vectors, 0 for
    // flat ones. (1,0,0), (0,1,0), (1,1,0.001) give 0.001 / 1.414, about 0.0007, and are refused.
    // The absolute value lets a basis of either handedness pass.
    const double volume = double(a.x) * (double(b.y) * c.z - double(b.z) * c.y)
                          + double(a.y) * (double(b.z) * c.x - double(b.x) * c.z)
                          + double(a.z) * (double(b.x) * c.y - double(b.y) * c.x);
    // The share of the volume names the flatness of the basis, on the c* line.
    if (!acceptValue(std::fabs(volume) / lengthProduct, coplanarVolumeShare, 1.5, lines.at(2).number,
                     "the volume share of a*, b*, c* (co-planar vectors)", refusedValue))
        return false;
    // Set only once all three lines and the volume have passed, so a refused file leaves the old
    // basis.
    basis = vectors;
    return true;
}
