// Command of frames/detectordefects.cpp.
// The detector defects of a series just opened: found in frames sampled
// from it, kept as the "Detector" entry of the peak-hunting mask (drawn as
// its polygons are, removed by "Clear" with them) and logged once.
#include "app/mainwindow.h"

#include "frames/detectordefects.h"
#include "viewers/messageedit.h"

#include <memory>

void MainWindow::takeDetectorDefects(std::shared_ptr<DetectorDefects> defects)
{
    if (!defects)
        return;
    // (a series without defects says nothing)
    if (defects->sampledFrames == 0 || defects->isEmpty())
        return;
    messageEdit->appendMessage(
        tr("Detector defects found in %L1 sampled frames: %L2 dead, %L3 hot and %L4 saturated pixels, %L5 rows and "
           "%L6 columns of differing counts; the peak search masks them (\"Detector\" in the mask table).")
            .arg(defects->sampledFrames)
            .arg(defects->dead.size())
            .arg(defects->hot.size())
            .arg(defects->saturated.size())
            .arg(defects->rows.size())
            .arg(defects->columns.size()),
        Qt::black);
    peaks.peakHuntingMask.setDetectorDefects(std::move(defects));
    fillMaskTable();
    drawMaskPolygons();
}
