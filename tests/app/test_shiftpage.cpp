// The "Shift Evaluation" page: its controls as built, Run following the
// reference region, the exchange of the beam centre with its boxes, the
// connections the page makes, and "Load..." and "Export..." of the shifts.
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "frames/shiftdata.h"
#include "support/gui/logreader.h"
#include "support/gui/sharedwindow.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"
#include "viewers/selrectitem.h"

#include "support/gui/guiconnections.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolBox>

namespace {

// Exercises the shift evaluation controls of a MainWindow that the fixture supplies through its
// window pointer. The tests act on widgets, then compare both the widgets and the data members
// behind them. Tests that need frames first write a small synthetic series into a temporary
// directory and load its project. File dialogs are answered by a callback that also records what
// was asked. Buttons without a member on the window are found by their caption, and a missing one
// comes back as null.
QPushButton *buttonWithText(QWidget *page, const QString &text)
{
    for (QPushButton *b : page->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// A failed generation is reported with EXPECT, since ASSERT needs a function returning void, and
// the series is returned all the same. The callers stop at their own check on loadDataset.
SyntheticSeries smallSeries(const QString &dir, int frames)
{
    SyntheticSeriesSpec spec;
    spec.baseName = QStringLiteral("page");
    spec.frameCount = frames;
    spec.width = spec.height = 256;
    // Off the middle of the 256 pixel image and different in x and y, so a centre that is merely
    // assumed, or has its axes exchanged, shows up in the checks.
    spec.beamCentre = QPointF(128.25, 124.5);
    spec.haloRadius = 30;
    spec.hotPixelCount = 0;
    SyntheticSeries series;
    EXPECT_TRUE(generateSyntheticSeries(spec, dir, series));
    return series;
}

// Passing the class itself as the template argument gives this suite its own instantiation of the
// base, and so its own copy of any static member there.
class ShiftPage : public SharedWindowTest<ShiftPage>
{
};

} // namespace

TEST_F(ShiftPage, ControlsAsBuilt)
{
    MainWindow &w = *window;
    // The page is taken by index below, and widget(1) would be null with fewer than two pages.
    ASSERT_GE(w.toolBox->count(), 2);
    EXPECT_EQ(w.toolBox->itemText(1), QStringLiteral("Shift Evaluation"));
    QWidget *page = w.toolBox->widget(1);
    for (QWidget *control : std::initializer_list<QWidget *>{w.runShiftButton, w.shiftTable, w.beamCenterXBox,
                                                             w.beamCenterYBox}) {
        // Ends the test before a null control is dereferenced for its name.
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(page->isAncestorOf(control)) << control->objectName().toStdString();
    }
    EXPECT_EQ(w.runShiftButton->objectName(), QStringLiteral("runShiftButton"));
    EXPECT_EQ(w.shiftTable->objectName(), QStringLiteral("shiftTable"));
    EXPECT_EQ(w.beamCenterXBox->objectName(), QStringLiteral("beamCenterXBox"));
    EXPECT_EQ(w.beamCenterYBox->objectName(), QStringLiteral("beamCenterYBox"));

    EXPECT_EQ(w.runShiftButton->text(), QStringLiteral("Run"));
    EXPECT_EQ(w.runShiftButton->statusTip(), QStringLiteral("Run shift evaluation"));
    EXPECT_FALSE(w.runShiftButton->icon().isNull());
    EXPECT_GE(w.runShiftButton->minimumHeight(), 30);
    EXPECT_EQ(w.runShiftButton->font().weight(), 75);
    // Run needs a reference region, and none has been chosen at this point.
    EXPECT_FALSE(w.runShiftButton->isEnabled());

    EXPECT_EQ(w.shiftTable->columnCount(), 2);
    EXPECT_EQ(w.shiftTable->horizontalHeaderItem(0)->text(), QStringLiteral("x"));
    EXPECT_EQ(w.shiftTable->horizontalHeaderItem(1)->text(), QStringLiteral("y"));
    EXPECT_EQ(w.shiftTable->toolTip(), QStringLiteral("Shift of the images with respect to the first one"));
    EXPECT_EQ(w.shiftTable->rowCount(), 0);
    EXPECT_EQ(w.shiftTable->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(w.shiftTable->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(w.shiftTable->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    EXPECT_EQ(w.shiftTable->horizontalHeader()->sectionResizeMode(1), QHeaderView::Stretch);

    for (QDoubleSpinBox *box : {w.beamCenterXBox, w.beamCenterYBox}) {
        EXPECT_EQ(box->minimum(), 0);
        // This range and the two decimals are what clamp and round the values in the beam centre
        // exchange test.
        EXPECT_EQ(box->maximum(), 100000);
        EXPECT_EQ(box->decimals(), 2);
        EXPECT_EQ(box->singleStep(), 1);
        EXPECT_TRUE(box->isGroupSeparatorShown());
        EXPECT_EQ(box->alignment(), Qt::AlignRight);
    }

    // the region sizes, "Select None" first, on the page's tool bar
    const QList<QToolBar *> bars = page->findChildren<QToolBar *>();
    // Exactly one bar must exist before front() is taken, because front() on an empty list is
    // undefined.
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(bars.front()->actions(), w.selectionSizeActions);

    QPushButton *load = buttonWithText(page, QStringLiteral("Load..."));
    QPushButton *save = buttonWithText(page, QStringLiteral("Export..."));
    ASSERT_NE(load, nullptr);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(load->toolTip(), QStringLiteral("Load data of shift corrections from a file"));
    EXPECT_EQ(save->toolTip(), QStringLiteral("Save data of shift corrections in the above list to a file"));
}

TEST_F(ShiftPage, ConnectionsOfThePage)
{
    MainWindow &w = *window;
    // The beam-centre boxes act on nothing when edited; the page's own
    // connections stay while connectGuiSignals takes its rows down.
    EXPECT_EQ(receiverCount(w.beamCenterXBox, SIGNAL(valueChanged(double))), 0);
    EXPECT_EQ(receiverCount(w.beamCenterYBox, SIGNAL(valueChanged(double))), 0);
    // With the rows of connectGuiSignals taken down, the receivers still counted are those the
    // page connected itself.
    w.connectGuiSignals(false);
    EXPECT_EQ(receiverCount(w.runShiftButton, SIGNAL(clicked(bool))), 1);
    EXPECT_EQ(receiverCount(w.shiftTable, SIGNAL(currentCellChanged(int, int, int, int))), 1);
    w.connectGuiSignals(true);
    // Still one: putting the rows back must not add a second receiver, or a click would run the
    // evaluation twice.
    EXPECT_EQ(receiverCount(w.runShiftButton, SIGNAL(clicked(bool))), 1);
    // A count does not say who the receiver is. Disconnecting this exact pair returns true only if
    // it was connected, so it names the slot.
    EXPECT_TRUE(QObject::disconnect(w.runShiftButton, &QPushButton::clicked, &w, &MainWindow::runShiftEvaluation));
    // Restores what the check above removed; otherwise the window would be left with a Run button
    // that does nothing.
    QObject::connect(w.runShiftButton, &QPushButton::clicked, &w, &MainWindow::runShiftEvaluation);
    EXPECT_TRUE(
        QObject::disconnect(w.shiftTable, &QTableWidget::currentCellChanged, &w, &MainWindow::currentFileChangedInFileList));
    QObject::connect(w.shiftTable, &QTableWidget::currentCellChanged, &w, &MainWindow::currentFileChangedInFileList);
}

TEST_F(ShiftPage, BeamCentreExchangedWithItsBoxes)
{
    MainWindow &w = *window;
    w.shifts.beamCenterX = 123.456;
    w.shifts.beamCenterY = 250000;  // beyond the box: shown clamped
    // False copies the members into the boxes, true copies the boxes back into the members.
    w.syncParameters(false);
    // Two decimals turn 123.456 into 123.46 in the box.
    EXPECT_DOUBLE_EQ(w.beamCenterXBox->value(), 123.46);
    EXPECT_DOUBLE_EQ(w.beamCenterYBox->value(), 100000);
    // the member keeps its precision until the box is edited
    w.syncParameters(true);
    // The box holds 123.46, so copying it back blindly would have lost the third decimal.
    EXPECT_DOUBLE_EQ(w.shifts.beamCenterX, 123.456);
    w.beamCenterXBox->setValue(200.5);
    w.beamCenterYBox->setValue(17.25);
    w.syncParameters(true);
    EXPECT_DOUBLE_EQ(w.shifts.beamCenterX, 200.5);
    EXPECT_DOUBLE_EQ(w.shifts.beamCenterY, 17.25);
}

TEST_F(ShiftPage, RunFollowsTheRegionAndRowsShowTheirFrame)
{
    MainWindow &w = *window;
    QTemporaryDir dir;
    const SyntheticSeries series = smallSeries(dir.path(), 5);
    ASSERT_EQ(w.loadDataset(series.projectPath), 1);
    EXPECT_FALSE(w.runShiftButton->isEnabled());
    // Entry 0 is "Select None"; the later entries choose a region size, which is what enables Run.
    w.selectionSizeActions[3]->trigger();
    EXPECT_TRUE(w.runShiftButton->isEnabled());
    w.selectionSizeActions[0]->trigger();
    EXPECT_FALSE(w.runShiftButton->isEnabled());
    w.selectionSizeActions[2]->trigger();
    ASSERT_TRUE(w.runShiftButton->isEnabled());
    // The true centre is (128.25, 124.5), so this position is 0.25 off in x and 3.5 off in y. Both
    // exceed the tolerance of 0.2 below, so the boxes cannot pass by repeating the region's
    // position.
    w.imageScene->selectionItem()->setPos(QPointF(128, 128));
    w.runShiftButton->click();

    // the table filled, the boxes showing the centre found, Run disabled
    EXPECT_EQ(w.shiftTable->rowCount(), 5);
    EXPECT_NEAR(w.beamCenterXBox->value(), 128.25, 0.2);
    EXPECT_NEAR(w.beamCenterYBox->value(), 124.5, 0.2);
    EXPECT_FALSE(w.runShiftButton->isEnabled());

    // choosing a row shows that frame
    w.shiftTable->setCurrentCell(3, 0);
    // Rows count from 0 and the slider from 1, so row 3 is frame 4.
    EXPECT_EQ(w.frameSlider->value(), 4);
    // Another column this time: only the row decides the frame, here row 1 for frame 2.
    w.shiftTable->setCurrentCell(1, 1);
    EXPECT_EQ(w.frameSlider->value(), 2);
}

TEST_F(ShiftPage, LoadAndExportThroughTheirButtons)
{
    MainWindow &w = *window;
    QTemporaryDir dir;
    const SyntheticSeries series = smallSeries(dir.path(), 4);
    ASSERT_EQ(w.loadDataset(series.projectPath), 1);
    QWidget *page = w.toolBox->widget(1);
    const QString good = dir.filePath(QStringLiteral("good.sc"));
    ASSERT_TRUE(writeTrueShiftFile(series, good));
    // A copy with one shift more than the four frames, which makes a readable file whose count
    // does not fit the series.
    SyntheticSeries longer = series;
    longer.shifts << QPointF(1, 1);
    const QString wrongCount = dir.filePath(QStringLiteral("five.sc"));
    ASSERT_TRUE(writeTrueShiftFile(longer, wrongCount));
    const QString exported = dir.filePath(QStringLiteral("exported.sc"));

    QString answer;
    Dialogs::Request asked{};
    // Keeps each request for the checks below and answers with the current value of answer. An
    // empty answer returns no files, which stands for a cancelled dialog.
    Dialogs::setAnswerer([&](const Dialogs::Request &r) {
        asked = r;
        Dialogs::Answer a;
        if (!answer.isEmpty())
            a.files << answer;
        return a;
    });
    // The log may already hold entries, so later checks count from here.
    const int from = logTexts(w.messageEdit).size();

    answer = good;
    buttonWithText(page, QStringLiteral("Load..."))->click();
    EXPECT_EQ(asked.kind, Dialogs::Request::OpenFile);
    EXPECT_EQ(asked.title, QStringLiteral("Load ED Shift"));
    EXPECT_EQ(asked.filter, QStringLiteral("Shift Correction Files (*.sc);;All Files (*.*)"));
    EXPECT_EQ(w.shifts.shiftCorrections, series.shifts);
    EXPECT_EQ(w.shiftTable->rowCount(), 4);
    EXPECT_DOUBLE_EQ(w.beamCenterXBox->value(), 128.25);
    // A successful load logs nothing.
    EXPECT_EQ(logTexts(w.messageEdit).size(), from);

    answer = wrongCount;
    buttonWithText(page, QStringLiteral("Load..."))->click();
    const QList<LogLine> lines = logLines(w.messageEdit).mid(from);
    // The refused load adds two lines, and the error is the second of them.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].text, QStringLiteral("Error occured when loading %1 as shift data.").arg(wrongCount));
    EXPECT_EQ(lines[1].colour, QColor(Qt::red));
    // The refused file must leave the shifts of the earlier load in place.
    EXPECT_EQ(w.shifts.shiftCorrections, series.shifts);

    // the centre written is the one the boxes show
    w.beamCenterXBox->setValue(99.5);
    answer = exported;
    buttonWithText(page, QStringLiteral("Export..."))->click();
    EXPECT_EQ(asked.kind, Dialogs::Request::SaveFile);
    EXPECT_EQ(asked.title, QStringLiteral("Export Shift Data to File"));
    ShiftData data;
    ASSERT_TRUE(data.read(exported));
    // The loaded file gave 128.25, so 99.5 can only have come from the box.
    EXPECT_DOUBLE_EQ(data.getCentre().x(), 99.5);
    EXPECT_EQ(data.getShifts(), series.shifts);

    // cancelled dialogs change nothing
    answer.clear();
    buttonWithText(page, QStringLiteral("Load..."))->click();
    buttonWithText(page, QStringLiteral("Export..."))->click();
    // The callback refers to local variables of this test, so it is removed before they go out of
    // scope.
    Dialogs::setAnswerer({});
    // Only the two lines of the refused load were added, so neither the export nor the cancelled
    // dialogs logged anything.
    EXPECT_EQ(logTexts(w.messageEdit).size(), from + 2);
    EXPECT_EQ(w.shifts.shiftCorrections, series.shifts);
}
