// Command of viewers/vexamodel.cpp (the 3D views' points and groups).
// The main window's control of its 3D views: the "3D View Control" page
// acting on current3DView, its refresh from the view, and the group tables.
#include "app/mainwindow.h"

#include "viewers/dialogs.h"
#include "viewers/messageedit.h"
#include "viewers/vexawidget.h"
#include "viewers/viewgeometry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

namespace VG = ViewGeometry;

// The value goes straight to the current view. Without a view the change is dropped, and
// update3DViewControls later puts the shown view's own ratio into the box.
void MainWindow::pointSize3DChanged(double v)
{
    if (current3DView)
        current3DView->setPointSizeRatio(v);
}

// The box holds a transparency while the view keeps an alpha, so the value is converted here and
// converted back in update3DViewControls.
void MainWindow::pointAlpha3DChanged(int v)
{
    if (current3DView)
        current3DView->setPointAlpha(VG::alphaFromTransparency(v));
}

void MainWindow::canvasGridTransparencyChanged(int v)
{
    if (current3DView)
        current3DView->setCanvasGridAlpha(VG::alphaFromTransparency(v));
}

void MainWindow::canvasGridToggled(bool on)
{
    if (current3DView)
        current3DView->setShowCanvasGrid(on);
}

void MainWindow::unitCellLatticePointsToggled(bool on)
{
    if (current3DView)
        current3DView->setShowLatticePoints(on);
}

void MainWindow::unitCellLatticeLinesToggled(bool on)
{
    if (current3DView)
        current3DView->setShowLatticeLines(on);
}

// Whichever box changed, all three values are sent together. When the view draws a smaller range
// than the one asked for, the log gives both; the boxes keep what was typed.
void MainWindow::unitCellLatticeRangeChanged()
{
    if (!current3DView)
        return;
    current3DView->setLatticeRange(hRangeBox->value(), kRangeBox->value(), lRangeBox->value());
    int h, k, l;
    if (current3DView->drawnLatticeRange(h, k, l)) {
        messageEdit->appendMessage(
            tr("The lattice range %1, %2, %3 gives more than %L4 lattice points; the lattice is drawn with the range "
               "%5, %6, %7.")
                .arg(hRangeBox->value())
                .arg(kRangeBox->value())
                .arg(lRangeBox->value())
                .arg(VexaWidget::maxLatticePoints)
                .arg(h)
                .arg(k)
                .arg(l),
            Qt::red);
    }
}

// Only column 0 carries a label. The row serves directly as the group index, because
// fillPointGroupTable puts group g in row g.
void MainWindow::pointGroupTableLabelEdidted(int row, int column)
{
    if (!current3DView || column != 0)
        return;
    const QTableWidgetItem *item = peakGroupTable->item(row, column);
    if (item)
        current3DView->setGroupLabel(row, item->text());
}

// Column 2 picks the group's colour and column 3 switches its visibility; clicks in other columns
// do nothing. Cell and view are changed together, so the table needs no refill here.
void MainWindow::pointGroupTableCellClicked(int row, int column)
{
    if (!current3DView)
        return;
    QTableWidgetItem *item = peakGroupTable->item(row, column);
    if (!item)
        return;
    if (column == 2) {
        const QColor colour = Dialogs::getColor(QColor(), this, QStringLiteral("Select Color"));
        // A dismissed dialog gives an invalid colour, and then both the cell and the group keep
        // the old one.
        if (!colour.isValid())
            return;
        item->setBackground(colour);
        current3DView->setGroupColor(row, colour);
    } else if (column == 3) {
        // The cell's text is the state being toggled, so this mark must be the same character that
        // fillPointGroupTable writes. With a different one, a click on a visible group would show
        // it again instead of hiding it.
        const QString eye = QString(QChar(0x25CF));
        if (item->text() == eye) {
            item->setText(QString());
            current3DView->setGroupVisible(row, false);
        } else {
            item->setText(eye);
            current3DView->setGroupVisible(row, true);
        }
    }
}

void MainWindow::addSelectedAsNewGroup()
{
    if (current3DView)
        current3DView->addSelectedPeaksAsNewGroup();
}

void MainWindow::removeSelectedPeakGroups()
{
    if (current3DView)
        current3DView->removeGroups(selectedPointGroupRows());
}

void MainWindow::mergeSelectedPeakGroups()
{
    if (current3DView)
        current3DView->mergeGroups(selectedPointGroupRows());
}

// Removes every group except group 0, after a confirmation. With one group or none there is
// nothing to remove, so no question is asked.
void MainWindow::resetSelectedPeakGroups()
{
    if (!current3DView)
        return;
    const int groups = current3DView->groupCount();
    if (groups <= 1)
        return;
    if (Dialogs::question(this, tr("Confirm"), tr("Are you sure you want to reset this table?"),
                          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // Starting at 1 spares group 0: with four groups the list is 1, 2, 3.
    QList<int> all;
    for (int g = 1; g < groups; ++g)
        all.append(g);
    current3DView->removeGroups(all);
}

// The selection is listed cell by cell, so a row with several selected cells would come up
// repeatedly; each row is kept once, in the order met. Cells (2,0), (2,1) and (4,0) give 2, 4.
QList<int> MainWindow::selectedPointGroupRows() const
{
    QList<int> rows;
    for (const QTableWidgetItem *item : peakGroupTable->selectedItems()) {
        const int row = item->row();
        if (!rows.contains(row))
            rows.append(row);
    }
    return rows;
}

// Text that cannot be parsed is reported in red, and the step is still returned: 0, unless the
// parser has written something else into it.
double MainWindow::rotationStep()
{
    double step = 0;
    if (!VG::parseRotationStep(rotationStepCombo->currentText(), locale, step))
        messageEdit->appendMessage(tr("Unknown numeric format for the rotation step."), QColor(0xFF, 0, 0));
    return step;
}

// Callers must have checked current3DView, which is used here without a test. Any axis other than
// Horizontal or Vertical turns the view about its viewing axis.
void MainWindow::rotateCurrent3DView(int screenAxis, double angle)
{
    switch (screenAxis) {
    case VG::Horizontal:
        current3DView->rotateAboutHorizontalAxis(angle);
        break;
    case VG::Vertical:
        current3DView->rotateAboutVerticalAxis(angle);
        break;
    default:
        current3DView->rotateAboutViewAxis(angle);
        break;
    }
}

// Up and down share the horizontal axis and differ only in sign: a step of 5 turns by -5 here and
// by +5 in rotate3DViewDown.
void MainWindow::rotate3DViewUp()
{
    if (current3DView)
        rotateCurrent3DView(VG::Horizontal, -rotationStep());
}

void MainWindow::rotate3DViewDown()
{
    if (current3DView)
        rotateCurrent3DView(VG::Horizontal, rotationStep());
}

void MainWindow::rotate3DViewLeft()
{
    if (current3DView)
        rotateCurrent3DView(VG::Vertical, -rotationStep());
}

void MainWindow::rotate3DViewRight()
{
    if (current3DView)
        rotateCurrent3DView(VG::Vertical, rotationStep());
}

void MainWindow::rotate3DViewClockwise()
{
    if (current3DView)
        rotateCurrent3DView(VG::ViewAxis, -rotationStep());
}

void MainWindow::rotate3DViewCounterClockwise()
{
    if (current3DView)
        rotateCurrent3DView(VG::ViewAxis, rotationStep());
}

// The stored basis is the reciprocal one, so a reciprocal axis is taken from it as it stands,
// while a direct axis must first be computed. The axis is an index from 0 to 2, and the cell must
// be ready before the basis is indexed.
void MainWindow::viewAlongCellAxis(int axis, bool direct)
{
    if (!current3DView || !cell.ready())
        return;
    const QList<Vec3D> &basis = cell.unitCellBasis;
    if (!direct) {
        current3DView->viewAlong(basis.at(axis));
        return;
    }
    Vec3D a, b, c;
    // Inverting the reciprocal basis gives the direct axes a, b, c. If that fails, the view keeps
    // its present direction.
    if (!reciprocalBasis(basis.at(0), basis.at(1), basis.at(2), a, b, c))
        return;
    const Vec3D axes[3] = {a, b, c};
    current3DView->viewAlong(axes[axis]);
}

void MainWindow::rotateAlongRA() { viewAlongCellAxis(0, false); }
void MainWindow::rotateAlongRB() { viewAlongCellAxis(1, false); }
void MainWindow::rotateAlongRC() { viewAlongCellAxis(2, false); }
void MainWindow::rotateAlongA() { viewAlongCellAxis(0, true); }
void MainWindow::rotateAlongB() { viewAlongCellAxis(1, true); }
void MainWindow::rotateAlongC() { viewAlongCellAxis(2, true); }

// The tests are independent, since one view can be both the current one and the raw or merged one,
// and then each of its displays needs refreshing. A null view matches none.
void MainWindow::vexaViewPointDisplayDataChanged(VexaWidget *view)
{
    if (view && view == current3DView)
        update3DViewControls();
    if (view && view == view3DRaw)
        fillPointGroupTable(rawGroupTable, view, false);
    if (view && view == view3DMerged)
        fillSelectionGroupTable();
}

void MainWindow::update3DViewControls()
{
    if (!current3DView)
        return;
    VexaWidget *view = current3DView;
    const double ratio = view->pointSizeRatio();
    const float pointAlpha = view->pointAlpha();
    const float gridAlpha = view->canvasGridAlpha();
    int h, k, l;
    view->latticeRange(h, k, l);

    // Signals stay off while the boxes are filled, so that these values do not come back as edits.
    // Otherwise a new h could be sent to the view together with the old k and l.
    connectGuiSignals(false);
    pointSizeBox->setValue(ratio);
    pointTransparencyBox->setValue(VG::transparencyFromAlpha(pointAlpha));
    gridTransparencyBox->setValue(VG::transparencyFromAlpha(gridAlpha));
    canvasGridGroup->setChecked(view->showCanvasGrid());
    showLatticePointsCheck->setChecked(view->showLatticePoints());
    showLatticeLinesCheck->setChecked(view->showLatticeLines());
    hRangeBox->setValue(h);
    kRangeBox->setValue(k);
    lRangeBox->setValue(l);
    connectGuiSignals(true);

    fillPointGroupTable(peakGroupTable, view, true);
    const int count = view->selectedIndices().size();
    selectedCountEdit->setText(QStringLiteral("%L1").arg(count));
    addGroupButton->setEnabled(count >= 1);
}

// Returns the group index of the first selected cell, or -1 after a warning, so callers must test
// for a negative result.
int MainWindow::chosenGroupRow(QTableWidget *table, int groupCount)
{
    QList<QTableWidgetItem *> selected = table->selectedItems();
    if (selected.isEmpty()) {
        // With nothing selected the first row is tried, and the selection is read again to see
        // whether that worked; an empty table still yields none.
        table->setCurrentCell(0, 0);
        selected = table->selectedItems();
    }
    if (selected.isEmpty()) {
        Dialogs::warning(this, tr("Error"), tr("No peaks were selected. Please select from the peak table first."));
        return -1;
    }
    const int row = selected.first()->row();
    if (row < 0 || row >= groupCount) {
        Dialogs::warning(this, tr("Error"), tr("Wrong group in selection!"));
        return -1;
    }
    return row;
}

void MainWindow::fillPointGroupTable(QTableWidget *table, VexaWidget *view, bool lockMarks)
{
    if (!table || !view)
        return;
    // The chosen row of a selection table stays chosen while its group
    // exists.
    const QList<QTableWidgetItem *> selected = table->selectedItems();
    // The row has to be read before clearContents, which deletes the selected items. -1 means that
    // no row is chosen again afterwards.
    const int chosenRow = lockMarks || selected.isEmpty() ? -1 : selected.first()->row();
    table->clearContents();
    table->setRowCount(0);
    const bool withEye = table == peakGroupTable;
    // Locked marks cannot be selected but stay enabled, so a click on a colour or visibility cell
    // still registers without highlighting it.
    const Qt::ItemFlags markFlags = lockMarks ? Qt::ItemIsEnabled : (Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    const QList<QString> &labels = view->groupLabels();
    const QList<QColor> &colours = view->groupColors();
    const QList<bool> &visible = view->groupVisibility();
    const QList<QList<int>> &members = view->groupMembers();
    // The four lists run in parallel, one entry per group, and row g must stay group g because the
    // click, label and removal handlers pass rows on as group indices.
    for (int g = 0; g < labels.size(); ++g) {
        table->insertRow(g);
        table->setItem(g, 0, new QTableWidgetItem(labels.at(g)));

        auto *count = new QTableWidgetItem(QStringLiteral("%L1").arg(members.at(g).size()));
        count->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Leaving out the editable flag makes the count read-only, while the label cell keeps the
        // default flags and can be edited.
        count->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        table->setItem(g, 1, count);

        auto *colour = new QTableWidgetItem(QString());
        colour->setBackground(colours.at(g));
        colour->setTextAlignment(Qt::AlignCenter);
        colour->setFlags(markFlags);
        table->setItem(g, 2, colour);

        if (withEye) {
            auto *eye = new QTableWidgetItem(visible.at(g) ? QString(QChar(0x25CF)) : QString());
            eye->setTextAlignment(Qt::AlignCenter);
            eye->setFlags(markFlags);
            table->setItem(g, 3, eye);
        }
    }
    // The choice is restored by row number: row 2 is chosen again if at least three groups remain,
    // otherwise no row is.
    if (chosenRow >= 0 && chosenRow < table->rowCount())
        table->selectRow(chosenRow);
}
