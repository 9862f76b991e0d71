// The "Unit Cell Determination and Indexing" page of the tool box: the
// current cell, the group the cell search and the indexing work on, the
// automatic and the manual cell search, the cell transformation, the
// indexing controls and the space group that groups equivalent reflections.
#include "app/mainwindow.h"
#include "app/pages/pagecontrols.h"

#include "crystal/spacegroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QToolBox>
#include <QVBoxLayout>

namespace {

// Builds the page that leads from the current cell through cell search and transformation to
// indexing and reflection grouping. Most buttons call MainWindow slots directly, while the two
// connections in connectUnitCellPageSignals can be taken down again. createUnitCellPage appends to
// cellParameterEdits, matrixAxisLabels and matrixEdits, whose positions carry meaning, so it
// should run once and before the other two functions. The cell range and the index threshold are
// exchanged with params; the transformation matrix starts as the identity both in its edits and in
// cell.
QDoubleSpinBox *makeStarLengthBox(QWidget *parent)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setAlignment(Qt::AlignRight);
    box->setSingleStep(0.0001);
    box->setDecimals(5);
    box->setSuffix(QStringLiteral(" \u00C5\u207B\u00B9"));
    box->setGroupSeparatorShown(true);
    // Set before the caller connects valueChanged, so the start value, shown as 0.10000, calls no
    // slot. Since there is no setRange, Qt's default range of 0 to 99.99 applies.
    box->setValue(0.1);
    return box;
}

QPushButton *makeAxisButton(const QString &text, const QString &colour, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    // Gives for example "color: red", which colours the button's text.
    button->setStyleSheet(QStringLiteral("color: ") + colour);
    button->setMinimumWidth(15);
    return button;
}

} // namespace

void MainWindow::createUnitCellPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);

    // 1. the current cell
    auto *cellGroup = new QGroupBox(tr("Unit Cell"), page);
    auto *cellGrid = new QGridLayout(cellGroup);
    cellGrid->addWidget(new QLabel(QStringLiteral("a,b,c(\u00C5)"), cellGroup), 0, 0);
    cellGrid->addWidget(new QLabel(QStringLiteral("\u03B1,\u03B2,\u03B3(\u00B0)"), cellGroup), 1, 0);
    // Entries 0 to 2 are the lengths and 3 to 5 the angles, three to a row, with column 0 left for
    // the titles. For i = 4 the edit lands in row 1, column 2, the second angle. Code that uses
    // cellParameterEdits depends on this order.
    for (int i = 0; i < 6; ++i) {
        auto *edit = new QLineEdit(cellGroup);
        edit->setReadOnly(true);
        edit->setAlignment(Qt::AlignRight);
        edit->setFrame(false);
        QPalette palette = edit->palette();
        // The palette holds separate colours for active, inactive and disabled widgets. Setting
        // all of them keeps the light grey the same when the window loses focus.
        for (int group = 0; group < QPalette::NColorGroups; ++group)
            palette.setBrush(QPalette::ColorGroup(group), QPalette::Base, QBrush(QColor(248, 248, 248)));
        edit->setPalette(palette);
        cellGrid->addWidget(edit, i / 3, 1 + i % 3);
        cellParameterEdits << edit;
    }
    for (int column = 1; column <= 3; ++column)
        cellGrid->setColumnStretch(column, 100);
    auto *fileRow = new QHBoxLayout;
    loadCellButton = new QPushButton(tr("Load..."), cellGroup);
    exportCellButton = new QPushButton(tr("Export..."), cellGroup);
    connect(loadCellButton, &QPushButton::clicked, this, &MainWindow::loadUnitCell);
    connect(exportCellButton, &QPushButton::clicked, this, &MainWindow::exportUnitCell);
    fileRow->addWidget(loadCellButton);
    fileRow->addWidget(exportCellButton);
    cellGrid->addLayout(fileRow, 2, 0, 1, 4);
    layout->addWidget(cellGroup);

    // 2. the group the cell search and the indexing work on
    auto *selectionGroup = new QGroupBox(tr("Selection Used for Processing"), page);
    auto *selectionLayout = new QVBoxLayout(selectionGroup);
    // Has the same three columns as rawGroupTable on the merging page, with the widths shared out
    // in the same way.
    selectionGroupTable = new QTableWidget(0, 3, selectionGroup);
    selectionGroupTable->setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("Label")));
    selectionGroupTable->setHorizontalHeaderItem(1, new QTableWidgetItem(QStringLiteral("Count")));
    auto *colourHead = new QTableWidgetItem(QString());
    colourHead->setTextAlignment(Qt::AlignCenter);
    selectionGroupTable->setHorizontalHeaderItem(2, colourHead);
    setupListTable(selectionGroupTable);
    selectionGroupTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    selectionGroupTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    selectionGroupTable->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    selectionGroupTable->horizontalHeader()->resizeSection(2, 25);
    selectionLayout->addWidget(selectionGroupTable);
    layout->addWidget(selectionGroup);

    // 3. the cell search
    auto *searchGroup = new QGroupBox(tr("Unit Cell Determination"), page);
    auto *searchGrid = new QGridLayout(searchGroup);
    searchGrid->setColumnStretch(1, 100);
    // Both buttons have searchGroup as parent, which makes them exclusive: checking one unchecks
    // the other.
    autoHuntingRadio = new QRadioButton(tr("Auto"), searchGroup);
    manualHuntingRadio = new QRadioButton(tr("Manual"), searchGroup);
    auto *modeRow = new QHBoxLayout;
    modeRow->addWidget(autoHuntingRadio);
    modeRow->addWidget(manualHuntingRadio);
    searchGrid->addLayout(modeRow, 0, 0, 1, 2);

    cellRangeGroup = new QGroupBox(tr("Unit Cell Range"), searchGroup);
    auto *rangeGrid = new QGridLayout(cellRangeGroup);
    // A new box holds 0, which the range lifts to 1.0. A member below 1 is likewise shown as 1.0
    // but keeps its own value until the box is edited.
    cellRangeMinBox = makeDoubleBox(cellRangeGroup, 1, 1000, 0.1, 1, QStringLiteral(" \u00C5"), true);
    cellRangeMaxBox = makeDoubleBox(cellRangeGroup, 1, 1000, 0.1, 1, QStringLiteral(" \u00C5"), true);
    addLabelledPair(rangeGrid, 0, tr("Min."), cellRangeMinBox, tr("Max."), cellRangeMaxBox);
    searchGrid->addWidget(cellRangeGroup, 1, 0, 1, 2);

    searchCellButton = makeRunButton(searchGroup, tr("Search for Unit Cell"));
    connect(searchCellButton, &QPushButton::clicked, this, &MainWindow::runUnitCellHunting);
    searchGrid->addWidget(searchCellButton, 2, 0, 1, 2);

    manualAssignGroup = new QGroupBox(tr("Assign Viewing Direction To"), searchGroup);
    auto *assignGrid = new QGridLayout(manualAssignGroup);
    assignGrid->setColumnStretch(1, 100);
    auto *aButton = makeAxisButton(QStringLiteral("a*"), QStringLiteral("red"), manualAssignGroup);
    auto *bButton = makeAxisButton(QStringLiteral("b*"), QStringLiteral("green"), manualAssignGroup);
    auto *cButton = makeAxisButton(QStringLiteral("c*"), QStringLiteral("blue"), manualAssignGroup);
    // The axis buttons are held only in local variables, so the object name is what findChild can
    // use to reach them later.
    aButton->setObjectName(QStringLiteral("assignAStarButton"));
    bButton->setObjectName(QStringLiteral("assignBStarButton"));
    cButton->setObjectName(QStringLiteral("assignCStarButton"));
    connect(aButton, &QPushButton::clicked, this, &MainWindow::unitCellHuntingManualAssignRA);
    connect(bButton, &QPushButton::clicked, this, &MainWindow::unitCellHuntingManualAssignRB);
    connect(cButton, &QPushButton::clicked, this, &MainWindow::unitCellHuntingManualAssignRC);
    aStarLengthBox = makeStarLengthBox(manualAssignGroup);
    bStarLengthBox = makeStarLengthBox(manualAssignGroup);
    cStarLengthBox = makeStarLengthBox(manualAssignGroup);
    using ValueChanged = void (QDoubleSpinBox::*)(double);
    const auto valueChanged = static_cast<ValueChanged>(&QDoubleSpinBox::valueChanged);
    // These boxes leave keyboard tracking on, so the update slots run at each keystroke that
    // changes the value, not just at the end of an entry.
    connect(aStarLengthBox, valueChanged, this, &MainWindow::unitCellHuntingManualUpdateRA);
    connect(bStarLengthBox, valueChanged, this, &MainWindow::unitCellHuntingManualUpdateRB);
    connect(cStarLengthBox, valueChanged, this, &MainWindow::unitCellHuntingManualUpdateRC);
    assignGrid->addWidget(aButton, 0, 0);
    assignGrid->addWidget(aStarLengthBox, 0, 1);
    assignGrid->addWidget(bButton, 1, 0);
    assignGrid->addWidget(bStarLengthBox, 1, 1);
    assignGrid->addWidget(cButton, 2, 0);
    assignGrid->addWidget(cStarLengthBox, 2, 1);
    // Hidden from the start to match the Auto mode that is checked below.
    manualAssignGroup->hide();
    searchGrid->addWidget(manualAssignGroup, 3, 0, 4, 2);

    // "Manual" is connected first: checking "Auto" then leaves "Manual"
    // unchecked and runs nothing.
    connect(manualHuntingRadio, &QRadioButton::toggled, this, &MainWindow::switchtoManualUnitCellHunting);
    autoHuntingRadio->setChecked(true);
    layout->addWidget(searchGroup);

    // 4. the cell transformation
    auto *transformGroup = new QGroupBox(tr("Unit Cell Transformation"), page);
    auto *transformGrid = new QGridLayout(transformGroup);
    auto *spaceGroupBox = new QGroupBox(tr("Apply To Space"), transformGroup);
    auto *spaceRow = new QHBoxLayout(spaceGroupBox);
    reciprocalSpaceRadio = new QRadioButton(tr("Reciprocal"), spaceGroupBox);
    realSpaceRadio = new QRadioButton(tr("Real"), spaceGroupBox);
    reciprocalSpaceRadio->setChecked(true);
    spaceRow->addWidget(reciprocalSpaceRadio);
    spaceRow->addWidget(realSpaceRadio);
    transformGrid->addWidget(spaceGroupBox, 0, 0, 1, 2);

    auto *matrixGrid = new QGridLayout;
    // The labels are created without text. The first three head the matrix columns and the last
    // three name its rows; all six must be in the list before the loops below index it.
    for (int i = 0; i < 6; ++i)
        matrixAxisLabels << new QLabel(transformGroup);
    for (int j = 0; j < 3; ++j) {
        matrixAxisLabels[j]->setAlignment(Qt::AlignCenter);
        matrixGrid->addWidget(matrixAxisLabels[j], 0, j + 1);
    }
    // One validator serves all nine edits and is owned by the group. With it, editingFinished is
    // held back while the text is not a complete number, such as "1e", so the slot is not called
    // for half-typed input.
    auto *validator = new QDoubleValidator(transformGroup);
    for (int i = 0; i < 3; ++i) {
        matrixAxisLabels[3 + i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        matrixGrid->addWidget(matrixAxisLabels[3 + i], i + 1, 0);
        for (int j = 0; j < 3; ++j) {
            // Ones on the diagonal and zeros elsewhere give the identity, which leaves a cell
            // unchanged.
            auto *edit = new QLineEdit(i == j ? QStringLiteral("1") : QStringLiteral("0"), transformGroup);
            edit->setAlignment(Qt::AlignRight);
            edit->setValidator(validator);
            connect(edit, &QLineEdit::editingFinished, this, &MainWindow::unitCellTransformatinMatrixEdited);
            // Row 0 and column 0 of the grid hold the labels, hence the offset of one.
            matrixGrid->addWidget(edit, i + 1, j + 1);
            // The edits are appended row by row, so the entry in row i and column j is number 3 *
            // i + j: row 1, column 2 is number 5.
            matrixEdits << edit;
        }
    }
    transformGrid->addLayout(matrixGrid, 1, 0, 1, 2);
    // The text given to the edits emits no editingFinished, so the stored matrix has to be set
    // separately to agree with them. In row order the diagonal entries are 0, 4 and 8, the
    // multiples of 4.
    for (int k = 0; k < 9; ++k)
        cell.transformMatrix[k] = (k % 4 == 0) ? 1.0 : 0.0;

    testCellButton = new QPushButton(tr("Test"), transformGroup);
    // A checkable button stays down after a click, and each toggled signal carries the new state:
    // true when pressed in, false when released.
    testCellButton->setCheckable(true);
    connect(testCellButton, &QPushButton::toggled, this, &MainWindow::testUnitCellToggled);
    transformButton = new QPushButton(tr("Transform"), transformGroup);
    connect(transformButton, &QPushButton::clicked, this, &MainWindow::transformUnitCellClicked);
    transformGrid->addWidget(testCellButton, 2, 0);
    transformGrid->addWidget(transformButton, 2, 1);
    layout->addWidget(transformGroup);

    // 5. indexing; runIndexing reads these controls and is connected to
    // indexButton by the indexing command.
    auto *indexGroup = new QGroupBox(tr("Peak Indexing"), page);
    auto *indexGrid = new QGridLayout(indexGroup);
    indexGrid->setColumnStretch(1, 100);
    auto *thresholdLabel = new QLabel(tr("Index Threshold"), indexGroup);
    thresholdLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The lower limit of 0.01 rules out a threshold of 0. The start value is set before
    // connectUnitCellPageSignals wires this box, so it does not reach indexThresholdEdited.
    indexThresholdBox = makeDoubleBox(indexGroup, 0.01, 0.5, 0.01, 2, QString(), true);
    indexThresholdBox->setValue(0.01);
    indexGrid->addWidget(thresholdLabel, 0, 0);
    indexGrid->addWidget(indexThresholdBox, 0, 1);
    outputIndexingCheck = new QCheckBox(tr("Output Indexing Results"), indexGroup);
    outputStatisticsCheck = new QCheckBox(tr("Output Reflection Statistics"), indexGroup);
    // Built but never placed, so it stays unchecked.
    outputRefinedCellCheck = new QCheckBox(tr("Output Refined Unit Cell"), page);
    outputRefinedCellCheck->hide();
    indexGrid->addWidget(outputIndexingCheck, 1, 0, 1, 2);
    indexGrid->addWidget(outputStatisticsCheck, 2, 0, 1, 2);
    indexButton = new QPushButton(tr("Index Merged Peaks"), indexGroup);
    indexGrid->addWidget(indexButton, 3, 0, 1, 2);
    layout->addWidget(indexGroup);

    // 6. the space group of the reflection grouping
    auto *groupingRow = new QHBoxLayout;
    pointGroupCombo = new QComboBox(page);
    // The open list shows at most 30 of the 230 entries at a time and scrolls through the rest.
    pointGroupCombo->setMaxVisibleItems(30);
    // Each item stores its number n as item data, because the list position is one less: group 230
    // sits at index 229. The number is padded to three places, so 5 becomes two blanks and a 5.
    // Readers should take the data, not the index.
    for (int n = 1; n <= 230; ++n)
        pointGroupCombo->addItem(
            tr("%1  %2").arg(n, 3, 10, QLatin1Char(' ')).arg(QString::fromStdString(spaceGroupSymbol(n))), n);
    groupingRow->addWidget(new QLabel(tr("Reflection Grouping"), page));
    groupingRow->addWidget(pointGroupCombo);
    layout->addLayout(groupingRow);

    layout->addStretch(100);
    appendToolPage(page, 4);
}

// Setting indexThresholdBox from params emits valueChanged if the number differs, which calls
// indexThresholdEdited while that connection is in place. A threshold above 0.5 is shown as 0.50,
// and the member keeps its value until the user edits the box.
void MainWindow::syncUnitCellPageParameters(bool toFields)
{
    exchangeValue(cellRangeMinBox, params.cellRangeMin, toFields);
    exchangeValue(cellRangeMaxBox, params.cellRangeMax, toFields);
    exchangeValue(indexThresholdBox, params.indexThreshold, toFields);
}

// Pair each call with true with one with false; calling it twice with true would run both slots
// twice per change. The other connections of this page are made once in createUnitCellPage and are
// not affected.
void MainWindow::connectUnitCellPageSignals(bool connect)
{
    // One of the two radio buttons is enough: they are exclusive, so realSpaceRadio toggles
    // whichever of them the user picks.
    wireSignal(connect, realSpaceRadio, &QRadioButton::toggled, this, &MainWindow::updateCellTransformMatrixLabels);
    wireSignal(connect, indexThresholdBox, static_cast<void (QDoubleSpinBox::*)(double)>(&QDoubleSpinBox::valueChanged),
               this, &MainWindow::indexThresholdEdited);
}
