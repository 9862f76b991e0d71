/*
 * Sets the per-frame lists directly, one tilt entry per file, before the calls that fill the table
 * and show a frame.
 */
#include "support/gui/seriesopening.h"

#include "app/mainwindow.h"

#include <QSlider>

void showNewSeries(MainWindow &w, const QStringList &files)
{
    w.releaseFrameImages();
    w.frameFiles = files;
    w.stageTilts.clear();
    w.beamTilts.clear();
    w.tiltAngles.clear();
    for (int i = 0; i < files.size(); ++i) {
        // File index 3 gets stage tilt and tilt angle 0.3.
        w.stageTilts << i * 0.1;
        w.beamTilts << 0;
        w.tiltAngles << i * 0.1;
    }
    w.fillFileTable();
    w.autoContrastPending = true;
    w.setImageIndexRange(files.size());
    w.switchToImgIndex(w.frameSlider->value());
    w.autoContrastPending = false;
}
