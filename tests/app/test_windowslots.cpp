// The slots that follow the shown tab and tool-box page, the clipboard
// picture of a tab and the about box, on the real window.
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "support/gui/spotseries.h"
#include "viewers/baseimgview.h"
#include "viewers/tabwidget.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolBox>

namespace {

// The title buttons of the tool-box items, in item order.
QList<QAbstractButton *> titleButtons(QToolBox *box)
{
    QList<QAbstractButton *> buttons;
    // QToolBoxButton is a private class of Qt, so the buttons can only be told by their class
    // name. The search goes through the pages as well, and without this test their own push
    // buttons would be mixed in and shift the indices. The order is that in which the children
    // were added, which is item order as long as no item is inserted in between.
    for (QAbstractButton *b : box->findChildren<QAbstractButton *>())
        if (qstrcmp(b->metaObject()->className(), "QToolBoxButton") == 0)
            buttons << b;
    return buttons;
}

// Writes n small frames with one spot each and returns what the writer gives for openFiles. The
// clipboard test relies on the size of 48 x 32 set here.
QStringList framesOf(const QString &dir, int n)
{
    SpotSeries s;
    s.width = 48;
    s.height = 32;
    s.spots = {{QPoint(10, 10), 1000}};
    return s.write(dir, n);
}

} // namespace

TEST(WindowSlots, ControlsFollowTheShownTab)
{
    MainWindow w;
    // right after start: the frame tab, nothing open
    EXPECT_TRUE(w.zoomInAction->isEnabled());
    EXPECT_TRUE(w.paletteGroup->isEnabled());
    EXPECT_FALSE(w.frameSpinBox->isEnabled());
    EXPECT_FALSE(w.frameSlider->isEnabled());
    EXPECT_EQ(w.current3DView, nullptr);

    QTemporaryDir dir;
    w.openFiles(framesOf(dir.path(), 3));
    EXPECT_TRUE(w.frameSpinBox->isEnabled());

    // The tab widget emits its change signal inside this call, so the controls can be checked at
    // once without running the event loop.
    w.tabWidget->setCurrentIndex(1);
    EXPECT_FALSE(w.zoomInAction->isEnabled());
    EXPECT_FALSE(w.zoomOutAction->isEnabled());
    EXPECT_FALSE(w.zoomCombo->isEnabled());
    EXPECT_FALSE(w.paletteGroup->isEnabled());
    EXPECT_FALSE(w.frameSpinBox->isEnabled());
    EXPECT_FALSE(w.frameSlider->isEnabled());
    EXPECT_EQ(w.current3DView, w.view3DRaw);
    w.tabWidget->setCurrentIndex(2);
    EXPECT_EQ(w.current3DView, w.view3DMerged);

    // back on the frames: the selectors come back with the series' range
    w.tabWidget->setCurrentIndex(0);
    EXPECT_TRUE(w.zoomInAction->isEnabled());
    EXPECT_TRUE(w.frameSpinBox->isEnabled());
    EXPECT_EQ(w.frameSpinBox->maximum(), 3);
    EXPECT_EQ(w.current3DView, w.view3DMerged);  // the last 3D view is kept

    // the palette action follows the scene's palette
    w.paletteActions[2]->trigger();
    // setChecked emits toggled but not triggered: the mark moves to action 0 while the scene keeps
    // the palette of action 2, and updateControls has to move the mark back.
    w.paletteActions[0]->setChecked(true);
    w.updateControls(0);
    EXPECT_TRUE(w.paletteActions[2]->isChecked());

    // the zoom index of the view's scale, within 0.001; none matches: 0
    struct Case {
        double scale;
        int index;
    };
    // 0.5004 is 0.0004 from 0.5 and so still gets entry 2; 2 matches entry 4 exactly; 3 is near no
    // entry and falls to 0.
    for (const Case &c : {Case{0.5004, 2}, Case{2, 4}, Case{3, 0}}) {
        // setTransform replaces the old transform, so the scales of the cases do not multiply.
        w.imageView->setTransform(QTransform::fromScale(c.scale, c.scale));
        w.updateControls(0);
        EXPECT_EQ(w.zoomCombo->currentIndex(), c.index) << c.scale;
    }
}

TEST(WindowSlots, OpenToolBoxPageHasTheDownArrowAndABoldTitle)
{
    MainWindow w;
    const QList<QAbstractButton *> buttons = titleButtons(w.toolBox);
    ASSERT_GE(buttons.size(), 2);
    // 75 and 50 are QFont::Bold and QFont::Normal on the weight scale of 0 to 99.
    EXPECT_EQ(buttons[0]->font().weight(), 75);
    EXPECT_EQ(buttons[1]->font().weight(), 50);
    w.toolBox->setCurrentIndex(1);
    EXPECT_EQ(w.currentToolItem, 1);
    EXPECT_EQ(buttons[0]->font().weight(), 50);
    EXPECT_EQ(buttons[1]->font().weight(), 75);
    // Icons have no comparison of their own, so both sides are rendered at 16 pixels and compared
    // as images.
    const QImage down = QIcon(QStringLiteral(":/images/arrowdown4.png")).pixmap(16).toImage();
    const QImage right = QIcon(QStringLiteral(":/images/arrowright4.png")).pixmap(16).toImage();
    EXPECT_EQ(w.toolBox->itemIcon(1).pixmap(16).toImage(), down);
    EXPECT_EQ(w.toolBox->itemIcon(0).pixmap(16).toImage(), right);
    // -1 is the index a tool box reports when it has no current item; the slot must take it
    // without looking up a page.
    w.toolBoxPageChanged(-1);
    EXPECT_EQ(w.currentToolItem, -1);
}

TEST(WindowSlots, CopyWindowPutsTheShownTabOnTheClipboard)
{
    MainWindow w;
    w.show();
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    // no frame shown: nothing changes
    w.copyWindowAction->trigger();
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));

    QTemporaryDir dir;
    w.openFiles(framesOf(dir.path(), 2));
    w.copyWindowAction->trigger();
    const QImage frame = clipboard->image();
    EXPECT_EQ(frame.size(), QSize(48, 32));  // the frame at 1:1

    w.tabWidget->setCurrentIndex(1);
    // Emptied first, or the frame copied above would still satisfy the check below.
    clipboard->clear();
    w.copyWindow();
    EXPECT_FALSE(clipboard->image().isNull());
}

TEST(WindowSlots, AboutBoxAndLayoutDirection)
{
    QList<Dialogs::Request> asked;
    // The lambda records each request in the local list and returns a default answer, so no dialog
    // waits for a user.
    Dialogs::setAnswerer([&](const Dialogs::Request &r) {
        asked << r;
        return Dialogs::Answer{};
    });
    MainWindow w;
    w.aboutAction->trigger();
    // Removed before the first ASSERT, which may leave the test early: the answerer outlives the
    // test and holds a reference to the local list.
    Dialogs::setAnswerer({});
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].kind, Dialogs::Request::About);
    EXPECT_EQ(asked[0].title, QStringLiteral("About Tesrap"));
    for (const char *part : {"<h2>Tesrap</h2>", "Version: 1.3.4", "General Public License", ">Qt<", ">Qwt<", ">FFTW<",
                             ">cminpack<"})
        EXPECT_TRUE(asked[0].text.contains(QString::fromUtf8(part))) << part;

    const Qt::LayoutDirection before = w.layoutDirection();
    w.switchLayoutDirection();
    EXPECT_NE(QApplication::layoutDirection(), before);
    // The direction belongs to the whole application, so the second switch also restores it for
    // the tests that follow.
    w.switchLayoutDirection();
    EXPECT_EQ(QApplication::layoutDirection(), before);
}
