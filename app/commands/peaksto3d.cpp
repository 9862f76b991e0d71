// Command of reciprocal/ewaldgeometry.cpp.
// Peaks of every frame into reciprocal space and into the raw 3D view, and
// the frame-geometry services built on the same geometry.
#include "app/mainwindow.h"
#include "app/offwindow.h"

#include "reciprocal/ewaldgeometry.h"
#include "viewers/drawingpaused.h"
#include "viewers/messageedit.h"
#include "viewers/vexawidget.h"

#include <QGroupBox>

// Maps the peaks of the frames into reciprocal space, shows a selection of them in the raw 3D
// view, and answers questions about positions on a frame. The calculations that need the beam or
// stretching settings take them from one geometry, gathered afresh at each call from the
// constants, the shift data and the stretching box. Mapping replaces peaks.peaksPerFrame and the
// display then selects from that list, so mapping has to come first. The per-frame services add
// the frame's shift correction to the geometry and return zero for a frame that has none.
EwaldGeometry MainWindow::currentEwaldGeometry() const
{
    EwaldGeometry g;
    g.wavelength = constants.wavelength;
    g.pixelSize = constants.pixelSize;
    g.rotationAxisAngle = constants.rotationAxisAngle;
    g.tiltRelaxation = constants.tiltRelaxation;
    g.beamCenterX = shifts.beamCenterX;
    g.beamCenterY = shifts.beamCenterY;
    // Read from the control itself, so this has to run on the window thread; the mapping below
    // therefore takes its geometry before its worker starts.
    g.applyStretching = applyStretchingGroup->isChecked();
    g.stretchAmplitude = constants.stretchAmplitude;
    g.stretchAzimuth = constants.stretchAzimuth;
    return g;
}

void MainWindow::transformPeaksTo3D()
{
    // Comes before the captures below, which copy the constants and shifts as they are at that
    // moment.
    syncParameters(true);
    QList<QList<Peak3D>> mapped;
    // Within a command (which holds the busy guard) the peaks are mapped on
    // a thread of their own while the window takes its events.
    const auto map = [&, perFrame = peaks.peaksPerFrame, shifted = shifts.shiftCorrections, tilts = series.tiltAngles,
                      geometry = currentEwaldGeometry()] {
        return mapPeaksToReciprocal(perFrame, shifted, tilts, geometry, mapped);
    };
    // The worker reads the captured copies, so events handled during the wait cannot change its
    // input. Only mapped is shared by reference, and it is read after the call has returned the
    // result.
    switch (isBusy() ? runOffWindowThread(map) : map()) {
    case MappingResult::Mapped:
        // Stored on success alone; after either mismatch the peaks keep the positions they had.
        peaks.peaksPerFrame = mapped;
        break;
    case MappingResult::ShiftCountMismatch:
        messageEdit->appendMessage(
            tr("The number of frames for peaks does not match that of the shift correction data. Stop."), Qt::red);
        break;
    case MappingResult::TooFewTilts:
        messageEdit->appendMessage(tr("The number of frames for peaks does not match that of the tilt angles. Stop."),
                                   Qt::red);
        break;
    }
}

void MainWindow::showPeaksIn3D()
{
    syncParameters(true);
    QList<QList<Peak3D>> perFrame;
    QList<Peak3D> flat;
    const auto select = [&, all = peaks.peaksPerFrame, window = rawDisplayWindow()] {
        selectPeaksInDisplayWindow(all, window, perFrame, flat);
    };
    if (isBusy())
        runOffWindowThread(select);
    else
        select();
    // The same selection is kept twice: by frame here, for code that needs to know the frame, and
    // as one flat list for the view.
    peaks.shownPeaksPerFrame = perFrame;

    // params.pointSizeRatio mirrors the point-size box after the exchange above.
    // (drawn once with both; a view held back by the caller stays so)
    DrawingPaused paused(view3DRaw);
    view3DRaw->setPointSizeRatio(params.pointSizeRatio);
    view3DRaw->setPeaks(flat);
}

Vec3D MainWindow::projectOntoEwaldSphere(const Vec3D &p) const
{
    // The leading :: picks the free function. Without it the name would find this member, which
    // takes one argument, and the call would not compile.
    return ::projectOntoEwaldSphere(constants.wavelength, p);
}

// Turns an offset from the frame's beam centre into a position on the frame;
// calPeak2DPosCenterCorrected is its inverse. With the centre at (512, 510), the offset (10, -4)
// becomes (522, 506), and the other method leads back to (10, -4).
QPointF MainWindow::calPeak2DPosFrame(int frame, QPointF position)
{
    // The shift corrections set the range, not the frame count, so before they exist every frame
    // number ends here. The returned (0, 0) can also be a real position, so a caller that must
    // tell the two apart has to check the frame itself.
    if (frame < 0 || frame >= shifts.shiftCorrections.size())
        return QPointF(0, 0);
    return position + frameBeamCentre(currentEwaldGeometry(), shifts.shiftCorrections.at(frame));
}

QPointF MainWindow::calPeak2DPosCenterCorrected(int frame, QPointF position)
{
    if (frame < 0 || frame >= shifts.shiftCorrections.size())
        return QPointF(0, 0);
    return position - frameBeamCentre(currentEwaldGeometry(), shifts.shiftCorrections.at(frame));
}

int MainWindow::calClosestFrame(double angle)
{
    return closestFrameIndex(series.tiltAngles, angle);
}

void MainWindow::calFramePosition(QList<Peak3D> &reflections)
{
    const FramePlacement outcome =
        placeReflectionsOnFrames(reflections, series.tiltAngles, shifts.shiftCorrections, currentEwaldGeometry());
    // One status comes back for the whole list, so at most one message is written per call,
    // however many reflections were passed.
    if (outcome.status == FramePlacement::NotCut) {
        const Peak3D &r = reflections.at(outcome.failedIndex);
        messageEdit->appendMessage(tr("Reflection (%1,%2,%3) is not cut by Ewald sphere.")
                                       .arg(r.h, 3, 'f', 0)
                                       .arg(r.k, 3, 'f', 0)
                                       .arg(r.l, 3, 'f', 0));
    } else if (outcome.status == FramePlacement::FrameOutOfRange) {
        messageEdit->appendMessage(tr("Frame No. from tilt angle %L1 degrees is out of range!").arg(outcome.angle));
    }
}

float MainWindow::distanceToRotationAxis(int frame, const QPointF &position) const
{
    // A distance of 0 is also what a point on the axis gives, so the value alone does not show
    // that the frame was out of range.
    if (frame < 0 || frame >= shifts.shiftCorrections.size())
        return 0.0f;
    return distanceToAxisLine(frameBeamCentre(currentEwaldGeometry(), shifts.shiftCorrections.at(frame)),
                              constants.rotationAxisAngle, position);
}

float MainWindow::angleToRotationAxis(int frame, const QPointF &position) const
{
    if (frame < 0 || frame >= shifts.shiftCorrections.size())
        return 0.0f;
    return angleToAxisLine(frameBeamCentre(currentEwaldGeometry(), shifts.shiftCorrections.at(frame)), constants.rotationAxisAngle,
                           position);
}

void MainWindow::recalculate3DPeakPositionsAndUpdateView()
{
    // The peaks and the raw view stay as they are until the geometry can
    // map them again.
    if (!peaks.peaksPerFrame.isEmpty() && refuseUnusableGeometry(tr("Mapping the peaks into reciprocal space")))
        return;
    // With no peaks the geometry check above is passed over and both steps still run, which hands
    // the view an empty selection in place of the earlier points.
    transformPeaksTo3D();
    showPeaksIn3D();
}
