// Command of reciprocal/cellhunting.cpp.
// "Search for Unit Cell": the selected merged reflections, their difference
// vectors and the basis chosen from them, logged, adopted as the cell of
// both 3D views and saved as the project's unit-cell file.
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "app/offwindow.h"
#include "reciprocal/cellhunting.h"
#include "reciprocal/cellreport.h"
#include "reciprocal/cellverdict.h"
#include "viewers/messageedit.h"
#include "viewers/vexawidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include <algorithm>
#include <new>
#include <vector>

bool MainWindow::collectSelectedGroupPeaks(QList<Peak3D> &selected)
{
    const QList<Peak3D> &points = view3DMerged->peaks();
    // (a project opened again brings back its peaks, shifts and cell, but
    // the merged reflections only come from a merge)
    if (points.isEmpty()) {
        messageEdit->appendMessage(tr("There are no merged peaks to work on. Merge the peaks first (\"Merge\" on "
                                      "the \"3D Peak Merging\" page, or run the peak search)."),
                                   Qt::red);
        return false;
    }
    const int group = chosenGroupRow(selectionGroupTable, view3DMerged->groupCount());
    if (group < 0)
        return false;

    int largestId = -1;
    for (const Peak3D &p : points)
        largestId = std::max(largestId, p.id);
    std::vector<unsigned char> chosen(std::size_t(largestId + 1), 0);
    for (int m : view3DMerged->groupMembers().at(group)) {
        if (m < 0 || m >= points.size())
            continue;
        const int id = points.at(m).id;
        if (id < 0)
            messageEdit->appendMessage(tr("ID: %L1 out of range.").arg(id), Qt::red);
        else
            chosen[std::size_t(id)] = 1;
    }
    selected.clear();
    for (const Peak3D &p : peaks.mergedPeaks)
        if (p.id >= 0 && p.id <= largestId && chosen[std::size_t(p.id)])
            selected.append(p);
    return true;
}

QList<Vec3D> MainWindow::searchBasis(const QList<Peak3D> &reflections, bool logged, float &shortestVector,
                                     CellUncertainty &uncertainty)
{
    const auto log = [&](const QString &text) {
        if (logged)
            messageEdit->appendMessage(text, Qt::blue);
    };
    // The work is done on a thread of its own while the window takes its
    // events and shows the work's progress; the lines are logged here, in
    // their order.
    ProgressRelay relay;
    const CellHuntingProgress relayed = [&relay](int value) { relay.set(value); };
    const CellHuntingProgress progress = logged ? relayed : CellHuntingProgress();
    // (painted at the pace of pumpProgress)
    QElapsedTimer sincePainted;
    sincePainted.start();
    const auto showProgress = [&] {
        if (!logged)
            return;
        const bool paint = sincePainted.elapsed() >= kProgressPumpInterval;
        setProgressValue(relay.get(), paint);
        if (paint)
            sincePainted.start();
    };
    log(tr("%1>Calculating difference vectors...").arg(timeStamp()));
    const float largest = float(1.0 / params.cellRangeMin);
    const float smallest = float(1.0 / params.cellRangeMax);
    DifferenceVectors vectors;
    if (logged)
        startProgress((reflections.size() - 1) / 100, QStringLiteral("%p%"), true);
    try {
        relay.set(0);
        vectors = runOffWindowThread(
            [&] { return buildDifferenceVectors(reflections, largest, smallest, progress); }, showProgress);
        endProgress();
    } catch (const std::bad_alloc &e) {
        endProgress();
        vectors = DifferenceVectors();
        if (logged)
            Dialogs::warning(this, tr("Exception"),
                             tr("Error in calculating difference vectors: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    log(tr("%1>Total difference vectors: %L2").arg(timeStamp()).arg(qulonglong(vectors.size())));

    log(tr("%1>Averaging difference vectors...").arg(timeStamp()));
    if (logged) {
        QApplication::processEvents();
        startProgress((int(vectors.size()) - 1) / 1000, QStringLiteral("%p%"));
    }
    const float radius = differenceAveragingRadius;
    try {
        relay.set(0);
        vectors = runOffWindowThread(
            [&] { return averageDifferenceVectors(std::move(vectors), radius, progress); }, showProgress);
        endProgress();
    } catch (const std::bad_alloc &e) {
        endProgress();
        vectors = DifferenceVectors();
        if (logged)
            Dialogs::warning(this, tr("Exception"), tr("Error: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    shortestVector = vectors.empty() ? 0.0f : vectors.front().length;

    const double indexThreshold = params.indexThreshold;
    const float fitTolerance = basisFitTolerance;
    return runOffWindowThread([&] {
        QList<Vec3D> basis = chooseBasisVectors(vectors);
        completeBasis(basis);
        // The basis fitted to the reflections is the better one unless the
        // fit lost the lattice, which leaves fewer reflections indexed at
        // any threshold: it is kept when it indexes as many as the chosen
        // basis at the "Index Threshold" or at the threshold the
        // reflections' scatter asks for. Either count alone is a draw of
        // the noise where both bases index nearly all: at the default's
        // 0.05, on frames whose positions scatter twice as far, a chosen
        // basis off along the beam can win it by a few reflections, and at
        // the wider one a right chosen basis can.
        const QList<Vec3D> chosen = basis;
        CellUncertainty fit;
        const QList<Vec3D> fitted = fitBasisToReflections(chosen, reflections, 0.0f, fitTolerance, &fit);
        const auto asManyAt = [&](double tolerance) {
            const float t = float(tolerance);
            return countIndexedWithoutBeam(inBasis(reflections, fitted), fitted, t) >=
                   countIndexedWithoutBeam(inBasis(reflections, chosen), chosen, t);
        };
        if (fitted.size() == 3 && chosen.size() == 3 &&
            (asManyAt(indexThreshold) || asManyAt(indexThresholdFromScatter(reflections, chosen))))
            basis = fitted;
        uncertainty = foundCellUncertainty(basis, reflections, fit);
        return basis;
    });
}

void MainWindow::logCellNotFoundCause(float shortestVector)
{
    // The longest difference vector the range allows is 1 / Min.: when the
    // shortest ones found lie near it, the lattice's own shortest vectors
    // are longer and the range cut them off.
    const double longest = 1.0 / params.cellRangeMin;
    QString line;
    if (!(shortestVector > 0))
        line = tr("No difference vectors lie in the \"Unit Cell Range\" (%L1 to %L2 \u00C5): widen it and search "
                  "again.")
                   .arg(params.cellRangeMin, 0, 'g', 4)
                   .arg(params.cellRangeMax, 0, 'g', 4);
    else if (double(shortestVector) >= kRangeLimitShare * longest)
        line = tr("The shortest difference vectors (%L1 \u00C5\u207B\u00B9) lie at the limit of the \"Unit Cell "
                  "Range\" (Min. %L2 \u00C5, %L3 \u00C5\u207B\u00B9): the cell may be smaller than the range "
                  "allows. Lower the \"Unit Cell Range\" Min. and search again.")
                   .arg(double(shortestVector), 0, 'f', 4)
                   .arg(params.cellRangeMin, 0, 'g', 4)
                   .arg(longest, 0, 'f', 4);
    else
        line = tr("The difference vectors span no lattice: check the \"(Peak- B.G.) Threshold\" and the \"Unit Cell "
                  "Range\", and search again.");
    messageEdit->appendMessage(line, QColor(0xFF, 0, 0));
}

void MainWindow::runUnitCellHunting()
{
    if (refuseWhileBusy(tr("Search for Unit Cell")))
        return;
    if (refuseReversedRange(tr("Search for Unit Cell"), cellRangeMinBox, cellRangeMaxBox, tr("Unit Cell Range")))
        return;
    BusyScope busy(this, tr("the unit-cell search"));
    syncParameters(true);

    QList<Peak3D> reflections;
    if (!collectSelectedGroupPeaks(reflections))
        return;
    if (reflections.isEmpty()) {
        messageEdit->appendMessage(tr("%1> No reflections were selected for unit cell hunting.").arg(timeStamp()),
                                   Qt::black);
        return;
    }

    searchCellButton->setEnabled(false);
    QApplication::processEvents();
    if (testCellButton->isChecked())
        testCellButton->setChecked(false);
    bool edgesKept = false;
    reflections = reflectionsForCellSearch(reflections, edgesKept);

    float shortest = 0;
    CellUncertainty uncertainty;
    QList<Vec3D> basis = searchBasis(reflections, true, shortest, uncertainty);
    if (basis.size() == 3) {
        judgeFoundCell(basis, reflections, shortest, uncertainty, edgesKept);
        cell.candidateBasis = basis;
        updateUnitCell();
        for (VexaWidget *view : {view3DMerged, view3DRaw}) {
            view->setLatticeRange(1, 1, 1);
            view->setShowLatticeLines(true);
        }
        update3DViewControls();
        saveProjectUnitCellFile();
    } else {
        messageEdit->appendMessage(tr("Unit cell not found."), Qt::red);
        logCellNotFoundCause(shortest);
    }
    fillSelectionGroupTable();
    searchCellButton->setEnabled(true);
}
