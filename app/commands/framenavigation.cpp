// Command of frames/frameloading.cpp.
// Choosing the frame to show: the frame spin box, the slider and the file
// table are kept in step, and the frame file is loaded once per change.
#include "app/mainwindow.h"

#include "viewers/messageedit.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>

bool MainWindow::refuseFrameNavigation(int nIndex)
{
    // See the rule at CommandShowsFrames: a running command's frame images
    // are freed by nothing but the command.
    if (!isBusy() || commandShowsFrames_ > 0)
        return false;
    // A request for the frame shown (a tab switch redraws it) changes
    // nothing the user sees: refused without a word.
    if (nIndex != shownFrame_)
        refuseWhileBusy(tr("Showing frame %1").arg(nIndex));
    const int shown = shownFrame_ > 0 ? shownFrame_ : 1;
    const QSignalBlocker blockSpinBox(frameSpinBox);
    const QSignalBlocker blockSlider(frameSlider);
    const QSignalBlocker blockTable(fileTable);
    frameSpinBox->setValue(shown);
    frameSlider->setValue(shown);
    if (fileTable->rowCount() >= shown)
        fileTable->setCurrentCell(shown - 1, 0);
    return true;
}

void MainWindow::switchToImgIndex(int nIndex)
{
    if (refuseFrameNavigation(nIndex))
        return;
    // Setting a selector re-enters this slot through its signal; the
    // innermost call, which finds all three in step, does the work and the
    // outer calls return.
    bool inStep = true;
    if (frameSpinBox->value() != nIndex) {
        inStep = false;
        frameSpinBox->setValue(nIndex);
    }
    if (frameSlider->value() != nIndex) {
        inStep = false;
        frameSlider->setValue(nIndex);
    }
    if (fileTable->currentRow() != nIndex - 1) {
        fileTable->setCurrentCell(nIndex - 1, 0);
        return;
    }
    if (!inStep)
        return;

    if (nIndex < 1 || nIndex > series.frameFiles.size()) {
        messageEdit->appendMessage(tr("Invalid file index: %1").arg(nIndex), QColor(0xFF, 0, 0));
        return;
    }
    releaseFrameImages();
    shownFrame_ = nIndex;
    const QString &path = series.frameFiles[nIndex - 1];
    if (!loadFrameImages(series.frameImages, path, path != failedFramePath_)) {
        failedFramePath_ = path;
        showFrameLoadFailure(path);
        return;
    }
    failedFramePath_.clear();
    if (autoContrastPending)
        autoContrastRange();
    if (showFoundPeaksCheck->isChecked())
        testCurrentPatternForPeaks();
    else
        clearCrossMarkers();
    showPeakText();
    showRotationAxisLine();
    refreshImageView();
}

void MainWindow::currentFileChangedInFileList(int currentRow, int, int, int)
{
    // A table emptied or refilled by the program has no current row: no
    // frame was asked for.
    if (currentRow < 0)
        return;
    switchToImgIndex(currentRow + 1);
}
