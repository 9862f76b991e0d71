// The "Unit Cell Refinement" page, the unplaced Intensity Extraction
// controls, their parameter exchange and their connections.
#include "app/mainwindow.h"
#include "support/gui/logreader.h"
#include "viewers/messageedit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolBox>

// Builds a MainWindow for each test and checks the refinement controls from three sides: their
// ranges and start values, the exchange with the parameters, and what a click on the run buttons
// logs. syncParameters() moves values in the direction its flag gives: false fills the boxes from
// w.params, true reads the boxes back. The click test reads messageEdit and clears it before each
// click, so the lines compared belong to that click alone.
TEST(RefinementPage, ControlsAsBuiltAndWhereTheyAre)
{
    MainWindow w;
    QStringList titles;
    for (int i = 0; i < w.toolBox->count(); ++i)
        titles << w.toolBox->itemText(i);
    EXPECT_TRUE(titles.contains(QStringLiteral("Unit Cell Refinement")));
    EXPECT_FALSE(titles.contains(QStringLiteral("Intensity Extraction")));
    // Compares positions instead of a fixed index, so pages may come between the two.
    EXPECT_GT(titles.indexOf(QStringLiteral("Unit Cell Refinement")), titles.indexOf(QStringLiteral("Frames")));

    struct Box {
        QDoubleSpinBox *box;
        double min, max, step, value;
        int decimals;
    } boxes[] = {
        {w.refineIntensityLowBox, -10000000, 10000000, 0.1, 100, 1},
        {w.refineIntensityHighBox, -10000000, 10000000, 0.1, 32768, 1},
        {w.refineDStarLowBox, 0, 1000, 0.05, 1, 3},
        {w.refineDStarHighBox, 0, 1000, 0.05, 2, 3},
    };
    for (const Box &b : boxes) {
        EXPECT_EQ(b.box->minimum(), b.min);
        EXPECT_EQ(b.box->maximum(), b.max);
        EXPECT_DOUBLE_EQ(b.box->singleStep(), b.step);
        EXPECT_EQ(b.box->value(), b.value);
        EXPECT_EQ(b.box->decimals(), b.decimals);
    }
    // A spin box clamps a value outside its range instead of refusing it, so -20000000 ends up as
    // -10000000.
    w.refineIntensityLowBox->setValue(-20000000);
    EXPECT_EQ(w.refineIntensityLowBox->value(), -10000000);
    w.refineDStarLowBox->setValue(-1);
    EXPECT_EQ(w.refineDStarLowBox->value(), 0);
    EXPECT_FALSE(w.refineSubpixelCheck->isChecked());
    EXPECT_FALSE(w.outputPeakListCheck->isChecked());
    EXPECT_EQ(w.runRefinementButton->statusTip(),
              QStringLiteral("Run unit cell refinement using indexed peaks in the frames"));
    EXPECT_EQ(w.runRefinementButton->font().weight(), 75);
    EXPECT_GE(w.runRefinementButton->minimumHeight(), 30);
    EXPECT_EQ(w.runRefinementFromHklButton->statusTip(),
              QStringLiteral("Run unit cell refinement using an hkl list in file"));

    EXPECT_TRUE(w.positionFromMatrixRadio->isChecked());
    EXPECT_EQ(w.runIntensityButton->statusTip(), QStringLiteral("Run intensity extraction"));
    // isVisible() needs the parents to be visible too, so the window is shown and the page made
    // current before the button is checked.
    w.show();
    w.toolBox->setCurrentIndex(titles.indexOf(QStringLiteral("Unit Cell Refinement")));
    QApplication::processEvents();
    EXPECT_TRUE(w.runRefinementButton->isVisible());
    // In a window never shown these would be invisible anyway; the check counts because the window
    // is up by now.
    for (QWidget *hidden : std::initializer_list<QWidget *>{w.runIntensityButton, w.windowRadiusBox,
                                                            w.dStarLimitBox, w.showEstimatedPositionCheck})
        EXPECT_FALSE(hidden->isVisible());
}

TEST(RefinementPage, IntensityExtractionValuesAreExchangedAlthoughNeverShown)
{
    MainWindow w;
    EXPECT_EQ(w.windowRadiusBox->value(), 10);
    EXPECT_EQ(w.backgroundSizeBox->value(), 2);
    EXPECT_EQ(w.dStarLimitBox->value(), 1);
    w.params.windowRadius = 17;
    w.params.dStarLimit = 2.26;
    w.syncParameters(false);
    EXPECT_EQ(w.windowRadiusBox->value(), 17);
    EXPECT_DOUBLE_EQ(w.dStarLimitBox->value(), 2.3);  // one decimal
    w.backgroundSizeBox->setValue(4);
    w.syncParameters(true);
    EXPECT_EQ(w.params.backgroundSize, 4);
    // Reading back the displayed 2.3 would lose the second decimal. This box was not edited after
    // 2.26 was put in, so the parameter keeps its value, while the edited background size is taken
    // over.
    EXPECT_DOUBLE_EQ(w.params.dStarLimit, 2.26);  // the box still shows it as it was put there
}

TEST(RefinementPage, RunStartsTheRefinementOnceWhateverTheLiveConnections)
{
    // The page's buttons are wired once by the builder; the live
    // connections that come down around programmatic updates hold none of
    // these controls.
    MainWindow w;
    // Round 0 has the connections as built, round 1 has them taken down and round 2 put back. A
    // doubled connection of the button would log the text twice, a lost one not at all.
    for (int round = 0; round < 3; ++round) {
        if (round == 1)
            w.connectGuiSignals(false);
        if (round == 2)
            w.connectGuiSignals(true);
        w.messageEdit->clear();
        w.runRefinementButton->click();
        EXPECT_EQ(logTexts(w.messageEdit),
                  QStringList{QStringLiteral("No indexed peaks are available. Do merging and indexing first.")})
            << round;
    }
    // the in-place refit refuses peaks that do not match the series
    w.messageEdit->clear();
    // Three empty per-frame lists in a window that has opened no series: 3 against 0 frames.
    w.peaks.indexedPeaksPerFrame = QVector<QList<Peak3D>>(3);
    w.runIntensityButton->click();
    EXPECT_EQ(logTexts(w.messageEdit), QStringList{QStringLiteral("Frame counts do not match.")});
}
