// The "3D Peak Merging" page of the tool box: the stretching correction of
// the mapping into reciprocal space, the d* and intensity windows of the
// raw 3D view, and the merging of a group of raw peaks into reflections.
#include "app/mainwindow.h"
#include "app/pages/pagecontrols.h"

#include "viewers/vexawidget.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QToolBox>
#include <QVBoxLayout>

// Builds the controls for the stretching correction, the raw view's windows and the merging, and
// carries their numbers to and from constants and params. createPeakMergingPage fills the member
// pointers that syncMergingPageParameters passes on, so it has to run first. The buttons lead
// straight to MainWindow slots, while the number boxes and radio buttons get no connection here.
// The radio buttons take no part in the exchange, so their state lives in the widgets alone.
void MainWindow::createPeakMergingPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);

    // 1. stretching correction
    applyStretchingGroup = new QGroupBox(tr("Apply Stretching"), page);
    // A checkable group box disables its children while unchecked, so both stretching boxes start
    // greyed out until the user ticks the title.
    applyStretchingGroup->setCheckable(true);
    applyStretchingGroup->setChecked(false);
    auto *stretchGrid = new QGridLayout(applyStretchingGroup);
    stretchAmplitudeBox = makeDoubleBox(applyStretchingGroup, -1000, 1000, 0.1, 2, QStringLiteral(" %"), true);
    // Without keyboard tracking valueChanged waits for Enter, loss of focus or a step. Typing 12.5
    // then gives one signal instead of separate ones for 1, 12 and 12.5.
    stretchAmplitudeBox->setKeyboardTracking(false);
    stretchAzimuthBox = makeDoubleBox(applyStretchingGroup, 0, 180, 0.1, 2, QStringLiteral(" \u00B0"), true);
    stretchAzimuthBox->setKeyboardTracking(false);
    addLabelledPair(stretchGrid, 0, tr("Amplitude"), stretchAmplitudeBox, tr("Azimuth"), stretchAzimuthBox);
    layout->addWidget(applyStretchingGroup);

    // 2. resolution window of the raw view
    auto *resolutionGroup = new QGroupBox(tr("Resolution Range"), page);
    auto *resolutionGrid = new QGridLayout(resolutionGroup);
    const QString perAngstrom = QStringLiteral(" \u00C5\u207B\u00B9");
    dStarMinBox = makeDoubleBox(resolutionGroup, 0, 100, 0.1, 2, perAngstrom, true);
    dStarMaxBox = makeDoubleBox(resolutionGroup, 0, 100, 0.1, 2, perAngstrom, true);
    addLabelledPair(resolutionGrid, 0, tr("Min."), dStarMinBox, tr("Max."), dStarMaxBox);
    layout->addWidget(resolutionGroup);

    // 3. intensity window of the raw view
    auto *intensityGroup = new QGroupBox(tr("Intensity Range"), page);
    auto *intensityGrid = new QGridLayout(intensityGroup);
    // The range reaches below zero, so the window can begin at a negative intensity.
    intensityMinBox = makeDoubleBox(intensityGroup, -100000, 1000000, 1, 2, QString(), true);
    intensityMaxBox = makeDoubleBox(intensityGroup, -100000, 1000000, 1, 2, QString(), true);
    addLabelledPair(intensityGrid, 0, tr("Min."), intensityMinBox, tr("Max."), intensityMaxBox);
    layout->addWidget(intensityGroup);

    // 4. merging of one group of the raw view
    auto *mergingGroup = new QGroupBox(tr("Peak Merging"), page);
    auto *mergingGrid = new QGridLayout(mergingGroup);
    // Column 1 is the only one with a stretch factor, so the boxes take the spare width and the
    // labels keep their natural size.
    mergingGrid->setColumnStretch(1, 100);

    auto *targetGroup = new QGroupBox(tr("Target Peaks"), mergingGroup);
    auto *targetGrid = new QGridLayout(targetGroup);
    rawGroupTable = new QTableWidget(0, 3, targetGroup);
    setupListTable(rawGroupTable);
    rawGroupTable->setMinimumHeight(100);
    rawGroupTable->setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("Label")));
    rawGroupTable->setHorizontalHeaderItem(1, new QTableWidgetItem(QStringLiteral("Count")));
    // The empty item is needed: a column without a header item shows its number, here 3.
    auto *colourHeader = new QTableWidgetItem(QString());
    colourHeader->setTextAlignment(Qt::AlignCenter);
    rawGroupTable->setHorizontalHeaderItem(2, colourHeader);
    rawGroupTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    rawGroupTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // A fixed column cannot be dragged by the user but still obeys resizeSection, which gives it
    // 25 pixels. The Label column then fills what this one and Count leave over.
    rawGroupTable->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    rawGroupTable->horizontalHeader()->resizeSection(2, 25);
    targetGrid->addWidget(rawGroupTable, 0, 0, 1, 2);
    auto *loadRawButton = new QPushButton(tr("Load..."), targetGroup);
    auto *exportRawButton = new QPushButton(tr("Export..."), targetGroup);
    connect(loadRawButton, &QPushButton::clicked, this, &MainWindow::loadRawPeaks);
    connect(exportRawButton, &QPushButton::clicked, this, &MainWindow::saveRawPeaks);
    targetGrid->addWidget(loadRawButton, 1, 0);
    targetGrid->addWidget(exportRawButton, 1, 1);
    mergingGrid->addWidget(targetGroup, 0, 0, 1, 2);

    const QString pixels = tr(" pix.");
    minDistance3DBox = makeDoubleBox(mergingGroup, 0, 1000, 0.1, 2, pixels, true);
    maxDistance2DBox = makeDoubleBox(mergingGroup, 0, 1000, 0.1, 2, pixels, true);
    // Of the four boxes only this one goes below zero, down to -1.
    minLength2DBox = makeDoubleBox(mergingGroup, -1, 1000, 0.1, 2, pixels, true);
    maxLength3DBox = makeDoubleBox(mergingGroup, 0, 1000, 0.1, 2, pixels, true);
    struct BoxRow {
        const char *label;
        QDoubleSpinBox *box;
    };
    // QT_TR_NOOP only marks the text for the translation tools and leaves it a plain C string. The
    // actual translation is the tr call in the loop.
    const BoxRow rows[] = {{QT_TR_NOOP("Min. 3D Distance"), minDistance3DBox},
                           {QT_TR_NOOP("Max. 2D Distance"), maxDistance2DBox},
                           {QT_TR_NOOP("Min. 2D Length"), minLength2DBox},
                           {QT_TR_NOOP("Max. 3D Length"), maxLength3DBox}};
    // The bound must match the number of entries in rows. Grid row 0 belongs to the target group,
    // so entry i goes to row i + 1 and the boxes fill rows 1 to 4.
    for (int i = 0; i < 4; ++i) {
        auto *label = new QLabel(tr(rows[i].label), mergingGroup);
        mergingGrid->addWidget(label, i + 1, 0);
        mergingGrid->addWidget(rows[i].box, i + 1, 1);
        // The hidden box is still created and placed, because syncMergingPageParameters exchanges
        // it like the others.
        if (rows[i].box == minLength2DBox) {
            label->hide();
            minLength2DBox->hide();
        }
    }

    auto *framesGroup = new QGroupBox(tr("Intensity In Frames"), mergingGroup);
    auto *framesLayout = new QHBoxLayout(framesGroup);
    // Radio buttons exclude each other only among siblings of one parent. The two group boxes keep
    // the pairs apart, so choosing Point here leaves the choice between Maximum and 3D Integration
    // alone.
    pointIntensityRadio = new QRadioButton(QStringLiteral("Point"), framesGroup);
    integration2DRadio = new QRadioButton(QStringLiteral("2D Integration"), framesGroup);
    integration2DRadio->setChecked(true);
    framesLayout->addWidget(pointIntensityRadio);
    framesLayout->addWidget(integration2DRadio);
    // Spans rows 5 and 6, which is why the next group starts at row 7 and the Merge button at row
    // 9.
    mergingGrid->addWidget(framesGroup, 5, 0, 2, 2);

    auto *throughGroup = new QGroupBox(tr("Intensity Through Frames"), mergingGroup);
    auto *throughLayout = new QHBoxLayout(throughGroup);
    maximumIntensityRadio = new QRadioButton(QStringLiteral("Maximum"), throughGroup);
    integration3DRadio = new QRadioButton(QStringLiteral("3D Integration"), throughGroup);
    maximumIntensityRadio->setChecked(true);
    throughLayout->addWidget(maximumIntensityRadio);
    throughLayout->addWidget(integration3DRadio);
    mergingGrid->addWidget(throughGroup, 7, 0, 2, 2);

    mergeButton = new QPushButton(tr("Merge"), mergingGroup);
    connect(mergeButton, &QPushButton::clicked, this, &MainWindow::peakReduction3D);
    mergingGrid->addWidget(mergeButton, 9, 0, 1, 2);
    layout->addWidget(mergingGroup);

    // The stretch takes the spare height, which keeps the groups packed at the top.
    layout->addStretch(100);
    appendToolPage(page, 3);
}

// With toFields true the values go from the controls to the members; the fields meant are the
// members, not the input boxes. The first two rows belong to constants, the others to params.
void MainWindow::syncMergingPageParameters(bool toFields)
{
    exchangeValue(stretchAmplitudeBox, constants.stretchAmplitude, toFields);
    exchangeValue(stretchAzimuthBox, constants.stretchAzimuth, toFields);
    // Boxes are exchanged one after the other. When the controls are being set, a handler of this
    // box's valueChanged runs while dStarMinBox still shows its old number.
    exchangeValue(dStarMaxBox, params.dStarMax, toFields);
    exchangeValue(dStarMinBox, params.dStarMin, toFields);
    exchangeValue(intensityMaxBox, params.intensityMax, toFields);
    exchangeValue(intensityMinBox, params.intensityMin, toFields);
    exchangeValue(minDistance3DBox, params.minDistance3D, toFields);
    exchangeValue(maxDistance2DBox, params.maxDistance2D, toFields);
    // Nobody can edit the hidden box, so the member survives the trip: 2.347 is shown as 2.35,
    // still matches what was put there, and stays 2.347.
    exchangeValue(minLength2DBox, params.minLength2D, toFields);
    exchangeValue(maxLength3DBox, params.maxLength3D, toFields);
}
