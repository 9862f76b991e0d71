/*
 * Puts a refined cell and the cell it started from on one scale of uncertainty and picks which of
 * the two is in use. The refined e.s.d.s come from the fit, can be raised by refits that leave out
 * runs of frames, and grow together with the start's where the two cells disagree. chooseCellInUse
 * then compares a single score for each cell. It scores the e.s.d.s it is given, so the caller has
 * to apply the enlarging steps first and pass their results on.
 */
#include "reciprocal/cellinuse.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

CellEsds refinedCellEsds(const UclsRefinement &refinement)
{
    CellEsds out;
    const CellParameters &cell = refinement.after;
    const CellParameters &esd = refinement.afterEsd;
    const double lengths[3] = {cell.a, cell.b, cell.c};
    const double lengthEsds[3] = {esd.a, esd.b, esd.c};
    const double angleEsds[3] = {esd.alpha, esd.beta, esd.gamma};
    if (refinement.tooFew || refinement.failed)
        return out;
    for (int i = 0; i < 3; ++i) {
        // The negated comparison turns away a NaN length as well as zero. Returning from inside
        // the loop can leave some entries filled in, so known has to be tested before the numbers
        // are read.
        if (!(lengths[i] > 0.0) || !std::isfinite(lengthEsds[i]) || !std::isfinite(angleEsds[i]))
            return out;
        out.lengths[i] = std::fabs(lengthEsds[i]) / lengths[i];
        out.angles[i] = std::fabs(angleEsds[i]);
    }
    out.known = true;
    return out;
}

double esdScore(const CellEsds &esds)
{
    if (!esds.known)
        return std::numeric_limits<double>::infinity();
    double worst = 0.0;
    for (int i = 0; i < 3; ++i)
        worst = std::max({worst, esds.lengths[i] / kDeterminedLengthEsd, esds.angles[i] / kDeterminedAngleEsd});
    return worst;
}

bool refinedCellWarned(const UclsRefinement &refinement, const CellFitOnReflections &onReflections)
{
    return !refinement.trust.trusted() || onReflections.fitsWorse();
}

// The first test that holds gives the reason, so a warned cell is reported as warned even when its
// groups are too few as well. For a start score of 0.8 the refined score must be 0.6 or less. An
// infinite refined score against a finite start counts as looser; a start without e.s.d.s skips
// this comparison.
CellInUseChoice chooseCellInUse(const UclsRefinement &refinement, int groups, const CellEsds &start,
                                const CellEsds &refinedEsds, const CellFitOnReflections &onReflections)
{
    CellInUseChoice choice;
    choice.groups = groups;
    choice.startEsdsKnown = start.known;
    choice.startScore = esdScore(start);
    choice.refinedScore = esdScore(refinedEsds);
    if (refinement.tooFew || refinement.failed || refinedCellWarned(refinement, onReflections))
        choice.reason = CellInUseReason::RefinedWarned;
    else if (groups < kGroupsForCellInUse)
        choice.reason = CellInUseReason::TooFewGroups;
    else if (!onReflections.compared)
        choice.reason = CellInUseReason::NotComparedOnReflections;
    else if (start.known && !(choice.refinedScore <= kEsdShareForCellInUse * choice.startScore))
        choice.reason = CellInUseReason::LooserEsds;
    else
        choice.reason = CellInUseReason::RefinedBetterDetermined;
    choice.refinedInUse = choice.reason == CellInUseReason::RefinedBetterDetermined;
    return choice;
}

CellEsds refinedCellEsdsOverRuns(const UclsRefinement &refinement, const QList<QList<Peak3D>> &leftOut)
{
    CellEsds out = refinedCellEsds(refinement);
    if (!out.known)
        return out;
    const auto values = [](const CellParameters &c) {
        return std::array<double, 6>{c.a, c.b, c.c, c.alpha, c.beta, c.gamma};
    };
    // the jackknife over runs of frames
    std::vector<std::array<double, 6>> pseudo;
    for (const QList<Peak3D> &observations : leftOut) {
        if (observations.size() <= kCellParameterCount)
            continue;
        // Each refit begins at the full refinement's cell, so the scatter reflects the
        // observations left out and not different starts.
        const UclsRefinement r = refineUnitCell(observations, refinement.after);
        if (!r.tooFew && !r.failed)
            pseudo.push_back(values(r.after));
    }
    if (pseudo.size() >= 4) {
        const double n = double(pseudo.size());
        const std::array<double, 6> cell = values(refinement.after);
        for (std::size_t i = 0; i < 6; ++i) {
            double mean = 0.0;
            for (const auto &p : pseudo)
                mean += p[i] / n;
            double sum = 0.0;
            for (const auto &p : pseudo)
                sum += (p[i] - mean) * (p[i] - mean);
            // Four cells with a = 9.98, 10.00, 10.00 and 10.02 Å have squared deviations summing
            // to 0.0008; times 3/4, the root is 0.024 Å, or 0.0024 of a 10 Å edge.
            const double jackknife = std::sqrt((n - 1.0) / n * sum);
            if (!std::isfinite(jackknife))
                continue;
            if (i < 3)
                out.lengths[i] = std::max(out.lengths[i], jackknife / cell[i]);
            else
                out.angles[i - 3] = std::max(out.angles[i - 3], jackknife);
        }
    }
    return out;
}

CellEsdsOfBoth esdsAgainstEachOther(const CellEsds &refined, const CellParameters &refinedCell, const CellEsds &start,
                                    const CellParameters &startCell)
{
    CellEsdsOfBoth out{refined, start};
    if (!refined.known || !start.known)
        return out;
    const double r[6] = {refinedCell.a, refinedCell.b, refinedCell.c,
                         refinedCell.alpha, refinedCell.beta, refinedCell.gamma};
    const double s[6] = {startCell.a, startCell.b, startCell.c, startCell.alpha, startCell.beta, startCell.gamma};
    for (int i = 0; i < 6; ++i) {
        const bool length = i < 3;
        // (absolute e.s.d.s: Å or degrees)
        const double sigmaRefined = length ? refined.lengths[i] * r[i] : refined.angles[i - 3];
        const double sigmaStart = length ? start.lengths[i] * s[i] : start.angles[i - 3];
        // Edges of 10.05 and 10.00 Å with e.s.d.s of 0.006 and 0.008 Å allow 0.01 Å, so the ratio
        // is 5.
        const double allowed = std::hypot(sigmaRefined, sigmaStart);
        const double ratio = allowed > 0.0 ? std::fabs(r[i] - s[i]) / allowed : 0.0;
        if (!std::isfinite(ratio) || ratio <= 1.0)
            continue;
        // The ratio has no unit, so it scales relative lengths and angles in degrees alike.
        if (length) {
            out.refined.lengths[i] *= ratio;
            out.start.lengths[i] *= ratio;
        } else {
            out.refined.angles[i - 3] *= ratio;
            out.start.angles[i - 3] *= ratio;
        }
    }
    return out;
}
