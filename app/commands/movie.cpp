// Command of viewers/viewgeometry.cpp: PNG images of the current 3D view
// turned step by step about the vertical screen axis, for making a movie.
#include "frames/sidefileio.h"
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "viewers/messageedit.h"
#include "viewers/viewgeometry.h"
#include "viewers/vexawidget.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <cmath>

namespace {
// More images than this (a step below 0.1 degree) is refused.
const int maxMovieImages = 3600;
}

void MainWindow::grab3DMovieFrames()
{
    if (refuseWhileBusy())
        return;
    const QString name = Dialogs::getSaveFileName(this, tr("Export Image Files"), series.workingDir,
                                                  tr("Image Files (*.png);;All Files (*.*)"));
    if (name.isEmpty())
        return;
    const QFileInfo info(name);
    const QString base = info.baseName();
    const QString dir = info.absolutePath();
    sweepSaveFolder(dir, true);

    double step = 0;
    // A step that turns the view nowhere or backwards is no step either.
    if (!ViewGeometry::parseRotationStep(rotationStepCombo->currentText(), locale, step) || !std::isfinite(step) ||
        step <= 0) {
        messageEdit->appendMessage(tr("Unknown numberic format."), QColor(0xFF, 0, 0));
        return;
    }
    const double count = std::trunc(360.0 / step);
    if (count > maxMovieImages) {
        messageEdit->appendMessage(tr("A rotation step of %L1\u00B0 would make %L2 images; the movie takes at most "
                                      "%L3 (a step of at least 0.1\u00B0).")
                                       .arg(step)
                                       .arg(count, 0, 'f', 0)
                                       .arg(maxMovieImages),
                                   QColor(0xFF, 0, 0));
        return;
    }
    const int n = int(count);
    if (!current3DView)
        return;
    VexaWidget *view = current3DView;

    BusyScope busy(this, tr("grabbing the movie frames"));
    startProgress(n, QStringLiteral("%v/%m"), true);
    for (int i = 0; i < n; ++i) {
        setProgressValue(i + 1);
        QApplication::processEvents();
        // (an Exit stops the grabbing as it would any command)
        if (closePending())
            break;
        const QImage image = view->grabFrameBuffer(false);
        const QString path = dir + QLatin1Char('/') + base + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')) +
                             QStringLiteral(".png");
        WholeFileWriter file(path);
        if (!file.open() || !image.save(file.device(), "PNG") || !file.commit()) {
            messageEdit->appendMessage(tr("%1>Saving movie frame %2 failed.").arg(timeStamp(), MessageEdit::escaped(path)),
                                       QColor(0xFF, 0, 0));
            break;
        }
        view->rotateAboutVerticalAxis(step);
    }
    endProgress();
    QApplication::processEvents();
}
