// The "3D View Control" page in the real window: its controls, the slots
// acting on the current 3D view, the group table, the rotation buttons,
// the live connections, and both 3D views drawing and picking side by side.
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "support/gui/logreader.h"
#include "support/gui/guiconnections.h"
#include "support/gui/viewprojection.h"
#include "viewers/messageedit.h"
#include "viewers/tabwidget.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QToolBox>

#include <cmath>
#include <memory>

namespace {

// Each test runs against its own freshly shown MainWindow, and nothing carries over except the
// dialog answerer, which TearDown clears. The helpers work through the window's own widgets and
// members, so a test sees the same signal and slot traffic as a user's action. Most tests call
// makeCurrent first, since the page's slots act on w->current3DView, which is null in a new
// window.
class ViewControlPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        w = std::make_unique<MainWindow>();
        // The tests turn points of the scene into widget pixels, so the window gets a definite
        // size before it is shown, and SetUp goes on only once it is exposed.
        w->resize(1200, 900);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    }
    // The answerer is set through a static function and outlives the test, while the lambdas given
    // to it capture test locals by reference. It is cleared here, before the fixture destroys the
    // window, so that no later dialog calls into a dead stack frame.
    void TearDown() override { Dialogs::setAnswerer({}); }

    // Shows the view's tab, which makes it the page's view; the page is
    // refreshed from it as the tab switch does for a view that becomes
    // current.
    void makeCurrent(VexaWidget *view)
    {
        w->tabWidget->setCurrentWidget(view);
        QCoreApplication::processEvents();
        // A failed ASSERT leaves only this helper, not the calling test. The check comes before
        // the refresh because update3DViewControls has to read from the view that was asked for.
        ASSERT_EQ(w->current3DView, view);
        w->update3DViewControls();
        // QAbstractButton::click() does nothing on a disabled button, so the page has to be
        // enabled before the tests press its buttons.
        w->viewControlPage->setEnabled(true);
    }

    // Finds a button by its exact visible text, so "a" does not match "a*". A miss is recorded as
    // a failure without ending the test, and the result is then null.
    QPushButton *button(const QString &text)
    {
        for (QPushButton *b : w->viewControlPage->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }

    // Drags a selection band from a to b with the left button and Ctrl held. Both points are in
    // the view's own widget coordinates, as projectToWidget gives them.
    void band(VexaWidget *view, const QPoint &a, const QPoint &b, Qt::KeyboardModifiers extra = Qt::NoModifier)
    {
        QTest::mousePress(view, Qt::LeftButton, Qt::ControlModifier | extra, a);
        // The move event is built by hand because it has to carry the held left button and the
        // modifiers, and QTest::mouseMove has no parameter for either. sendEvent delivers it
        // before returning, so a stack object is enough.
        QMouseEvent move(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton, Qt::ControlModifier | extra);
        QCoreApplication::sendEvent(view, &move);
        // The release passes only the extra modifiers: Ctrl counts as let go by the time the band
        // ends.
        QTest::mouseRelease(view, Qt::LeftButton, extra, b);
    }

    // Reads one column from top to bottom. Every row must have an item in that column, because
    // item() returns null for a cell that was never filled.
    QStringList tableColumn(int column)
    {
        QStringList texts;
        for (int r = 0; r < w->peakGroupTable->rowCount(); ++r)
            texts << w->peakGroupTable->item(r, column)->text();
        return texts;
    }

    std::unique_ptr<MainWindow> w;
};

// The lattice points i a* + j b* + k c* of a cell, |i|, |j|, |k| <= n.
QList<Vec3D> lattice(const Vec3D &a, const Vec3D &b, const Vec3D &c, int n)
{
    // The nesting fixes the indices the tests use: k runs fastest and i slowest. With n = 1 there
    // are 27 points, index 0 is (-1, -1, -1), index 1 is (-1, -1, 0), the origin is 13 and (1, 0,
    // 0) is 22. With n = 2 there are 125.
    QList<Vec3D> points;
    for (int i = -n; i <= n; ++i)
        for (int j = -n; j <= n; ++j)
            for (int k = -n; k <= n; ++k)
                points << Vec3D(i * a.x + j * b.x + k * c.x, i * a.y + j * b.y + k * c.y, i * a.z + j * b.z + k * c.z);
    return points;
}

// The axes differ in length and are not perpendicular: a*·c* is 0.45·0.05 - 0.05·0.1 = 0.0175. The
// direct axis c therefore does not coincide with c*, which the test of the rotation buttons relies
// on.
const Vec3D aStar(0.45f, 0.05f, 0.0f), bStar(-0.08f, 0.5f, 0.1f), cStar(0.05f, -0.1f, 0.6f);

} // namespace

TEST_F(ViewControlPage, ControlsAsBuilt)
{
    // The page is looked up as the last item of the tool box, so a page added after it would fail
    // these checks.
    ASSERT_GE(w->toolBox->count(), 2);
    EXPECT_EQ(w->toolBox->itemText(w->toolBox->count() - 1), QStringLiteral("3D View Control"));
    EXPECT_EQ(w->toolBox->widget(w->toolBox->count() - 1), w->viewControlPage);

    EXPECT_EQ(w->pointSizeBox->minimum(), 0);
    EXPECT_EQ(w->pointSizeBox->maximum(), 1000);
    EXPECT_DOUBLE_EQ(w->pointSizeBox->singleStep(), 0.1);
    EXPECT_EQ(w->pointSizeBox->decimals(), 2);
    EXPECT_EQ(w->pointSizeBox->value(), w->params.pointSizeRatio);  // exchanged with the member
    EXPECT_TRUE(w->pointSizeBox->isGroupSeparatorShown());
    // Transparency is the complement of alpha in percent: alpha 0.8 shows as 20 and 0.05 as 95.
    // The three range boxes start at 0 because no view has been read yet; they show 1 once a view
    // becomes current.
    struct Box {
        QSpinBox *box;
        int max, step, value;
        QString suffix;
    } boxes[] = {
        {w->pointTransparencyBox, 100, 5, 20, QStringLiteral("%")},
        {w->gridTransparencyBox, 100, 5, 95, QStringLiteral("%")},  // canvasGridAlpha 0.05
        {w->hRangeBox, 1000, 1, 0, QString()},
        {w->kRangeBox, 1000, 1, 0, QString()},
        {w->lRangeBox, 1000, 1, 0, QString()},
    };
    for (const Box &b : boxes) {
        // The suffix and maximum label the failing row, for example "%100". The three range boxes
        // share the label "1000", so it does not tell them apart.
        SCOPED_TRACE(b.box->suffix().toStdString() + std::to_string(b.max));
        EXPECT_EQ(b.box->minimum(), 0);
        EXPECT_EQ(b.box->maximum(), b.max);
        EXPECT_EQ(b.box->singleStep(), b.step);
        EXPECT_EQ(b.box->value(), b.value);
        EXPECT_EQ(b.box->suffix(), b.suffix);
        EXPECT_TRUE(b.box->alignment() & Qt::AlignRight);
    }
    EXPECT_TRUE(w->canvasGridGroup->isCheckable());
    EXPECT_TRUE(w->canvasGridGroup->isChecked());
    EXPECT_FALSE(w->showLatticePointsCheck->isChecked());
    EXPECT_FALSE(w->showLatticeLinesCheck->isChecked());
    EXPECT_TRUE(w->selectedCountEdit->isReadOnly());
    EXPECT_FALSE(w->selectedCountEdit->hasFrame());

    QStringList steps;
    for (int i = 0; i < w->rotationStepCombo->count(); ++i)
        steps << w->rotationStepCombo->itemText(i);
    // The entries are compared as exact strings, so the leading space of the two-digit steps
    // counts, as it does in the current text checked next.
    EXPECT_EQ(steps, (QStringList{"0.1", "0.2", "0.5", "1.0", "2.0", "5.0", " 10", " 20", " 30", " 45", " 60", " 90"}));
    EXPECT_EQ(w->rotationStepCombo->currentText(), QStringLiteral(" 90"));
    EXPECT_TRUE(w->rotationStepCombo->isEditable());

    QTableWidget *t = w->peakGroupTable;
    EXPECT_EQ(t->columnCount(), 4);
    EXPECT_EQ(t->horizontalHeaderItem(0)->text(), QStringLiteral("Label"));
    EXPECT_EQ(t->horizontalHeaderItem(1)->text(), QStringLiteral("Count"));
    EXPECT_FALSE(t->horizontalHeaderItem(2)->icon().isNull());
    EXPECT_FALSE(t->horizontalHeaderItem(3)->icon().isNull());
    EXPECT_EQ(t->editTriggers(), QAbstractItemView::DoubleClicked);
    EXPECT_EQ(t->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(t->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(t->verticalHeader()->defaultSectionSize(), 20);
    EXPECT_EQ(t->horizontalHeader()->sectionSize(2), 25);
    EXPECT_EQ(t->toolTip(), QStringLiteral("Groups of peaks"));
    QStringList actions;
    for (const QAction *a : t->actions())
        actions << a->text();
    EXPECT_EQ(actions, (QStringList{"Merge Selections", "Reset", "Reset All", "Export..."}));
    // The whole list of bindings is compared because the platform decides which keys stand for
    // Delete, and there can be more than one.
    EXPECT_EQ(w->removeGroupsAction->shortcuts(), QKeySequence::keyBindings(QKeySequence::Delete));

    // The arrow labels are outside ASCII, so they go through fromUtf8 before the exact comparison
    // in button().
    for (const char *text : {"a*", "b*", "c*", "a", "b", "c", "\u2190", "\u2192", "\u2191", "\u2193", "\u21BB", "\u21BA",
                             "Add", "Load HKL..."})
        EXPECT_NE(button(QString::fromUtf8(text)), nullptr);

    // nothing acts before a 3D view has been current
    ASSERT_EQ(w->current3DView, nullptr);
    // 50 differs from the 20 shown, so valueChanged really fires and the slot runs with a null
    // current view. The raw view must keep its alpha of 0.8, and neither this nor the rotation may
    // write to the log.
    w->pointTransparencyBox->setValue(50);
    w->rotate3DViewLeft();
    EXPECT_FLOAT_EQ(w->view3DRaw->pointAlpha(), 0.8f);
    EXPECT_TRUE(logTexts(w->messageEdit).isEmpty());
}

TEST_F(ViewControlPage, ControlsActOnTheCurrentViewAndFollowIt)
{
    makeCurrent(w->view3DRaw);
    // the page shows the view: lattice range 1, 1, 1 and alpha 0.8 as 20 %
    EXPECT_EQ(w->hRangeBox->value(), 1);
    EXPECT_EQ(w->lRangeBox->value(), 1);
    EXPECT_EQ(w->pointTransparencyBox->value(), 20);

    w->pointTransparencyBox->setValue(35);
    // The slot turns percent back into alpha: 1 - 35 / 100 = 0.65. The grid box below works the
    // same way, 40 giving 0.6.
    EXPECT_FLOAT_EQ(w->view3DRaw->pointAlpha(), 0.65f);
    w->gridTransparencyBox->setValue(40);
    EXPECT_FLOAT_EQ(w->view3DRaw->canvasGridAlpha(), 0.6f);
    w->pointSizeBox->setValue(3.5);
    EXPECT_EQ(w->view3DRaw->pointSizeRatio(), 3.5);
    w->canvasGridGroup->setChecked(false);
    EXPECT_FALSE(w->view3DRaw->showCanvasGrid());
    w->showLatticePointsCheck->setChecked(true);
    w->showLatticeLinesCheck->setChecked(true);
    EXPECT_TRUE(w->view3DRaw->showLatticePoints());
    EXPECT_TRUE(w->view3DRaw->showLatticeLines());
    w->kRangeBox->setValue(4);
    int h, k, l;
    // latticeRange fills its three arguments by reference. All three boxes share one slot, so h is
    // checked too: changing k must leave it at 1.
    w->view3DRaw->latticeRange(h, k, l);
    EXPECT_EQ(k, 4);
    EXPECT_EQ(h, 1);

    // the other view keeps its own settings and shows them when it is current
    EXPECT_FLOAT_EQ(w->view3DMerged->pointAlpha(), 0.8f);
    // The refresh has to load the merged view's values into the controls without pushing the raw
    // view's into it. The two differ here in every control checked: 20 against 35, grid on against
    // off, lines off against on, k 1 against 4.
    makeCurrent(w->view3DMerged);
    EXPECT_EQ(w->pointTransparencyBox->value(), 20);
    EXPECT_TRUE(w->canvasGridGroup->isChecked());
    EXPECT_FALSE(w->showLatticeLinesCheck->isChecked());
    EXPECT_EQ(w->kRangeBox->value(), 1);
    makeCurrent(w->view3DRaw);
    EXPECT_EQ(w->pointTransparencyBox->value(), 35);  // read back from 0.65
    // This value shows whether the conversion rounds. As a float 0.6 is slightly above 0.6, so (1
    // - alpha) · 100 comes out just under 40, and cutting off the fraction would show 39.
    EXPECT_EQ(w->gridTransparencyBox->value(), 40);
    EXPECT_EQ(w->kRangeBox->value(), 4);
    EXPECT_FALSE(w->canvasGridGroup->isChecked());

    // a range of 1000 is drawn limited, and the log says so
    w->hRangeBox->setValue(1000);
    // A range n covers 2n + 1 indices. With h at 1000, k at 4 and l at 1 there are 2001 · 9 · 3 =
    // 54,027 points, below the figure in the message; k at 1000 makes it 2001 · 2001 · 3 =
    // 12,012,003.
    w->kRangeBox->setValue(1000);
    const QList<LogLine> lines = logLines(w->messageEdit);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().text.contains(QStringLiteral("1,000,000 lattice points"))) << lines.last().text.toStdString();
    EXPECT_TRUE(w->view3DRaw->drawnLatticeRange(h, k, l));
}

TEST_F(ViewControlPage, LatticeOfTheCellFollowsItsControls)
{
    VexaWidget *view = w->view3DMerged;
    makeCurrent(view);
    // The grid is switched off because the checks below compare single pixels with exact black,
    // and a grid line through one of them would spoil that.
    w->canvasGridGroup->setChecked(false);
    view->setUnitCell({aStar, bStar, cStar});
    const Vec3D corner(aStar.x + bStar.x, aStar.y + bStar.y, aStar.z + bStar.z);  // (1, 1, 0)
    const Vec3D beyond(2 * aStar.x, 2 * aStar.y, 2 * aStar.z);                     // (2, 0, 0)
    // Each call paints the view anew and projects the point again, so the colour reflects the
    // control changed just before it.
    auto colourAt = [&](const Vec3D &p) { return paintAndGrab(*view).pixelColor(projectToWidget(*view, p)); };
    EXPECT_EQ(colourAt(corner), QColor(0, 0, 0));
    w->showLatticePointsCheck->setChecked(true);
    EXPECT_EQ(colourAt(corner), QColor(0, 255, 0));
    EXPECT_EQ(colourAt(beyond), QColor(0, 0, 0));  // outside the range 1, 1, 1
    w->hRangeBox->setValue(2);
    EXPECT_EQ(colourAt(beyond), QColor(0, 255, 0));
    w->showLatticePointsCheck->setChecked(false);
    EXPECT_EQ(colourAt(corner), QColor(0, 0, 0));
    // the lines: the a* axis from the origin in red
    EXPECT_EQ(colourAt(Vec3D(aStar.x / 2, aStar.y / 2, aStar.z / 2)), QColor(0, 0, 0));
    w->showLatticeLinesCheck->setChecked(true);
    // The midpoint of a* is no lattice point, so only a line can colour it. The check is a lower
    // bound on red rather than an exact colour, which leaves room for blending at the line's edge.
    EXPECT_GT(colourAt(Vec3D(aStar.x / 2, aStar.y / 2, aStar.z / 2)).red(), 200);
    // the cell dropped: nothing drawn whatever the controls say
    view->clearUnitCell();
    // Points are switched on again while the lines are still on, so both kinds of drawing are
    // requested and the missing cell alone must keep the pixel black.
    w->showLatticePointsCheck->setChecked(true);
    EXPECT_EQ(colourAt(corner), QColor(0, 0, 0));
}

TEST_F(ViewControlPage, ConnectionsAreMadeOnceAndSurviveRefreshes)
{
    // QSpinBox::valueChanged is overloaded in Qt 5, so taking its address needs the argument type
    // spelled out.
    const auto intChanged = qOverload<int>(&QSpinBox::valueChanged);
    const char *intText = SIGNAL(valueChanged(int));
    const char *toggledText = SIGNAL(toggled(bool));
    const char *viewText = SIGNAL(pointDisplayDataChanged(VexaWidget *));
    const auto range = &MainWindow::unitCellLatticeRangeChanged;
    const auto viewChanged = &MainWindow::vexaViewPointDisplayDataChanged;
    MainWindow &m = *w;
    // Each row names a sender, its signal both as SIGNAL text and as a member pointer, and the
    // receiving slot. The two views share one slot, as do the three range boxes, so the sender is
    // what tells those rows apart.
    const std::vector<GuiConnection> rows{
        guiConnection("pointSizeBox", m.pointSizeBox, SIGNAL(valueChanged(double)),
                      qOverload<double>(&QDoubleSpinBox::valueChanged), m, &MainWindow::pointSize3DChanged),
        guiConnection("pointTransparencyBox", m.pointTransparencyBox, intText, intChanged, m,
                      &MainWindow::pointAlpha3DChanged),
        guiConnection("view3DRaw", m.view3DRaw, viewText, &VexaWidget::pointDisplayDataChanged, m, viewChanged),
        guiConnection("view3DMerged", m.view3DMerged, viewText, &VexaWidget::pointDisplayDataChanged, m, viewChanged),
        guiConnection("canvasGridGroup", m.canvasGridGroup, toggledText, &QGroupBox::toggled, m,
                      &MainWindow::canvasGridToggled),
        guiConnection("gridTransparencyBox", m.gridTransparencyBox, intText, intChanged, m,
                      &MainWindow::canvasGridTransparencyChanged),
        guiConnection("showLatticePointsCheck", m.showLatticePointsCheck, toggledText, &QCheckBox::toggled, m,
                      &MainWindow::unitCellLatticePointsToggled),
        guiConnection("showLatticeLinesCheck", m.showLatticeLinesCheck, toggledText, &QCheckBox::toggled, m,
                      &MainWindow::unitCellLatticeLinesToggled),
        guiConnection("hRangeBox", m.hRangeBox, intText, intChanged, m, range),
        guiConnection("kRangeBox", m.kRangeBox, intText, intChanged, m, range),
        guiConnection("lRangeBox", m.lRangeBox, intText, intChanged, m, range),
        guiConnection("peakGroupTable clicked", m.peakGroupTable, SIGNAL(cellClicked(int, int)),
                      &QTableWidget::cellClicked, m, &MainWindow::pointGroupTableCellClicked),
        guiConnection("peakGroupTable changed", m.peakGroupTable, SIGNAL(cellChanged(int, int)),
                      &QTableWidget::cellChanged, m, &MainWindow::pointGroupTableLabelEdidted),
    };
    expectGuiConnections(m, rows);
    // refreshes of the page, directly and through the views' signal, leave
    // every connection single
    makeCurrent(w->view3DRaw);
    // New peaks and a new selection change the view's display data, so the page is refreshed from
    // the view as well as by direct calls. A refresh that connected again would run a slot twice
    // per change, and one that dropped a connection would leave a control dead.
    w->view3DRaw->setPeaks(peaksAt({Vec3D(0, 0, 0), Vec3D(0.5f, 0, 0)}));
    w->view3DRaw->selectPoints({1}, false);
    w->update3DViewControls();
    makeCurrent(w->view3DMerged);
    expectGuiConnections(m, rows);
}

TEST_F(ViewControlPage, GroupsMadeInTheViewAppearInTheTable)
{
    const QList<Vec3D> points = lattice(aStar, bStar, cStar, 1);
    w->view3DRaw->setPeaks(peaksAt(points));
    makeCurrent(w->view3DRaw);
    // Row 0 is the group of points that belong to no other group, so before any grouping it holds
    // all 27 peaks.
    ASSERT_EQ(w->peakGroupTable->rowCount(), 1);
    EXPECT_EQ(tableColumn(0), QStringList{"Unlabeled"});
    EXPECT_EQ(tableColumn(1), QStringList{"27"});
    // With nothing selected there is nothing to add; the button becomes enabled once the band
    // below has selected points.
    EXPECT_FALSE(w->addGroupButton->isEnabled());

    // a band around the points with k = 0 and l = 0 selects the three
    // points along a*; Ctrl+A makes them a group
    VexaWidget *view = w->view3DRaw;
    view->setShowCanvasGrid(false);
    const QPoint left = projectToWidget(*view, Vec3D(-aStar.x, -aStar.y, -aStar.z));
    const QPoint right = projectToWidget(*view, aStar);
    // Widget y grows downwards and a* rises slightly to the right, so the left end is the lower
    // one. The offsets of 4 pixels therefore widen the box at both corners and take in the end
    // points.
    band(view, left + QPoint(-4, 4), right + QPoint(4, -4));
    EXPECT_EQ(view->selectedIndices().size(), 3);
    EXPECT_EQ(w->selectedCountEdit->text(), QStringLiteral("3"));
    EXPECT_TRUE(w->addGroupButton->isEnabled());
    // The key goes to the view, not to the page's button. Grouping moves the points out of group
    // 0, hence 24 and 3 below, and clears the selection, so the count returns to 0.
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(w->peakGroupTable->rowCount(), 2);
    // the merging page's table of the raw view follows as well
    ASSERT_EQ(w->rawGroupTable->rowCount(), 2);
    EXPECT_EQ(w->rawGroupTable->item(1, 1)->text(), QStringLiteral("3"));
    EXPECT_EQ(w->rawGroupTable->item(1, 2)->background().color(), view->groupColors().at(1));
    EXPECT_EQ(w->rawGroupTable->item(1, 2)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_EQ(tableColumn(1), (QStringList{"24", "3"}));
    EXPECT_TRUE(tableColumn(0).at(1).startsWith(QStringLiteral("Label")));
    EXPECT_EQ(w->peakGroupTable->item(1, 2)->background().color(), view->groupColors().at(1));
    EXPECT_EQ(w->peakGroupTable->item(1, 3)->text(), QString(QChar(0x25CF)));
    // The colour cell is enabled but neither selectable nor editable. It still reports clicks,
    // which open the colour dialog, yet it cannot add its row to the selection used for merging.
    EXPECT_EQ(w->peakGroupTable->item(1, 2)->flags(), Qt::ItemIsEnabled);
    EXPECT_EQ(w->selectedCountEdit->text(), QStringLiteral("0"));

    // a second group by the "Add" button
    view->selectPoints({0, 1}, false);
    QTest::mouseClick(w->addGroupButton, Qt::LeftButton);
    ASSERT_EQ(view->groupCount(), 3);

    // the eye cell hides and shows the group's points
    const int member = view->groupMembers().at(1).first();
    // Calling the signal directly runs the connected slot as a click on row 1, column 3 would,
    // without needing the cell's position on screen.
    w->peakGroupTable->cellClicked(1, 3);
    EXPECT_FALSE(view->groupVisibility().at(1));
    EXPECT_EQ(view->pointShown()[size_t(member)], 0);
    EXPECT_EQ(w->peakGroupTable->item(1, 3)->text(), QString());
    w->peakGroupTable->cellClicked(1, 3);
    EXPECT_TRUE(view->groupVisibility().at(1));

    // the colour cell asks for a colour; cancelling changes nothing
    QColor answer;
    QString title;
    // The lambda reads answer by reference each time a dialog is asked for. A default QColor is
    // invalid and stands for a cancelled dialog; assigning a valid colour later changes the reply
    // without setting a new answerer.
    Dialogs::setAnswerer([&](const Dialogs::Request &r) {
        title = r.title;
        Dialogs::Answer a;
        a.colour = answer;
        return a;
    });
    const QColor before = view->groupColors().at(2);
    w->peakGroupTable->cellClicked(2, 2);
    EXPECT_EQ(title, QStringLiteral("Select Color"));
    EXPECT_EQ(view->groupColors().at(2), before);
    answer = QColor(0x12, 0x34, 0x56);
    w->peakGroupTable->cellClicked(2, 2);
    EXPECT_EQ(view->groupColors().at(2), answer);
    EXPECT_EQ(w->peakGroupTable->item(2, 2)->background().color(), answer);

    // editing a label renames the group
    w->peakGroupTable->item(2, 0)->setText(QStringLiteral("twins"));
    EXPECT_EQ(view->groupLabels().at(2), QStringLiteral("twins"));

    // "Merge Selections" on rows 1 and 2
    w->peakGroupTable->clearSelection();
    w->peakGroupTable->item(1, 0)->setSelected(true);
    // The two selected cells lie in different columns, so selectedPointGroupRows has to work from
    // rows, whichever cell is selected. The merged group takes row 1 with 3 + 2 = 5 points.
    w->peakGroupTable->item(2, 1)->setSelected(true);
    EXPECT_EQ(w->selectedPointGroupRows(), (QList<int>{1, 2}));
    w->mergeGroupsAction->trigger();
    ASSERT_EQ(w->peakGroupTable->rowCount(), 2);
    EXPECT_EQ(tableColumn(1).at(1), QStringLiteral("5"));
}

TEST_F(ViewControlPage, ResetAllAsksFirst)
{
    VexaWidget *view = w->view3DMerged;
    view->setPeaks(peaksAt(lattice(aStar, bStar, cStar, 1)));
    makeCurrent(view);
    int questions = 0;
    QMessageBox::StandardButton reply = QMessageBox::No;
    Dialogs::Request asked{};
    // The answerer counts the questions, keeps the last request for inspection and answers with
    // the current value of reply, so the test switches from No to Yes by changing that variable.
    Dialogs::setAnswerer([&](const Dialogs::Request &r) {
        ++questions;
        asked = r;
        Dialogs::Answer a;
        a.button = reply;
        return a;
    });
    w->resetGroupsAction->trigger();  // only group 0: no question
    EXPECT_EQ(questions, 0);

    view->insertGroup(1, QStringLiteral("one"), {0, 1}, Qt::green);
    view->insertGroup(2, QStringLiteral("two"), {2}, Qt::blue);
    w->resetGroupsAction->trigger();
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(asked.kind, Dialogs::Request::Question);
    EXPECT_EQ(asked.title, QStringLiteral("Confirm"));
    EXPECT_EQ(asked.text, QStringLiteral("Are you sure you want to reset this table?"));
    // After No the view must be untouched: group 0 and the two inserted groups.
    EXPECT_EQ(view->groupCount(), 3);
    reply = QMessageBox::Yes;
    w->resetGroupsAction->trigger();
    EXPECT_EQ(view->groupCount(), 1);
    EXPECT_EQ(w->peakGroupTable->rowCount(), 1);
    // The points of the removed groups return to group 0, which brings its count back to 27.
    EXPECT_EQ(tableColumn(1), QStringList{"27"});

    // "Reset" (the Delete key in the table) removes the selected rows' groups
    view->insertGroup(1, QStringLiteral("one"), {0, 1}, Qt::green);
    view->insertGroup(2, QStringLiteral("two"), {2}, Qt::blue);
    w->peakGroupTable->item(1, 0)->setSelected(true);
    w->removeGroupsAction->trigger();
    ASSERT_EQ(view->groupCount(), 2);
    // Removing group 1 moves the later group down, so "two" is now at index 1. A group index held
    // across a removal would point to another group.
    EXPECT_EQ(view->groupLabels().at(1), QStringLiteral("two"));
    // A key press triggers the action only if the table can take the focus, so its page must be
    // the open one and the window active. Both are arranged and checked before the key is sent.
    w->toolBox->setCurrentWidget(w->viewControlPage);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    w->peakGroupTable->setFocus();
    ASSERT_TRUE(w->peakGroupTable->hasFocus());
    w->peakGroupTable->item(1, 0)->setSelected(true);
    QTest::keyClick(w->peakGroupTable, Qt::Key_Delete);
    EXPECT_EQ(view->groupCount(), 1);
}

TEST_F(ViewControlPage, RotationButtonsTurnByTheStep)
{
    VexaWidget *view = w->view3DRaw;
    makeCurrent(view);
    // " 90", "→": the front of the scene (+z) turns to the right (+x)
    button(QStringLiteral("\u2192"))->click();
    Vec3D d = view->viewDirection();
    // The view direction starts at +z. A quarter turn that carries +z to the right brings the
    // scene's -x side to the front, hence x = -1; the opposite button must then restore +z.
    EXPECT_NEAR(d.x, -1, 1e-5);
    button(QStringLiteral("\u2190"))->click();
    d = view->viewDirection();
    EXPECT_NEAR(d.z, 1, 1e-5);

    w->rotationStepCombo->setCurrentIndex(2);  // "0.5" in the locale's notation
    EXPECT_DOUBLE_EQ(w->rotationStep(), 0.5);

    // an unreadable step: one red line per click and no turn
    w->rotationStepCombo->setEditText(QString());
    float before[16], pan, panY, zoom;
    // The view matrix is saved before the click so that all 16 elements can be compared
    // afterwards. The expected count of one log line also shows that the valid turns above logged
    // nothing.
    view->getView(before, pan, panY, zoom);
    button(QStringLiteral("\u2191"))->click();
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(view->modelView()[i], before[i]);
    const QList<LogLine> lines = logLines(w->messageEdit);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.last().text, QStringLiteral("Unknown numeric format for the rotation step."));
    EXPECT_EQ(lines.last().colour, QColor(0xFF, 0, 0));

    // look along the cell axes: nothing without a complete cell
    button(QStringLiteral("b*"))->click();
    // The direction is still the +z left by the two opposite turns, so the button has done nothing
    // while the cell has no basis.
    EXPECT_NEAR(view->viewDirection().z, 1, 1e-5);
    // The basis goes into the window's cell, not into the view. The step text is still empty here,
    // and the next click turns the view all the same: looking along an axis does not depend on the
    // step.
    w->cell.unitCellBasis = {aStar, bStar, cStar};
    button(QStringLiteral("b*"))->click();
    d = view->viewDirection();
    // The view direction is a unit vector, so b* is divided by its length of about 0.516, which
    // makes the expected y about 0.969.
    const float len = std::sqrt(bStar.x * bStar.x + bStar.y * bStar.y + bStar.z * bStar.z);
    EXPECT_NEAR(d.x, bStar.x / len, 1e-5);
    EXPECT_NEAR(d.y, bStar.y / len, 1e-5);
    // direct c is perpendicular to a* and b*
    button(QStringLiteral("c"))->click();
    d = view->viewDirection();
    // Looking along c* by mistake would fail here: its unit vector has a product of about 0.0175 /
    // 0.61 = 0.029 with a*, far above the tolerance.
    EXPECT_NEAR(d.x * aStar.x + d.y * aStar.y + d.z * aStar.z, 0, 1e-5);
    EXPECT_NEAR(d.x * bStar.x + d.y * bStar.y + d.z * bStar.z, 0, 1e-5);
}

TEST_F(ViewControlPage, BothViewsDrawAndPickWithoutDisturbingEachOther)
{
    const QList<Vec3D> raw = lattice(aStar, bStar, cStar, 1);
    // The two views get different numbers of points, 27 and 125, so the same index means a
    // different point in each, and data or selection leaking from one view to the other would show
    // in the colours.
    const QList<Vec3D> merged = lattice(aStar, bStar, cStar, 2);
    w->view3DRaw->setPeaks(peaksAt(raw));
    w->view3DMerged->setPeaks(peaksAt(merged));
    for (VexaWidget *view : {w->view3DRaw, w->view3DMerged}) {
        // Opaque points make a pixel equal to the point's own colour, with nothing blended in. The
        // tilted direction keeps whole lattice rows from lying behind one another, which would
        // leave few points uncovered.
        view->setPointAlpha(1.0f);
        view->setShowCanvasGrid(false);
        view->viewAlong(Vec3D(0.2f, 0.3f, 1));
    }
    // points whose pixels are not covered by another point
    auto lonePoints = [](VexaWidget *view, const QList<Vec3D> &points) {
        QList<int> lone;
        for (int i = 0; i < points.size(); ++i) {
            const QPoint p = projectToWidget(*view, points[i]);
            if (!view->rect().adjusted(10, 10, -10, -10).contains(p))
                continue;
            bool alone = true;
            for (int j = 0; j < points.size() && alone; ++j)
                alone = j == i || (projectToWidget(*view, points[j]) - p).manhattanLength() > 24;
            if (alone)
                lone << i;
        }
        return lone;
    };
    auto expectDrawn = [&](VexaWidget *view, const QList<Vec3D> &points, const char *when) {
        // The view is brought to the front before it is grabbed and projected, so that image and
        // pixel positions belong to the same state of the widget.
        w->tabWidget->setCurrentWidget(view);
        const QImage image = paintAndGrab(*view);
        const QList<int> lone = lonePoints(view, points);
        // Requiring five points keeps the loop below from passing with nothing to check. A failure
        // here leaves only the lambda, so the test goes on to its next step.
        ASSERT_GE(lone.size(), 5) << when;
        for (int i : lone) {
            const QColor c = image.pixelColor(projectToWidget(*view, points[i]));
            // The expected colour is asked from the view each time, so a selected point is
            // expected in its selection colour and the same check serves before and after the
            // pick.
            const QColor expected = view->pointColor(i);
            EXPECT_NEAR(c.red(), expected.red(), 2) << when << " point " << i;
            EXPECT_NEAR(c.green(), expected.green(), 2) << when << " point " << i;
            EXPECT_NEAR(c.blue(), expected.blue(), 2) << when << " point " << i;
        }
    };
    expectDrawn(w->view3DRaw, raw, "raw at first");
    expectDrawn(w->view3DMerged, merged, "merged at first");

    // pick a lone point of the raw view
    w->tabWidget->setCurrentWidget(w->view3DRaw);
    makeCurrent(w->view3DRaw);
    const int target = lonePoints(w->view3DRaw, raw).first();
    const QPoint p = projectToWidget(*w->view3DRaw, raw[target]);
    // The box reaches 5 pixels each way, so nothing inside it is more than 5 + 5 = 10 from the
    // target in |dx| + |dy|. Every other point is more than 24 away, which leaves the target as
    // the only one the band can select.
    band(w->view3DRaw, p - QPoint(5, 5), p + QPoint(5, 5));
    EXPECT_EQ(w->view3DRaw->selectedIndices(), QList<int>{target});
    EXPECT_EQ(w->view3DRaw->pointColor(target), QColor(255, 0, 0));

    expectDrawn(w->view3DRaw, raw, "raw after the pick");
    // The merged view is drawn again only after the raw view has been picked in and repainted,
    // which is when state shared between the two would show up.
    expectDrawn(w->view3DMerged, merged, "merged after the raw pick");
    EXPECT_TRUE(w->view3DMerged->selectedIndices().isEmpty());
}
