// Command of reciprocal/reflectionlists.cpp: a SHELX reflection file shown
// in the merged 3D view, and the points of the current 3D view exported as
// text.
#include "reciprocal/reflectionlists.h"

#include "state/constants.h"
#include "frames/sidefileio.h"
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "viewers/messageedit.h"
#include "viewers/vexawidget.h"


#include <cmath>

// Reads a reflection list from disk, turns each reflection into a point of the merged view, and
// writes points of the active view back out as text. Loading passes through showHKL3D, which
// replaces the merged peaks, their chains, the view's points and the peak table together, so that
// all four describe the same list. The two exports take their points from whichever view is
// current, through its group lists, and change neither the peaks nor the view.
bool MainWindow::loadShelxFile()
{
    if (refuseWhileBusy())
        return false;
    if (!cell.ready()) {
        messageEdit->appendMessage(QStringLiteral("Unit cell is not ready. Stop."), QColor(0xFF, 0, 0));
        return false;
    }
    syncParameters(true);
    const QString path = Dialogs::getOpenFileName(this, tr("Load an HKL file"), series.workingDir,
                                                  tr("HKL File (*.hkl);;All Files (*.*)"));
    if (path.isEmpty())
        return false;
    QString refusal;
    const QList<HKL5> reflections = readHklIntensityList(path, &refusal);
    // A pipe, a device or a file far larger than any .hkl is not read, and
    // the merged view keeps what it shows.
    if (!refusal.isEmpty()) {
        messageEdit->appendMessage(MessageEdit::escaped(fileRefusalMessage(path, refusal)), Qt::red);
        return false;
    }
    messageEdit->appendMessage(
        tr("%L1 reflections loaded from %2.").arg(reflections.size()).arg(MessageEdit::escaped(path)), Qt::black);
    // A file that gives no reflections but also no refusal still gets here, and then empties the
    // merged view and the table.
    showHKL3D(reflections);
    return true;
}

// Both checks come before anything is changed, so a stop here leaves the earlier merged peaks in
// place.
void MainWindow::showHKL3D(QList<HKL5> reflections)
{
    if (!cell.ready()) {
        messageEdit->appendMessage(QStringLiteral("Unit cell is not ready. Stop."), QColor(0xFF, 0, 0));
        return;
    }
    const Vec3D a = cell.unitCellBasis.at(0), b = cell.unitCellBasis.at(1), c = cell.unitCellBasis.at(2);
    Vec3D directA, directB, directC;
    // Only the return value is used: co-planar vectors would squash all points into one plane, so
    // nothing is shown for them.
    if (!reciprocalBasis(a, b, c, directA, directB, directC)) {
        messageEdit->appendMessage(QStringLiteral("Warning: co-planar reciprocal basis vectors!"), QColor(0xFF, 0, 0));
        return;
    }

    QList<Peak3D> list;
    list.reserve(reflections.size());
    for (int i = 0; i < reflections.size(); ++i) {
        const HKL5 &r = reflections.at(i);
        const float h = float(r.h), k = float(r.k), l = float(r.l);
        Peak3D p;
        // The position is h*a + k*b + l*c. With a = (0.1, 0, 0), c = (0, 0, 0.05) and indices 1 0
        // 2 it is (0.1, 0, 0.1), and dStar, its length, is about 0.141.
        p.xyz = Vec3D(h * a.x + k * b.x + l * c.x, h * a.y + k * b.y + l * c.y, h * a.z + k * b.z + l * c.z);
        p.dStar = double(std::sqrt(p.xyz.x * p.xyz.x + p.xyz.y * p.xyz.y + p.xyz.z * p.xyz.z));
        p.intensity = double(r.intensity);
        p.setHKL(r.h, r.k, r.l);
        p.frame = 0;
        p.tilt = 0;
        // The id is the peak's place in the list and also the index of its entry in
        // reflectionChains, so both lists must keep the same length and order.
        p.id = i;
        list.append(p);
    }
    peaks.mergedPeaks = list;
    // Loaded reflections were never measured as chains: each id names an
    // empty chain of its own, so that curves, indexing and the peak table
    // never follow the chain of an earlier merge.
    peaks.reflectionChains.clear();
    peaks.reflectionChains.reserve(list.size());
    for (int i = 0; i < list.size(); ++i)
        peaks.reflectionChains.append(QList<Peak3D>());

    // Repainting is held back until points and orientation are both set, so no half-changed state
    // is drawn.
    view3DMerged->setUpdatesEnabled(false);
    view3DMerged->setPointSizeRatio(params.pointSizeRatio);
    view3DMerged->setPeaks(list);
    float matrix[16];
    float panX = 0, panY = 0, zoom = 0;
    // The merged view takes over rotation, pan and zoom from the raw view, so the two can be
    // compared directly.
    view3DRaw->getView(matrix, panX, panY, zoom);
    view3DMerged->setView(matrix, panX, panY, zoom);
    view3DMerged->setUpdatesEnabled(true);

    fillPeak3DTable(list);
}

void MainWindow::exportSelectedPeak3D()
{
    if (!current3DView)
        return;
    // The pointer is kept so that the export stays with this view even if another becomes current
    // during the dialog.
    VexaWidget *view = current3DView;
    const int groupCount = view->groupMembers().size();
    QList<int> rows = selectedPointGroupRows();
    // No selected row means every group is exported.
    if (rows.isEmpty()) {
        for (int g = 0; g < groupCount; ++g)
            rows << g;
    }
    // Checked before the dialog, so the user isn't asked for a file name in vain.
    for (int row : qAsConst(rows)) {
        if (row >= groupCount) {
            Dialogs::warning(this, tr("Error"), tr("Group index out of range!"));
            return;
        }
    }
    const QString path = Dialogs::getSaveFileName(this, tr("Export 3D Peaks"), series.workingDir,
                                                  tr("Text Files (*.txt);;All Files (*.*)"));
    if (path.isEmpty())
        return;
    // The view may have changed while the dialog was open.
    const QList<QList<int>> &members = view->groupMembers();
    const QList<Peak3D> &points = view->peaks();
    QList<Peak3D> chosen;
    for (int row : qAsConst(rows)) {
        // Rows were picked before the dialog, so they are tested again: with rows 0 and 3 and only
        // two groups left, just group 0 is written.
        if (row < 0 || row >= members.size())
            continue;
        for (int m : members.at(row)) {
            if (m >= 0 && m < points.size())
                chosen.append(points.at(m));
        }
    }
    sweepSaveFolder(path);
    if (!Peak3DExport(chosen).write(path, view == view3DMerged))
        messageEdit->appendMessage(tr("Failed to open file for writing: %1").arg(MessageEdit::escaped(path)),
                                   QColor(0xFF, 0, 0));
}

void MainWindow::exportPeak3D()
{
    if (!current3DView)
        return;
    VexaWidget *view = current3DView;
    const QString path = Dialogs::getSaveFileName(this, tr("Export 3D Peaks to File"), series.workingDir,
                                                  tr("Peak List Files (*.%1);;All Files (*.*)").arg(peakListExtension));
    if (path.isEmpty())
        return;
    QList<Peak3D> unlabeled;
    const QList<Peak3D> &points = view->peaks();
    // Only the first group is exported. A view without groups leaves the list empty, and the file
    // is still written from that empty list.
    if (!view->groupMembers().isEmpty()) {
        for (int m : view->groupMembers().first()) {
            if (m >= 0 && m < points.size())
                unlabeled.append(points.at(m));
        }
    }
    sweepSaveFolder(path);
    if (!saveFileWhole(path, shortPeak3DDump(unlabeled)))
        messageEdit->appendMessage(tr("Failed to open file for writing: %1").arg(MessageEdit::escaped(path)),
                                   QColor(0xFF, 0, 0));
}
