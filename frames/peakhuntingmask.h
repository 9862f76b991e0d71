// The peak-hunting mask: polygons in frame pixels inside which found spots
// are dropped (beam stop, detector edge, known artefacts).
//
// A mask file (.msk) holds one point per line as "%d %lf %lf": polygon
// number, x, y.  Empty lines, lines beginning with '#' and lines that do
// not give all three numbers are skipped.  The points of one polygon are
// the lines with its number in file order; polygons are ordered by the
// first appearance of their numbers.  Each polygon closes from its last
// point to its first; the inside test uses the odd-even rule.
#ifndef TESRAP_FRAMES_PEAKHUNTINGMASK_H
#define TESRAP_FRAMES_PEAKHUNTINGMASK_H

#include "frames/sidefileio.h"

#include <QList>
#include <QPolygonF>
#include <QString>

#include <list>

class PeakHuntingMask
{
public:
    PeakHuntingMask() = default;

    QList<QPolygonF> &getPolygons() { return polygons; }
    const QList<QPolygonF> &getPolygons() const { return polygons; }
    Qt::FillRule getFillRule() const { return fillRule; }
    void clear() { polygons.clear(); }

    // Reads a mask file and returns the number of polygons now in the mask.
    // 0, with the mask unchanged, when the file cannot be opened or gives
    // fewer than 3 points, or when a point is not finite or lies beyond the
    // frame bound (refused() then names it).
    int load(const QString &path);
    const RefusedValue &refused() const { return refusedValue; }

    // Drops, from the two parallel lists (walked until the shorter ends),
    // every spot that lies inside a polygon.  Nothing changes without
    // polygons.
    void removeMaskedPeaks(std::list<double> &xs, std::list<double> &ys) const;
    // Whether a polygon of the mask holds the point.
    bool masks(const QPointF &p) const;

private:
    Qt::FillRule fillRule = Qt::OddEvenFill;
    QList<QPolygonF> polygons;
    RefusedValue refusedValue;
};

#endif
