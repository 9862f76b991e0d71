// The "Frames" page of the tool box: the file table, the experimental
// constants, the contrast range and the auto-play of frames.
#include "app/mainwindow.h"
#include "app/pages/pagecontrols.h"
#include "viewers/contentsizedtable.h"
#include "viewers/textsizedelegate.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QToolBox>
#include <QToolButton>
#include <QVBoxLayout>


// Builds one tool-box page from top to bottom and hands it to toolBox, which has to exist by then.
// Controls that are needed after the build are kept in members, while labels, group boxes and
// layouts are left to their Qt parents. The table, the Find button and the play controls are
// connected to their slots here; the number boxes above them are only created. setupListTable
// gives a table its read-only, one-row-at-a-time behaviour and does not touch its columns, which
// the caller sets up.
void MainWindow::setupListTable(QTableWidget *table)
{
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    // Rows cannot be lower than the header's minimum, so that is brought down first: a minimum of
    // 24 becomes 20, one of 15 stays 15.
    table->verticalHeader()->setMinimumSectionSize(qMin(table->verticalHeader()->minimumSectionSize(), 20));
    table->verticalHeader()->setDefaultSectionSize(20);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With Ignored the table's own width hint does not count, so long file names cannot widen the
    // page.
    table->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
}

void MainWindow::createFilesPage()
{
    // Made without a parent; insertItem at the end puts it into the tool box, which then owns it.
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);

    auto *filesGroup = new QGroupBox(tr("Files"), page);
    auto *filesLayout = new QVBoxLayout(filesGroup);
    fileTable = new ContentSizedTable(0, 4, filesGroup);
    fileTable->setHorizontalHeaderLabels({tr("Name"), tr("Stage"), tr("Beam"), tr("Overall")});
    fileTable->setToolTip(tr("File names of the images in the series"));
    setupListTable(fileTable);
    // The name column takes the width that the three columns sized to their contents leave over.
    fileTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < 4; ++column)
        fileTable->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // (Qt works the widths of those columns out again on every change of the
    // table's geometry: the table and its delegate keep what they measured)
    fileTable->setItemDelegate(new TextSizeDelegate(fileTable));
    filesLayout->addWidget(fileTable);
    // This signal also comes when only the column changes within a row, so the slot can be called
    // again for the same file.
    connect(fileTable, &QTableWidget::currentCellChanged, this, &MainWindow::currentFileChangedInFileList);
    layout->addWidget(filesGroup);

    auto *grid = new QGridLayout;
    grid->setColumnStretch(1, 100);
    wavelengthBox = makeDoubleBox(page, 0, 10000, 0.0005, 6, QStringLiteral(" \u00C5"), true);
    grid->addWidget(new QLabel(tr("Wavelength"), page), 0, 0);
    grid->addWidget(wavelengthBox, 0, 1, 1, 2);
    // The decimals have to be fine enough for the step: with three of them, a step of 0.00005
    // would round back to the old value and the arrows would do nothing.
    pixelSizeBox = makeDoubleBox(page, 0, 10000, 0.00005, 6, QStringLiteral(" \u00C5\u207B\u00B9"), true);
    grid->addWidget(new QLabel(tr("Pixel Size"), page), 1, 0);
    grid->addWidget(pixelSizeBox, 1, 1, 1, 2);
    // One decimal, so an axis at 12.34 shows as 12.3.
    rotationAxisBox = makeDoubleBox(page, -180, 180, 0.1, 1, QStringLiteral("\u00B0"), true);
    showRotationAxisCheck = new QCheckBox(tr("Show On EDP"), page);
    grid->addWidget(new QLabel(tr("Rotation Axis At"), page), 2, 0);
    // "Find" shares the box's column, close beside it and no wider than
    // its text, so that the page is no wider for it
    findRotationAxisButton = new QToolButton(page);
    findRotationAxisButton->setText(tr("Find"));
    findRotationAxisButton->setToolTip(tr("Find the rotation axis from the merged reflections"));
    findRotationAxisButton->setMaximumWidth(
        findRotationAxisButton->fontMetrics().horizontalAdvance(findRotationAxisButton->text()) + 8);
    connect(findRotationAxisButton, &QToolButton::clicked, this, &MainWindow::findRotationAxis);
    auto *axisRow = new QHBoxLayout;
    axisRow->setSpacing(0);
    // The stretch of 1 gives spare width to the box, not to the button.
    axisRow->addWidget(rotationAxisBox, 1);
    axisRow->addWidget(findRotationAxisButton);
    grid->addLayout(axisRow, 2, 1);
    grid->addWidget(showRotationAxisCheck, 2, 2);

    auto *contrastGroup = new QGroupBox(tr("Intensity Range for Contrast Scaling"), page);
    auto *contrastLayout = new QGridLayout(contrastGroup);
    contrastMinBox = makeDoubleBox(contrastGroup, -1000000, 1000000, 10, 2, QString(), true);
    contrastMaxBox = makeDoubleBox(contrastGroup, -1000000, 1000000, 10, 2, QString(), true);
    // The layout was created on contrastGroup, which is where addLabelledPair finds the parent for
    // its labels.
    addLabelledPair(contrastLayout, 0, tr("Min."), contrastMinBox, tr("Max."), contrastMaxBox);
    // Takes rows 3 and 4 over all three columns, so the next free row is 5.
    grid->addWidget(contrastGroup, 3, 0, 2, 3);

    auto *tiltLabel = new QLabel(tr("Tilt Relaxation"), page);
    tiltRelaxationBox = makeDoubleBox(page, -180, 180, 1, 1, QStringLiteral("\u00B0"), false);
    grid->addWidget(tiltLabel, 5, 0);
    grid->addWidget(tiltRelaxationBox, 5, 1);
    // An explicit hide() lasts when the page itself is shown. Hidden widgets take no room in the
    // grid, but the box still exists and can hold a value.
    tiltLabel->hide();
    tiltRelaxationBox->hide();
    layout->addLayout(grid);

    auto *playGroup = new QGroupBox(tr("Auto Play"), page);
    auto *playLayout = new QHBoxLayout(playGroup);
    playForwardButton = new QPushButton(QStringLiteral("\u25BA"), playGroup);
    playBackwardButton = new QPushButton(QStringLiteral("\u25C4"), playGroup);
    stopPlayButton = new QPushButton(QStringLiteral("\u25A0"), playGroup);
    for (QPushButton *button : {playForwardButton, playBackwardButton, stopPlayButton}) {
        // Ignoring the width hints lets the three buttons shrink with the row instead of setting a
        // least width for the page.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
        playLayout->addWidget(button);
    }
    auto *delayLabel = new QLabel(tr("Delay"), playGroup);
    delayLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    playLayout->addWidget(delayLabel);
    playDelayBox = new QSpinBox(playGroup);
    playDelayBox->setAlignment(Qt::AlignRight);
    playDelayBox->setRange(0, 1000000);
    playDelayBox->setSingleStep(10);
    playDelayBox->setSuffix(QStringLiteral(" ms"));
    playDelayBox->setMaximumWidth(70);
    playDelayBox->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    playLayout->addWidget(playDelayBox);
    layout->addWidget(playGroup);
    connect(playForwardButton, &QPushButton::clicked, this, &MainWindow::playImageForward);
    connect(playBackwardButton, &QPushButton::clicked, this, &MainWindow::playImageBackward);
    connect(stopPlayButton, &QPushButton::clicked, this, &MainWindow::stopImagePlay);
    // QOverload picks the int form, since valueChanged can have more than one signature.
    connect(playDelayBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &MainWindow::imagePlayIntervalChanged);

    playTimer = new QTimer;
    // Matches the 0 ms that the delay box starts with, as no valueChanged has reported it. At 0
    // the timer fires whenever the event loop has worked off its events. It is not started here.
    playTimer->setInterval(0);
    connect(playTimer, &QTimer::timeout, this, &MainWindow::playOneImage);

    // An index of -1 appends the page, so the order in which pages are created is their order in
    // the box. value(0) gives an empty title if there is none.
    toolBox->insertItem(-1, page, QIcon(QStringLiteral(":/images/arrowdown4.png")), toolPageTitles.value(0));
    // Comes last because the hint is only complete once every control is in the layout.
    toolBox->setMinimumWidth(page->sizeHint().width());
}
