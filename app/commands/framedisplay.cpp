// Command of lib/image/histogram.cpp (display scaling) for viewers/originalimgscene.cpp.
// The main window's side of the frame view: display of the current frame
// file with the contrast range, auto-play, zoom, palette, the selection
// size and its status text, the mouse read-out of pixel values and the
// file table of the "Frames" page.
#include "app/mainwindow.h"
#include "state/numbertext.h"

#include "image/fft2dplan.h"
#include "image/histogram.h"
#include "image/imgobj.h"
#include "viewers/baseimgscene.h"
#include "viewers/baseimgview.h"
#include "viewers/originalimgscene.h"
#include "viewers/tabwidget.h"
#include "viewers/textdatawidget.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <cmath>

void MainWindow::refreshImageView()
{
    const std::size_t n = series.frameImages.size();
    if (n == 0)
        return;
    const std::vector<QPointF> ranges(n, QPointF(contrastMinBox->value(), contrastMaxBox->value()));
    imageScene->setImagesWithRanges(series.frameImages, ranges);
    // The pixel view reads the new images itself, and only while shown.
    textDataWidget->updateView();
}

void MainWindow::showFrameLoadFailure(const QString &path)
{
    // The marks of the previous frame go with its picture.
    clearCrossMarkers();
    clearCircleMarkers();
    clearPeakHklLabels();
    imageScene->clearImages();
    if (QGraphicsPixmapItem *picture = imageScene->pictureItem())
        picture->setPixmap(QPixmap());
    imageScene->setInfoTextVisible(false);
    textDataWidget->clear();
    statusBar()->showMessage(tr("%1: failed to load").arg(QFileInfo(path).fileName()));
}

void MainWindow::setImageIndexRange(int n)
{
    if (n >= 1) {
        frameSpinBox->setEnabled(true);
        frameSlider->setEnabled(true);
        // A value that the new range clamps would load that frame here; the
        // caller shows the frame next, so it is loaded once, there.
        const QSignalBlocker blockSpinBox(frameSpinBox);
        const QSignalBlocker blockSlider(frameSlider);
        frameSpinBox->setRange(1, n);
        frameSlider->setRange(1, n);
    } else {
        frameSpinBox->setEnabled(false);
        frameSlider->setEnabled(false);
    }
}

void MainWindow::fileTableSelectionChanged()
{
    // Nothing follows the selection; the current cell chooses the frame.
    (void)fileTable->selectedItems();
}

void MainWindow::playImageForward()
{
    playTimer->stop();
    playDirection = 1;
    playTimer->setInterval(playDelayBox->value());
    playTimer->start();
}

void MainWindow::playImageBackward()
{
    playTimer->stop();
    playDirection = -1;
    playTimer->setInterval(playDelayBox->value());
    playTimer->start();
}

void MainWindow::stopImagePlay()
{
    playTimer->stop();
    playDirection = 0;
}

void MainWindow::playOneImage()
{
    // Auto-play under the busy guard's rule for frame navigation
    // (CommandShowsFrames): it stops, refused once.
    if (isBusy() && commandShowsFrames_ == 0 && playDirection != 0) {
        stopImagePlay();
        refuseWhileBusy(tr("Playing the frames"));
        return;
    }
    const int value = frameSpinBox->value();
    if (playDirection == 1) {
        if (value + 1 <= frameSpinBox->maximum()) {
            frameSpinBox->setValue(value + 1);
            return;
        }
    } else if (playDirection == -1) {
        if (value - 1 >= frameSpinBox->minimum()) {
            frameSpinBox->setValue(value - 1);
            return;
        }
    } else {
        return;
    }
    // The first or the last frame is reached: play stops there.
    playTimer->stop();
    playDirection = 0;
}

void MainWindow::imagePlayIntervalChanged(int nNewInterval)
{
    playTimer->setInterval(nNewInterval);
}

void MainWindow::selSizeChanged2()
{
    int index = 0;
    for (int i = 0; i < selectionSizeActions.size(); ++i) {
        if (selectionSizeActions[i]->isChecked()) {
            index = i;
            break;
        }
    }
    runShiftButton->setEnabled(index >= 1 && index <= 5);
    imageScene->setSelectionRectIndex(index);
    // The region just placed is brought into view.
    if (index >= 1)
        imageView->ensureVisible(imageScene->currentSelectionRect(), 16, 16);
    // The reference region's transforms are planned once it is chosen, in
    // the background, so that the shift evaluation finds measured plans.
    const int side = int(imageScene->currentSelectionRect().width());
    if (side >= 2)
        prepareFftPlans(side, side, true);
}

void MainWindow::selRectChanged(QRectF rectSel)
{
    const int x = static_cast<int>(rectSel.x());
    const int y = static_cast<int>(rectSel.y());
    const int right = static_cast<int>(rectSel.x() + rectSel.width());
    const int bottom = static_cast<int>(rectSel.y() + rectSel.height());
    statusBar()->showMessage(tr("ROI: %L1, %L2, %L3, %L4")
                                 .arg(ungroupedNumber(x), ungroupedNumber(y), ungroupedNumber(right),
                                      ungroupedNumber(bottom)));
}

void MainWindow::mouseMoving(QPointF posF)
{
    if (tabWidget->currentWidget() != imageView)
        return;
    const QSize shown = imageScene->currentImageSize();
    if (shown.width() < 1 || shown.height() < 1)
        return;
    const double fx = std::floor(posF.x());
    const double fy = std::floor(posF.y());
    if (!(fx >= 0 && fx < shown.width() && fy >= 0 && fy < shown.height()))
        return;
    const int x = static_cast<int>(fx);
    const int y = static_cast<int>(fy);

    // The float image is read only when it is the one the display image was
    // made from (same size): after a failed load the scene keeps its old
    // picture while series.frameImages is empty or holds another file.
    QString text;
    double v = 0;
    bool haveValue = false;
    const int index = imageScene->currentIndex();
    if (index >= 0 && static_cast<std::size_t>(index) < series.frameImages.size()) {
        const CImgObj<float> *frame = series.frameImages[static_cast<std::size_t>(index)];
        if (frame != nullptr && frame->width() == shown.width() && frame->height() == shown.height()) {
            v = frame->data()[static_cast<std::size_t>(y) * frame->width() + x];
            haveValue = true;
            text = tr("Experimental(%L1, %L2): %L3").arg(ungroupedNumber(x), ungroupedNumber(y)).arg(v);
        }
    }

    if (QApplication::mouseButtons() == Qt::RightButton) {
        if (haveValue)
            imageScene->setInfoText(x, y, tr("I=%L1\n(%L2, %L3)").arg(v).arg(ungroupedNumber(x), ungroupedNumber(y)));
        imageScene->setInfoTextVisible(haveValue);
        imageView->viewport()->update();
        imageView->setDragMode(QGraphicsView::NoDrag);
        imageView->viewport()->setCursor(Qt::CrossCursor);
        textDataWidget->setPosition(posF);
        textDataWidget->updateView();
    } else if (imageScene->infoTextVisible()) {
        imageScene->setInfoTextVisible(false);
        imageView->viewport()->update();
        imageView->viewport()->unsetCursor();
        imageView->setDragMode(QGraphicsView::ScrollHandDrag);
    }
    statusBar()->showMessage(text);
}

void MainWindow::updateScale(int nIndex)
{
    const int last = static_cast<int>(zoomFactors.size()) - 1;
    zoomIndex = nIndex < 0 ? 0 : (nIndex > last ? last : nIndex);
    if (zoomCombo->currentIndex() != zoomIndex)
        zoomCombo->setCurrentIndex(zoomIndex);
    if (auto *view = qobject_cast<BaseImgView *>(tabWidget->currentWidget()))
        view->setScale(static_cast<float>(zoomFactors[static_cast<std::size_t>(zoomIndex)]));
}

void MainWindow::fitFrameToView()
{
    const QSize frame = imageScene->currentImageSize();
    const QSize room = imageView->viewport()->size();
    if (!imageView->isVisible() || frame.isEmpty() || room.isEmpty() || tabWidget->currentWidget() != imageView)
        return;
    // The zoom steps are powers of two; the user zooms on from the one
    // taken here.
    int fitting = 0;
    for (std::size_t i = 0; i < zoomFactors.size() && zoomFactors[i] <= 1.0; ++i)
        if (frame.width() * zoomFactors[i] <= room.width() && frame.height() * zoomFactors[i] <= room.height())
            fitting = static_cast<int>(i);
    updateScale(fitting);
    imageView->centerOn(QPointF(0.5 * frame.width(), 0.5 * frame.height()));
}

void MainWindow::zoomIn()
{
    frameFitPending_ = false;
    updateScale(zoomCombo->currentIndex() + 1);
}

void MainWindow::zoomOut()
{
    frameFitPending_ = false;
    updateScale(zoomCombo->currentIndex() - 1);
}

void MainWindow::paletteChanged(QAction *a)
{
    int index = paletteActions.indexOf(a);
    if (index < 0 || index > 3)
        index = 0;
    auto *view = qobject_cast<BaseImgView *>(tabWidget->currentWidget());
    if (view == nullptr)
        return;
    if (auto *scene = qobject_cast<BaseImgScene *>(view->scene()))
        scene->setPaletteIndex(index);
}

void MainWindow::autoContrastRange()
{
    if (series.frameImages.empty() || series.frameImages.front() == nullptr)
        return;
    const CImgObj<float> &first = *series.frameImages.front();
    double low = 0;
    double high = 0;
    // Without a level (no finite pixel) the boxes keep their range.
    if (!percentileLimits(first.data(), first.count(), 0.0001f, 0.001f, 1000, &low, &high))
        return;
    const double minimum = low - (high - low) * 0.15;
    connectGuiSignals(false);
    contrastMinBox->setValue(minimum);
    contrastMaxBox->setValue(high);
    connectGuiSignals(true);
}

void MainWindow::fillFileTable()
{
    // Refilling moves the current cell and the selection; no frame is to be
    // shown for that (the opener shows the first frame once).
    const QSignalBlocker blockTable(fileTable);
    const QSignalBlocker blockSelection(fileTable->selectionModel());
    fileTable->clearContents();
    fileTable->setRowCount(0);
    if (!series.frameFiles.isEmpty())
        rememberLastDirectory(series.frameFiles.first());
    // (all rows at once: one insertion for the table, not one a frame)
    fileTable->setRowCount(series.frameFiles.size());
    for (int i = 0; i < series.frameFiles.size(); ++i) {
        const QString texts[4] = {
            QFileInfo(series.frameFiles[i]).fileName(),
            QStringLiteral("%L1\u00B0").arg(series.stageTilts.value(i), 6, 'f', 2),
            QStringLiteral("%L1\u00B0").arg(series.beamTilts.value(i), 6, 'f', 2),
            QStringLiteral("%L1\u00B0").arg(series.tiltAngles.value(i), 6, 'f', 3),
        };
        for (int column = 0; column < 4; ++column) {
            auto *item = new QTableWidgetItem(texts[column]);
            item->setTextAlignment(Qt::AlignRight);
            fileTable->setItem(i, column, item);
        }
    }
}

void MainWindow::fileTableItems(QList<QTableWidgetItem *> &items)
{
    items.clear();
    items.reserve(fileTable->rowCount());
    for (int row = 0; row < fileTable->rowCount(); ++row) {
        if (QTableWidgetItem *item = fileTable->item(row, 0))
            items.append(item);
    }
}
