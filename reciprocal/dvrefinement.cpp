/*
 * Turns pairs of indexed peaks from one frame into averaged d* observations for a cell refinement,
 * and prints the pairs against the refined cell. The central step is collectDifferenceVectors,
 * which makes one record per pair, groups the records and averages the groups that scatter little
 * enough. The table, frame-exclusion and frame-block functions read the resulting
 * DifferenceVectorData and rely on its lists staying parallel. When distances are to come from
 * lattice points, placeOnLatticeRays has to set the peaks' xyz before pairs are made from them.
 * The window search repeats pairing and collection until enough groups survive.
 */
#include "reciprocal/dvrefinement.h"

#include "crystal/crystalparacal.h"
#include "reciprocal/peakpairs.h"
#include "reciprocal/tiltrefinement.h"

#include <QStringList>

#include <algorithm>
#include <vector>
#include <cmath>

namespace {

const double kPi = 3.14159265358979323846;

// The width is a minimum: short numbers are padded on the left, while a longer one pushes the rest
// of its row to the right instead of being cut.
QString fixed(double v, int width, int decimals)
{
    return QStringLiteral("%1").arg(v, width, 'f', decimals);
}

QString integer(int v, int width)
{
    return QStringLiteral("%1").arg(v, width);
}

// The correction acts on the difference itself, so no beam centre is needed: a centre shared by
// both peaks cancels in the subtraction. The result is still in pixels.
double stretchedLength(const PeakPair &pair, const DifferenceVectorSettings &s)
{
    const QPointF d(pair.firstPeak.x - pair.secondPeak.x, pair.firstPeak.y - pair.secondPeak.y);
    const QPointF stretched = applyStretching(d, s.stretchAmplitude, s.stretchAzimuth);
    return std::sqrt(stretched.x() * stretched.x() + stretched.y() * stretched.y());
}

} // namespace

// Indices are rounded before they are subtracted: 2.6 and 1.4 give 3 - 1 = 2, whereas their raw
// difference of 1.2 would round to 1. Fields other than the indices, frame and dStar keep their
// Peak3D defaults.
Peak3D differenceRecord(const PeakPair &pair, const DifferenceVectorSettings &settings)
{
    const std::array<int, 3> a = roundedIndices(pair.firstPeak), b = roundedIndices(pair.secondPeak);
    Peak3D r;
    r.setHKL(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    r.frame = pair.firstPeak.frame;
    if (settings.fromLatticePoints) {
        const Vec3D &p = pair.firstPeak.xyz, &q = pair.secondPeak.xyz;
        const double dx = double(p.x) - q.x, dy = double(p.y) - q.y, dz = double(p.z) - q.z;
        r.dStar = std::sqrt(dx * dx + dy * dy + dz * dz);
    } else {
        r.dStar = stretchedLength(pair, settings) * settings.pixelSize;
    }
    return r;
}

bool placeOnLatticeRays(QVector<QList<Peak3D>> &peaksPerFrame, const QList<QPointF> &shifts,
                        const QList<double> &tilts, const EwaldGeometry &geometry, const QList<Vec3D> &basis)
{
    const int n = peaksPerFrame.size();
    // Surplus tilts are accepted but surplus shifts are not. The negated comparison turns away a
    // NaN wavelength along with zero and negative ones.
    if (n == 0 || shifts.size() != n || tilts.size() < n || basis.size() != 3 || !(geometry.wavelength > 0.0))
        return false;
    if (basisPrologue(basis).status != BasisPrologue::Ready)
        return false;
    const Vec3D &a = basis.at(0), &b = basis.at(1), &c = basis.at(2);
    const double radius = 1.0 / geometry.wavelength;
    const Matrix33 rz = rotationAboutZ(geometry.rotationAxisAngle);
    for (int i = 0; i < n; ++i) {
        QList<Peak3D> &frame = peaksPerFrame[i];
        // An empty frame is skipped but still counts in i and n, because frameTiltRotation derives
        // a frame's share of the relaxation from its place in the whole series.
        if (frame.isEmpty())
            continue;
        const double tilt = tilts.at(i);
        const Matrix33 rx = frameTiltRotation(geometry, tilt, i, n);
        const QPointF centre = frameBeamCentre(geometry, shifts.at(i));
        // In the frame's own axes the centre is (0, 0, radius). It is turned by the same rx as the
        // peaks, so that the ray's two ends are in the same axes.
        const Vec3D sphereCentre = rx * Vec3D(0.0f, 0.0f, float(radius));
        for (Peak3D &peak : frame) {
            // The mapped copy comes back with its indices set to zero, so the rounding further
            // down has to read peak, not mapped.
            const Peak3D mapped = mapPeakToReciprocal(peak, centre, rz, rx, tilt, geometry);
            // the ray from the centre through the point on the sphere
            double u[3] = {double(mapped.xyz.x) - sphereCentre.x, double(mapped.xyz.y) - sphereCentre.y,
                           double(mapped.xyz.z) - sphereCentre.z};
            const double length = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
            // Catches NaN as well as zero; such a peak keeps the xyz it came with.
            if (!(length > 0.0))
                continue;
            for (double &v : u)
                v /= length;
            const std::array<int, 3> hkl = roundedIndices(peak);
            const double g[3] = {hkl[0] * double(a.x) + hkl[1] * double(b.x) + hkl[2] * double(c.x),
                                 hkl[0] * double(a.y) + hkl[1] * double(b.y) + hkl[2] * double(c.y),
                                 hkl[0] * double(a.z) + hkl[1] * double(b.z) + hkl[2] * double(c.z)};
            // Since u has unit length, this dot product is the distance along the ray to the foot
            // of the perpendicular from the lattice point. With the centre at (0, 0, 40), u = (0,
            // 0, -1) and a lattice point at (0.1, 0, 0.02), depth is 39.98 and the peak lands at
            // (0, 0, 0.02); the 0.1 across the ray is dropped.
            const double depth = (g[0] - sphereCentre.x) * u[0] + (g[1] - sphereCentre.y) * u[1]
                                 + (g[2] - sphereCentre.z) * u[2];
            // (double until here: the sphere's radius is 40 1/Å, the
            // positions are wanted to 1e-5)
            peak.xyz = Vec3D(float(sphereCentre.x + depth * u[0]), float(sphereCentre.y + depth * u[1]),
                             float(sphereCentre.z + depth * u[2]));
        }
    }
    return true;
}

// Wrapping the flat list as a single frame loses nothing, because each record takes its frame
// number from its first peak and not from the list it stood in.
DifferenceVectorData collectDifferenceVectors(const QList<PeakPair> &pairs, const DifferenceVectorSettings &settings)
{
    return collectDifferenceVectors(QVector<QList<PeakPair>>{pairs}, settings);
}

DifferenceVectorData collectDifferenceVectors(const QVector<QList<PeakPair>> &pairsPerFrame,
                                              const DifferenceVectorSettings &settings)
{
    DifferenceVectorData data;
    int total = 0;
    for (const QList<PeakPair> &frame : pairsPerFrame)
        total += frame.size();
    if (settings.diagnostics)
        data.pairs.reserve(total);
    data.records.reserve(total);
    for (const QList<PeakPair> &frame : pairsPerFrame) {
        for (const PeakPair &pair : frame) {
            const Peak3D record = differenceRecord(pair, settings);
            // Two peaks of one reflection on one frame measure no lattice
            // vector; they would only add a constant to the residual.
            if (record.h == 0 && record.k == 0 && record.l == 0) {
                ++data.sameIndexPairs;
                continue;
            }
            // Appended only after the skip above, so that pairs and records share one index;
            // pairDiagnosticTable reads both with the same i.
            if (settings.diagnostics)
                data.pairs.append(pair);
            data.records.append(record);
        }
    }

    // Groups hold positions in records, so records must not be reordered or thinned from here on.
    data.groups = groupDifferenceVectors(data.records);
    data.groupSizes = groupSizePerRecord(data.groups);
    QList<double> values;
    for (int groupIndex = 0; groupIndex < data.groups.size(); ++groupIndex) {
        const QList<int> &group = data.groups.at(groupIndex);
        values.clear();
        for (int index : group)
            values.append(data.records.at(index).dStar);
        const double mean = meanOf(values);
        const double sigma = standardDeviationOf(values);
        // The limit is inclusive. With a pixelSize of 0.001 it is 0.002: d* values of 0.100 and
        // 0.103 have a sigma of 0.0015 and are kept, while 0.100 and 0.105 have 0.0025 and the
        // whole group is dropped, not just its outlier.
        if (sigma >= 2.0 * settings.pixelSize) {
            ++data.rejectedGroups;
            data.rejectedVectors += group.size();
            continue;
        }
        const Peak3D &first = data.records.at(group.first());
        Peak3D observation;
        observation.setHKL(first.h, first.k, first.l);
        observation.dStar = mean;
        data.observations.append(observation);
        // Rejected groups leave gaps, so an observation's position differs from its group's; this
        // list is the way back to the group's records.
        data.observationGroups.append(groupIndex);
        ++data.keptGroups;
        // keptGroups is already incremented, so the rows are numbered from 1 and count kept groups
        // only, not positions in groups.
        if (settings.diagnostics)
            data.keptGroupTable += QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                                   .arg(integer(data.keptGroups, 5), integer(int(first.h), 5),
                                        integer(int(first.k), 5), integer(int(first.l), 5),
                                        fixed(1.0 / mean, 9, 6), fixed(mean, 8, 6));
    }
    return data;
}

CellParameters referenceCubicCell()
{
    CellParameters cell;
    cell.a = cell.b = cell.c = 12.0;
    cell.alpha = cell.beta = cell.gamma = 90.0;
    return cell;
}

// The comparisons are strict and all six must hold: a = 12.4 passes, a = 12.5 does not, and a NaN
// parameter fails.
bool isNearReferenceCell(const CellParameters &cell)
{
    const CellParameters r = referenceCubicCell();
    return std::fabs(cell.a - r.a) < 0.5 && std::fabs(cell.b - r.b) < 0.5 && std::fabs(cell.c - r.c) < 0.5
           && std::fabs(cell.alpha - r.alpha) < 5.0 && std::fabs(cell.beta - r.beta) < 5.0
           && std::fabs(cell.gamma - r.gamma) < 5.0;
}

PairRowLayout pairRowLayout(bool outputPeakList, bool subpixelRefit, bool nearReference)
{
    if (!outputPeakList)
        return PairRowLayout::None;
    // Tested before the cell, so a cell near the reference still gets 35 columns when the refit is
    // on.
    if (subpixelRefit)
        return PairRowLayout::Columns35;
    return nearReference ? PairRowLayout::Columns27 : PairRowLayout::Columns25;
}

// Needs data collected with diagnostics on. Otherwise data.pairs is empty and the result is an
// empty string, whatever the layout.
QString pairDiagnosticTable(const DifferenceVectorData &data, const CellParameters &refined,
                            const DifferenceVectorSettings &settings, PairRowLayout layout)
{
    if (layout == PairRowLayout::None)
        return QString();
    CCrystalParaCal refinedCell, cubicCell;
    refinedCell.setCell(refined.a, refined.b, refined.c, refined.alpha, refined.beta, refined.gamma);
    const CellParameters r = referenceCubicCell();
    cubicCell.setCell(r.a, r.b, r.c, r.alpha, r.beta, r.gamma);

    QString table;
    QStringList row;
    for (int i = 0; i < data.pairs.size(); ++i) {
        const Peak3D &p1 = data.pairs.at(i).firstPeak;
        const Peak3D &p2 = data.pairs.at(i).secondPeak;
        const Peak3D &record = data.records.at(i);
        const std::array<int, 3> hkl1 = roundedIndices(p1), hkl2 = roundedIndices(p2);
        const int dh = int(record.h), dk = int(record.k), dl = int(record.l);
        const double dx = p1.x - p2.x, dy = p1.y - p2.y;
        const double length = std::sqrt(dx * dx + dy * dy);
        // The sign of dy is turned so that angles run counter-clockwise when pixel y points down:
        // dx = 10, dy = -10 gives +45 degrees.
        const double phi = std::atan2(-dy, dx) * 180.0 / kPi;
        // Length of the index difference, used to bring pixel lengths to one index step: (2, 2, 1)
        // has m = 3, so a length of 240 pixels prints as 80. It cannot be zero, since
        // collectDifferenceVectors leaves out (0, 0, 0).
        const double m = std::sqrt(double(dh * dh + dk * dk + dl * dl));
        const double s = stretchedLength(data.pairs.at(i), settings);
        const double dStarObs = record.dStar;
        const double dStarRef = refinedCell.dStar(dh, dk, dl);
        // Relative to the observed value: 0.100 observed against 0.102 from the refined cell gives
        // +2 %.
        const double dev = (dStarRef - dStarObs) * 100.0 / dStarObs;

        row.clear();
        // These 12 columns open every row. The 35-column layout adds 23 more, the other two add
        // 13, and the reference comparison adds the last 2 of 27.
        row << integer(i + 1, 6) << integer(p1.frame + 1, 4) << integer(dh, 3) << integer(dk, 3) << integer(dl, 3)
            << fixed(dStarObs, 6, 6) << integer(hkl1[0], 3) << integer(hkl1[1], 3) << integer(hkl1[2], 3)
            << fixed(p1.intensity, 8, 1) << fixed(p1.x, 6, 1) << fixed(p1.y, 6, 1);
        if (layout == PairRowLayout::Columns35) {
            const float rho1 = std::sqrt(p1.xyz.x * p1.xyz.x + p1.xyz.y * p1.xyz.y);
            const float rho2 = std::sqrt(p2.xyz.x * p2.xyz.x + p2.xyz.y * p2.xyz.y);
            const double rho = std::sqrt(double(rho1) * rho1 + double(rho2) * rho2);
            row << fixed(p1.x - p1.xCentred, 6, 3) << fixed(p1.y - p1.yCentred, 6, 3) << fixed(p1.xyz.x, 6, 3)
                << fixed(p1.xyz.y, 6, 3) << fixed(rho1, 6, 3) << integer(hkl2[0], 3) << integer(hkl2[1], 3)
                << integer(hkl2[2], 3) << fixed(p2.intensity, 8, 1) << fixed(p2.x, 8, 1) << fixed(p2.y, 8, 1)
                << fixed(p2.x - p2.xCentred, 6, 3) << fixed(p2.y - p2.yCentred, 6, 3) << fixed(p2.xyz.x, 6, 3)
                << fixed(p2.xyz.y, 6, 3) << fixed(rho2, 6, 3) << fixed(length, 8, 1) << fixed(phi, 8, 3)
                << fixed(length / m, 8, 3) << fixed(s / m, 8, 3) << fixed(rho, 6, 3) << fixed(dStarRef, 8, 4)
                << fixed(dev, 8, 2) + QLatin1Char('%');
        } else {
            // The plus binds tighter than <<, so the percent sign joins its number and does not
            // become a column of its own. A record without a group size prints -1.
            row << integer(hkl2[0], 3) << integer(hkl2[1], 3) << integer(hkl2[2], 3) << fixed(p2.intensity, 8, 1)
                << fixed(p2.x, 6, 1) << fixed(p2.y, 6, 1) << fixed(length, 8, 1) << fixed(phi, 8, 3)
                << fixed(length / m, 8, 3) << fixed(s / m, 8, 3) << fixed(dStarRef, 8, 4)
                << fixed(dev, 8, 2) + QLatin1Char('%') << integer(data.groupSizes.value(i, -1), 4);
            if (layout == PairRowLayout::Columns27) {
                const double dStarCub = cubicCell.dStar(dh, dk, dl);
                row << fixed(dStarCub, 8, 4) << fixed((dStarRef - dStarCub) * 100.0 / dStarCub, 8, 2) + QLatin1Char('%');
            }
        }
        table += row.join(QLatin1Char(' '));
        table += QLatin1Char('\n');
    }
    return table;
}

DStarWindow dStarWindowForGroups(const QVector<QList<Peak3D>> &peaksPerFrame, double low, double high, int wanted,
                                 const SpaceGroup &spaceGroup, const DifferenceVectorSettings &settings)
{
    if (low > high)
        std::swap(low, high);
    // Compares every two peaks within each frame, so the cost grows with the square of the peaks
    // per frame. Distances are in pixels until the scaling below.
    double longest = 0.0;
    for (const QList<Peak3D> &frame : peaksPerFrame)
        for (int i = 0; i < frame.size(); ++i)
            for (int j = i + 1; j < frame.size(); ++j)
                longest = std::max(longest, frameDistance(frame.at(i), frame.at(j)));
    longest *= settings.pixelSize;
    // Only the group count is wanted, so the trial runs skip copying pairs and building the table
    // text.
    DifferenceVectorSettings counting = settings;
    counting.diagnostics = false;
    DStarWindow window;
    // Each trial overwrites window, so a search that fails returns the last window tried together
    // with its own count.
    auto groupsIn = [&](double from, double to) {
        window.low = from;
        window.high = to;
        window.groups = collectDifferenceVectors(buildPeakPairs(peaksPerFrame, from, to, settings.pixelSize, spaceGroup),
                                                 counting)
                            .keptGroups;
        window.found = window.groups >= wanted;
        return window.found;
    };
    // (the windows are tried on whole steps, the last one reaching the
    // longest distance)
    const double step = kDStarWindowStep;
    double to = high;
    while (to < longest) {
        // From 0.30 the candidates are 0.35 and 0.345, giving 0.35; from 0.50 they are 0.55 and
        // 0.575, and the latter is rounded up to 0.60. The 1e-9 keeps a rounding error just above
        // a whole step from adding another step.
        to = std::min(longest, std::ceil(std::max(to + step, 1.15 * to) / step - 1e-9) * step);
        if (groupsIn(low, to))
            return window;
    }
    to = std::max(to, high);
    double from = low;
    while (from > 0.0) {
        // Mirror of the widening, rounding down: 0.20 goes to 0.15, and 0.50 goes to 0.4348 and
        // then 0.40. Clamping at zero ends the loop.
        from = std::max(0.0, std::floor(std::min(from - step, from / 1.15) / step + 1e-9) * step);
        if (groupsIn(from, to))
            return window;
    }
    // Reached with high still 0 when neither loop ran, that is when low is 0 and high already
    // covers the longest distance. The given window is then counted itself, so that groups is
    // meaningful.
    if (window.groups == 0 && window.high == 0.0)
        groupsIn(low, high);
    return window;
}

// The scatter test is not repeated on the reduced groups. For d* values 0.100, 0.102 and 0.104 on
// frames 2, 3 and 9, leaving out 0 to 4 gives 0.104. The half-open range fits two neighbouring
// bounds from recordFrameBlocks.
QList<Peak3D> observationsWithoutFrames(const DifferenceVectorData &data, int from, int to)
{
    QList<Peak3D> out;
    for (int i = 0; i < data.observations.size() && i < data.observationGroups.size(); ++i) {
        double sum = 0.0;
        int n = 0;
        for (int index : data.groups.at(data.observationGroups.at(i))) {
            const Peak3D &record = data.records.at(index);
            if (record.frame < from || record.frame >= to) {
                sum += record.dStar;
                ++n;
            }
        }
        if (n == 0)
            continue;
        Peak3D observation = data.observations.at(i);
        observation.dStar = sum / n;
        out.append(observation);
    }
    return out;
}

// Cuts the sorted frame numbers of the records at equal counts. Frames 0, 0, 0, 1, 2, 3 in 3
// blocks give the bounds 0, 2, 4, so two blocks: the first cut falls on frame 0 again and is
// dropped.
QList<int> recordFrameBlocks(const DifferenceVectorData &data, int blocks)
{
    std::vector<int> frames;
    frames.reserve(std::size_t(data.records.size()));
    for (const Peak3D &r : data.records)
        frames.push_back(r.frame);
    QList<int> bounds;
    if (frames.empty() || blocks < 1)
        return bounds;
    std::sort(frames.begin(), frames.end());
    bounds << frames.front();
    for (int b = 1; b < blocks; ++b) {
        // Multiplying in double avoids integer overflow, and b below blocks keeps the position
        // inside the list.
        const int at = frames[std::size_t(double(b) * double(frames.size()) / double(blocks))];
        // Bounds must rise strictly; a frame holding several blocks' worth of records would
        // otherwise produce empty runs.
        if (at > bounds.last())
            bounds << at;
    }
    // One past the last frame, because each run excludes its upper bound.
    bounds << frames.back() + 1;
    return bounds;
}
