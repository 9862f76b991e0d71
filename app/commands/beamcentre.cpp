// Command of frames/beamcentre.cpp: the shift evaluation's fitted direct
// beam is taken only when the fit converged on the frame.
#include "app/mainwindow.h"

#include "fit/lorentzian2dfit.h"
#include "frames/beamcentre.h"
#include "viewers/messageedit.h"

#include <climits>

// Returns true when the fit is refused and the red message has been written; the caller must then
// leave the centre and the correction file alone. False means the position may be taken.
bool MainWindow::refuseFittedBeamCentre(const DirectBeamFit &fit, double x, double y)
{
    const QSize frame = seriesFrameSize();
    // Without a valid frame size the limits become INT_MAX, so the size sets no practical upper
    // bound on the position.
    const int width = frame.isValid() ? frame.width() : INT_MAX;
    const int height = frame.isValid() ? frame.height() : INT_MAX;
    QString why;
    switch (checkFittedBeamCentre(fit, x, y, width, height)) {
    case BeamCentreProblem::None:
        return false;
    case BeamCentreProblem::NotConverged:
        // A result too short to hold SpotFitInfo has no code to show, so the text gives -1 instead
        // of reading past the values.
        why = tr("The fit of the direct beam did not converge (code %1).")
                  .arg(fit.values.size() > std::size_t(SpotFitInfo) ? fit.values[SpotFitInfo] : -1.0, 0, 'g',
                       6);
        break;
    case BeamCentreProblem::OffTheFrame:
        why = tr("The fitted direct beam (%1, %2) lies outside the frames of %3\u00D7%4 pixels.")
                  .arg(x, 0, 'f', 2)
                  .arg(y, 0, 'f', 2)
                  .arg(width)
                  .arg(height);
        break;
    }
    messageEdit->appendMessage(
        tr("%1 The centre stays at (%2, %3) and the shift correction file is not updated. Put the reference "
           "region on the direct beam and run the shift evaluation again.")
            .arg(why)
            .arg(shifts.beamCenterX, 0, 'f', 2)
            .arg(shifts.beamCenterY, 0, 'f', 2),
        Qt::red);
    return true;
}
