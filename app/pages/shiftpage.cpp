// The "Shift Evaluation" page of the tool box: the reference-region sizes,
// the Run button of the shift evaluation, the table of frame shifts and the
// direct-beam centre.
#include "app/mainwindow.h"
#include "app/pages/pagecontrols.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QToolBar>
#include <QToolBox>
#include <QVBoxLayout>

// Builds the controls for running the shift evaluation, listing the shifts and setting the beam
// centre, and exchanges the centre with shifts. The work itself is done by the slots the buttons
// and the table are connected to. createShiftEvaluationPage relies on selectionSizeActions being
// filled already, and must itself run before syncShiftPageParameters, which uses the two centre
// boxes.
void MainWindow::createShiftEvaluationPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);

    auto *regionGroup = new QGroupBox(tr("Reference Region"), page);
    auto *regionLayout = new QHBoxLayout(regionGroup);
    auto *sizeBar = new QToolBar(regionGroup);
    // The bar shows the existing action objects, not copies, so a change to an action's checked or
    // enabled state appears here too. qAsConst keeps the loop from detaching the shared Qt list.
    for (QAction *action : qAsConst(selectionSizeActions))
        sizeBar->addAction(action);
    // Equal stretches on both sides hold the bar in the middle.
    regionLayout->addStretch(1);
    regionLayout->addWidget(sizeBar);
    regionLayout->addStretch(1);
    layout->addWidget(regionGroup);

    runShiftButton = makeRunButton(page, tr("Run"), tr("Run shift evaluation"));
    runShiftButton->setObjectName(QStringLiteral("runShiftButton"));
    // Starts disabled, so no evaluation can be started from here until the button is enabled.
    runShiftButton->setEnabled(false);
    connect(runShiftButton, &QPushButton::clicked, this, &MainWindow::runShiftEvaluation);
    layout->addWidget(runShiftButton);

    auto *shiftGroup = new QGroupBox(tr("Shift (Pixels)"), page);
    auto *grid = new QGridLayout(shiftGroup);
    shiftTable = new QTableWidget(0, 2, shiftGroup);
    shiftTable->setObjectName(QStringLiteral("shiftTable"));
    shiftTable->setHorizontalHeaderLabels({tr("x"), tr("y")});
    shiftTable->setToolTip(tr("Shift of the images with respect to the first one"));
    setupListTable(shiftTable);
    shiftTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // The signal also fires when code moves the current cell, and it passes row -1 when no cell is
    // current any more.
    connect(shiftTable, &QTableWidget::currentCellChanged, this, &MainWindow::currentFileChangedInFileList);
    grid->addWidget(shiftTable, 0, 0, 1, 2);

    auto *centreGroup = new QGroupBox(tr("Center (Direct Beam) At"), shiftGroup);
    auto *centreLayout = new QGridLayout(centreGroup);
    beamCenterXBox = makeDoubleBox(centreGroup, 0, 100000, 1, 2, QString(), true);
    beamCenterYBox = makeDoubleBox(centreGroup, 0, 100000, 1, 2, QString(), true);
    beamCenterXBox->setObjectName(QStringLiteral("beamCenterXBox"));
    beamCenterYBox->setObjectName(QStringLiteral("beamCenterYBox"));
    addLabelledPair(centreLayout, 0, tr("X"), beamCenterXBox, tr("Y"), beamCenterYBox);
    grid->addWidget(centreGroup, 1, 0, 1, 2);

    auto *loadButton = new QPushButton(tr("Load..."), shiftGroup);
    loadButton->setToolTip(tr("Load data of shift corrections from a file"));
    connect(loadButton, &QPushButton::clicked, this, &MainWindow::loadEDShift);
    auto *exportButton = new QPushButton(tr("Export..."), shiftGroup);
    exportButton->setToolTip(tr("Save data of shift corrections in the above list to a file"));
    connect(exportButton, &QPushButton::clicked, this, &MainWindow::saveEDShift);
    grid->addWidget(loadButton, 2, 0);
    grid->addWidget(exportButton, 2, 1);
    layout->addWidget(shiftGroup);

    appendToolPage(page, 1);
}

// The centre belongs to shifts, not to params. A value of 512.347 is shown as 512.35, and reading
// the untouched box back leaves 512.347 in the member.
void MainWindow::syncShiftPageParameters(bool toFields)
{
    exchangeValue(beamCenterXBox, shifts.beamCenterX, toFields);
    exchangeValue(beamCenterYBox, shifts.beamCenterY, toFields);
}
