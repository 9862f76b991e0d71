// Command of reciprocal/cellhunting.cpp.
// "Search for Unit Cell": the selected merged reflections, their difference
// vectors and the basis chosen from them, logged, adopted as the cell of
// both 3D views and saved as the project's unit-cell file.
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "reciprocal/cellhunting.h"
#include "reciprocal/cellreport.h"
#include "viewers/messageedit.h"
#include "viewers/vexawidget.h"

#include <QApplication>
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
    reflections = reflectionsForCellSearch(reflections);

    messageEdit->appendMessage(tr("%1>Calculating difference vectors...").arg(timeStamp()), Qt::blue);
    const float largest = float(1.0 / params.cellRangeMin);
    const float smallest = float(1.0 / params.cellRangeMax);
    const auto pumpingProgress = [this](int value) { pumpProgress(value); };
    DifferenceVectors vectors;
    startProgress((reflections.size() - 1) / 100, QStringLiteral("%p%"), true);
    try {
        vectors = buildDifferenceVectors(reflections, largest, smallest, pumpingProgress);
        endProgress();
    } catch (const std::bad_alloc &e) {
        endProgress();
        vectors = DifferenceVectors();
        Dialogs::warning(this, tr("Exception"),
                         tr("Error in calculating difference vectors: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    messageEdit->appendMessage(tr("%1>Total difference vectors: %L2").arg(timeStamp()).arg(qulonglong(vectors.size())),
                               Qt::blue);

    messageEdit->appendMessage(tr("%1>Averaging difference vectors...").arg(timeStamp()), Qt::blue);
    QApplication::processEvents();
    startProgress((int(vectors.size()) - 1) / 1000, QStringLiteral("%p%"));
    try {
        vectors = averageDifferenceVectors(std::move(vectors), differenceAveragingRadius, pumpingProgress);
        endProgress();
    } catch (const std::bad_alloc &e) {
        endProgress();
        vectors = DifferenceVectors();
        Dialogs::warning(this, tr("Exception"), tr("Error: %1").arg(QString::fromLocal8Bit(e.what())));
    }

    QList<Vec3D> basis = chooseBasisVectors(vectors);
    completeBasis(basis);
    basis = fitBasisToReflections(basis, reflections, float(params.indexThreshold));
    if (basis.size() == 3) {
        CellParameters found;
        if (directCellParameters(basis, found)) {
            const QString text = cellParameterText(
                tr("Found unit cell: a=%L1 \u00C5, b=%L2 \u00C5, c=%L3 \u00C5, \u03B1=%L4\u00B0, \u03B2=%L5\u00B0, "
                   "\u03B3=%L6\u00B0, V=%L7 \u00C5\u00B3"),
                found);
            messageEdit->appendMessageHtml(latticeTypeLinkHtml(text, found), Qt::black);
        }
        judgeFoundCell(basis, reflections, vectors.empty() ? 0.0f : vectors.front().length);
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
    }
    fillSelectionGroupTable();
    searchCellButton->setEnabled(true);
}
