/*
 * Turns reflections into the text cells of a table, one string per column. peakTableRow first
 * works out the values that need a decision or the frame's geometry, then appends the cells in
 * column order. It changes neither argument, which lets peakTableRows build rows in parallel and
 * still return them in input order.
 */
#include "reciprocal/peaktablecells.h"

#include "parallel/blocks.h"
#include "reciprocal/ewaldgeometry.h"

#include <cmath>

std::vector<QString> peakTableRow(const Peak3D &r, const PeakTableContext &c)
{
    std::vector<QString> row;
    row.reserve(kPeakTableColumnCount);
    const QLocale &loc = c.locale;

    // integer indices and the allowed mark; a reflection that indexing has
    // not reached yet (h, k, l all exactly 0) shows neither
    QString hText, kText, lText;
    bool allowed = true;
    const bool unindexed = r.h == 0.0 && r.k == 0.0 && r.l == 0.0;
    if (unindexed) {
    } else if (!isIntegralHkl(float(r.h), float(r.k), float(r.l), float(c.indexThreshold))) {
        // There is no integer triple to test for absence, so allowed keeps its starting value and
        // the mark column shows 1.
        hText = kText = lText = QStringLiteral("*");
    } else {
        const int h = int(roundHalfAway(r.h));
        const int k = int(roundHalfAway(r.k));
        const int l = int(roundHalfAway(r.l));
        hText = QString::number(h);
        kText = QString::number(k);
        lText = QString::number(l);
        // Indices such as 0.01, 0, 0 can pass as integral and round to 0, 0, 0, which is not
        // looked up and counts as allowed.
        if ((h != 0 || k != 0 || l != 0) && c.spaceGroup)
            allowed = !c.spaceGroup->isSystematicallyAbsent(h, k, l);
    }

    // position relative to the frame's beam centre, and to the rotation axis
    double dx = 0.0, dy = 0.0;
    float axisDistance = 0.0f, axisAngle = 0.0f;
    // For a frame without a shift entry the offsets, axis distance and axis angle stay 0.
    if (r.frame >= 0 && r.frame < c.shifts.size()) {
        const QPointF centre(c.beamCenterX + c.shifts.at(r.frame).x(), c.beamCenterY + c.shifts.at(r.frame).y());
        dx = r.x - centre.x();
        dy = r.y - centre.y();
        axisDistance = distanceToAxisLine(centre, c.rotationAxisAngle, QPointF(r.x, r.y));
        axisAngle = angleToAxisLine(centre, c.rotationAxisAngle, QPointF(r.x, r.y));
    }
    // atan2 gives -180 to 180 degrees: with dx = 0, dy = -5 yields 90, while dy = 5 yields -90 and
    // is raised to 270.
    float azimuth = float(std::atan2(-dy, dx) * 180.0 / 3.14159265358979323846);
    if (azimuth < 0.0f)
        azimuth += 360.0f;

    // Measured from the truncated value, so 12.0004 prints as 12 but 11.9996 keeps two decimals
    // and prints as 12.00.
    const double centreFraction = std::fabs(r.fitCentre - std::trunc(r.fitCentre));

    row.push_back(QString::number(r.id));
    row.push_back(unindexed ? QString() : QString::number(r.h, 'f', 2));
    row.push_back(unindexed ? QString() : QString::number(r.k, 'f', 2));
    row.push_back(unindexed ? QString() : QString::number(r.l, 'f', 2));
    row.push_back(hText);
    row.push_back(kText);
    row.push_back(lText);
    row.push_back(loc.toString(r.intensity, 'f', 1));
    row.push_back(loc.toString(r.fitHeight, 'f', 1));
    row.push_back(loc.toString(r.dStar == 0.0 ? 0.0 : 1.0 / r.dStar, 'f', 2));
    row.push_back(loc.toString(r.dStar, 'f', 3));
    // frame counts from 0 but is shown from 1, the scale fitCentre already uses.
    row.push_back(QString::number(r.frame + 1));
    row.push_back(loc.toString(r.fitCentre, 'f', centreFraction < 0.001 ? 0 : 2));
    row.push_back(loc.toString(r.fitHalfWidth, 'f', 2));
    row.push_back(loc.toString(double(axisDistance), 'f', 1));
    row.push_back(loc.toString(double(axisDistance) * r.fitHalfWidth, 'f', 1));
    row.push_back(loc.toString(double(azimuth), 'f', 1));
    row.push_back(loc.toString(double(axisAngle), 'f', 1));
    row.push_back(loc.toString(r.x, 'g', 6));
    row.push_back(loc.toString(r.y, 'g', 6));
    row.push_back(loc.toString(dx, 'f', 2));
    row.push_back(loc.toString(dy, 'f', 2));
    row.push_back(loc.toString(r.xCentred, 'f', 2));
    row.push_back(loc.toString(r.yCentred, 'f', 2));
    row.push_back(unindexed ? QString() : allowed ? QStringLiteral("1") : QStringLiteral("0"));
    row.push_back(QString::number(r.group));
    return row;
}

std::vector<std::vector<QString>> peakTableRows(const QList<Peak3D> &reflections, const PeakTableContext &context)
{
    // Each row depends on its reflection alone: the rows are made on a few
    // threads, each into its own places.
    std::vector<std::vector<QString>> rows(std::size_t(reflections.size()));
    // The vector has its full size before the threads start; growing it inside the loop would move
    // elements other threads are writing.
    forEachBlock(reflections.size(), 128, defaultBlockWorkers(), [&](int first, int last) {
        for (int i = first; i < last; ++i)
            rows[std::size_t(i)] = peakTableRow(reflections.at(i), context);
    });
    return rows;
}
