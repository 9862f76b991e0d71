// Command side of reciprocal/cellverdict.cpp.
// What the cell search and indexing say about their results: the
// reflections the search leaves out at the ends of the series, the found
// cell judged on the reflections it came from (a supercell replaced, the
// share that indexes, the likely cause when too few do, the panel's
// doubt), and indexing's count without the direct beam.
#include "app/mainwindow.h"
#include "app/offwindow.h"

#include "reciprocal/cellhunting.h"
#include "reciprocal/cellreport.h"
#include "reciprocal/cellverdict.h"
#include "viewers/messageedit.h"

#include "app/pages/pagecontrols.h"

#include <QDoubleSpinBox>
#include <QSet>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace {

float lengthOf(const Vec3D &v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

} // namespace

namespace {

// How far a cell's uncertainty is beyond what the verdict accepts: above 1
// for a length uncertain by more than kCellLengthUncertainty or an angle by
// more than kCellAngleUncertainty on a wedge thinner than kThinWedge, and
// by more than kWideWedgeLengthUncertainty or kWideWedgeAngleUncertainty on
// a wider one (where the positions' own scatter, such as a projector lens's
// distortion, is what is left); infinite when the fit could not say.
double uncertaintyScore(const CellUncertainty &u)
{
    if (!u.known)
        return HUGE_VAL;
    const bool thin = u.wedge < kThinWedge;
    return std::max(u.largestLength() / (thin ? kCellLengthUncertainty : kWideWedgeLengthUncertainty),
                    u.largestAngle() / (thin ? kCellAngleUncertainty : kWideWedgeAngleUncertainty));
}

// Of the reflections of indexed (h, k, l set) integral at tolerance, the
// outer half by d* lies on the mean half as far again from its lattice
// points (the largest index distance) as the inner half.
bool deviationsGrowOutward(const QList<Peak3D> &indexed, float tolerance)
{
    std::vector<std::pair<float, double>> byLength;
    for (const Peak3D &p : indexed) {
        if (!p.isIndexed(tolerance))
            continue;
        const double off = std::max({std::fabs(p.h - std::round(p.h)), std::fabs(p.k - std::round(p.k)),
                                     std::fabs(p.l - std::round(p.l))});
        byLength.emplace_back(lengthOf(p.xyz), off);
    }
    if (byLength.size() < 8)
        return false;
    std::sort(byLength.begin(), byLength.end());
    const std::size_t half = byLength.size() / 2;
    double inner = 0, outer = 0;
    for (std::size_t i = 0; i < byLength.size(); ++i)
        (i < half ? inner : outer) += byLength[i].second;
    inner /= double(half);
    outer /= double(byLength.size() - half);
    return outer > 1.5 * inner;
}

} // namespace

QList<Peak3D> MainWindow::reflectionsForCellSearch(const QList<Peak3D> &selected, bool &edgesKept)
{
    EdgeSelection edges = leaveOutEdgeReflections(selected, peaks.reflectionChains, series.frameCount());
    // With enough others the cut reflections stay out: they add their count
    // to the fit's and lower its e.s.d.s while their positions pull the
    // cell along the beam. With fewer, whether they help is seen on how
    // well each set fixes the cell it gives.
    const bool compared = edges.onEdge > 0 && !edges.leftOut && selected.size() - edges.onEdge >= kMinimumFitReflections;
    if (compared) {
        const EdgeSelection inner =
            leaveOutEdgeReflections(selected, peaks.reflectionChains, series.frameCount(), 0);
        float shortest = 0;
        CellUncertainty without, with;
        searchBasis(inner.reflections, false, shortest, without);
        searchBasis(selected, false, shortest, with);
        const bool leaveOut = uncertaintyScore(without) <= uncertaintyScore(with) ||
                              (!without.known && !with.known && edges.leftOut);
        edges.leftOut = leaveOut;
        edges.reflections = leaveOut ? inner.reflections : selected;
    }
    edgesKept = edges.onEdge > 0 && !edges.leftOut;
    if (edges.leftOut)
        messageEdit->appendMessage(tr("%1>%L2 reflections that reach the first or the last frame are left out of the "
                                      "search; %L3 remain.")
                                       .arg(timeStamp())
                                       .arg(edges.onEdge)
                                       .arg(edges.reflections.size()),
                                   Qt::black);
    else if (edges.onEdge > 0 && compared)
        messageEdit->appendMessage(tr("%1>%L2 reflections reach the first or the last frame; they stay in the search, "
                                      "since the cell is better determined with them.")
                                       .arg(timeStamp())
                                       .arg(edges.onEdge),
                                   Qt::black);
    else if (edges.onEdge > 0)
        messageEdit->appendMessage(tr("%1>%L2 reflections reach the first or the last frame; they stay in the search, "
                                      "since fewer than %L3 others would remain.")
                                       .arg(timeStamp())
                                       .arg(edges.onEdge)
                                       .arg(kMinimumFitReflections),
                                   Qt::black);
    return edges.reflections;
}

void MainWindow::judgeFoundCell(QList<Vec3D> &basis, const QList<Peak3D> &used, float shortestVector,
                                const CellUncertainty &uncertainty, bool edgesKept)
{
    const bool thresholdTaken = takeIndexThresholdFromScatter(used, basis);
    const float tolerance = float(params.indexThreshold);
    CellUncertainty fixing = uncertainty;
    QList<Peak3D> indexed;
    CellVerdict verdict;

    // A cell whose indices all lie on a sublattice is a multiple of the cell.
    // (worked out on a thread of its own while the window takes its events)
    SupercellReduction smaller;
    CellParameters reduced;
    runOffWindowThread([&] {
        indexed = inBasis(used, basis);
        verdict = cellSearchVerdict(indexed, basis, tolerance);
        if (verdict.percent() >= 50.0) {
            smaller = reduceSupercell(indexed, basis, tolerance);
            if (smaller.factor > 1 && !directCellParameters(smaller.basis, reduced))
                smaller.factor = 1;
        }
    });
    // The found cell, its link carrying the cell used.
    CellParameters found;
    if (directCellParameters(basis, found)) {
        const QString text = cellParameterText(
            tr("Found unit cell: a=%L1 \u00C5, b=%L2 \u00C5, c=%L3 \u00C5, \u03B1=%L4\u00B0, \u03B2=%L5\u00B0, "
               "\u03B3=%L6\u00B0, V=%L7 \u00C5\u00B3"),
            found);
        messageEdit->appendMessageHtml(latticeTypeLinkHtml(text, smaller.factor > 1 ? reduced : found), Qt::black);
    }
    if (thresholdTaken) {
        // At its cap the value says only that the reflections scatter at
        // least this far.
        const bool capped = params.indexThreshold >= shownValue(indexThresholdBox, kLargestScatterThreshold);
        messageEdit->appendMessage(
            capped ? tr("Index Threshold %1 from the scatter of the reflections about the found cell: the largest "
                        "value the scatter sets, and the reflections scatter at least this far.")
                         .arg(indexThresholdBox->textFromValue(params.indexThreshold))
                   : tr("Index Threshold %1 from the scatter of the reflections about the found cell.")
                         .arg(indexThresholdBox->textFromValue(params.indexThreshold)),
            Qt::black);
    }
    if (smaller.factor > 1) {
        const QString cellText = cellParameterText(
            tr("a=%L1 \u00C5, b=%L2 \u00C5, c=%L3 \u00C5, \u03B1=%L4\u00B0, \u03B2=%L5\u00B0, \u03B3=%L6\u00B0 "
               "(V=%L7 \u00C5\u00B3)"),
            reduced);
        messageEdit->appendMessage(tr("The found cell is %L1 times too large: every indexed reflection fits the "
                                      "cell %2, which is used instead.")
                                       .arg(qlonglong(smaller.factor))
                                       .arg(cellText),
                                   Qt::black);
        basis = smaller.basis;
        runOffWindowThread([&] {
            CellUncertainty fit;
            fitBasisToReflections(basis, used, tolerance, basisFitTolerance, &fit);
            fixing = foundCellUncertainty(basis, used, fit);
            indexed = inBasis(used, basis);
            verdict = cellSearchVerdict(indexed, basis, tolerance);
        });
    }

    const bool passes = verdict.used > 0 && verdict.percent() >= kCellVerdictPercent;
    const QColor colour = passes ? QColor(Qt::black) : QColor(0xFF, 0, 0);
    messageEdit->appendMessage(tr("%L1 of %L2 reflections used for the search (%L3%) index with this cell.")
                                       .arg(verdict.indexed)
                                       .arg(verdict.used)
                                       .arg(verdict.percent(), 0, 'f', 1) +
                                   QLatin1Char(' ') +
                                   tr("At twice the \"Index Threshold\" (%L1): %L2%.")
                                       .arg(2.0 * double(tolerance), 0, 'g', 3)
                                       .arg(verdict.percentAtTwice(), 0, 'f', 1),
                               colour);
    // How well the reflections fix the cell.
    const bool poorlyFixed = uncertaintyScore(fixing) > 1.0;
    cell.doubtful = !passes || poorlyFixed;
    cell.judgedBasis = basis;
    // the found cell's own e.s.d.s, which a refined cell must beat to
    // take its place
    cell.esdsBasis = basis;
    cell.esds = CellEsds();
    cell.esds.known = fixing.known;
    for (int i = 0; i < 3 && fixing.known; ++i) {
        cell.esds.lengths[i] = fixing.lengths[i];
        cell.esds.angles[i] = fixing.angles[i];
    }
    // (one red line: the cause of too few indexing, or else the poor fix)
    if (!passes)
        logCellDoubt(verdict, indexed, basis, used, shortestVector, poorlyFixed);
    else if (poorlyFixed)
        logPoorlyFixedCell(fixing, edgesKept);
}

bool MainWindow::takeIndexThresholdFromScatter(const QList<Peak3D> &used, const QList<Vec3D> &basis)
{
    // A value the user has set stays.
    if (cell.indexThresholdTyped)
        return false;
    const double scatter = runOffWindowThread([&] { return indexThresholdFromScatter(used, basis); });
    if (!(scatter > 0))
        return false;
    const double value = shownValue(indexThresholdBox, scatter);
    const bool changed = indexThresholdBox->value() != value;
    cell.dataIndexThreshold = value;
    params.indexThreshold = value;
    {
        const QSignalBlocker quiet(indexThresholdBox);
        indexThresholdBox->setValue(value);
    }
    return changed;
}

void MainWindow::logPoorlyFixedCell(const CellUncertainty &fixing, bool edgesKept)
{
    QString line = fixing.known ? tr("The reflections fix this cell poorly: a length is uncertain by up to %L1% and an "
                                     "angle by up to %L2\u00B0 (the e.s.d.s of the fit to %L3 reflections, larger where "
                                     "the two halves of the rotation or the near and the far reflections give cells "
                                     "that differ beyond them).")
                                      .arg(100.0 * fixing.largestLength(), 0, 'f', 2)
                                      .arg(fixing.largestAngle(), 0, 'f', 2)
                                      .arg(fixing.reflections)
                                : tr("The reflections are too few to fix this cell.");
    if (edgesKept)
        line += QLatin1Char(' ') + tr("The reflections cut by the first or the last frame are kept in the search: "
                                      "their positions along the beam are cut with their rocking curves.");
    if (fixing.known && fixing.wedge < kThinWedge)
        line += QLatin1Char(' ') + tr("A wedge of %L1\u00B0 fixes the cell poorly along the beam: a wider rotation "
                                      "range fixes it; until then take this cell as a start only.")
                                       .arg(fixing.wedge, 0, 'f', 1);
    messageEdit->appendMessage(line, QColor(0xFF, 0, 0));
}

void MainWindow::logCellDoubt(const CellVerdict &verdict, const QList<Peak3D> &indexed, const QList<Vec3D> &basis,
                              const QList<Peak3D> &used, float shortestVector, bool poorlyFixed)
{
    const float tolerance = float(params.indexThreshold);

    // What the program can see behind it.
    CellDoubtEvidence evidence;
    evidence.verdict = verdict;
    // (a threshold the reflections' own scatter gave is as wide as they
    // ask for already)
    evidence.thresholdCanRise = !(cell.dataIndexThreshold > 0 && params.indexThreshold == cell.dataIndexThreshold) &&
                                2.0 * double(tolerance) <= kLargestScatterThreshold + 1e-9;
    const double longChain = kLongChainShare * params.maxLength3D * constants.pixelSize;
    QSet<int> indexedIds;
    const QList<int> beam = directBeamPlaces(indexed, basis, tolerance);
    for (int i = 0; i < indexed.size(); ++i)
        if (!beam.contains(i) && indexed.at(i).isIndexed(tolerance))
            indexedIds.insert(indexed.at(i).id);
    std::vector<double> indexedOnFrame(std::size_t(std::max(series.frameCount(), 0)), 0.0);
    const auto countOnFrame = [&](int frame) {
        if (frame >= 0 && frame < int(indexedOnFrame.size()))
            indexedOnFrame[std::size_t(frame)] += 1;
    };
    for (const Peak3D &r : used) {
        const bool onCell = indexedIds.contains(r.id);
        if (r.id < 0 || r.id >= peaks.reflectionChains.size()) {
            if (onCell)
                countOnFrame(r.frame);
            continue;
        }
        const QList<Peak3D> &chain = peaks.reflectionChains.at(r.id);
        if (chain.isEmpty())
            continue;
        ++evidence.chains;
        const Vec3D &first = chain.first().xyz, &last = chain.last().xyz;
        if (lengthOf(Vec3D(first.x - last.x, first.y - last.y, first.z - last.z)) >= longChain)
            ++evidence.longChains;
        if (onCell)
            for (const Peak3D &p : chain)
                countOnFrame(p.frame);
    }
    for (const QList<Peak3D> &chain : peaks.reflectionChains) {
        if (chain.isEmpty())
            continue;
        ++evidence.allChains;
        const Vec3D &first = chain.first().xyz, &last = chain.last().xyz;
        evidence.streaks += lengthOf(Vec3D(first.x - last.x, first.y - last.y, first.z - last.z)) >
                            float(params.maxLength3D * constants.pixelSize);
    }
    evidence.shortestVector = shortestVector;
    evidence.smallestAllowed = float(1.0 / params.cellRangeMax);
    evidence.largestEdge = params.cellRangeMax;
    // (the longer cells tried on a thread of their own while the window
    // takes its events)
    evidence.longer = runOffWindowThread([&] { return bestLongerCell(used, basis, tolerance); });
    std::vector<double> found;
    for (const QList<Peak3D> &frame : peaks.peaksPerFrame)
        found.push_back(frame.size());
    evidence.peaksPerFrame = medianOf(found);
    evidence.indexedPerFrame = medianOf(indexedOnFrame);

    QString cause;
    switch (likelyCellDoubt(evidence)) {
    case CellDoubt::IndexThreshold:
        // A cell that is off puts the far reflections farther from their
        // lattice points than the near ones; scattered positions do not.
        if (!poorlyFixed && !deviationsGrowOutward(indexed, 2.0f * tolerance))
            cause = tr("The cell fits: %L1% of these reflections index at twice the threshold, which is tighter than "
                       "these positions allow. Raise the \"Index Threshold\" before indexing.")
                        .arg(verdict.percentAtTwice(), 0, 'f', 1);
        else
            cause = tr("%L1% of these reflections index at twice the threshold, but the far ones lie farther from "
                       "the cell's lattice points than the near ones, or the reflections fix the cell poorly: the "
                       "cell is off. Check the \"Unit Cell Range\" and the \"(Peak- B.G.) Threshold\", and search "
                       "again.")
                        .arg(verdict.percentAtTwice(), 0, 'f', 1);
        break;
    case CellDoubt::MaxLength3D:
        if (evidence.chains > 0 && 2 * evidence.longChains > evidence.chains)
            cause = tr("%L1 of %L2 reflections are nearly as long in reciprocal space as merging allows: their rocking "
                       "curves are cut. Raise \"Max. 3D Length\" on the \"3D Peak Merging\" page, merge and search "
                       "again.")
                        .arg(evidence.longChains)
                        .arg(evidence.chains);
        else
            cause = tr("%L1 of %L2 chains are longer than \"Max. 3D Length\" allows and stay unmerged as streaks: the "
                       "rocking curves are wider than merging takes them. Raise \"Max. 3D Length\" on the \"3D Peak "
                       "Merging\" page, merge and search again.")
                        .arg(evidence.streaks)
                        .arg(evidence.allChains);
        break;
    case CellDoubt::CellRange:
        if (evidence.longer.percent >= kCellVerdictPercent && evidence.longer.edge > params.cellRangeMax)
            cause = tr("A cell %L1 times as long along %2 (%L3 \u00C5) indexes %L4% of these reflections: the cell is "
                       "larger than the \"Unit Cell Range\" (Max. %L5 \u00C5) lets the search see. Widen the \"Unit "
                       "Cell Range\" and search again.")
                        .arg(evidence.longer.factor)
                        .arg(QLatin1Char("abc"[evidence.longer.axis]))
                        .arg(evidence.longer.edge, 0, 'f', 2)
                        .arg(evidence.longer.percent, 0, 'f', 1)
                        .arg(params.cellRangeMax, 0, 'g', 4);
        else
            cause = tr("The shortest difference vector (%L1 \u00C5\u207B\u00B9) lies at the end of the \"Unit Cell "
                       "Range\" (Max. %L2 \u00C5): the cell may be larger than the range allows. Widen the \"Unit Cell "
                       "Range\" and search again.")
                        .arg(double(shortestVector), 0, 'f', 4)
                        .arg(params.cellRangeMax, 0, 'g', 4);
        break;
    case CellDoubt::PeakThreshold:
        cause = tr("The frames give more peaks than spots of a crystal (a median of %L1 peaks per frame, %L2 of them on "
                   "reflections that index): raise the \"(Peak- B.G.) Threshold\" on the \"Peak Search\" page, run "
                   "the peak search and search again.")
                    .arg(evidence.peaksPerFrame, 0, 'f', 0)
                    .arg(evidence.indexedPerFrame, 0, 'f', 0);
        break;
    case CellDoubt::Unknown:
        cause = tr("This cell is doubtful: check the \"(Peak- B.G.) Threshold\", the \"Unit Cell Range\" and \"Max. 3D "
                   "Length\", and search again.");
        break;
    }
    messageEdit->appendMessage(cause, QColor(0xFF, 0, 0));
}

void MainWindow::logIndexedFraction(const QList<Peak3D> &collected, const QList<Peak3D> &kept)
{
    const float tolerance = float(params.indexThreshold);
    QSet<int> beamIds;
    for (int place : directBeamPlaces(collected, cell.unitCellBasis, tolerance))
        beamIds.insert(collected.at(place).id);
    const int total = collected.size() - beamIds.size();
    const int indexed = int(std::count_if(kept.begin(), kept.end(),
                                          [&](const Peak3D &p) { return !beamIds.contains(p.id); }));
    const double percent = total > 0 ? 100.0 * indexed / total : 0.0;
    QString line = tr("%1> %L2 out of %L3 (%L4%) were indexed.")
                       .arg(timeStamp())
                       .arg(indexed)
                       .arg(total)
                       .arg(percent, 6, 'f', 3);
    if (!beamIds.isEmpty())
        line += QLatin1Char(' ') + tr("The direct beam is not counted.");
    messageEdit->appendMessage(line, percent < 50.0 ? QColor(0xFF, 0, 0) : QColor(Qt::black));
}
