// The Intensity Extraction controls (built, but placed on no page) and the
// "Unit Cell Refinement" page of the tool box, with the exchange of their
// values with the processing parameters.
#include "app/mainwindow.h"
#include "app/pages/pagecontrols.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolBox>
#include <QVBoxLayout>

namespace {

// Builds two sets of controls: those for intensity extraction, kept in a hidden widget, and those
// of the cell refinement page. The helpers return widgets without a parent, and ownership passes
// on once they are placed in a layout that belongs to a widget. The limits of the refinement page
// get their starting values here and are not exchanged with params. syncRefinementPageParameters
// handles the hidden set instead, so createIntensityExtractionPage must have run before it.
QDoubleSpinBox *rangeBox(double min, double max, double step, int decimals, const QString &suffix, double value)
{
    auto *box = new QDoubleSpinBox;
    box->setAlignment(Qt::AlignRight);
    // Qt rounds the limits to the decimals in force, which are still the default two. The limits
    // passed in are whole numbers, so nothing is lost before setDecimals.
    box->setRange(min, max);
    box->setSingleStep(step);
    box->setDecimals(decimals);
    box->setSuffix(suffix);
    // Has to come after setRange. A new box ends at 99.99, so a start value of 32768.0 set earlier
    // would be cut to 99.99.
    box->setValue(value);
    return box;
}

// Counts from 0 to 10000; without setRange Qt would stop at 99. The box has no parent, so the
// caller must place it in a layout to give it an owner.
QSpinBox *countBox()
{
    auto *box = new QSpinBox;
    box->setAlignment(Qt::AlignRight);
    box->setRange(0, 10000);
    box->setSingleStep(1);
    return box;
}

// A group of one row: "Low" box, "High" box.
QGroupBox *rangeGroup(const QString &title, QDoubleSpinBox *low, QDoubleSpinBox *high)
{
    auto *group = new QGroupBox(title);
    // The grid installs itself on the group, so adding the two boxes makes the group their parent.
    // A free function has no tr of its own; MainWindow::tr keeps the labels in the same
    // translation context as the rest of the page.
    addLabelledPair(new QGridLayout(group), 0, MainWindow::tr("Low"), low, MainWindow::tr("High"), high);
    return group;
}

} // namespace

void MainWindow::createIntensityExtractionPage()
{
    // The controls exist (they hold windowRadius, backgroundSize and
    // dStarLimit, and runIntensityButton is relabelled by the jobs that
    // share it) but no page shows them. The layout owns them.
    auto *layout = new QVBoxLayout;

    dStarLimitBox = rangeBox(0, 100, 0.1, 1, QStringLiteral(" \u00C5\u207B\u00B9"), 0);
    dStarLimitBox->setGroupSeparatorShown(true);
    // QOverload selects the valueChanged that carries a double, since Qt 5 also has one with a
    // string.
    connect(dStarLimitBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &MainWindow::updateExpectedPeakPositionFromOrientationMatrix);
    auto *dStarRow = new QHBoxLayout;
    dStarRow->addWidget(new QLabel(tr("Resolution(d*) limit")));
    dStarRow->addWidget(dStarLimitBox, 100);
    layout->addLayout(dStarRow);

    auto *positionGroup = new QGroupBox(tr("Reflection position from"));
    auto *positionLayout = new QVBoxLayout(positionGroup);
    positionFromMatrixRadio = new QRadioButton(tr("Orientation Matrix"));
    // Checked before the connect below, so the initial choice does not call the slot.
    positionFromMatrixRadio->setChecked(true);
    connect(positionFromMatrixRadio, &QRadioButton::toggled, this, &MainWindow::showEstimatedPeakPosition);
    positionLayout->addWidget(positionFromMatrixRadio);
    // No member keeps this button. The two are exclusive siblings in one group, so its state is
    // the opposite of positionFromMatrixRadio.
    positionLayout->addWidget(new QRadioButton(tr("Indexed Reflections")));
    layout->addWidget(positionGroup);

    auto *integrationGroup = new QGroupBox(tr("2D Intensity Integration"));
    auto *grid = new QGridLayout(integrationGroup);
    windowRadiusBox = countBox();
    backgroundSizeBox = countBox();
    connect(windowRadiusBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &MainWindow::showEstimatedPeakPosition);
    connect(backgroundSizeBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &MainWindow::showEstimatedPeakPosition);
    grid->addWidget(new QLabel(tr("Window Radius")), 0, 0);
    grid->addWidget(windowRadiusBox, 0, 1);
    grid->addWidget(new QLabel(tr("Background Size")), 1, 0);
    grid->addWidget(backgroundSizeBox, 1, 1);
    grid->setColumnStretch(1, 100);
    layout->addWidget(integrationGroup);

    showEstimatedPositionCheck = new QCheckBox(tr("Show Estimated Peak Position"));
    connect(showEstimatedPositionCheck, &QCheckBox::toggled, this, &MainWindow::showEstimatedPeakPosition);
    layout->addWidget(showEstimatedPositionCheck);

    // The null parent is fine here because the layout hands the button to the holder at the end.
    runIntensityButton = makeRunButton(nullptr, tr("Run"), tr("Run intensity extraction"));
    connect(runIntensityButton, &QPushButton::clicked, this, &MainWindow::runIntensityExtraction);
    layout->addWidget(runIntensityButton);
    layout->addStretch(100);

    // A hidden holder that is placed nowhere owns the controls, so they
    // are freed with the window and never shown.
    auto *holder = new QWidget(this);
    holder->setObjectName(QStringLiteral("intensityExtractionControls"));
    holder->hide();
    // The layout had no widget until now, so the widgets placed directly in it or in its nested
    // row had no parent. setLayout makes the holder their parent, and with it the window their
    // indirect owner.
    holder->setLayout(layout);
}

void MainWindow::createUnitCellRefinementPage()
{
    // The two intensity boxes start at 100.0 and 32768.0. Negative limits are accepted as well.
    refineIntensityLowBox = rangeBox(-10000000, 10000000, 0.1, 1, QString(), 100.0);
    refineIntensityHighBox = rangeBox(-10000000, 10000000, 0.1, 1, QString(), 32768.0);
    const QString perAngstrom = QStringLiteral(" \u00C5\u207B\u00B9");
    // Three decimals with a step of 0.05: one click on the arrow takes the lower limit from 1.000
    // to 1.050.
    refineDStarLowBox = rangeBox(0, 1000, 0.05, 3, perAngstrom, 1.0);
    refineDStarHighBox = rangeBox(0, 1000, 0.05, 3, perAngstrom, 2.0);
    refineSubpixelCheck = new QCheckBox(tr("Refine 2D Positions to Sub-pixel Accuracy"));
    outputPeakListCheck = new QCheckBox(QStringLiteral("Output Peak List to the Message Window"));
    runRefinementButton =
        makeRunButton(nullptr, tr("&Run"), tr("Run unit cell refinement using indexed peaks in the frames"));
    runRefinementFromHklButton = new QPushButton(tr("&Run from HKL list..."));
    runRefinementFromHklButton->setStatusTip(tr("Run unit cell refinement using an hkl list in file"));
    // [hook] its command runs the summed-frame export first; connected (and
    // enabled) with that export.
    runRefinementFromHklButton->setEnabled(false);

    connect(runRefinementButton, &QPushButton::clicked, this, &MainWindow::runUnitCellRefinement);

    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    // The boxes have been without a parent since they were made. rangeGroup puts each pair in a
    // group, and addWidget then gives that group to the page, as it does for the check boxes and
    // buttons below.
    layout->addWidget(rangeGroup(tr("Intensity Range"), refineIntensityLowBox, refineIntensityHighBox));
    layout->addWidget(rangeGroup(tr("d* Range"), refineDStarLowBox, refineDStarHighBox));
    layout->addWidget(refineSubpixelCheck);
    layout->addWidget(outputPeakListCheck);
    layout->addWidget(runRefinementButton);
    layout->addWidget(runRefinementFromHklButton);
    layout->addStretch(100);
    appendToolPage(page, 6);
}

// These three controls are the ones from createIntensityExtractionPage, not those of the visible
// page. dStarLimitBox uses the double version of exchangeValue, the other two the int version.
// With one decimal, a dStarLimit of 1.26 is shown as 1.3 and the member stays 1.26 as long as the
// box is left alone.
void MainWindow::syncRefinementPageParameters(bool toFields)
{
    exchangeValue(dStarLimitBox, params.dStarLimit, toFields);
    exchangeValue(windowRadiusBox, params.windowRadius, toFields);
    exchangeValue(backgroundSizeBox, params.backgroundSize, toFields);
}

void MainWindow::showEstimatedPeakPosition()
{
}

void MainWindow::updateExpectedPeakPositionFromOrientationMatrix()
{
}
