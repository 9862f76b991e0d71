// Parity statistics of the indices in the principal zones and rows, and the
// test of every space group's reflection conditions against indexed
// reflections (how many each group allows and forbids, and their mean
// intensities), as the lines of their log tables.
#ifndef TESRAP_RECIPROCAL_REFLECTIONCONDITIONS_H
#define TESRAP_RECIPROCAL_REFLECTIONCONDITIONS_H

#include "crystal/peak3d.h"
#include "crystal/spacegroup.h"

#include <QList>
#include <QString>

#include <functional>

// A line of a log table; highlighted lines are shown in red.
struct ReportLine
{
    QString text;
    bool highlighted = false;
};

// Copies of the reflections whose rounded indices are 0 wherever the mask
// is 0, carrying the rounded indices.
QList<Peak3D> selectZoneReflections(const int mask[3], const QList<Peak3D> &reflections);
// Copies with h = trunc(m0 h + m1 k + m2 l) and k = l = 0.
QList<Peak3D> combineIndices(const int mask[3], const QList<Peak3D> &reflections);
// Reflections with intensity >= threshold whose truncated h is not a
// multiple of n.
int countIndexNotMultipleOf(const QList<Peak3D> &reflections, double threshold, int n);

// The zones hkl, 0kl, h0l, hk0, h00, 0k0, 00l: for each its heading, the
// table header and one row per index combination (even, odd, total); a row
// is highlighted when even / (odd + 0.1) > 2.
QList<ReportLine> reflectionConditionReport(const QList<Peak3D> &reflections, double threshold);

// {allowed, absent}: the reflections integral within tolerance and not
// (0, 0, 0), split by the group's systematic absences; empty for an empty
// input.
QList<QList<Peak3D>> splitByReflectionCondition(const SpaceGroup &group, const QList<Peak3D> &reflections,
                                                double tolerance);

// The table of the space-group test: header and ruler, then one row per
// group 1..230 (numbers in the default locale). progress gets the group
// number before each group is tested. Empty for no reflections.
QList<ReportLine> spaceGroupTestReport(const QList<Peak3D> &reflections, double tolerance,
                                       const std::function<void(int)> &progress = {});

#endif
