// The connections through which editing a processing control acts at once.
// They are made as the last step of construction and taken down around
// programmatic updates of those controls (connectGuiSignals(false), then
// connectGuiSignals(true)), so that such updates fire no slot.
#include "app/mainwindow.h"
#include "app/pages/pagecontrols.h"

#include "viewers/originalimgscene.h"

#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QTableWidget>

// Each control is tied to the cheapest slot that brings the display up to date: geometry values
// remap the peaks, display limits only choose again among mapped peaks, and contrast only
// refreshes the frame picture. The one flag is handed to every wireSignal call and to the page
// helpers, so a single call switches the whole set on or off together.
void MainWindow::connectGuiSignals(bool connect)
{
    using ValueChanged = void (QDoubleSpinBox::*)(double);
    // In Qt 5 valueChanged is overloaded for double and QString, so the cast picks the double
    // version; the bare member address would be ambiguous.
    const auto doubleChanged = static_cast<ValueChanged>(&QDoubleSpinBox::valueChanged);
    wireSignal(connect, fileTable, &QTableWidget::itemSelectionChanged, this, &MainWindow::fileTableSelectionChanged);
    wireSignal(connect, imageScene, &OriginalImgScene::selRectPosChanged, this, &MainWindow::selRectChanged);
    wireSignal(connect, imageScene, &BaseImgScene::mouseMoving, this, &MainWindow::mouseMoving);
    // The wavelength enters the mapping into reciprocal space, so the peaks of all frames must be
    // mapped again before the raw 3D view is refilled.
    wireSignal(connect, wavelengthBox, doubleChanged, this, &MainWindow::recalculate3DPeakPositionsAndUpdateView);
    wireSignal(connect, pixelSizeBox, doubleChanged, this, &MainWindow::recalculate3DPeakPositionsAndUpdateView);
    connectRotationAxisLineSignals(connect);
    wireSignal(connect, rotationAxisBox, doubleChanged, this, &MainWindow::recalculate3DPeakPositionsAndUpdateView);
    wireSignal(connect, contrastMinBox, doubleChanged, this, &MainWindow::refreshImageView);
    wireSignal(connect, contrastMaxBox, doubleChanged, this, &MainWindow::refreshImageView);
    wireSignal(connect, tiltRelaxationBox, doubleChanged, this, &MainWindow::recalculate3DPeakPositionsAndUpdateView);
    connectPeakSearchPageSignals(connect);
    wireSignal(connect, stretchAmplitudeBox, doubleChanged, this, &MainWindow::recalculate3DPeakPositionsAndUpdateView);
    wireSignal(connect, stretchAzimuthBox, doubleChanged, this, &MainWindow::recalculate3DPeakPositionsAndUpdateView);
    // Switching the group on or off changes the geometry just as editing its two values does, so
    // it takes the same full remapping.
    wireSignal(connect, applyStretchingGroup, &QGroupBox::toggled, this,
               &MainWindow::recalculate3DPeakPositionsAndUpdateView);
    // These four limits leave the 3D positions as they are, so the peaks are filtered again
    // without a remapping.
    wireSignal(connect, dStarMinBox, doubleChanged, this, &MainWindow::showPeaksIn3D);
    wireSignal(connect, dStarMaxBox, doubleChanged, this, &MainWindow::showPeaksIn3D);
    wireSignal(connect, intensityMinBox, doubleChanged, this, &MainWindow::showPeaksIn3D);
    wireSignal(connect, intensityMaxBox, doubleChanged, this, &MainWindow::showPeaksIn3D);
    connectUnitCellPageSignals(connect);
    connectViewControlSignals(connect);
}
