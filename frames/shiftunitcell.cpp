// The shift-correction and unit-cell files and the main window's
// load and save of them.
#include "frames/shiftdata.h"
#include "frames/unitcelldata.h"

#include "crystal/peak3d.h"
#include "frames/sidefileio.h"
#include "frames/textlinefile.h"


namespace {

QStringList dataLines(const QString &path, bool &ok)
{
    TextLineFile file;
    ok = file.readTextLines(path);
    if (!ok)
        return QStringList();
    file.removeEmptyLines();
    return file.linesWithoutPrefix(QStringLiteral("#"));
}

} // namespace

// ------------------------------------------------------------ ShiftData

QByteArray ShiftData::toBytes() const
{
    QByteArray out;
    appendField(out, fixedNumber(centre.x(), 2), 8, false);
    appendField(out, fixedNumber(centre.y(), 2), 8);
    out.append("\r\n");
    for (int i = 0; i < shifts.size(); ++i) {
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
    const QStringList lines = dataLines(path, ok);
    // the centre line and at least one shift
    if (!ok || lines.size() < 2)
        return false;
    double x = 0, y = 0;
    if (scanCLocale(lines.at(0).toLatin1().constData(), "%lf %lf", &x, &y) < 2)
        return false;
    centre = QPointF(x, y);

    shifts.clear();
    int expected = 1;
    for (int i = 1; i < lines.size(); ++i) {
        int number = 0;
        double dx = 0, dy = 0;
        if (scanCLocale(lines.at(i).toLatin1().constData(), "%d %lf %lf", &number, &dx, &dy) < 3)
            continue;
        if (number != expected)
            return false;
        shifts.append(QPointF(dx, dy));
        ++expected;
    }
    return true;
}

// --------------------------------------------------------- UnitCellData

bool UnitCellData::setBasis(const QList<Vec3D> &b)
{
    if (b.size() != 3)
        return false;
    basis = b;
    return true;
}

QByteArray UnitCellData::toBytes() const
{
    if (basis.size() != 3)
        return QByteArray();
    QByteArray out("\xEF\xBB\xBF");
    Vec3D a, b, c;
    if (reciprocalBasis(basis[0], basis[1], basis[2], a, b, c)) {
        double la = 0, lb = 0, lc = 0, alpha = 0, beta = 0, gamma = 0;
        cellFromVectors(a, b, c, la, lb, lc, alpha, beta, gamma);
        out += "# a=" + fixedNumber(la, 3) + " \xC3\x85, b=" + fixedNumber(lb, 3) + " \xC3\x85, c="
               + fixedNumber(lc, 3) + " \xC3\x85, \xCE\xB1=" + fixedNumber(alpha, 3) + "\xC2\xB0, \xCE\xB2="
               + fixedNumber(beta, 3) + "\xC2\xB0, \xCE\xB3=" + fixedNumber(gamma, 3) + "\xC2\xB0\n";
    } else {
        out += "# co-planar vectors!\n";
    }
    const char *labels[3] = {"a* ", "b* ", "c* "};
    for (int i = 0; i < 3; ++i) {
        out += labels[i];
        // The label ends in a blank: the first component needs no other.
        appendField(out, fixedNumber(basis[i].x, 8), 12, false);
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
    const QStringList lines = dataLines(path, ok);
    if (!ok || lines.size() < 3)
        return false;
    const char *labels[3] = {"a*", "b*", "c*"};
    QList<Vec3D> vectors;
    for (int i = 0; i < 3; ++i) {
        const QString line = lines.at(i).trimmed();
        if (!line.startsWith(QLatin1String(labels[i])))
            return false;
        double x = 0, y = 0, z = 0;
        if (scanCLocale(line.mid(2).toLatin1().constData(), "%lf %lf %lf", &x, &y, &z) < 3)
            return false;
        vectors.append(Vec3D(float(x), float(y), float(z)));
    }
    basis = vectors;
    return true;
}
