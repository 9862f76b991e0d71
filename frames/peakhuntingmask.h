// The peak-hunting mask: polygons in frame pixels inside which found spots
// are dropped (beam stop, detector edge, known artefacts).
//
// A mask file (.msk) holds one point per line as "%d %lf %lf": polygon
// number, x, y.  Empty lines, lines beginning with '#' and lines that do
// not give all three numbers are skipped.  The points of one polygon are
// the lines with its number in file order; polygons are ordered by the
// first appearance of their numbers.  Each polygon closes from its last
// point to its first; the inside test uses the odd-even rule.
//
// Beside the polygons the mask holds the detector defects found from the
// series (pixels and whole rows and columns, frames/detectordefects.h),
// which the search repairs; spots on the defect pixels are dropped as
// well, on frames of their size.
#ifndef TESRAP_FRAMES_PEAKHUNTINGMASK_H
#define TESRAP_FRAMES_PEAKHUNTINGMASK_H

#include "frames/detectordefects.h"
#include "frames/sidefileio.h"

#include <QList>
#include <QPolygonF>
#include <QString>

#include <list>
#include <memory>

class PeakHuntingMask
{
public:
    PeakHuntingMask() = default;

    QList<QPolygonF> &getPolygons() { return polygons; }
    const QList<QPolygonF> &getPolygons() const { return polygons; }
    Qt::FillRule getFillRule() const { return fillRule; }
    // Removes the polygons and the detector defects.
    void clear()
    {
        polygons.clear();
        detector.reset();
    }

    // The detector defects (none: null, or empty ones are not kept).
    void setDetectorDefects(std::shared_ptr<const DetectorDefects> defects);
    const DetectorDefects *detectorDefects() const { return detector.get(); }
    // The detector defects when they were found on frames of w x h, else null.
    const DetectorDefects *detectorDefectsFor(int w, int h) const;

    // Reads a mask file and returns the number of polygons now in the mask.
    // 0, with the mask unchanged, when the file cannot be opened or gives
    // fewer than 3 points, or when a point is not finite or lies beyond the
    // frame bound (refused() then names it).
    int load(const QString &path);
    const RefusedValue &refused() const { return refusedValue; }

    // Drops, from the two parallel lists (walked until the shorter ends),
    // every spot that lies inside a polygon or, rounded to its pixel, on a
    // defect pixel of the detector.  Nothing changes with an empty mask.
    void removeMaskedPeaks(std::list<double> &xs, std::list<double> &ys) const;
    // The same for spots of a w x h frame: the detector defects count only
    // when they were found on frames of that size.
    void removeMaskedPeaks(std::list<double> &xs, std::list<double> &ys, int w, int h) const;
    // Whether a polygon of the mask holds the point.
    bool masks(const QPointF &p) const;

private:
    Qt::FillRule fillRule = Qt::OddEvenFill;
    QList<QPolygonF> polygons;
    // shared: the mask is copied for every frame a search starts
    std::shared_ptr<const DetectorDefects> detector;
    RefusedValue refusedValue;

    void removeMasked(std::list<double> &xs, std::list<double> &ys, const DetectorDefects *defects) const;
};

#endif
