// Command of frames/peaklistfile.cpp and frames/sidefileio.cpp: the raw peak
// list and the unit cell loaded from and exported to files the user picks.
#include "app/constants.h"
#include "app/dialogs.h"
#include "app/mainwindow.h"
#include "viewers/messageedit.h"
#include "viewers/vexawidget.h"

#include <QPushButton>

void MainWindow::loadRawPeaks()
{
    if (refuseWhileBusy())
        return;
    const QString path = Dialogs::getOpenFileName(this, tr("Load Raw Peaks"), series.workingDir,
                                                  tr("Peak List Files (*.%1);;All Files (*.*)").arg(peakListExtension));
    if (path.isEmpty())
        return;
    // The reader pumps events while it shows its progress.
    BusyScope busy(this);
    if (!readPeakList(path))
        return;
    transformPeaksTo3D();
    showPeaksIn3D();
    buildPeakGroupsFromTags();
}

void MainWindow::saveRawPeaks()
{
    if (refuseWhileBusy())
        return;
    const QString path = Dialogs::getSaveFileName(this, tr("Export Raw Peaks"), series.workingDir,
                                                  tr("Peak List Files (*.%1);;All Files (*.*)").arg(peakListExtension));
    if (path.isEmpty())
        return;
    // groups made by hand in the raw view are saved with the peaks
    collectPeakTagsFromGroups();
    if (writePeakList(path))
        messageEdit->appendMessage(
            tr("%1>List of raw peaks saved to %2").arg(timeStamp(), MessageEdit::escaped(path)), Qt::black);
    else
        messageEdit->appendMessage(
            tr("%1>Saving list of raw peaks to %2 failed.").arg(timeStamp(), MessageEdit::escaped(path)),
            QColor(0xFF, 0, 0));
}

void MainWindow::loadUnitCell()
{
    if (refuseWhileBusy())
        return;
    const QString path = Dialogs::getOpenFileName(this, tr("Load Unit Cell"), series.workingDir,
                                                  tr("Unit Cell Files (*.%1);;All Files (*.*)").arg(unitCellFileExtension));
    if (path.isEmpty())
        return;
    const QList<Vec3D> basis = loadUnitCellFile(path);
    if (basis.size() != 3) {
        messageEdit->appendMessage(
            tr("Error occured when loading %1 as unit cell data.").arg(MessageEdit::escaped(path)), QColor(0xFF, 0, 0));
        return;
    }
    // releasing "Test" reverts a previewed transformation first
    if (testCellButton->isChecked())
        testCellButton->setChecked(false);
    cell.candidateBasis = basis;
    updateUnitCell();
    for (VexaWidget *view : {view3DMerged, view3DRaw}) {
        view->setLatticeRange(1, 1, 1);
        view->setShowLatticeLines(true);
    }
}

void MainWindow::exportUnitCell()
{
    if (refuseWhileBusy())
        return;
    const QString path = Dialogs::getSaveFileName(this, tr("Export Unit Cell Data to File"), series.workingDir,
                                                  tr("Unit Cell Files (*.%1);;All Files (*.*)").arg(unitCellFileExtension));
    if (path.isEmpty())
        return;
    if (!saveUnitCellFile(path))
        messageEdit->appendMessage(tr("No unt cell data was saved."), QColor(0xFF, 0, 0));
}
