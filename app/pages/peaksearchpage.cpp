// The "Peak Search" page of the tool box: the band-pass radii and the
// threshold of peak hunting, the mask, the live display of found peaks, the
// 2D integration and the Run button; and the mask commands of its buttons.
#include "app/mainwindow.h"

#include "state/constants.h"
#include "viewers/dialogs.h"
#include "app/pages/pagecontrols.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QToolBox>
#include <QVBoxLayout>

// Builds the peak search controls, exchanges their numbers with params, and loads or clears the
// mask. createPeakSearchPage has to run first, since the other functions use the widgets it
// stores. The button and mask connections are permanent, whereas those that react to changed
// search settings are made and removed by connectPeakSearchPageSignals. Both mask commands end in
// refreshPeakTestAfterMaskChange, which brings the crosses on the image into line with the new
// mask.
void MainWindow::createPeakSearchPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);

    // The doubled ampersand shows as a single one; alone it would turn the next character into a
    // keyboard shortcut.
    auto *searchGroup = new QGroupBox(tr("Peak Search && Intensity Extraction"), page);
    auto *grid = new QGridLayout(searchGroup);
    grid->setColumnStretch(1, 100);

    const QString pixels = tr(" pix.");
    peakRadiusBox = makeDoubleBox(searchGroup, 0, 1000, 0.5, 2, pixels, true);
    // This box and the two below that also turn tracking off are wired to
    // peakHuntingParametersChanged. The handler thus runs once for a finished entry, not at each
    // keystroke.
    peakRadiusBox->setKeyboardTracking(false);
    backgroundRadiusBox = makeDoubleBox(searchGroup, 0, 1000, 0.5, 2, pixels, true);
    backgroundRadiusBox->setKeyboardTracking(false);
    peakThresholdBox = makeDoubleBox(searchGroup, -100000, 1000000, 0.1, 2, QString(), true);
    peakThresholdBox->setKeyboardTracking(false);
    integrationRadiusBox = makeDoubleBox(searchGroup, 0, 1000, 0.1, 2, pixels, true);

    grid->addWidget(new QLabel(tr("Peak Radius"), searchGroup), 0, 0);
    grid->addWidget(peakRadiusBox, 0, 1);
    grid->addWidget(new QLabel(tr("Background Radius"), searchGroup), 1, 0);
    grid->addWidget(backgroundRadiusBox, 1, 1);
    grid->addWidget(new QLabel(tr("(Peak- B.G.) Threshold"), searchGroup), 2, 0);
    grid->addWidget(peakThresholdBox, 2, 1);
    auto *integrationRadiusLabel = new QLabel(tr("Integration Radius"), searchGroup);
    grid->addWidget(integrationRadiusLabel, 3, 0);
    grid->addWidget(integrationRadiusBox, 3, 1);
    // Label and box are hidden but must exist, because syncPeakSearchPageParameters still
    // exchanges integrationRadiusBox with params.integrationRadius.
    integrationRadiusLabel->hide();
    integrationRadiusBox->hide();

    // the mask
    auto *maskGroup = new QGroupBox(tr("Mask"), searchGroup);
    auto *maskGrid = new QGridLayout(maskGroup);
    maskTable = new QTableWidget(0, 1, maskGroup);
    maskTable->setHorizontalHeaderLabels({tr("Point Counts")});
    maskTable->setToolTip(tr("Masks for areas to exclude in peak hunting"));
    setupListTable(maskTable);
    maskTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    maskGrid->addWidget(maskTable, 0, 0, 4, 1);
    auto *loadMaskButton = new QPushButton(tr("Load..."), maskGroup);
    loadMaskButton->setToolTip(tr("Load mask data from a file"));
    auto *clearMaskButton = new QPushButton(tr("Clear"), maskGroup);
    clearMaskButton->setToolTip(tr("Clear all mask data"));
    showMaskCheck = new QCheckBox(tr("Show"), maskGroup);
    showMaskCheck->setToolTip(tr("Show masks as overlay"));
    maskGrid->addWidget(loadMaskButton, 0, 1);
    maskGrid->addWidget(clearMaskButton, 1, 1);
    maskGrid->addWidget(showMaskCheck, 2, 1);
    grid->addWidget(maskGroup, 4, 0, 1, 2);
    connect(loadMaskButton, &QPushButton::clicked, this, &MainWindow::loadPeakHuntingMask);
    connect(clearMaskButton, &QPushButton::clicked, this, &MainWindow::clearPeakHuntingMask);
    // toggled also fires when code changes the check state, so the tick set by loadPeakHuntingMask
    // comes through this connection too.
    connect(showMaskCheck, &QCheckBox::toggled, this, &MainWindow::showPeakHuntingMask);

    showFoundPeaksCheck = new QCheckBox(tr("Show Found Peaks"), searchGroup);
    grid->addWidget(showFoundPeaksCheck, 5, 0, 1, 2);

    // 2D integration
    auto *integrationGroup = new QGroupBox(tr("2D Integration"), searchGroup);
    auto *integrationGrid = new QGridLayout(integrationGroup);
    integrationGrid->setColumnStretch(1, 100);
    // One decimal here, against two for the radii above: a member of 3.26 is shown as 3.3 and
    // stays 3.26 until the user edits the box.
    integration2DRadiusBox = makeDoubleBox(integrationGroup, 0, 1000, 0.1, 1, pixels, true);
    integration2DBackgroundBox = makeDoubleBox(integrationGroup, 0, 1000, 0.1, 1, pixels, true);
    integrationGrid->addWidget(new QLabel(tr("Radius"), integrationGroup), 0, 0);
    integrationGrid->addWidget(integration2DRadiusBox, 0, 1);
    integrationGrid->addWidget(new QLabel(tr("Background"), integrationGroup), 1, 0);
    integrationGrid->addWidget(integration2DBackgroundBox, 1, 1);
    grid->addWidget(integrationGroup, 6, 0, 1, 2);

    runPeakHuntingButton = makeRunButton(searchGroup, tr("Run"), tr("Hunting peaks in diffraction patterns"));
    grid->addWidget(runPeakHuntingButton, 7, 0, 1, 2);
    connect(runPeakHuntingButton, &QPushButton::clicked, this, &MainWindow::runPeakHunting);

    layout->addWidget(searchGroup);
    layout->addStretch(100);
    appendToolPage(page, 2);
}

// With toFields false, each box that changes emits valueChanged. While
// connectPeakSearchPageSignals(true) is in force, the two radii and the threshold therefore call
// peakHuntingParametersChanged one by one, the first time with the later boxes not yet set.
void MainWindow::syncPeakSearchPageParameters(bool toFields)
{
    exchangeValue(peakRadiusBox, params.peakRadius, toFields);
    exchangeValue(backgroundRadiusBox, params.backgroundRadius, toFields);
    exchangeValue(integrationRadiusBox, params.integrationRadius, toFields);
    exchangeValue(peakThresholdBox, params.peakThreshold, toFields);
    exchangeValue(integration2DRadiusBox, params.integration2DRadius, toFields);
    exchangeValue(integration2DBackgroundBox, params.integration2DBackground, toFields);
}

// The same line must serve for making and removing a connection, since disconnect needs the
// identical sender, signal, receiver and slot. Calls with true and false should alternate: a
// second true would add duplicates and run each slot twice per change. The parameter hides
// QObject::connect inside this function, so the wiring goes through wireSignal.
void MainWindow::connectPeakSearchPageSignals(bool connect)
{
    using ValueChanged = void (QDoubleSpinBox::*)(double);
    // valueChanged is overloaded in Qt 5, and the cast picks the version that carries the number.
    const auto doubleChanged = static_cast<ValueChanged>(&QDoubleSpinBox::valueChanged);
    wireSignal(connect, peakRadiusBox, doubleChanged, this, &MainWindow::peakHuntingParametersChanged);
    wireSignal(connect, backgroundRadiusBox, doubleChanged, this, &MainWindow::peakHuntingParametersChanged);
    wireSignal(connect, peakThresholdBox, doubleChanged, this, &MainWindow::peakHuntingParametersChanged);
    wireSignal(connect, showFoundPeaksCheck, &QCheckBox::toggled, this,
               &MainWindow::visualMoniteringPeakHuntingToggled);
}

// Both controls feed one slot, although one signal carries a double and the other a bool. Neither
// is built by createPeakSearchPage, so both must exist before this is called. The rule of
// alternating calls holds here as well.
void MainWindow::connectRotationAxisLineSignals(bool connect)
{
    using ValueChanged = void (QDoubleSpinBox::*)(double);
    const auto doubleChanged = static_cast<ValueChanged>(&QDoubleSpinBox::valueChanged);
    wireSignal(connect, rotationAxisBox, doubleChanged, this, &MainWindow::showRotationAxisLine);
    wireSignal(connect, showRotationAxisCheck, &QCheckBox::toggled, this, &MainWindow::showRotationAxisLine);
}

// The crosses on the image come from a test with the previous mask, so they are either found anew
// or removed. Call it only once the mask has its new content.
void MainWindow::refreshPeakTestAfterMaskChange()
{
    // Without a frame (the series being replaced) there is nothing to test
    // and only the old crosses go.
    if (showFoundPeaksCheck->isChecked() && !series.frameImages.empty()) {
        testCurrentPatternForPeaks();
    } else {
        clearCrossMarkers();
        imageScene->updateScene();
    }
}

void MainWindow::loadPeakHuntingMask()
{
    // Asked before the dialog opens, so a busy program neither shows a file dialog nor touches the
    // mask.
    if (refuseWhileBusy())
        return;
    // The double semicolon separates two filters in Qt's file dialog, and %1 becomes the mask
    // extension in the first one. A cancelled dialog gives an empty path and ends the command
    // without a message.
    const QString path = Dialogs::getOpenFileName(this, tr("Load Peak Hunting Mask"), series.workingDir,
                                                  tr("Mask Files (*.%1);;All Files (*.*)").arg(maskFileExtension));
    if (path.isEmpty())
        return;
    // On failure only the red message appears; neither the peak test nor the Show box is touched.
    if (!loadMaskIntoTable(path)) {
        messageEdit->appendMessage(
            tr("Error occured when loading %1 as mask file.").arg(MessageEdit::escaped(path)), Qt::red);
        return;
    }
    refreshPeakTestAfterMaskChange();
    // Ticking the box runs showPeakHuntingMask through its toggled connection, by which time the
    // table is loaded. A box that is already ticked emits nothing.
    showMaskCheck->setChecked(true);
}

void MainWindow::clearPeakHuntingMask()
{
    if (refuseWhileBusy())
        return;
    // (the detector defects of a survey still running go too)
    settleFrameSurvey();
    // Must follow the settling of the survey; in the other order the defects it delivers would
    // outlast the clearing.
    resetPeakHuntingMask();
}

// The mask exists three times, as data in peaks, as table rows and as polygons, and all three are
// emptied together. There is no busy check and no settling of the survey here, so a caller that
// needs them does them first, as clearPeakHuntingMask does.
void MainWindow::resetPeakHuntingMask()
{
    peaks.peakHuntingMask.clear();
    maskTable->clearContents();
    // clearContents deletes the items but keeps the rows, so the row count has to be set to 0 as
    // well.
    maskTable->setRowCount(0);
    clearMaskPolygons();
    // Comes last so that a repeated test of the current frame meets the emptied mask.
    refreshPeakTestAfterMaskChange();
}
