// Command of frames/frameloading.cpp.
// Choosing the frame to show: the frame spin box, the slider and the file
// table are kept in step, and the frame file is loaded once per change.
#include "app/mainwindow.h"

#include "viewers/messageedit.h"

#include <QCheckBox>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>

void MainWindow::switchToImgIndex(int nIndex)
{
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
    if (!loadFrameImages(series.frameImages, series.frameFiles[nIndex - 1])) {
        showFrameLoadFailure(series.frameFiles[nIndex - 1]);
        return;
    }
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
    switchToImgIndex(currentRow + 1);
}
