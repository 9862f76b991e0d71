/*
 * Reads a text list of reflections into two parallel lists, in which equal indices come from the
 * same line. The whole file is loaded, its line ends are unified, and parseLine accepts or rejects
 * each line as a whole. Results gather in local lists that replace the caller's only at the end.
 */
#include "app/reflectionlist.h"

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
    int consumed = 0;
    // The %n is not counted in the result, so 9 means that all the numbers were read. The blank
    // before it skips white space, so consumed points at the tenth field.
    if (std::sscanf(line.constData(), "%d %f %f %f %f %f %f %f %f %n", &number, &h, &k, &l, &x, &y, &z, &second,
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
    // The limit stays below the int maximum of 2147483647, since converting a float outside the
    // int range is undefined.
    if (!std::isfinite(h) || !std::isfinite(k) || !std::isfinite(l) || std::fabs(h) > 2e9f ||
        std::fabs(k) > 2e9f || std::fabs(l) > 2e9f)
        return false;
    reflection = HKLRef();
    // Fractions are cut toward zero: 1.9 gives 1 and -1.9 gives -1.
    reflection.h = static_cast<int>(std::trunc(h));
    reflection.k = static_cast<int>(std::trunc(k));
    reflection.l = static_cast<int>(std::trunc(l));
    reflection.intensity = intensity;
    reflection.aux = second;
    position = Vec3D{x, y, z};
    return true;
}

} // namespace

bool loadReflectionListText(const QString &path, QList<Vec3D> &positions, QList<HKLRef> &reflections)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    QList<Vec3D> readPositions;
    QList<HKLRef> readReflections;
    QByteArray data = file.readAll();
    // Pairs go first, or each "\r\n" would become two line ends.
    data.replace("\r\n", "\n");
    data.replace('\r', '\n');
    for (const QByteArray &line : data.split('\n')) {
        Vec3D position;
        HKLRef reflection;
        if (parseLine(line, position, reflection)) {
            readPositions << position;
            readReflections << reflection;
        }
    }
    // A readable file without a matching line still empties both lists and returns true.
    positions = readPositions;
    reflections = readReflections;
    return true;
}
