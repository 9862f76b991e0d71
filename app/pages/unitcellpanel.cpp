// The unit-cell panel: the six cell parameters, the manual determination
// from the viewing direction, the transformation matrix with its preview
// ("Test") and adoption ("Transform"), the group table the cell search and
// the indexing read, and the project's unit-cell side file.
#include "app/mainwindow.h"

#include <QCheckBox>

#include "state/constants.h"
#include "viewers/messageedit.h"
#include "viewers/vexawidget.h"

#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTableWidget>

#include <cmath>

namespace {

float lengthOf(const Vec3D &v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// Three vectors that span space: a cell has a volume.
bool spansSpace(const QList<Vec3D> &basis)
{
    double p[6];
    return cellParametersFromBasis(basis, p[0], p[1], p[2], p[3], p[4], p[5]);
}

const char *const kStarNames[3] = {"a*", "b*", "c*"};

} // namespace

void MainWindow::updateUnitCellInfo()
{
    double values[6];
    const bool ok = cellParametersFromBasis(cell.unitCellBasis, values[0], values[1], values[2], values[3], values[4],
                                            values[5]);
    // The locale's decimal mark, no digit grouping: the six stand together.
    QLocale shown = locale;
    shown.setNumberOptions(shown.numberOptions() | QLocale::OmitGroupSeparator);
    // a cell the search doubts is shown in red while it is the cell in
    // force (a cell set or transformed from it was never judged)
    const bool doubtful = ok && cell.doubtsCellInForce();
    for (int i = 0; i < 6; ++i) {
        if (ok)
            cellParameterEdits[i]->setText(shown.toString(values[i], 'f', 2));
        else
            cellParameterEdits[i]->clear();
        QPalette palette = cellParameterEdits[i]->palette();
        for (int group = 0; group < QPalette::NColorGroups; ++group)
            palette.setColor(QPalette::ColorGroup(group), QPalette::Text,
                             doubtful ? QColor(0xFF, 0, 0) : QColor(Qt::black));
        cellParameterEdits[i]->setPalette(palette);
        cellParameterEdits[i]->setToolTip(
            doubtful ? tr("The cell search doubts this cell: few of the reflections it used index with it, or they "
                          "fix it poorly. See the log.")
                     : QString());
    }
}

void MainWindow::fillSelectionGroupTable()
{
    fillPointGroupTable(selectionGroupTable, view3DMerged, false);
}

bool MainWindow::saveProjectUnitCellFile()
{
    if (series.dataDir.isEmpty() || series.projectName.isEmpty()) {
        messageEdit->appendMessage(tr("%1>The unit cell was not saved: no project is open.").arg(timeStamp()),
                                   Qt::black);
        return false;
    }
    const QString path = series.dataDir + QLatin1Char('/') + series.projectName + QLatin1Char('.')
                         + unitCellFileExtension;
    if (saveUnitCellFile(path))
        return true;
    messageEdit->appendMessage(
        tr("%1>Saving the unit cell to %2 failed.").arg(timeStamp(), MessageEdit::escaped(path)), Qt::red);
    return false;
}

void MainWindow::switchtoManualUnitCellHunting(bool manual)
{
    if (manual) {
        cellRangeGroup->hide();
        searchCellButton->hide();
        manualAssignGroup->show();
        if (cell.candidateBasis.size() != 3) {
            cell.candidateBasis = {Vec3D(0.1f, 0, 0), Vec3D(0, 0.1f, 0), Vec3D(0, 0, 0.1f)};
            updateUnitCell();
        }
        showLatticeLinesCheck->setChecked(true);
        showLatticePointsCheck->setChecked(true);
        return;
    }
    if (cell.candidateBasis.size() == 3) {
        QDoubleSpinBox *boxes[3] = {aStarLengthBox, bStarLengthBox, cStarLengthBox};
        for (int i = 0; i < 3; ++i) {
            const double length = double(lengthOf(cell.candidateBasis.at(i)));
            // Showing the length must not rescale the vector to the box's
            // five decimals.
            const QSignalBlocker quiet(boxes[i]);
            if (boxes[i]->value() != length)
                boxes[i]->setValue(length);
        }
    }
    manualAssignGroup->hide();
    cellRangeGroup->show();
    searchCellButton->show();
}

void MainWindow::manualAssignBasisVector(int index, const QDoubleSpinBox *lengthBox)
{
    if (!current3DView || cell.candidateBasis.size() != 3)
        return;
    const Vec3D direction = current3DView->viewDirection();
    const double length = lengthBox->value();
    if (!(length > 0.0)) {
        statusBarMessage(tr("A length of 0 gives no cell: enter the length of %1 first.")
                             .arg(QLatin1String(kStarNames[index])));
        return;
    }
    cell.candidateBasis[index] =
        Vec3D(float(direction.x * length), float(direction.y * length), float(direction.z * length));
    updateUnitCell();
}

void MainWindow::unitCellHuntingManualAssignRA()
{
    manualAssignBasisVector(0, aStarLengthBox);
}

void MainWindow::unitCellHuntingManualAssignRB()
{
    manualAssignBasisVector(1, bStarLengthBox);
}

void MainWindow::unitCellHuntingManualAssignRC()
{
    manualAssignBasisVector(2, cStarLengthBox);
}

void MainWindow::manualRescaleBasisVector(int index, const QDoubleSpinBox *lengthBox)
{
    if (cell.candidateBasis.size() != 3)
        return;
    const Vec3D v = cell.candidateBasis.at(index);
    const float current = lengthOf(v);
    // A vector of length 0 has no direction to keep: it stays as it is
    // rather than becoming inf/NaN.
    if (current == 0.0f)
        return;
    // Typing "0.05" passes through "0": a length that leaves no cell is not
    // applied, and the vector keeps its direction and its last good length
    // until the box holds one that gives a cell.
    const double f = lengthBox->value() / double(current);
    QList<Vec3D> scaled = cell.candidateBasis;
    scaled[index] = Vec3D(float(v.x * f), float(v.y * f), float(v.z * f));
    if (!(f > 0.0) || !spansSpace(scaled)) {
        statusBarMessage(tr("%1 keeps its length: a length of %2 gives no cell.")
                             .arg(QLatin1String(kStarNames[index]), locale.toString(lengthBox->value(), 'f', 5)));
        return;
    }
    cell.candidateBasis = scaled;
    updateUnitCell();
}

void MainWindow::unitCellHuntingManualUpdateRA()
{
    manualRescaleBasisVector(0, aStarLengthBox);
}

void MainWindow::unitCellHuntingManualUpdateRB()
{
    manualRescaleBasisVector(1, bStarLengthBox);
}

void MainWindow::unitCellHuntingManualUpdateRC()
{
    manualRescaleBasisVector(2, cStarLengthBox);
}

void MainWindow::unitCellTransformatinMatrixEdited()
{
    double values[9];
    for (int k = 0; k < 9; ++k) {
        bool ok = false;
        values[k] = locale.toDouble(matrixEdits[k]->text(), &ok);
        if (!ok) {
            messageEdit->appendMessage(tr("Unknown numeric format."), Qt::red);
            return;
        }
    }
    bool same = true;
    for (int k = 0; k < 9; ++k)
        same = same && values[k] == cell.transformMatrix[k];
    if (same)
        return;
    for (int k = 0; k < 9; ++k)
        cell.transformMatrix[k] = values[k];
    if (testCellButton->isChecked())
        transformUnitCell();
}

void MainWindow::updateCellTransformMatrixLabels()
{
    static const char *const real[6] = {"<b>a</b>", "<b>b</b>", "<b>c</b>", "<b>a'</b> =", "<b>b'</b> =",
                                        "<b>c'</b> ="};
    static const char *const reciprocal[6] = {
        "<b><span style=\"color:red\">a*</span></b>",    "<b><span style=\"color:green\">b*</span></b>",
        "<b><span style=\"color:blue\">c*</span></b>",   "<b><span style=\"color:red\">a*'</span></b>=",
        "<b><span style=\"color:green\">b*'</span></b>=", "<b><span style=\"color:blue\">c*'</span></b>="};
    const char *const *texts = realSpaceRadio->isChecked() ? real : reciprocal;
    for (int i = 0; i < 6; ++i)
        matrixAxisLabels[i]->setText(QString::fromLatin1(texts[i]));
    if (testCellButton->isChecked())
        testCellButton->setChecked(false);
}

void MainWindow::testUnitCellToggled(bool on)
{
    if (on) {
        transformUnitCell();
        return;
    }
    if (cell.candidateBasis.size() == 3)
        updateUnitCell();
    else
        updateUnitCellInfo();
}

void MainWindow::transformUnitCellClicked()
{
    // The cell search replaces the candidate and writes the side file when
    // it ends.
    if (refuseWhileBusy())
        return;
    if (!transformUnitCell())
        return;
    // A flat cell is refused before anything is written or cleared: the
    // candidate stays in force (or the preview, while "Test" is down).
    if (!spansSpace(cell.unitCellBasis)) {
        messageEdit->appendMessage(
            tr("%1>The transformed basis vectors are co-planar: the unit cell was not changed, nothing was saved.")
                .arg(timeStamp()),
            Qt::red);
        if (!testCellButton->isChecked())
            testUnitCellToggled(false);
        return;
    }
    cell.candidateBasis = cell.unitCellBasis;
    for (int k = 0; k < 9; ++k) {
        const bool diagonal = k % 4 == 0;
        matrixEdits[k]->setText(diagonal ? QStringLiteral("1") : QStringLiteral("0"));
        cell.transformMatrix[k] = diagonal ? 1.0 : 0.0;
    }
    saveProjectUnitCellFile();
    if (testCellButton->isChecked())
        testCellButton->setChecked(false);
    peaks.indexedPeaksPerFrame.clear();
    peaks.peakFrameById.clear();
}
