// The "3D View Control" page of the tool box: appearance of the current 3D
// view, its groups of peaks, and the buttons that turn it.
#include "app/mainwindow.h"

#include "app/pages/pagecontrols.h"

#include "viewers/vexawidget.h"
#include "viewers/viewgeometry.h"

#include <QAbstractItemView>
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
#include <QSpinBox>
#include <QTableWidget>
#include <QToolBox>
#include <QVBoxLayout>

namespace {

// Makes a whole-percent box from 0 to 100 that steps by 5 and starts at 20; the point and the
// canvas grid transparency both use it. Nothing is connected yet, so the preset value runs no
// slot. The caller places the box in a layout, while the parent owns it.
QSpinBox *percentBox(QWidget *parent, bool groupSeparator)
{
    auto *box = new QSpinBox(parent);
    box->setAlignment(Qt::AlignRight);
    box->setRange(0, 100);
    box->setSingleStep(5);
    box->setValue(20);
    box->setSuffix(QStringLiteral("%"));
    box->setGroupSeparatorShown(groupSeparator);
    return box;
}

// Makes one box for the HKL range, limited to 0 to 1000. A negative bound cannot be entered, and
// the box starts at 0.
QSpinBox *rangeBox(QWidget *parent)
{
    auto *box = new QSpinBox(parent);
    box->setAlignment(Qt::AlignRight);
    box->setRange(0, 1000);
    box->setValue(0);
    return box;
}

// The explicit minimum of 15 pixels replaces the wider minimum a push button asks for from its
// style, so a row of six can shrink with a narrow tool box instead of forcing the page wider.
QPushButton *smallButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setMinimumWidth(15);
    return button;
}

} // namespace

// Builds the page from top to bottom and stores the controls that other methods need in members.
// It must run before syncViewControlPageParameters() and connectViewControlSignals(), which use
// those members unchecked. The group actions added to the table must already exist. Push buttons
// are connected here for good, whereas the signals of value controls and of the table are left to
// connectViewControlSignals().
void MainWindow::create3DViewControlPage()
{
    viewControlPage = new QWidget;
    auto *pageLayout = new QVBoxLayout(viewControlPage);
    auto *grid = new QGridLayout;
    pageLayout->addLayout(grid);
    // The stretch below the grid takes up spare height, so the groups stay together at the top of
    // the page.
    pageLayout->addStretch(100);

    // row 0: size and transparency of the points
    auto *appearance = new QGroupBox(tr("Reflection Appearance"), viewControlPage);
    auto *appearanceLayout = new QHBoxLayout(appearance);
    pointSizeBox = new QDoubleSpinBox(appearance);
    pointSizeBox->setAlignment(Qt::AlignRight);
    pointSizeBox->setRange(0, 1000);
    pointSizeBox->setSingleStep(0.1);
    pointSizeBox->setDecimals(2);
    pointSizeBox->setValue(1.0);
    pointSizeBox->setGroupSeparatorShown(true);
    pointTransparencyBox = percentBox(appearance, true);
    appearanceLayout->addWidget(new QLabel(tr("Size"), appearance));
    appearanceLayout->addWidget(pointSizeBox, 100);
    appearanceLayout->addWidget(new QLabel(tr("Transparency"), appearance));
    appearanceLayout->addWidget(pointTransparencyBox, 100);
    grid->addWidget(appearance, 0, 0, 1, 2);

    // row 1: the canvas grid
    canvasGridGroup = new QGroupBox(tr("Canvas Grid"), viewControlPage);
    // A checkable group box disables its children while unchecked, so the transparency can only be
    // edited while the grid is switched on.
    canvasGridGroup->setCheckable(true);
    canvasGridGroup->setChecked(true);
    auto *gridLayout = new QGridLayout(canvasGridGroup);
    gridTransparencyBox = percentBox(canvasGridGroup, false);
    gridLayout->addWidget(new QLabel(tr("Transparency"), canvasGridGroup), 0, 0);
    gridLayout->addWidget(gridTransparencyBox, 0, 1);
    grid->addWidget(canvasGridGroup, 1, 0, 1, 2);

    // row 2: the lattice of the unit cell
    auto *cellGrid = new QGroupBox(tr("Unit Cell Grid"), viewControlPage);
    auto *cellLayout = new QGridLayout(cellGrid);
    showLatticePointsCheck = new QCheckBox(tr("Show Points"), cellGrid);
    showLatticeLinesCheck = new QCheckBox(tr("Show Lines"), cellGrid);
    cellLayout->addWidget(showLatticePointsCheck, 0, 0);
    cellLayout->addWidget(showLatticeLinesCheck, 0, 1);
    auto *range = new QGroupBox(tr("HKL Range"), cellGrid);
    auto *rangeLayout = new QHBoxLayout(range);
    hRangeBox = rangeBox(range);
    kRangeBox = rangeBox(range);
    lRangeBox = rangeBox(range);
    // Label and box are paired here so that one loop lays them out in the order H, K, L. The equal
    // stretch of 100 shares the spare width among the boxes, while the labels keep their own.
    const std::pair<const char *, QSpinBox *> ranges[] = {{"H", hRangeBox}, {"K", kRangeBox}, {"L", lRangeBox}};
    for (const auto &r : ranges) {
        rangeLayout->addWidget(new QLabel(QString::fromLatin1(r.first), range));
        rangeLayout->addWidget(r.second, 100);
    }
    cellLayout->addWidget(range, 1, 0, 1, 2);
    grid->addWidget(cellGrid, 2, 0, 1, 2);

    // row 3: the groups of peaks
    auto *peaksGroup = new QGroupBox(tr("Peaks"), viewControlPage);
    peaksGroup->setMinimumHeight(200);
    auto *peaksLayout = new QGridLayout(peaksGroup);
    peaksLayout->setColumnStretch(1, 100);
    // The window is only the first parent: adding the table to the layout of the peaks group below
    // hands it to that group, which then owns it.
    peakGroupTable = new QTableWidget(this);
    peakGroupTable->setColumnCount(4);
    peakGroupTable->setToolTip(tr("Groups of peaks"));
    peakGroupTable->setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("Label")));
    peakGroupTable->setHorizontalHeaderItem(1, new QTableWidgetItem(QStringLiteral("Count")));
    auto *colourHeader = new QTableWidgetItem(QIcon(QStringLiteral(":/images/bluered.png")), QString());
    colourHeader->setTextAlignment(Qt::AlignCenter);
    peakGroupTable->setHorizontalHeaderItem(2, colourHeader);
    peakGroupTable->setHorizontalHeaderItem(3, new QTableWidgetItem(QIcon(QStringLiteral(":/images/icon_eye.png")), QString()));
    // Only a double click opens the editor, so a single click stays free for selecting rows and
    // for the cellClicked slot.
    peakGroupTable->setEditTriggers(QAbstractItemView::DoubleClicked);
    peakGroupTable->setAlternatingRowColors(true);
    // A style may set a minimum row height above 20, which would stand against the compact rows
    // wanted here. The minimum is only ever lowered: 30 becomes 20, while 15 stays 15.
    peakGroupTable->verticalHeader()->setMinimumSectionSize(
        qMin(peakGroupTable->verticalHeader()->minimumSectionSize(), 20));
    peakGroupTable->verticalHeader()->setDefaultSectionSize(20);
    QHeaderView *header = peakGroupTable->horizontalHeader();
    // The minimum must come down before the icon columns are resized, because a header can hold a
    // section at its minimum and leave them wider than 25.
    header->setMinimumSectionSize(qMin(header->minimumSectionSize(), 25));
    // Resize modes are set per section, so the sections must exist: the column count has to be set
    // before this. The label column takes the width the other three leave.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    header->setSectionResizeMode(3, QHeaderView::Fixed);
    header->resizeSection(2, 25);
    header->resizeSection(3, 25);
    // With the horizontal policy Ignored, the table's size hint does not count, so its columns
    // cannot widen the whole page.
    peakGroupTable->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    peakGroupTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    peakGroupTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Qt builds the context menu from the actions added to the table, in the order they are added.
    // The table does not own them.
    peakGroupTable->setContextMenuPolicy(Qt::ActionsContextMenu);
    peakGroupTable->addAction(mergeGroupsAction);
    peakGroupTable->addAction(removeGroupsAction);
    peakGroupTable->addAction(resetGroupsAction);
    peakGroupTable->addAction(exportGroupPeaksAction);
    peaksLayout->addWidget(peakGroupTable, 0, 0, 1, 3);
    selectedCountEdit = new QLineEdit(peaksGroup);
    selectedCountEdit->setReadOnly(true);
    selectedCountEdit->setAlignment(Qt::AlignRight);
    selectedCountEdit->setFrame(false);
    QPalette palette = selectedCountEdit->palette();
    // The background is set for each colour group, so the field looks the same whether the window
    // is active, inactive or the field disabled.
    for (int group = 0; group < QPalette::NColorGroups; ++group)
        palette.setColor(QPalette::ColorGroup(group), QPalette::Base, QColor(0xF8, 0xF8, 0xF8));
    selectedCountEdit->setPalette(palette);
    addGroupButton = new QPushButton(tr("Add"), peaksGroup);
    connect(addGroupButton, &QPushButton::clicked, this, &MainWindow::addSelectedAsNewGroup);
    peaksLayout->addWidget(new QLabel(tr("No. Selected"), peaksGroup), 1, 0);
    peaksLayout->addWidget(selectedCountEdit, 1, 1);
    peaksLayout->addWidget(addGroupButton, 1, 2);
    grid->addWidget(peaksGroup, 3, 0, 1, 2);

    // row 4: look along a cell axis
    auto *along = new QGroupBox(tr("View Along"), viewControlPage);
    auto *alongLayout = new QGridLayout(along);
    using Slot = void (MainWindow::*)();
    // The array index is also the button's column: reciprocal axes fill 0 to 2, real axes 3 to 5.
    // The loop below has a fixed count of 6, so it must change along with this list.
    const std::pair<const char *, Slot> axes[] = {
        {"a*", &MainWindow::rotateAlongRA}, {"b*", &MainWindow::rotateAlongRB}, {"c*", &MainWindow::rotateAlongRC},
        {"a", &MainWindow::rotateAlongA},   {"b", &MainWindow::rotateAlongB},   {"c", &MainWindow::rotateAlongC},
    };
    for (int i = 0; i < 6; ++i) {
        QPushButton *button = smallButton(tr(axes[i].first), along);
        connect(button, &QPushButton::clicked, this, axes[i].second);
        alongLayout->addWidget(button, 0, i);
    }
    grid->addWidget(along, 4, 0, 1, 2);

    // row 5: turn by a step
    auto *rotation = new QGroupBox(tr("Rotation Control"), viewControlPage);
    auto *rotationLayout = new QGridLayout(rotation);
    struct Turn {
        const char *text;
        Slot slot;
        int row, column;
    };
    // The four arrows fill row 0 and the two in-plane turns take columns 0 and 1 of row 1. Columns
    // 2 and 3 of that row are used by the step selector, so another button needs a different cell.
    const Turn turns[] = {
        {"\u2190", &MainWindow::rotate3DViewLeft, 0, 0},      {"\u2192", &MainWindow::rotate3DViewRight, 0, 1},
        {"\u2191", &MainWindow::rotate3DViewUp, 0, 2},        {"\u2193", &MainWindow::rotate3DViewDown, 0, 3},
        {"\u21BB", &MainWindow::rotate3DViewClockwise, 1, 0}, {"\u21BA", &MainWindow::rotate3DViewCounterClockwise, 1, 1},
    };
    for (const Turn &t : turns) {
        QPushButton *button = smallButton(tr(t.text), rotation);
        connect(button, &QPushButton::clicked, this, t.slot);
        rotationLayout->addWidget(button, t.row, t.column);
    }
    auto *stepLayout = new QHBoxLayout;
    auto *stepLabel = new QLabel(tr("Step(\u00B0)"), rotation);
    stepLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rotationStepCombo = new QComboBox(rotation);
    rotationStepCombo->setEditable(true);
    // The list is editable, so a step outside it can be typed; the validator restricts the text to
    // numbers but is given no range here.
    rotationStepCombo->setValidator(new QDoubleValidator(rotationStepCombo));
    // These steps are written with the locale's decimal mark, so whatever reads the text back has
    // to parse it with the same locale.
    for (double step : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0})
        rotationStepCombo->addItem(locale.toString(step, 'f', 1));
    // The whole-degree entries carry a leading space that is part of the item text, so code
    // comparing or parsing the current text must allow for it.
    for (const char *step : {" 10", " 20", " 30", " 45", " 60", " 90"})
        rotationStepCombo->addItem(QString::fromLatin1(step));
    // The last entry, 90 degrees, is the starting step. An entry appended after it would become
    // the default instead.
    rotationStepCombo->setCurrentIndex(rotationStepCombo->count() - 1);
    stepLayout->addWidget(stepLabel);
    stepLayout->addWidget(rotationStepCombo, 100);
    rotationLayout->addLayout(stepLayout, 1, 2, 1, 2);
    grid->addWidget(rotation, 5, 0, 1, 2);

    // row 6: a SHELX reflection file into the merged view
    auto *loadHkl = new QPushButton(tr("Load HKL..."), viewControlPage);
    loadHkl->setObjectName(QStringLiteral("loadHklButton"));
    connect(loadHkl, &QPushButton::clicked, this, &MainWindow::loadShelxFile);
    grid->addWidget(loadHkl, 6, 0);

    appendToolPage(viewControlPage, 7);
}

// With toFields true the controls are read into params; with false params are shown in the
// controls. Only the point size and the canvas grid's opacity are exchanged here, not the point
// transparency or the HKL range.
void MainWindow::syncViewControlPageParameters(bool toFields)
{
    // A member finer than the box's two decimals survives: 1.234 is shown as 1.23, and reading
    // 1.23 back leaves 1.234 in place until the box shows something else.
    exchangeValue(pointSizeBox, params.pointSizeRatio, toFields);
    if (toFields) {
        // Unlike the point size, the opacity is overwritten on each read, so it takes the value
        // that belongs to the whole percentage in the box.
        params.canvasGridAlpha = ViewGeometry::alphaFromTransparency(gridTransparencyBox->value());
        return;
    }
    // The comparison is made in whole percent, the unit of the box, so an opacity that converts to
    // the percentage already shown does not touch the control.
    const int transparency = ViewGeometry::transparencyFromAlpha(float(params.canvasGridAlpha));
    if (gridTransparencyBox->value() != transparency)
        gridTransparencyBox->setValue(transparency);
}

// One list serves both values of the flag, which is handed on to wireSignal() in each row, so a
// new control needs a single line here. The parameter hides QObject::connect within this body, so
// a direct connect() call would not compile.
void MainWindow::connectViewControlSignals(bool connect)
{
    using DoubleChanged = void (QDoubleSpinBox::*)(double);
    using IntChanged = void (QSpinBox::*)(int);
    // In Qt 5 valueChanged is overloaded for number and text, so the cast is needed to pick the
    // numeric signal.
    const auto doubleChanged = static_cast<DoubleChanged>(&QDoubleSpinBox::valueChanged);
    const auto intChanged = static_cast<IntChanged>(&QSpinBox::valueChanged);
    wireSignal(connect, pointSizeBox, doubleChanged, this, &MainWindow::pointSize3DChanged);
    wireSignal(connect, pointTransparencyBox, intChanged, this, &MainWindow::pointAlpha3DChanged);
    wireSignal(connect, view3DRaw, &VexaWidget::pointDisplayDataChanged, this, &MainWindow::vexaViewPointDisplayDataChanged);
    wireSignal(connect, view3DMerged, &VexaWidget::pointDisplayDataChanged, this,
         &MainWindow::vexaViewPointDisplayDataChanged);
    wireSignal(connect, canvasGridGroup, &QGroupBox::toggled, this, &MainWindow::canvasGridToggled);
    wireSignal(connect, gridTransparencyBox, intChanged, this, &MainWindow::canvasGridTransparencyChanged);
    wireSignal(connect, showLatticePointsCheck, &QCheckBox::toggled, this, &MainWindow::unitCellLatticePointsToggled);
    wireSignal(connect, showLatticeLinesCheck, &QCheckBox::toggled, this, &MainWindow::unitCellLatticeLinesToggled);
    wireSignal(connect, hRangeBox, intChanged, this, &MainWindow::unitCellLatticeRangeChanged);
    wireSignal(connect, kRangeBox, intChanged, this, &MainWindow::unitCellLatticeRangeChanged);
    wireSignal(connect, lRangeBox, intChanged, this, &MainWindow::unitCellLatticeRangeChanged);
    wireSignal(connect, peakGroupTable, &QTableWidget::cellClicked, this, &MainWindow::pointGroupTableCellClicked);
    // cellChanged is also emitted when code changes an item, not just after an edit by the user,
    // so filling the table while this is wired runs the label slot for the cells written.
    wireSignal(connect, peakGroupTable, &QTableWidget::cellChanged, this, &MainWindow::pointGroupTableLabelEdidted);
}
