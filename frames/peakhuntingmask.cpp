/*
 * Reads mask polygons from a text file and strikes masked spots out of paired x and y lists.
 * Loading builds the polygons aside and swaps them in at the end, while detector defects arrive
 * separately as a shared object. Both public removal calls end in removeMasked and differ only in
 * whether the defects must match the frame size; polygons apply at any size.
 */
#include "frames/peakhuntingmask.h"

#include "frames/sidefileio.h"
#include "frames/textlinefile.h"

#include <QHash>
#include <QVector>

int PeakHuntingMask::load(const QString &path)
{
    TextLineFile file;
    if (!file.readTextLines(path))
        return 0;
    file.removeEmptyLines();
    const QVector<TextLineFile::NumberedLine> lines = file.numberedLinesWithoutPrefix(QStringLiteral("#"));
    refusedValue = RefusedValue();

    struct Point
    {
        int polygon;
        QPointF p;
    };
    QVector<Point> points;
    points.reserve(lines.size());
    for (const TextLineFile::NumberedLine &line : lines) {
        int number = 0;
        double x = 0, y = 0;
        // A line such as "3 12.5 40" gives the point (12.5, 40) of polygon 3.
        if (scanCLocale(line.text.toLatin1().constData(), "%d %lf %lf", &number, &x, &y) != 3)
            continue;
        // Unlike a malformed line, which is skipped, one coordinate out of bounds rejects the
        // whole file.
        if (!acceptValue(x, -frameCoordinateLimit, frameCoordinateLimit, line.number, "x", refusedValue)
            || !acceptValue(y, -frameCoordinateLimit, frameCoordinateLimit, line.number, "y", refusedValue))
            return 0;
        points.append({number, QPointF(x, y)});
    }
    // Counts the points of the whole file, not those of each polygon.
    if (points.size() < 3)
        return 0;

    QList<QPolygonF> grouped;
    // Maps a polygon number to its place in grouped: numbers 7, 2, 7 put the first and third
    // points into polygon 0 and the second into polygon 1.
    QHash<int, int> indexOfNumber;
    for (const Point &point : qAsConst(points)) {
        auto it = indexOfNumber.find(point.polygon);
        if (it == indexOfNumber.end()) {
            it = indexOfNumber.insert(point.polygon, grouped.size());
            grouped.append(QPolygonF());
        }
        grouped[it.value()].append(point.p);
    }
    polygons = grouped;
    return polygons.size();
}

bool PeakHuntingMask::masks(const QPointF &p) const
{
    for (const QPolygonF &polygon : polygons)
        if (polygon.containsPoint(p, fillRule))
            return true;
    return false;
}

void PeakHuntingMask::setDetectorDefects(std::shared_ptr<const DetectorDefects> defects)
{
    // Empty defects become null, so removeMasked can take a non-null pointer as something to test.
    if (defects && defects->isEmpty())
        defects.reset();
    detector = std::move(defects);
}

const DetectorDefects *PeakHuntingMask::detectorDefectsFor(int w, int h) const
{
    // The mask keeps ownership; the caller gets a bare pointer.
    return detector && detector->width == w && detector->height == h ? detector.get() : nullptr;
}

void PeakHuntingMask::removeMaskedPeaks(std::list<double> &xs, std::list<double> &ys) const
{
    removeMasked(xs, ys, detector.get());
}

void PeakHuntingMask::removeMaskedPeaks(std::list<double> &xs, std::list<double> &ys, int w, int h) const
{
    removeMasked(xs, ys, detectorDefectsFor(w, h));
}

void PeakHuntingMask::removeMasked(std::list<double> &xs, std::list<double> &ys, const DetectorDefects *defects) const
{
    // With nothing to mask, even lists of unequal length stay untouched.
    if (polygons.isEmpty() && !defects)
        return;
    // (the masked ones are taken out where they are: the lists' other nodes
    // stay, and the search of the next frame writes its candidates into them)
    auto x = xs.begin(), y = ys.begin();
    while (x != xs.end() && y != ys.end()) {
        // Polygons are tested with the exact position, defects with the rounded pixel.
        if (masks(QPointF(*x, *y)) || (defects && defects->masks(roundToInt32(*x), roundToInt32(*y)))) {
            // Both lists lose the same position, which keeps each x with its y.
            x = xs.erase(x);
            y = ys.erase(y);
        } else {
            ++x;
            ++y;
        }
    }
    // (a longer list's unpaired tail goes, as before)
    xs.erase(x, xs.end());
    ys.erase(y, ys.end());
}
