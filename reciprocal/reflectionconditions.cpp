/*
 * Tabulates how indexed reflections obey parity rules and space-group absences. The parity report
 * walks a constant zone table, narrowing the reflections to each zone, folding each index
 * combination into h and counting the values that are not even. The space-group functions instead
 * drop non-integral reflections, round the rest and ask SpaceGroup whether each is absent, for one
 * given group or for all 230 in turn. No state is kept between calls, and the input lists are left
 * unchanged.
 */
#include "reciprocal/reflectionconditions.h"

#include "state/numbertext.h"

#include <cmath>
#include <vector>

namespace {

// The mask holds the factors of h, k and l in the combination that the label names.
struct Row
{
    const char *label;
    int mask[3];
};

// Only the first rowCount rows are filled. The others are zero-initialised with a null label, so a
// loop over rows must stop at rowCount.
struct Zone
{
    const char *heading;
    int mask[3];
    int rowCount;
    Row rows[4];
};

// Table order is report order. Rows combine only indices that are free in their zone, since the
// others are 0 there, and the leading newline in the later headings separates the blocks.
const Zone kZones[] = {
    {"Reflection condition for hkl:", {1, 1, 1}, 4,
     {{"h+k+l:", {1, 1, 1}}, {"h+k:", {1, 1, 0}}, {"k+l:", {0, 1, 1}}, {"h+l:", {1, 0, 1}}}},
    {"\nReflection condition for 0kl:", {0, 1, 1}, 3, {{"k+l:", {0, 1, 1}}, {"k:", {0, 1, 0}}, {"l:", {0, 0, 1}}}},
    {"\nReflection condition for h0l:", {1, 0, 1}, 3, {{"h+l:", {1, 0, 1}}, {"h:", {1, 0, 0}}, {"l:", {0, 0, 1}}}},
    {"\nReflection condition for hk0:", {1, 1, 0}, 3, {{"h+k:", {1, 1, 0}}, {"h:", {1, 0, 0}}, {"k:", {0, 1, 0}}}},
    {"\nReflection condition for h00:", {1, 0, 0}, 1, {{"h:", {1, 0, 0}}}},
    {"\nReflection condition for 0k0:", {0, 1, 0}, 1, {{"k:", {0, 1, 0}}}},
    {"\nReflection condition for 00l:", {0, 0, 1}, 1, {{"l:", {0, 0, 1}}}},
};

} // namespace

// Mask 1 leaves an index free and mask 0 demands that it rounds to 0. With {0, 1, 1}, (0.2, 1.9,
// 3) passes and is returned as (0, 2, 3). Zones overlap: (0, 0, 4) belongs to hkl, 0kl, h0l and
// 00l alike.
QList<Peak3D> selectZoneReflections(const int mask[3], const QList<Peak3D> &reflections)
{
    QList<Peak3D> zone;
    for (const Peak3D &r : reflections) {
        const double h = roundHalfAway(r.h), k = roundHalfAway(r.k), l = roundHalfAway(r.l);
        if ((mask[0] != 0 || h == 0) && (mask[1] != 0 || k == 0) && (mask[2] != 0 || l == 0)) {
            zone.append(r);
            zone.last().setHKL(int(h), int(k), int(l));
        }
    }
    return zone;
}

// The sum goes into h so that countIndexNotMultipleOf can test any combination through that one
// field: (1, 2, 3) with {1, 1, 0} becomes (3, 0, 0). The report passes indices that are already
// rounded, so the truncation changes nothing there.
QList<Peak3D> combineIndices(const int mask[3], const QList<Peak3D> &reflections)
{
    QList<Peak3D> combined;
    combined.reserve(reflections.size());
    for (const Peak3D &r : reflections) {
        combined.append(r);
        combined.last().setHKL(std::trunc(mask[0] * r.h + mask[1] * r.k + mask[2] * r.l), 0, 0);
    }
    return combined;
}

int countIndexNotMultipleOf(const QList<Peak3D> &reflections, double threshold, int n)
{
    int count = 0;
    for (const Peak3D &r : reflections) {
        // fmod keeps the sign of the dividend, so -3 with n = 2 gives -1; comparing with 0 rather
        // than 1 counts negative odd indices too. n must not be 0, for which fmod gives NaN and
        // the test holds for every index.
        if (r.intensity >= threshold && std::fmod(std::trunc(r.h), double(n)) != 0.0)
            ++count;
    }
    return count;
}

QList<ReportLine> reflectionConditionReport(const QList<Peak3D> &reflections, double threshold)
{
    const QString header =
        QString::asprintf("%8s %5s %5s %5s\n", " ", "2n", "2n+1", "Total") + QString(26, QLatin1Char('-'));
    QList<ReportLine> lines;
    for (const Zone &zone : kZones) {
        lines.append({QString::fromLatin1(zone.heading), false});
        lines.append({header, false});
        const QList<Peak3D> members = selectZoneReflections(zone.mask, reflections);
        for (int r = 0; r < zone.rowCount; ++r) {
            const Row &row = zone.rows[r];
            const int odd = countIndexNotMultipleOf(combineIndices(row.mask, members), threshold, 2);
            // The total ignores the threshold, which applies only to the odd count. Even is the
            // remainder, so an odd reflection weaker than the threshold is counted in the even
            // column.
            const int total = members.size();
            const int even = total - odd;
            // The 0.1 avoids a division by zero: 5 even and 0 odd give 50 and are highlighted, an
            // empty zone gives 0 and is not. 4 even and 2 odd give about 1.9 and stay plain.
            lines.append({QString::asprintf("%8s %5d %5d %5d", row.label, even, odd, total), even / (odd + 0.1) > 2.0});
        }
    }
    return lines;
}

// Rounded indices serve only the absence test; the returned copies keep their measured ones.
// Non-empty input gives exactly two lists, even if both are empty, so the caller can index them
// after checking that the result is not empty.
QList<QList<Peak3D>> splitByReflectionCondition(const SpaceGroup &group, const QList<Peak3D> &reflections,
                                                double tolerance)
{
    QList<QList<Peak3D>> result;
    if (reflections.isEmpty())
        return result;
    QList<Peak3D> allowed, absent;
    const float t = float(tolerance);
    for (const Peak3D &r : reflections) {
        // Integrality is tested before rounding, because afterwards a reflection far from a
        // lattice point would look like a genuine one.
        if (!isIntegralHkl(float(r.h), float(r.k), float(r.l), t))
            continue;
        const int h = int(roundHalfAway(r.h)), k = int(roundHalfAway(r.k)), l = int(roundHalfAway(r.l));
        if (h == 0 && k == 0 && l == 0)
            continue;
        if (group.isSystematicallyAbsent(h, k, l))
            absent.append(r);
        else
            allowed.append(r);
    }
    result.append(allowed);
    result.append(absent);
    return result;
}

// Filters and rounds the reflections once, then runs all of them through each group, so the work
// grows as 230 times the number of members. Allowed and forbidden add up to the same member count
// in every row.
QList<ReportLine> spaceGroupTestReport(const QList<Peak3D> &reflections, double tolerance,
                                       const std::function<void(int)> &progress)
{
    QList<ReportLine> lines;
    if (reflections.isEmpty())
        return lines;
    const QString header = QStringLiteral("\n%1 %2   %3 (%4/%5)   %6 (%7/%8)")
                               .arg(QStringLiteral("No."), 3)
                               .arg(QStringLiteral("SG.Symbol"), 10)
                               .arg(QStringLiteral("Ratio.cnt"), 13)
                               .arg(QStringLiteral("Alwd"), 4)
                               .arg(QStringLiteral("Fbdn"), 4)
                               .arg(QStringLiteral("Ratio.Avg.Int"), 0)
                               .arg(QStringLiteral("Alwd"), 10)
                               .arg(QStringLiteral("Fbdn"), 10);
    lines.append({header, false});
    lines.append({QString(header.size(), QLatin1Char('-')), false});

    // The reflections that take part (integral, not 0 0 0), once.
    struct Member
    {
        int h, k, l;
        double intensity;
    };
    std::vector<Member> members;
    members.reserve(std::size_t(reflections.size()));
    const float t = float(tolerance);
    for (const Peak3D &r : reflections) {
        if (!isIntegralHkl(float(r.h), float(r.k), float(r.l), t))
            continue;
        // The same selection as in splitByReflectionCondition, so for equal input and tolerance a
        // group's counts match the sizes of its two lists.
        const Member m{int(roundHalfAway(r.h)), int(roundHalfAway(r.k)), int(roundHalfAway(r.l)), r.intensity};
        if (m.h != 0 || m.k != 0 || m.l != 0)
            members.push_back(m);
    }

    // Padded to the 13 characters of the formatted ratios, because the row inserts it with no
    // width of its own.
    const QString infinity = QString(QChar(0x221E)).rightJustified(13, QLatin1Char(' '));
    SpaceGroup group;
    for (int n = 1; n <= 230; ++n) {
        // The default argument is an empty std::function, and calling that would throw.
        if (progress)
            progress(n);
        group.setNumber(n);
        int allowed = 0, forbidden = 0;
        double sumAllowed = 0.0, sumForbidden = 0.0;
        for (const Member &m : members) {
            if (group.isSystematicallyAbsent(m.h, m.k, m.l)) {
                ++forbidden;
                sumForbidden += m.intensity;
            } else {
                ++allowed;
                sumAllowed += m.intensity;
            }
        }
        const double meanAllowed = allowed > 0 ? sumAllowed / allowed : 0.0;
        const double meanForbidden = forbidden > 0 ? sumForbidden / forbidden : 0.0;
        QString ratioCount = infinity, ratioIntensity = infinity;
        // With nothing forbidden both ratios keep the infinity sign. Otherwise 90 allowed and 4
        // forbidden print as 22.5.
        if (forbidden > 0) {
            ratioCount = QStringLiteral("%1").arg(double(allowed) / forbidden, 13, 'f', 1);
            ratioIntensity = QStringLiteral("%1").arg(meanAllowed / meanForbidden, 13, 'f', 1);
        }
        lines.append({QStringLiteral("%L1 %L2   %L3 (%L4/%L5)   %L6 (%L7/%L8)")
                          .arg(n, 3)
                          .arg(QString::fromStdString(spaceGroupSymbol(n)), 10)
                          .arg(ratioCount, 0)
                          .arg(ungroupedNumber(allowed, 4))
                          .arg(ungroupedNumber(forbidden, 4))
                          .arg(ratioIntensity, 0)
                          .arg(ungroupedNumber(meanAllowed, 10, 'f', 1))
                          .arg(ungroupedNumber(meanForbidden, 10, 'f', 1)),
                      false});
    }
    return lines;
}
