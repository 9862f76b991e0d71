// Command of frames/shiftevaluation.cpp.
// The shift evaluation of the main window: the reference region of every
// frame against the running sum of the aligned frames, the direct beam on
// their average, the shift table and the shift file; and the direct-beam
// fit on every whole frame.
#include "frames/shiftevaluation.h"

#include "frames/framereadahead.h"

#include "state/constants.h"
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "fit/lorentzian2dfit.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"
#include "viewers/tabwidget.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QThread>

#include <climits>
#include <memory>

namespace {

QString regionProblemText(ShiftRegionProblem problem, const ShiftRegion &region, int width, int height)
{
    switch (problem) {
    case ShiftRegionProblem::None:
        break;
    case ShiftRegionProblem::NoRegion:
        return MainWindow::tr("No reference region is selected. Choose a region size first.");
    case ShiftRegionProblem::OddSide:
        return MainWindow::tr("The side of the reference region (%1 pixels) must be even.").arg(region.side);
    case ShiftRegionProblem::OutsideFrame:
        return MainWindow::tr("The reference region (%1, %2) %3\u00D7%3 does not lie inside the frame of "
                              "%4\u00D7%5 pixels. Choose a smaller region or move it onto the frame.")
            .arg(region.x)
            .arg(region.y)
            .arg(region.side)
            .arg(width)
            .arg(height);
    }
    return QString();
}

} // namespace

QPointF MainWindow::correlationPeakShift(const CImgObj<COMPLEX> &spectrum)
{
    return ::correlationPeakShift(spectrum.data(), spectrum.width(), spectrum.height(), filters.fftEngine);
}

void MainWindow::runShiftEvaluation()
{
    if (refuseWhileBusy(tr("Shift evaluation")))
        return;
    BusyScope busy(this, tr("shift evaluation"));

    const QRectF selection = imageScene->currentSelectionRect();
    messageEdit->appendMessage(tr("Reference region: (%L1, %L2) %L3\u00D7%L4")
                                   .arg(selection.x(), 0, 'g', 6)
                                   .arg(selection.y(), 0, 'g', 6)
                                   .arg(selection.width(), 0, 'g', 6)
                                   .arg(selection.height(), 0, 'g', 6),
                               Qt::black);
    const ShiftRegion region = shiftRegionFromSelection(selection);

    selectionSizeActions.at(0)->setChecked(true);
    clearCrossMarkers();
    stopImagePlay();
    shiftTable->clearContents();
    shiftTable->setRowCount(0);

    const int n = series.frameFiles.size();
    if (n == 0)
        return;

    // A run that cannot start leaves the shifts as they were.
    auto refuse = [this](const QString &text) {
        messageEdit->appendMessage(text, Qt::red);
        fillShiftTable();
    };
    const ShiftRegionProblem sideProblem = checkShiftRegion(region, INT_MAX, INT_MAX);
    if (sideProblem != ShiftRegionProblem::None) {
        refuse(regionProblemText(sideProblem, region, 0, 0));
        return;
    }
    ShiftEvaluator evaluator(filters.fftEngine);
    if (!evaluator.start(region)) {
        refuse(tr("Error: %1").arg(tr("not enough memory for the reference region.")));
        return;
    }

    QElapsedTimer clock;
    clock.start();
    messageEdit->appendMessage(tr("%1>Image shift evaluation started.").arg(timeStamp()), Qt::blue);
    startProgress(n, QStringLiteral("%v/%m"), true);

    // The frames are read, and their regions transformed, on worker threads
    // a few frames ahead; the running sum takes them in series order here.
    struct RegionSpectrum
    {
        bool noImage = false;
        int width = 0, height = 0;
        bool transformed = false;
        CImgObj<COMPLEX> spectrum;
    };
    using Ahead = FrameReadAhead<RegionSpectrum>;
    const int workers = std::max(1, std::min(4, usableCores()));
    std::vector<std::unique_ptr<Fft2dPlan>> plans;
    for (int t = 0; t < workers; ++t)
        plans.emplace_back(new Fft2dPlan);
    const std::vector<unsigned char> &mask = evaluator.frequencyMask();
    std::vector<int> hotX, hotY;
    hotPixelColumnsAndRows(hotX, hotY);
    Ahead ahead(series.frameFiles, hotX, hotY, workers, 2 * workers,
                [&plans, &mask, region](int, Ahead::Frame &frame, int worker) {
                    if (frame.status != FrameLoadStatus::Loaded)
                        return;
                    if (frame.images.empty()) {
                        frame.result.noImage = true;
                        return;
                    }
                    const CImgObj<float> &first = *frame.images.front();
                    frame.result.width = first.width();
                    frame.result.height = first.height();
                    if (checkShiftRegion(region, first.width(), first.height()) == ShiftRegionProblem::None)
                        frame.result.transformed = ShiftEvaluator::regionSpectrum(
                            first, region, mask, *plans[std::size_t(worker)], frame.result.spectrum);
                    // Only the region's spectrum goes on.
                    frame.releaseImages();
                });

    constexpr qint64 pumpInterval = 40;
    QElapsedTimer sincePump;
    sincePump.start();
    bool refused = false;
    for (int i = 0; i < n; ++i) {
        setProgressValue(i + 1);
        const QString &path = series.frameFiles.at(i);
        Ahead::Frame frame = ahead.take(i, [] {
            QApplication::processEvents();
            return true;
        });
        if (frame.status != FrameLoadStatus::Loaded) {
            logFrameLoadFailure(path, int(frame.status), frame.error);
            messageEdit->appendMessage(tr("Failed to load %1. Stop.").arg(MessageEdit::escaped(path)), Qt::red);
            break;
        }
        if (frame.result.noImage) {
            messageEdit->appendMessage(tr("No image found in %1. Stop.").arg(MessageEdit::escaped(path)), Qt::red);
            break;
        }
        const ShiftRegionProblem problem = checkShiftRegion(region, frame.result.width, frame.result.height);
        if (problem != ShiftRegionProblem::None) {
            const QString text = regionProblemText(problem, region, frame.result.width, frame.result.height);
            if (i == 0) {
                refused = true;
                refuse(text);
            } else {
                messageEdit->appendMessage(
                    tr("%1 (%2) Stop.").arg(text, MessageEdit::escaped(path)), Qt::red);
            }
            break;
        }

        auto *aligned = new CImgObj<float>;
        QPointF shift;
        const bool added = frame.result.transformed && evaluator.addSpectrum(frame.result.spectrum, shift, aligned);
        if (!added) {
            delete aligned;
            messageEdit->appendMessage(tr("Error: %1").arg(tr("the spectrum of %1 could not be computed. Stop.")
                                                              .arg(MessageEdit::escaped(path))),
                                       Qt::red);
            break;
        }
        appendShiftTableRow(shift);
        releaseFrameImages();
        series.frameImages.push_back(aligned);

        // The table scrolls, the view is redrawn and the events are pumped
        // after every frame while a "Delay" is set, else at most every
        // pumpInterval milliseconds and after the last frame: a frame's
        // own work takes far less than a redraw.
        const int delay = playDelayBox->value();
        if (delay != 0 || i == n - 1 || sincePump.elapsed() >= pumpInterval) {
            shiftTable->scrollToBottom();
            refreshImageView();
            QApplication::processEvents();
            sincePump.restart();
        }
        if (delay != 0)
            QThread::msleep(static_cast<unsigned long>(delay));
    }

    endProgress();
    QApplication::processEvents();
    if (refused) {
        if (tabWidget->currentIndex() == 0)
            switchToImgIndex(frameSlider->value());
        return;
    }

    const int done = evaluator.frameCount();
    shifts.shiftCorrections = evaluator.shifts();
    if (done == 0) {
        if (tabWidget->currentIndex() == 0)
            switchToImgIndex(frameSlider->value());
        return;
    }

    const DirectBeamFit beam = evaluator.findDirectBeam(n);
    // The region starts at the truncated corner, so positions inside it are
    // measured from there.
    const double x0 = region.x, y0 = region.y;
    messageEdit->appendMessage(tr("Direct beam position from summed map: (%L1, %L2)")
                                   .arg(x0 + beam.coarse.x(), 0, 'g', 6)
                                   .arg(y0 + beam.coarse.y(), 0, 'g', 6),
                               Qt::black);
    QApplication::processEvents();
    messageEdit->appendMessage(tr("Direct beam position from fitting of the summed map:  (%L1, %L2), "
                                  "err=(%L3, %L4), code=%L5.")
                                   .arg(x0 + beam.fitted.x(), 8, 'f', 2)
                                   .arg(y0 + beam.fitted.y(), 8, 'f', 2)
                                   .arg(beam.values[SpotFitErrorsBegin + 1], 6, 'f', 3)
                                   .arg(beam.values[SpotFitErrorsBegin + 3], 6, 'f', 3)
                                   .arg(beam.values[SpotFitInfo], 0, 'g', 6),
                               Qt::black);
    switch (directBeamRegionDoubt(beam, region.side)) {
    case BeamRegionDoubt::None:
        break;
    case BeamRegionDoubt::CentreOutside:
        messageEdit->appendMessage(tr("Warning: the fitted direct beam lies outside the reference region, so the "
                                      "region may not hold the direct beam. Put the region on the direct beam and "
                                      "run the shift evaluation again."),
                                   Qt::red);
        break;
    case BeamRegionDoubt::LargeUncertainty:
        messageEdit->appendMessage(tr("Warning: the fitted direct beam is uncertain by more than %L1 pixels, far more "
                                      "than on a region that holds the direct beam, so the region may not hold the "
                                      "direct beam. Put the region on the direct beam and run the shift evaluation "
                                      "again.")
                                       .arg(directBeamUncertaintyLimit),
                                   Qt::red);
        break;
    }
    QApplication::processEvents();

    shifts.beamCenterX = x0 + beam.fitted.x();
    shifts.beamCenterY = y0 + beam.fitted.y();
    syncParameters(false);
    QApplication::processEvents();

    if (done == n) {
        const QString path =
            QDir(series.dataDir).absolutePath() + QLatin1Char('/') + series.projectName + QLatin1Char('.')
            + shiftFileExtension;
        if (saveShiftFile(path))
            messageEdit->appendMessage(tr("Shift correction data saved to %1.").arg(MessageEdit::escaped(path)),
                                       Qt::black);
        else
            messageEdit->appendMessage(tr("Updating shift data file failed."), Qt::red);

        const qint64 seconds = clock.elapsed() / 1000;
        messageEdit->appendMessage(tr("%1>Image shift evaluation finished in %L2 min %L3 sec.")
                                       .arg(timeStamp())
                                       .arg(seconds / 60)
                                       .arg(seconds % 60),
                                   Qt::blue);
    } else {
        // A short list would make the shift file unreadable for this series:
        // the file on disk stays as it was.
        messageEdit->appendMessage(tr("%1>Image shift evaluation stopped after frame %2 of %3; the shift "
                                      "correction file was not updated.")
                                       .arg(timeStamp())
                                       .arg(done)
                                       .arg(n),
                                   Qt::red);
    }
    QApplication::processEvents();

    if (tabWidget->currentIndex() == 0)
        switchToImgIndex(frameSlider->value());
}

bool MainWindow::fitDirectBeam()
{
    stopImagePlay();
    if (runningIntensityJob) {
        runningIntensityJob = false;
        return false;
    }
    if (refuseWhileBusy())
        return false;

    const int n = series.frameFiles.size();
    if (shifts.shiftCorrections.isEmpty() && n > 0) {
        messageEdit->appendMessage(tr("No shift correction data. Run shift evaluation first."), Qt::red);
        return true;
    }
    if (shifts.shiftCorrections.size() < n) {
        messageEdit->appendMessage(tr("The shift correction data cover %1 of %2 frames. Run shift evaluation "
                                      "first.")
                                       .arg(shifts.shiftCorrections.size())
                                       .arg(n),
                                   Qt::red);
        return true;
    }

    BusyScope busy(this);
    runningIntensityJob = true;
    setButtonStatus(runIntensityButton, Stop);
    startProgress(n, QStringLiteral("%v/%m"));
    QApplication::processEvents();
    messageEdit->appendMessage(tr("%1>Evaluation of the direct beam started.").arg(timeStamp()), Qt::blue);

    for (int i = 0; i < n; ++i) {
        if (!runningIntensityJob)
            break;
        setProgressValue(i + 1);
        releaseFrameImages();
        const QString &path = series.frameFiles.at(i);
        if (!loadFrameImages(series.frameImages, path)) {
            QApplication::processEvents();
            continue;
        }
        if (series.frameImages.empty()) {
            messageEdit->appendMessage(tr("No image found in %1.").arg(MessageEdit::escaped(path)), Qt::red);
            QApplication::processEvents();
            continue;
        }
        const QPointF shift = shifts.shiftCorrections.at(i);
        const QPointF c(shifts.beamCenterX + shift.x(), shifts.beamCenterY + shift.y());
        double fx = c.x(), fy = c.y();
        const std::vector<double> fit = fitLorentzian2D(*series.frameImages.front(), &fx, &fy, 50, 3000.0);
        messageEdit->appendMessage(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11")
                                       .arg(i + 1, 4)
                                       .arg(c.x(), 8, 'f', 1)
                                       .arg(c.y(), 8, 'f', 1)
                                       .arg(fx, 8, 'f', 2)
                                       .arg(fy, 8, 'f', 2)
                                       .arg(fx - c.x(), 8, 'f', 2)
                                       .arg(fy - c.y(), 8, 'f', 2)
                                       .arg(fit[SpotFitHeight], 15, 'f', 1)
                                       .arg(fit[SpotFitWidthX], 10, 'f', 6)
                                       .arg(fit[SpotFitWidthY], 10, 'f', 6)
                                       .arg(int(fit[SpotFitInfo])),
                                   Qt::black);
        drawCircleMarkers({QPointF(fx, fy)});
        refreshImageView();
        QApplication::processEvents();
    }

    endProgress();
    if (runningIntensityJob)
        messageEdit->appendMessage(tr("%1>Evaluation of the direct beam finished.").arg(timeStamp()), Qt::blue);
    else
        messageEdit->appendMessage(tr("%1>Evaluation of the direct beam did not finish.").arg(timeStamp()),
                                   Qt::red);
    runningIntensityJob = false;
    setButtonStatus(runIntensityButton, Run);
    return true;
}

void MainWindow::loadEDShift()
{
    if (refuseWhileBusy())
        return;
    const QString path = Dialogs::getOpenFileName(this, tr("Load ED Shift"), series.workingDir,
                                                  tr("Shift Correction Files (*.%1);;All Files (*.*)")
                                                      .arg(shiftFileExtension));
    if (path.isEmpty())
        return;
    if (!loadShiftFile(path))
        messageEdit->appendMessage(tr("Error occured when loading %1 as shift data.").arg(MessageEdit::escaped(path)),
                                   Qt::red);
}

void MainWindow::saveEDShift()
{
    if (refuseWhileBusy())
        return;
    const QString path = Dialogs::getSaveFileName(this, tr("Export Shift Data to File"), series.workingDir,
                                                  tr("Shift Correction Files (*.%1);;All Files (*.*)")
                                                      .arg(shiftFileExtension));
    if (path.isEmpty())
        return;
    syncParameters(true);
    saveShiftFile(path);
}
