// Command of reciprocal/rotationaxissearch.cpp.
// "Find" beside the rotation-axis box of the "Frames" page: the direction of
// the rotation axis from the merged reflections, searched and merged again
// until it settles, logged round by round with its score, and
// on the user's word taken into the box, after which the peaks are mapped
// and merged again with it.
#include "app/mainwindow.h"

#include "frames/vexafile.h"
#include "reciprocal/ewaldgeometry.h"
#include "reciprocal/rotationaxissearch.h"
#include "viewers/dialogs.h"
#include "viewers/messageedit.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QDir>
#include <QFileInfo>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Difference vectors coincide within a pixel.
constexpr double kAxisToleranceInPixels = 1.0;

} // namespace

// Turns the merged reflections into search input, lets settleRotationAxis alternate searching and
// merging, and reports the outcome before asking whether to use it. Until the question is answered
// with Yes, the re-merging works on copies held in remerging, and the window's own peaks and
// rotation axis stay in place. After a Yes the angle goes into rotationAxisBox first and
// peakReduction3D runs second, because the merge needs the geometry that follows from the box. The
// last step compares the angle taken with the one in the project file and only tells the user of a
// difference.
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
    // Taken only after the refusals, and held until the function returns, so the question and the
    // final merge also run under it.
    BusyScope busy(this, tr("the rotation-axis search"));
    // Brings what the controls show into the parameters; the geometry and params.maxDistance2D
    // read below would otherwise miss a value just typed.
    syncParameters(true);

    AxisSearchInput input;
    input.geometry = currentEwaldGeometry();
    input.frameCount = peaks.peaksPerFrame.size();
    // Taken from the peaks, which remember the intensity measure of their own merge, and not from
    // the present parameters, which may have changed since.
    input.useIntensity2D = peaks.useIntensity2D != 0;
    input.linkDistance2D = params.maxDistance2D;
    const std::vector<AxisSearchReflection> reflections =
        axisSearchReflections(peaks.mergedPeaks, peaks.reflectionChains, input);
    // Only reflections with peaks on the frames are counted here, so a list of merged peaks that
    // is not empty can still be too short.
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
    // Disabled before the events are pumped, so that a second click waiting in the queue cannot
    // start the search again. No return lies between here and the line that enables it.
    findRotationAxisButton->setEnabled(false);
    QApplication::processEvents();

    // Each round after the first merges the peaks again as the last merge
    // did, with the axis found, on copies: the window keeps its merge
    // until the user takes the axis.
    AxisRemerging remerging;
    // Fills remerging.flags and tells whether the chains can be rebuilt from the peaks of the
    // frames. If not, the copies below are left out and the search has to do with the reflections
    // it was given.
    const bool canRemerge = remergingFlags(peaks.peaksPerFrame, peaks.reflectionChains, remerging.flags);
    if (canRemerge) {
        remerging.peaksPerFrame = peaks.peaksPerFrame;
        remerging.shifts = shifts.shiftCorrections;
        remerging.tiltAngles = series.tiltAngles;
        // The display window and the merging parameters are read once, here, so every round merges
        // under the same conditions and only the angle differs.
        remerging.window = rawDisplayWindow();
        remerging.merging = mergingParameters();
        // (the intensity measure of the merge the reflections came from)
        remerging.merging.useIntensity2D = input.useIntensity2D;
    }
    // Captures by reference, which holds because remerging and input both outlive the call of
    // settleRotationAxis below.
    const auto remerge = [&remerging, &input](double angle) {
        return remergedAxisSearchReflections(remerging, input, angle);
    };

    AxisSearchSettings settings;
    // Converts the tolerance from pixels to the unit of constants.pixelSize: with a pixel size of
    // 0.05 it is 1.0 * 0.05 = 0.05.
    settings.tolerance = kAxisToleranceInPixels * constants.pixelSize;
    // The range is 100 because the callback below reports percent. It multiplies before the
    // integer division, so 3 of 8 steps give 300 / 8 = 37 and not 0.
    startProgress(100, QStringLiteral("%p%"));
    // The search starts from the angle in the box, taken as the one the present merge was made
    // with. An empty function in place of remerge tells it that no further merge is possible.
    const SettledRotationAxis settled = settleRotationAxis(
        reflections, rotationAxisBox->value(),
        canRemerge ? std::function<std::vector<AxisSearchReflection>(double)>(remerge) : nullptr, settings,
        [this](int, int done, int total) { pumpProgress(100 * done / total); });
    endProgress();
    findRotationAxisButton->setEnabled(true);

    // The two angles of a line differ in meaning: mergedWith is the axis its reflections were
    // merged with, search.angle the one then found from them. They draw together as the rounds
    // settle.
    for (std::size_t i = 0; i < settled.rounds.size(); ++i) {
        const AxisSearchRound &round = settled.rounds[i];
        messageEdit->appendMessage(tr("Round %1: %2\u00B0 from %3 reflections merged with %4\u00B0 (score %5\u00D7 "
                                      "the median).")
                                       .arg(i + 1)
                                       .arg(round.search.angle, 0, 'f', 1)
                                       .arg(round.reflections)
                                       .arg(round.mergedWith, 0, 'f', 1)
                                       .arg(round.search.ratio(), 0, 'f', 1),
                                   Qt::black);
    }
    // The answer need not be the last round: a later merge can show no axis at all while an
    // earlier round found one. The reference stays valid because settled lives to the end of the
    // function.
    const RotationAxisSearch &found = settled.answer().search;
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
    // An axis that did not settle is still offered; the user is only told why. The missing
    // re-merge is tested first, since the other two reasons speak of a round that was merged
    // again.
    if (!settled.settled) {
        const AxisSearchRound &last = settled.rounds.back();
        QString why;
        if (!canRemerge)
            why = tr("the merged reflections are not those of the frames' peaks, so they were not merged again "
                     "with it");
        else if (!last.search.found())
            why = tr("merged again with %1\u00B0, the reflections showed no axis").arg(last.mergedWith, 0, 'f', 1);
        else
            why = tr("after %1 rounds it still moved by %2\u00B0")
                      .arg(settled.rounds.size())
                      .arg(std::fabs(last.move()), 0, 'f', 1);
        messageEdit->appendMessage(tr("The rotation axis did not settle: %1. The merge with the axis found may "
                                      "move it further; \"Find\" again after taking it.")
                                       .arg(why),
                                   Qt::red);
    }
    // The opposite sense is the angle turned by half a circle and brought back to -180 to 180: 170
    // gives 350 and is shown as -10. The divisor is kept at 1 or more, so an opposite score of 0
    // does not divide by zero.
    if (found.senseInDoubt())
        messageEdit->appendMessage(tr("The sense of the rotation is in doubt: the axis found scores only %1\u00D7 "
                                      "the opposite sense (%2\u00B0, %3\u00D7 the median), under %4\u00D7. Check "
                                      "the sign of the tilt angles, or compare the cells found with both senses.")
                                       .arg(found.score / std::max(found.oppositeScore, 1.0), 0, 'f', 2)
                                       .arg(std::remainder(found.angle + 180.0, 360.0), 0, 'f', 1)
                                       .arg(found.oppositeRatio(), 0, 'f', 1)
                                       .arg(kAxisSearchSenseMargin, 0, 'f', 1),
                                   Qt::red);
    // Lets the log show the scores and warnings before the question covers the window, as the
    // answer depends on them.
    QApplication::processEvents();

    // Rounded to one decimal for the texts only; the box is given found.angle itself.
    const QString angle = QString::number(found.angle, 'f', 1);
    if (Dialogs::question(this, command,
                          tr("Use %1\u00B0 as the rotation axis? The peaks are then mapped into reciprocal space and "
                             "merged again.")
                              .arg(angle)) != QMessageBox::Yes)
        return;
    messageEdit->appendMessage(tr("%1>Rotation axis set to %2\u00B0.").arg(timeStamp(), angle), Qt::black);
    // When the box already holds this angle, setting it would signal no change, so both the
    // mapping and the merge are skipped.
    if (rotationAxisBox->value() != found.angle) {
        // The box re-maps the peaks and the raw view as any change of it
        // does; the merged reflections then follow the new geometry.
        rotationAxisBox->setValue(found.angle);
        peakReduction3D();
    }
    // The program never writes the project file: the axis lasts until the
    // project is opened again, unless the user puts it into the file.
    VexaFile project;
    // Tested from cheap to costly: no project file, a path that is not a file, or one that cannot
    // be loaded ends the command quietly, as there is nothing to compare with.
    if (series.projectFile.isEmpty() || !QFileInfo(series.projectFile).isFile() || !project.load(series.projectFile))
        return;
    // Read back from the box, which rounds to its decimals and keeps to its range, so this is the
    // angle really in use and may differ slightly from found.angle.
    const double taken = rotationAxisBox->value();
    if (project.getRotationAxis() == taken)
        return;
    // Up to ten significant digits without trailing zeros, so 34.5 is written as "34.5", ready to
    // be copied into the file.
    const QString kept = QString::number(taken, 'g', 10);
    // The three texts go in with a single arg call, so a "%2" within the file's path is not
    // mistaken for a place to fill.
    messageEdit->appendMessage(tr("The project file %1 still holds ROTATIONAXIS %2, which it gives again when it "
                                  "is opened: to keep %3\u00B0, change that line of it to \"ROTATIONAXIS %3\".")
                                   .arg(MessageEdit::escaped(QDir::toNativeSeparators(series.projectFile)),
                                        QString::number(project.getRotationAxis(), 'g', 10), kept),
                               Qt::black);
}
