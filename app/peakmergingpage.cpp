// The "3D Peak Merging" page of the tool box: the stretching correction of
// the mapping into reciprocal space and the d* and intensity windows of the
// raw 3D view.
#include "app/mainwindow.h"
#include "app/pagecontrols.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QToolBox>
#include <QVBoxLayout>

namespace {

// One row "Min." box "Max." box, the boxes' columns stretching.
void addMinMaxRow(QGridLayout *grid, int row, QDoubleSpinBox *minBox, QDoubleSpinBox *maxBox, QWidget *parent)
{
    grid->addWidget(new QLabel(QObject::tr("Min."), parent), row, 0);
    grid->addWidget(minBox, row, 1);
    grid->addWidget(new QLabel(QObject::tr("Max."), parent), row, 2);
    grid->addWidget(maxBox, row, 3);
    // Only the box columns get a stretch factor, so the labels keep their natural width and the
    // two boxes share the spare width equally.
    grid->setColumnStretch(1, 100);
    grid->setColumnStretch(3, 100);
}

} // namespace

// Builds the page from top to bottom as three group boxes and keeps the six spin boxes and the
// checkable group in members. It has to run before syncMergingPageParameters, which hands those
// spin boxes to exchangeValue.
void MainWindow::createPeakMergingPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);

    // 1. stretching correction
    applyStretchingGroup = new QGroupBox(tr("Apply Stretching"), page);
    applyStretchingGroup->setCheckable(true);
    // A group box becomes checked when it is made checkable, so it is unchecked explicitly here.
    // While it is unchecked, Qt disables the amplitude and azimuth boxes inside it.
    applyStretchingGroup->setChecked(false);
    auto *stretchGrid = new QGridLayout(applyStretchingGroup);
    stretchAmplitudeBox = makeDoubleBox(applyStretchingGroup, -1000, 1000, 0.1, 2, QStringLiteral(" %"), true);
    // Without keyboard tracking, typing 12.5 signals one change when the entry is finished with
    // Return or by leaving the box, not one for each key. The azimuth box is set the same way.
    stretchAmplitudeBox->setKeyboardTracking(false);
    stretchAzimuthBox = makeDoubleBox(applyStretchingGroup, 0, 180, 0.1, 2, QStringLiteral(" \u00B0"), true);
    stretchAzimuthBox->setKeyboardTracking(false);
    stretchGrid->addWidget(new QLabel(tr("Amplitude"), applyStretchingGroup), 0, 0);
    stretchGrid->addWidget(stretchAmplitudeBox, 0, 1);
    stretchGrid->addWidget(new QLabel(tr("Azimuth"), applyStretchingGroup), 0, 2);
    stretchGrid->addWidget(stretchAzimuthBox, 0, 3);
    stretchGrid->setColumnStretch(1, 100);
    stretchGrid->setColumnStretch(3, 100);
    layout->addWidget(applyStretchingGroup);

    // 2. resolution window of the raw view
    auto *resolutionGroup = new QGroupBox(tr("Resolution Range"), page);
    auto *resolutionGrid = new QGridLayout(resolutionGroup);
    const QString perAngstrom = QStringLiteral(" \u00C5\u207B\u00B9");
    dStarMinBox = makeDoubleBox(resolutionGroup, 0, 100, 0.1, 2, perAngstrom, true);
    dStarMaxBox = makeDoubleBox(resolutionGroup, 0, 100, 0.1, 2, perAngstrom, true);
    addMinMaxRow(resolutionGrid, 0, dStarMinBox, dStarMaxBox, resolutionGroup);
    layout->addWidget(resolutionGroup);

    // 3. intensity window of the raw view
    auto *intensityGroup = new QGroupBox(tr("Intensity Range"), page);
    auto *intensityGrid = new QGridLayout(intensityGroup);
    // The lower limit is negative, so either end of the window can lie below zero. There is no
    // unit, hence the empty suffix.
    intensityMinBox = makeDoubleBox(intensityGroup, -100000, 1000000, 1, 2, QString(), true);
    intensityMaxBox = makeDoubleBox(intensityGroup, -100000, 1000000, 1, 2, QString(), true);
    addMinMaxRow(intensityGrid, 0, intensityMinBox, intensityMaxBox, intensityGroup);
    layout->addWidget(intensityGroup);

    // The stretch at the end takes up the spare height, which keeps the groups together at the top
    // of the page.
    layout->addStretch(100);
    // The page was created without a parent; the tool box takes ownership of it here.
    toolBox->addItem(page, QIcon(QStringLiteral(":/images/arrowright4.png")), toolPageTitles.value(3));
}

// Passes the same direction flag for all six values, so one call moves them all one way. The
// stretching pair is kept in constants, the two windows in params. The check mark of the
// stretching group is not exchanged here.
void MainWindow::syncMergingPageParameters(bool toFields)
{
    exchangeValue(stretchAmplitudeBox, constants.stretchAmplitude, toFields);
    exchangeValue(stretchAzimuthBox, constants.stretchAzimuth, toFields);
    exchangeValue(dStarMaxBox, params.dStarMax, toFields);
    exchangeValue(dStarMinBox, params.dStarMin, toFields);
    exchangeValue(intensityMaxBox, params.intensityMax, toFields);
    exchangeValue(intensityMinBox, params.intensityMin, toFields);
}
