// The "Unit Cell Determination and Indexing" page and the unit-cell panel:
// defaults, ranges, the space-group list, the parameter exchange and the
// live connection, the manual determination, the matrix edits, Test and
// Transform with the cell file they write.
#include "app/mainwindow.h"
#include "frames/unitcelldata.h"
#include "reciprocal/cellreport.h"
#include "support/gui/guiconnections.h"
#include "support/gui/logreader.h"
#include "viewers/messageedit.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBox>
#include <QStatusBar>

#include <cmath>
#include <memory>

namespace {

// Checks that the unit-cell controls, the stored vectors, the 3D views and the cell file stay in
// step. Apart from the link test, each test builds its own MainWindow. Usually cell.candidateBasis
// is set and updateUnitCell makes it the current cell, cell.unitCellBasis. The nine matrix edits
// are then read by unitCellTransformatinMatrixEdited; Test previews the transformed candidate,
// while Transform adopts it, resets the matrix and saves. Refused operations must leave the
// vectors as they were and log the reason.
const QList<Vec3D> orthorhombic = {Vec3D(0.1f, 0, 0), Vec3D(0, 0.1f, 0), Vec3D(0, 0, 0.05f)};

// Gathers the texts in the order a, b, c, alpha, beta, gamma, so one comparison covers the whole
// cell.
QStringList cellEdits(const MainWindow &w)
{
    QStringList texts;
    for (const QLineEdit *edit : w.cellParameterEdits)
        texts << edit->text();
    return texts;
}

// Six empty texts are what the panel shows without a cell, and also when the vectors are co-planar
// and have no cell parameters.
QStringList emptyCellEdits()
{
    return QStringList{QString(), QString(), QString(), QString(), QString(), QString()};
}

// Takes nine entries row by row, each row giving one new axis in terms of the old three. Setting
// text from code does not emit editingFinished, so the slot is called by hand, once, after all
// nine are in place; a half-filled matrix is never evaluated here.
void setMatrix(MainWindow &w, const QStringList &entries)
{
    for (int k = 0; k < 9; ++k)
        w.matrixEdits[k]->setText(entries.at(k));
    w.unitCellTransformatinMatrixEdited();
}

// The log as read: an HTML entry opening with a line break on its own line.
QStringList shownLines(const MessageEdit *log)
{
    QStringList lines;
    // Qt keeps a line break inside a text block as the line separator U+2028, so splitting there
    // recovers the lines a reader sees.
    for (const QString &text : logTexts(log))
        lines << text.split(QChar(0x2028));
    return lines;
}

float lengthOf(const Vec3D &v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

} // namespace

TEST(UnitCellPage, ControlsAsTheWindowStarts)
{
    MainWindow w;
    // The page is found by its caption, not by a fixed position; if it is absent, -1 fails the
    // check after the loop.
    int page = -1;
    for (int i = 0; i < w.toolBox->count(); ++i)
        if (w.toolBox->itemText(i) == QLatin1String("Unit Cell Determination and Indexing"))
            page = i;
    ASSERT_GE(page, 0);

    EXPECT_EQ(cellEdits(w), emptyCellEdits());
    for (const QLineEdit *edit : w.cellParameterEdits)
        EXPECT_TRUE(edit->isReadOnly());
    EXPECT_TRUE(w.autoHuntingRadio->isChecked());
    EXPECT_FALSE(w.manualHuntingRadio->isChecked());
    // isHidden is asked here because the window is never shown: isVisible would be false for every
    // control, hidden or not.
    EXPECT_FALSE(w.cellRangeGroup->isHidden());
    EXPECT_FALSE(w.searchCellButton->isHidden());
    EXPECT_TRUE(w.manualAssignGroup->isHidden());
    EXPECT_TRUE(w.reciprocalSpaceRadio->isChecked());
    for (int k = 0; k < 9; ++k) {
        // Entries 0, 4 and 8 are the diagonal of the 3 by 3 matrix stored row by row, so k % 4 ==
        // 0 picks out the ones of the identity.
        EXPECT_EQ(w.matrixEdits[k]->text(), k % 4 == 0 ? QStringLiteral("1") : QStringLiteral("0")) << k;
        EXPECT_EQ(w.cell.transformMatrix[k], k % 4 == 0 ? 1.0 : 0.0) << k;
    }
    EXPECT_EQ(w.matrixAxisLabels[0]->text(), QStringLiteral("<b><span style=\"color:red\">a*</span></b>"));
    // Labels 0 to 2 head the old axes and 3 to 5 the new ones, which carry a prime and an equals
    // sign.
    EXPECT_EQ(w.matrixAxisLabels[5]->text(), QStringLiteral("<b><span style=\"color:blue\">c*'</span></b>="));
    EXPECT_FALSE(w.testCellButton->isChecked());
    EXPECT_TRUE(w.testCellButton->isCheckable());

    // ranges, decimals and what the boxes show
    for (QDoubleSpinBox *box : {w.aStarLengthBox, w.bStarLengthBox, w.cStarLengthBox}) {
        EXPECT_EQ(box->value(), 0.1);
        // The text fixes what the value alone cannot: five decimals and the unit of a reciprocal
        // length.
        EXPECT_EQ(box->text(), QStringLiteral("0.10000 \u00C5\u207B\u00B9"));
        EXPECT_EQ(box->minimum(), 0.0);
        EXPECT_EQ(box->maximum(), 99.99);
    }
    for (QDoubleSpinBox *box : {w.cellRangeMinBox, w.cellRangeMaxBox}) {
        EXPECT_EQ(box->minimum(), 1.0);
        EXPECT_EQ(box->maximum(), 1000.0);
        EXPECT_EQ(box->decimals(), 1);
        EXPECT_EQ(box->suffix(), QStringLiteral(" \u00C5"));
    }
    EXPECT_EQ(w.cellRangeMinBox->value(), 3.0);
    EXPECT_EQ(w.cellRangeMaxBox->value(), 30.0);
    EXPECT_EQ(w.indexThresholdBox->minimum(), 0.01);
    EXPECT_EQ(w.indexThresholdBox->maximum(), 0.5);
    EXPECT_EQ(w.indexThresholdBox->decimals(), 2);

    // indexing controls
    EXPECT_EQ(w.outputIndexingCheck->text(), QStringLiteral("Output Indexing Results"));
    EXPECT_EQ(w.outputStatisticsCheck->text(), QStringLiteral("Output Reflection Statistics"));
    EXPECT_FALSE(w.outputIndexingCheck->isChecked());
    EXPECT_FALSE(w.outputStatisticsCheck->isChecked());
    EXPECT_FALSE(w.outputRefinedCellCheck->isChecked());
    EXPECT_TRUE(w.outputRefinedCellCheck->isHidden());
    EXPECT_EQ(w.indexButton->text(), QStringLiteral("Index Merged Peaks"));
    EXPECT_TRUE(w.indexButton->icon().isNull());
    EXPECT_EQ(w.searchCellButton->text(), QStringLiteral("Search for Unit Cell"));
    EXPECT_GE(w.searchCellButton->minimumHeight(), 30);
    EXPECT_EQ(w.searchCellButton->font().weight(), 75);

    // the 230 space groups
    ASSERT_EQ(w.pointGroupCombo->count(), 230);
    EXPECT_EQ(w.pointGroupCombo->currentIndex(), 0);
    EXPECT_EQ(w.pointGroupCombo->maxVisibleItems(), 30);
    // The number is padded to three places and the index runs one behind it, so index 13 reads "
    // 14" and the last index, 229, reads "230".
    const struct
    {
        int index;
        const char *text;
    } items[] = {{0, "  1  P 1"}, {13, " 14  P 21/c"}, {229, "230  I a -3 d"}};
    for (const auto &item : items) {
        EXPECT_EQ(w.pointGroupCombo->itemText(item.index), QString::fromLatin1(item.text));
        // The item data holds the space-group number itself, which is the index plus one.
        EXPECT_EQ(w.pointGroupCombo->itemData(item.index).toInt(), item.index + 1);
    }

    // the group table
    ASSERT_EQ(w.selectionGroupTable->columnCount(), 3);
    EXPECT_EQ(w.selectionGroupTable->horizontalHeaderItem(0)->text(), QStringLiteral("Label"));
    EXPECT_EQ(w.selectionGroupTable->horizontalHeaderItem(1)->text(), QStringLiteral("Count"));
}

TEST(UnitCellPage, ParametersAndTheLiveConnection)
{
    MainWindow w;
    w.params.cellRangeMin = 4.5;
    w.params.cellRangeMax = 25;
    w.params.indexThreshold = 0.12;
    w.syncParameters(false);
    // The values have no more decimals than their boxes keep, so they survive the exchange exactly
    // and can be compared without a tolerance.
    EXPECT_EQ(w.cellRangeMinBox->value(), 4.5);
    EXPECT_EQ(w.cellRangeMaxBox->value(), 25.0);
    EXPECT_EQ(w.indexThresholdBox->value(), 0.12);
    w.cellRangeMinBox->setValue(2.5);
    w.cellRangeMaxBox->setValue(40);
    w.indexThresholdBox->setValue(0.3);
    w.syncParameters(true);
    EXPECT_EQ(w.params.cellRangeMin, 2.5);
    EXPECT_EQ(w.params.cellRangeMax, 40.0);
    EXPECT_EQ(w.params.indexThreshold, 0.3);

    expectGuiConnections(w, {guiConnection("realSpaceRadio", w.realSpaceRadio, SIGNAL(toggled(bool)),
                                           &QRadioButton::toggled, w, &MainWindow::updateCellTransformMatrixLabels)});

    // "Real" relabels the matrix and releases a preview
    w.cell.candidateBasis = orthorhombic;
    w.updateUnitCell();
    // Doubles the first axis. In reciprocal space that makes a* 0.2 instead of 0.1.
    setMatrix(w, {"2", "0", "0", "0", "1", "0", "0", "0", "1"});
    w.testCellButton->setChecked(true);
    EXPECT_NEAR(w.cell.unitCellBasis[0].x, 0.2f, 1e-7);
    // The same matrix means something else in the other space: a 2 doubles a* in reciprocal space
    // but halves it in real space. The preview is therefore dropped when the space changes, and
    // the candidate becomes the cell again.
    w.realSpaceRadio->setChecked(true);
    EXPECT_FALSE(w.testCellButton->isChecked());
    EXPECT_EQ(w.cell.unitCellBasis, orthorhombic);
    const QString realHeads[6] = {"<b>a</b>", "<b>b</b>", "<b>c</b>", "<b>a'</b> =", "<b>b'</b> =", "<b>c'</b> ="};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(w.matrixAxisLabels[i]->text(), realHeads[i]);
    w.reciprocalSpaceRadio->setChecked(true);
    EXPECT_EQ(w.matrixAxisLabels[1]->text(), QStringLiteral("<b><span style=\"color:green\">b*</span></b>"));
}

TEST(UnitCellPanel, ManualSeedingAssignmentAndRescaling)
{
    MainWindow w;
    // Manual without a basis: the 10 Å cube
    w.manualHuntingRadio->setChecked(true);
    EXPECT_TRUE(w.cellRangeGroup->isHidden());
    EXPECT_TRUE(w.searchCellButton->isHidden());
    EXPECT_FALSE(w.manualAssignGroup->isHidden());
    // The vectors are indexed below, so the test ends here unless Manual has supplied all three.
    ASSERT_EQ(w.cell.unitCellBasis.size(), 3);
    // Three perpendicular vectors of 0.1 per Å give edges of 1 / 0.1 = 10 Å and right angles.
    EXPECT_EQ(cellEdits(w), (QStringList{"10.00", "10.00", "10.00", "90.00", "90.00", "90.00"}));
    EXPECT_EQ(w.view3DMerged->unitCellVectors(), w.cell.unitCellBasis);

    // a* to 0.05: halved, same direction, b* and c* untouched
    w.aStarLengthBox->setValue(0.05);
    EXPECT_FLOAT_EQ(w.cell.candidateBasis[0].x, 0.05f);
    EXPECT_EQ(w.cell.candidateBasis[0].y, 0.0f);
    EXPECT_EQ(w.cell.candidateBasis[1], Vec3D(0, 0.1f, 0));
    EXPECT_EQ(w.cell.candidateBasis[2], Vec3D(0, 0, 0.1f));
    EXPECT_EQ(w.cell.unitCellBasis, w.cell.candidateBasis);
    // 1 / 0.05 = 20 Å, so the direct edge doubles when the reciprocal length is halved.
    EXPECT_EQ(w.cellParameterEdits[0]->text(), QStringLiteral("20.00"));

    // typing "0.05" over b*'s length passes through "0", "0." and "0.0":
    // those are not applied (b* keeps its length and the cell its six
    // values, the status bar says why), the final 0.05 is
    const QStringList before = cellEdits(w);
    w.bStarLengthBox->setFocus();
    // With the old text selected, the first key replaces it instead of being inserted into it.
    w.bStarLengthBox->selectAll();
    int changes = 0;
    QObject::connect(w.bStarLengthBox, qOverload<double>(&QDoubleSpinBox::valueChanged), [&] { ++changes; });
    for (const QChar c : QStringLiteral("0.0")) {
        QTest::keyClick(w.bStarLengthBox, c.toLatin1());
        // A vector scaled to zero would lose its direction, and no later length could bring it
        // back. The zero lengths met while typing must therefore leave b* alone.
        EXPECT_EQ(w.cell.candidateBasis[1], Vec3D(0, 0.1f, 0));
        EXPECT_EQ(cellEdits(w), before);
    }
    // Proves that the box did report a change while the zeros were typed, so the vector stayed the
    // same because the value was turned down, not because no signal came.
    EXPECT_GE(changes, 1);
    EXPECT_TRUE(w.statusBar()->currentMessage().startsWith(QStringLiteral("b* keeps its length")))
        << w.statusBar()->currentMessage().toStdString();
    // The fourth key completes "0.05", the first length in this sequence that can be applied.
    QTest::keyClick(w.bStarLengthBox, '5');
    EXPECT_FLOAT_EQ(w.cell.candidateBasis[1].y, 0.05f);
    EXPECT_EQ(w.cell.candidateBasis[1].x, 0.0f);
    EXPECT_EQ(w.cellParameterEdits[1]->text(), QStringLiteral("20.00"));
    w.bStarLengthBox->setValue(0.2);
    EXPECT_FLOAT_EQ(w.cell.candidateBasis[1].y, 0.2f);

    // the viewing direction times the box: nothing without a current view
    w.cell.candidateBasis = {Vec3D(0.1f, 0, 0), Vec3D(0, 0.1f, 0), Vec3D(0, 0, 0.1f)};
    // Back to the cube, but the b* box still holds 0.2 while the vector is 0.1 long. The
    // assignment below can thus show which of the two lengths it uses.
    w.updateUnitCell();
    auto *assignB = w.manualAssignGroup->findChild<QPushButton *>(QStringLiteral("assignBStarButton"));
    ASSERT_NE(assignB, nullptr);
    // Without a current view there is no direction to assign, and the click must leave b* as it
    // is.
    w.current3DView = nullptr;
    assignB->click();
    EXPECT_EQ(w.cell.candidateBasis[1], Vec3D(0, 0.1f, 0));
    w.current3DView = w.view3DMerged;
    w.view3DMerged->viewAlong(Vec3D(1, 1, 0));
    // The direction is read back from the view rather than assumed, so the check does not depend
    // on how the view turns or signs it.
    const Vec3D direction = w.view3DMerged->viewDirection();
    assignB->click();
    EXPECT_NEAR(w.cell.candidateBasis[1].x, direction.x * 0.2, 1e-6);
    EXPECT_NEAR(w.cell.candidateBasis[1].y, direction.y * 0.2, 1e-6);
    // The length is the box's 0.2, not the vector's earlier 0.1. Along (1, 1, 0) each component
    // has a size of about 0.2 * 0.707 = 0.141.
    EXPECT_NEAR(lengthOf(w.cell.candidateBasis[1]), 0.2f, 1e-5);
    EXPECT_EQ(w.cell.unitCellBasis, w.cell.candidateBasis);

    // back to Auto: each box shows its vector's length, and the vectors
    // keep their full precision
    w.cell.candidateBasis[2] = Vec3D(0, 0.0312345678f, 0.0412345678f);
    w.updateUnitCell();
    // Kept for comparison, because filling the length boxes emits value changes that could rescale
    // the vectors to the rounded lengths.
    const QList<Vec3D> found = w.cell.candidateBasis;
    w.autoHuntingRadio->setChecked(true);
    // The length is about 0.051729 and the box keeps five decimals, showing 0.05173. The tolerance
    // covers this rounding.
    EXPECT_NEAR(w.cStarLengthBox->value(), lengthOf(found[2]), 1e-5);
    // The box was last set to 0.05, so 0.1 shows that it was refreshed from the vector on the way
    // back to Auto.
    EXPECT_NEAR(w.aStarLengthBox->value(), 0.1, 1e-5);
    EXPECT_EQ(w.cell.candidateBasis, found);
    EXPECT_EQ(w.cell.unitCellBasis, found);
    EXPECT_TRUE(w.manualAssignGroup->isHidden());
    EXPECT_FALSE(w.searchCellButton->isHidden());
}

TEST(UnitCellPanel, MatrixEditsTestAndTransform)
{
    QTemporaryDir dir;
    MainWindow w;
    // The directory and the project name together give the cell file its path, here scan.uc in the
    // temporary directory.
    w.series.dataDir = dir.path();
    w.series.projectName = QStringLiteral("scan");
    w.cell.candidateBasis = orthorhombic;
    // The reciprocal lengths 0.1, 0.1 and 0.05 make a cell of 10, 10 and 20 Å, the starting point
    // for the numbers below.
    w.updateUnitCell();
    w.messageEdit->clear();

    // an entry the locale cannot read: logged, matrix unchanged
    w.matrixEdits[1]->setText(QStringLiteral("x1"));
    w.unitCellTransformatinMatrixEdited();
    ASSERT_EQ(logLines(w.messageEdit).size(), 1);
    EXPECT_EQ(logLines(w.messageEdit)[0].text, QStringLiteral("Unknown numeric format."));
    EXPECT_EQ(logLines(w.messageEdit)[0].colour, QColor(Qt::red));
    EXPECT_EQ(w.cell.transformMatrix[1], 0.0);

    // with Test down, "1.0" for 1 changes nothing, a new matrix previews
    w.testCellButton->setChecked(true);
    w.messageEdit->clear();
    // Entries are compared as numbers, not as text, so "1.0" in place of "1" causes no new preview
    // and no log entry.
    setMatrix(w, {"1.0", "0", "0", "0", "1", "0", "0", "0", "1"});
    EXPECT_TRUE(logTexts(w.messageEdit).isEmpty());
    setMatrix(w, {"1", "1", "0", "-1", "1", "0", "0", "0", "1"});
    ASSERT_EQ(w.cell.unitCellBasis.size(), 3);
    // A preview changes only the shown cell. The candidate stays, so that releasing Test can
    // return to it.
    EXPECT_EQ(w.cell.candidateBasis, orthorhombic);
    EXPECT_NEAR(w.cell.unitCellBasis[0].x, 0.1f, 1e-7);
    EXPECT_NEAR(w.cell.unitCellBasis[0].y, 0.1f, 1e-7);
    EXPECT_NEAR(w.cell.unitCellBasis[1].x, -0.1f, 1e-7);
    EXPECT_EQ(w.view3DRaw->unitCellVectors(), w.cell.unitCellBasis);
    // The new a* is (0.1, 0.1, 0) and b* is (-0.1, 0.1, 0), perpendicular and 0.1414 long each.
    // That gives 1 / 0.1414 = 7.07 Å, while c stays at 20, and 7.07 * 7.07 * 20 is the volume of
    // 1000 logged below.
    EXPECT_EQ(cellEdits(w), (QStringList{"7.07", "7.07", "20.00", "90.00", "90.00", "90.00"}));
    const QStringList log = shownLines(w.messageEdit);
    // One entry that opens with a line break splits in two, so the text to check is at index 1.
    ASSERT_EQ(log.size(), 2) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log[1].toStdString(), QStringLiteral("Transformed unit cell: a= 7.071 \u00C5, b= 7.071 \u00C5, c=20.000 \u00C5, "
                                     "\u03B1= 90.00\u00B0, \u03B2= 90.00\u00B0, \u03B3= 90.00\u00B0, "
                                     "V=1000.0 \u00C5\u00B3 Test lattice type").toStdString());
    // The address carries more digits than the logged text, 7.07107 against 7.071, and toHtml
    // writes its ampersand as an entity.
    EXPECT_TRUE(w.messageEdit->toHtml().contains(
        QLatin1String("href=\"http://cci.lbl.gov/cctbx/cctbx_web.cgi?target_module=lattice_symmetry&amp;"
                      "ucparams=7.07107,7.07107,20,90,90,90\"")))
        << w.messageEdit->toHtml().toStdString();

    // Test up: the candidate is the cell again
    w.testCellButton->setChecked(false);
    EXPECT_EQ(w.cell.unitCellBasis, orthorhombic);

    // Transform: adopted, matrix back to the identity, saved, indexing gone
    w.peaks.indexedPeaksPerFrame = QVector<QList<Peak3D>>(3);
    // Indexing results for three frames, present beforehand so that the checks after Transform can
    // tell that they were cleared.
    w.peaks.peakFrameById = {0, 1, 2};
    w.testCellButton->setChecked(true);
    w.transformButton->click();
    EXPECT_FALSE(w.testCellButton->isChecked());
    EXPECT_EQ(w.cell.candidateBasis, w.cell.unitCellBasis);
    // Test was already down, so this also shows that the matrix was applied once. Applied twice it
    // would give b* = (-0.2, 0, 0).
    EXPECT_NEAR(w.cell.candidateBasis[1].x, -0.1f, 1e-7);
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(w.matrixEdits[k]->text(), k % 4 == 0 ? QStringLiteral("1") : QStringLiteral("0"));
        // The stored matrix must return to the identity along with the edits, or the next
        // Transform would apply the old one again.
        EXPECT_EQ(w.cell.transformMatrix[k], k % 4 == 0 ? 1.0 : 0.0);
    }
    EXPECT_TRUE(w.peaks.indexedPeaksPerFrame.isEmpty());
    EXPECT_TRUE(w.peaks.peakFrameById.empty());
    UnitCellData saved;
    ASSERT_TRUE(saved.read(dir.filePath(QStringLiteral("scan.uc"))));
    // The file is read back through UnitCellData and must give exactly the adopted vectors.
    EXPECT_EQ(saved.getBasis(), w.cell.unitCellBasis);
}

TEST(UnitCellPanel, TransformSpacesAndRefusals)
{
    MainWindow w;
    w.messageEdit->clear();
    // no candidate
    EXPECT_FALSE(w.transformUnitCell());
    EXPECT_EQ(logTexts(w.messageEdit), QStringList{QStringLiteral("Unit cell information is missing.")});

    w.cell.candidateBasis = orthorhombic;
    w.updateUnitCell();
    // The real flag chooses the space the matrix works in; expected holds reciprocal vectors in
    // both spaces and stays empty where the transformation is refused.
    struct Case
    {
        const char *what;
        bool real;
        QStringList matrix;
        bool transformed;
        QList<Vec3D> expected;
    } cases[] = {
        {"identity, reciprocal", false, {"1", "0", "0", "0", "1", "0", "0", "0", "1"}, true, orthorhombic},
        {"identity, real", true, {"1", "0", "0", "0", "1", "0", "0", "0", "1"}, true, orthorhombic},
        {"a doubled in real space", true, {"2", "0", "0", "0", "1", "0", "0", "0", "1"}, true,
         {Vec3D(0.05f, 0, 0), Vec3D(0, 0.1f, 0), Vec3D(0, 0, 0.05f)}},
        {"left-handed in real space is refused", true, {"1", "0", "0", "0", "1", "0", "0", "0", "-1"}, false, {}},
        {"left-handed in reciprocal space is taken", false, {"1", "0", "0", "0", "1", "0", "0", "0", "-1"}, true,
         {Vec3D(0.1f, 0, 0), Vec3D(0, 0.1f, 0), Vec3D(0, 0, -0.05f)}},
    };
    for (const Case &c : cases) {
        // Releases any preview first, so that changing the space and the matrix does not act on
        // the result of the previous case.
        w.testCellButton->setChecked(false);
        (c.real ? w.realSpaceRadio : w.reciprocalSpaceRadio)->setChecked(true);
        setMatrix(w, c.matrix);
        // The previous case may have left a transformed cell. Starting from a known one lets the
        // refused case show that nothing was touched.
        w.cell.unitCellBasis = orthorhombic;
        w.messageEdit->clear();
        EXPECT_EQ(w.transformUnitCell(), c.transformed) << c.what;
        if (!c.transformed) {
            ASSERT_EQ(logLines(w.messageEdit).size(), 1) << c.what;
            EXPECT_EQ(logLines(w.messageEdit)[0].text, QStringLiteral("TransformUnitCell: singlular matrix!"));
            EXPECT_EQ(logLines(w.messageEdit)[0].colour, QColor(Qt::red));
            // The third entry of -1 gives the matrix a determinant of -1. Real space refuses it
            // and keeps the cell, whereas the next case takes the same matrix in reciprocal space.
            EXPECT_EQ(w.cell.unitCellBasis, orthorhombic) << c.what;
            continue;
        }
        ASSERT_EQ(w.cell.unitCellBasis.size(), 3) << c.what;
        // Doubling a in real space halves its reciprocal vector, from 0.1 to 0.05, while the other
        // two stay the same.
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(w.cell.unitCellBasis[i].x, c.expected[i].x, 1e-7) << c.what;
            EXPECT_NEAR(w.cell.unitCellBasis[i].y, c.expected[i].y, 1e-7) << c.what;
            EXPECT_NEAR(w.cell.unitCellBasis[i].z, c.expected[i].z, 1e-7) << c.what;
        }
        // transformUnitCell changes the current cell only; adopting the result as the candidate is
        // left to the Transform button.
        EXPECT_EQ(w.cell.candidateBasis, orthorhombic) << c.what;
    }

    // a singular matrix in reciprocal space: installed, but flat
    w.reciprocalSpaceRadio->setChecked(true);
    // The second row repeats the first, so a* and b* both become (0.1, 0, 0) and the three vectors
    // span no volume.
    setMatrix(w, {"1", "0", "0", "1", "0", "0", "0", "0", "1"});
    w.messageEdit->clear();
    EXPECT_TRUE(w.transformUnitCell());
    EXPECT_EQ(logTexts(w.messageEdit), QStringList{QStringLiteral("Warning: co-planar reciprocal basis vectors!")});
    // The call succeeded, yet vectors without volume have no cell parameters, so the six edits are
    // blank.
    EXPECT_EQ(cellEdits(w), emptyCellEdits());

    // Transform without a project: adopted, nothing written, logged
    w.series.dataDir.clear();
    w.series.projectName.clear();
    setMatrix(w, {"1", "0", "0", "0", "1", "0", "0", "0", "1"});
    // An empty directory and an empty name would join to this path. Its state is noted beforehand,
    // since only a change would show that Transform wrote there.
    const bool rootFileBefore = QFile::exists(QStringLiteral("/.uc"));
    w.messageEdit->clear();
    w.transformButton->click();
    EXPECT_EQ(w.cell.unitCellBasis, orthorhombic);
    EXPECT_EQ(QFile::exists(QStringLiteral("/.uc")), rootFileBefore);
    // Only the last line is checked, because Transform may log the transformed cell before it.
    EXPECT_TRUE(shownLines(w.messageEdit).last().endsWith(
        QLatin1String(">The unit cell was not saved: no project is open.")));
}

TEST(UnitCellPanel, TransformRefusesACoPlanarBasisBeforeWritingAnything)
{
    QTemporaryDir dir;
    MainWindow w;
    w.series.dataDir = dir.path();
    w.series.projectName = QStringLiteral("scan");
    // These results must survive, unlike in a successful Transform, which clears them.
    w.peaks.indexedPeaksPerFrame = QVector<QList<Peak3D>>(3);
    w.peaks.peakFrameById = {0, 1, 2};
    w.cell.candidateBasis = orthorhombic;
    w.updateUnitCell();
    // Real or reciprocal, a matrix whose rows repeat flattens the cell;
    // so does the identity on a candidate that is flat already.
    struct Case { const char *what; QList<Vec3D> candidate; QStringList matrix; };
    // The first case copies the a* row into b*. In the second the matrix is harmless, but the
    // candidate's b* is already twice its a*.
    const Case cases[] = {
        {"rows a* and b* alike", orthorhombic, {"1", "0", "0", "1", "0", "0", "0", "0", "1"}},
        {"a flat candidate", {Vec3D(0.1f, 0, 0), Vec3D(0.2f, 0, 0), Vec3D(0, 0, 0.05f)},
         {"1", "0", "0", "0", "1", "0", "0", "0", "1"}},
    };
    for (const Case &c : cases) {
        // Adds the name of the case to each failure reported inside the loop.
        SCOPED_TRACE(c.what);
        w.cell.candidateBasis = c.candidate;
        // Makes the candidate the current cell as well, so the check at the end can show that
        // Transform left both alone.
        w.updateUnitCell();
        setMatrix(w, c.matrix);
        w.messageEdit->clear();
        w.transformButton->click();
        const QList<LogLine> log = logLines(w.messageEdit);
        // last() on an empty list is undefined, so the test ends here if nothing was logged.
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.last().text.endsWith(
            QStringLiteral(">The transformed basis vectors are co-planar: the unit cell was not changed, nothing "
                           "was saved.")))
            << log.last().text.toStdString();
        EXPECT_EQ(log.last().colour, QColor(Qt::red));
        // A project is set, so the file would have been written had Transform gone on to saving.
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("scan.uc"))));
        EXPECT_EQ(w.peaks.indexedPeaksPerFrame.size(), 3);
        EXPECT_EQ(w.peaks.peakFrameById.size(), 3u);
        EXPECT_EQ(w.cell.candidateBasis, c.candidate);
        EXPECT_EQ(w.cell.unitCellBasis, c.candidate);
        // Entry 3 opens the second row. It is 1 in the first case, where a reset to the identity
        // would give 0; in the second case it is 0 either way.
        EXPECT_EQ(w.cell.transformMatrix[3], c.matrix[3].toDouble());  // the matrix is kept to mend
    }
}

TEST(UnitCellPanel, TheLatticeTypeLink)
{
    // the values stand in the address whatever the locale shows
    CellParameters cell;
    // More digits than are shown, so rounding can be followed: 12.346 in the text and 12.3457 in
    // the address.
    cell.a = 12.3456789;
    cell.b = 1234.5;
    cell.c = 7;
    cell.alpha = 90;
    cell.beta = 103.51234;
    cell.gamma = 120;
    cell.volume = 1e6;
    // "%L" fields: the locale's decimal mark, never its grouping (the
    // numbers stand in a list); plain fields: the C locale
    const struct {
        // The German locale appears with both kinds of pattern, so the decimal comma is seen to
        // come from the field and not from the locale alone.
        QLocale locale;
        const char *pattern, *expected;
    } cases[] = {
        {QLocale(QLocale::German, QLocale::Germany), "a=%L1 b=%L2 c=%L3 %L4 %L5 %L6 V=%L7",
         "a=12,346 b=1234,500 c= 7,000  90,00 103,51 120,00 V=1000000,0"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "a=%L1 b=%L2 c=%L3 %L4 %L5 %L6 V=%L7",
         "a=12.346 b=1234.500 c= 7.000  90.00 103.51 120.00 V=1000000.0"},
        {QLocale(QLocale::German, QLocale::Germany), "a=%1 b=%2 c=%3 %4 %5 %6 V=%7",
         "a=12.346 b=1234.500 c= 7.000  90.00 103.51 120.00 V=1000000.0"},
    };
    // A default-constructed QLocale is the current default, kept here so that it can be put back.
    const QLocale before;
    QString text, html;
    for (const auto &c : cases) {
        QLocale::setDefault(c.locale);
        text = cellParameterText(QString::fromLatin1(c.pattern), cell);
        html = latticeTypeLinkHtml(text, cell);
        // The default locale applies to the whole process, so it is restored before anything is
        // checked.
        QLocale::setDefault(before);
        EXPECT_EQ(text.toStdString(), std::string(c.expected)) << c.locale.name().toStdString() << " " << c.pattern;
    }
    // This is the link from the last case, built under the German locale, and its numbers still
    // have decimal points. They keep six significant digits, so 103.51234 becomes 103.512.
    EXPECT_EQ(html, QStringLiteral("<br>") + text
                        + QStringLiteral(" <a href=\"http://cci.lbl.gov/cctbx/cctbx_web.cgi?target_module="
                                         "lattice_symmetry&ucparams=12.3457,1234.5,7,90,103.512,120\">"
                                         "Test lattice type</a>"));

    // the scheme and host come from the settings
    QSettings settings(QStringLiteral("Vendrill"), QStringLiteral("Tesrap"));
    settings.setValue(latticeSymmetryServiceKey, QStringLiteral("https://example.org/"));
    // Writes the value out, so that a separate QSettings object reading the same store can see it.
    settings.sync();
    // The stored value ends in a slash, and the address must still have only one before its path.
    EXPECT_EQ(latticeSymmetryLinkBase(),
              QStringLiteral("https://example.org/cctbx/cctbx_web.cgi?target_module=lattice_symmetry&ucparams"));
    // The key lives in stored settings that outlast the test, so it is removed again and the
    // default applies.
    settings.remove(latticeSymmetryServiceKey);
    settings.sync();
    EXPECT_TRUE(latticeSymmetryLinkBase().startsWith(latticeSymmetryServiceDefault));
}

TEST(UnitCellPanel, ViewsAlongTheDirectAxes)
{
    MainWindow w;
    w.current3DView = nullptr;
    // An oblique cell, because in a rectangular one the direct and reciprocal axes point the same
    // way and the test could not tell them apart. Here a follows b* x c* = (0.005, -0.001,
    // -0.0004), while a* lies along x.
    w.cell.candidateBasis = {Vec3D(0.1f, 0, 0), Vec3D(0.02f, 0.1f, 0), Vec3D(0.01f, 0.03f, 0.05f)};
    w.updateUnitCell();
    // no current view: nothing happens
    w.rotateAlongA();
    // a current view without a cell: nothing happens either
    w.current3DView = w.view3DRaw;
    // A known starting direction, so that any turn made without a cell would be noticed.
    w.view3DRaw->viewAlong(Vec3D(0, 0, 1));
    const QList<Vec3D> basis = w.cell.unitCellBasis;
    w.cell.unitCellBasis.clear();
    w.rotateAlongB();
    const Vec3D unchanged = w.view3DRaw->viewDirection();
    // Turning along b would have moved z to about -0.51, so 1 means that the view stayed where it
    // was.
    EXPECT_NEAR(unchanged.z, 1.0f, 1e-6);
    w.cell.unitCellBasis = basis;

    Vec3D direct[3];
    // Taking the reciprocal of reciprocal vectors gives the direct axes a, b and c, which are the
    // directions expected below.
    ASSERT_TRUE(reciprocalBasis(basis[0], basis[1], basis[2], direct[0], direct[1], direct[2]));
    // In the same order as direct, so index i pairs each turn with its axis.
    void (MainWindow::*turns[3])() = {&MainWindow::rotateAlongA, &MainWindow::rotateAlongB, &MainWindow::rotateAlongC};
    for (int i = 0; i < 3; ++i) {
        (w.*turns[i])();
        const Vec3D v = w.view3DRaw->viewDirection();
        // The view direction has unit length, so each axis is divided by its own length before the
        // two are compared.
        const float length = lengthOf(direct[i]);
        EXPECT_NEAR(v.x, direct[i].x / length, 1e-5) << i;
        EXPECT_NEAR(v.y, direct[i].y / length, 1e-5) << i;
        EXPECT_NEAR(v.z, direct[i].z / length, 1e-5) << i;
    }
}
