// Command of reciprocal/rotationaxissearch.cpp.
// "Find" beside the rotation-axis box of the "Frames" page: the direction of
// the rotation axis from the merged reflections, logged with its score, and
// on the user's word taken into the box, after which the peaks are mapped
// and merged again with it.
#include "app/mainwindow.h"

#include "reciprocal/ewaldgeometry.h"
#include "reciprocal/rotationaxissearch.h"
#include "viewers/dialogs.h"
#include "viewers/messageedit.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QToolButton>

#include <cmath>

namespace {

// Difference vectors coincide within a pixel.
constexpr double kAxisToleranceInPixels = 1.0;

} // namespace

void MainWindow::findRotationAxis()
{
    const QString command = tr("Find Rotation Axis");
    if (refuseWhileBusy(command))
        return;
    if (peaks.mergedPeaks.isEmpty()) {
        messageEdit->appendMessage(tr("%1>There are no merged reflections to find the rotation axis from. Run the "
                                      "peak search first (with any rotation axis), then \"Find\" again.")
                                       .arg(timeStamp()),
                                   Qt::red);
        return;
    }
    if (refuseUnusableGeometry(command))
        return;
    BusyScope busy(this, tr("the rotation-axis search"));
    syncParameters(true);

    AxisSearchInput input;
    input.geometry = currentEwaldGeometry();
    input.frameCount = peaks.peaksPerFrame.size();
    input.useIntensity2D = peaks.useIntensity2D != 0;
    input.linkDistance2D = params.maxDistance2D;
    const std::vector<AxisSearchReflection> reflections =
        axisSearchReflections(peaks.mergedPeaks, peaks.reflectionChains, input);
    if (int(reflections.size()) < kAxisSearchMinimumReflections) {
        messageEdit->appendMessage(tr("%1>Only %2 merged reflections have peaks on the frames; the rotation axis "
                                      "needs at least %3. Run the peak search first, then \"Find\" again.")
                                       .arg(timeStamp())
                                       .arg(reflections.size())
                                       .arg(kAxisSearchMinimumReflections),
                                   Qt::red);
        return;
    }

    messageEdit->appendMessage(tr("%1>Rotation-axis search started on the %2 strongest merged reflections.")
                                   .arg(timeStamp())
                                   .arg(reflections.size()),
                               Qt::blue);
    findRotationAxisButton->setEnabled(false);
    QApplication::processEvents();

    AxisSearchSettings settings;
    settings.tolerance = kAxisToleranceInPixels * constants.pixelSize;
    startProgress(100, QStringLiteral("%p%"));
    const RotationAxisSearch found = searchRotationAxis(
        reflections, settings, [this](int done, int total) { pumpProgress(100 * done / total); });
    endProgress();
    findRotationAxisButton->setEnabled(true);

    if (!found.found()) {
        messageEdit->appendMessage(tr("Rotation axis not found from the merged reflections: the best score (at "
                                      "%1\u00B0) is only %2\u00D7 the median, under %3\u00D7, so they show no "
                                      "lattice. Check \"Wavelength\" and \"Pixel Size\", or raise \"(Peak- B.G.) "
                                      "Threshold\" of the peak search when most of its peaks are noise.")
                                       .arg(found.angle, 0, 'f', 1)
                                       .arg(found.ratio(), 0, 'f', 1)
                                       .arg(kAxisSearchFoundRatio, 0, 'f', 0),
                                   Qt::red);
        return;
    }
    messageEdit->appendMessage(
        tr("Rotation axis from the merged reflections: %1\u00B0 (score %2\u00D7 the median; opposite sense %3\u00D7).")
            .arg(found.angle, 0, 'f', 1)
            .arg(found.ratio(), 0, 'f', 1)
            .arg(found.oppositeRatio(), 0, 'f', 1),
        Qt::black);
    QApplication::processEvents();

    const QString angle = QString::number(found.angle, 'f', 1);
    if (Dialogs::question(this, command,
                          tr("Use %1\u00B0 as the rotation axis? The peaks are then mapped into reciprocal space and "
                             "merged again.")
                              .arg(angle)) != QMessageBox::Yes)
        return;
    messageEdit->appendMessage(tr("%1>Rotation axis set to %2\u00B0.").arg(timeStamp(), angle), Qt::black);
    if (rotationAxisBox->value() == found.angle)
        return;
    // The box re-maps the peaks and the raw view as any change of it does;
    // the merged reflections then follow the new geometry.
    rotationAxisBox->setValue(found.angle);
    peakReduction3D();
}
