// The window's actions, menus and tool bar as a user meets them.
#include "state/constants.h"
#include "app/mainwindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QToolBar>

namespace {
// Reads a menu as the user would see it, without opening it: hidden actions are left out, a
// visible separator becomes "|" and other entries give their text with the "&" of the mnemonic.
// One list comparison then checks presence, order and wording together.
QStringList visibleEntries(const QMenu *menu)
{
    QStringList entries;
    for (QAction *a : menu->actions())
        if (a->isVisible())
            entries << (a->isSeparator() ? QStringLiteral("|") : a->text());
    return entries;
}
} // namespace

TEST(MainWindowActions, TextsKeysAndCheckStates)
{
    MainWindow w;
    w.show();  // the dock toggles follow the docks' visibility
    // One expected action. The pointer is stored, not the action's state, so the loop below reads
    // text, key and check state after the window is shown. An empty key means that the action must
    // have no shortcut.
    struct Row {
        QAction *action;
        const char *text;
        QKeySequence key;
        bool checkable;
        bool checked;
    };
    // Standard keys are looked up on the running platform, so their rows hold on every desktop;
    // the keys written out are fixed by the program. Among the sizes only "Select None" starts
    // checked, among the palettes only "Grey".
    const Row rows[] = {
        {w.openAction, "&Open...", QKeySequence(QKeySequence::Open), false, false},
        {w.zoomInAction, "Zoom &In", QKeySequence(QKeySequence::ZoomIn), false, false},
        {w.exportMovieFramesAction, "&Export Frames for Movie...", QKeySequence("Ctrl+Shift+M"), false, false},
        {w.exportGroupPeaksAction, "Export...", QKeySequence(), false, false},
        {w.zoomOutAction, "Zoom &Out", QKeySequence(QKeySequence::ZoomOut), false, false},
        {w.selectionSizeActions[0], "Select None", QKeySequence("Ctrl+0"), true, true},
        {w.selectionSizeActions[1], "Select 64\u00D764", QKeySequence("Ctrl+1"), true, false},
        {w.selectionSizeActions[2], "Select 128\u00D7128", QKeySequence("Ctrl+2"), true, false},
        {w.selectionSizeActions[3], "Select 256\u00D7256", QKeySequence("Ctrl+3"), true, false},
        {w.selectionSizeActions[4], "Select 512\u00D7512", QKeySequence("Ctrl+4"), true, false},
        {w.selectionSizeActions[5], "Select 1024\u00D71024", QKeySequence("Ctrl+5"), true, false},
        {w.paletteActions[0], "Grey", QKeySequence("Ctrl+G"), true, true},
        {w.paletteActions[1], "Inversed Grey", QKeySequence("Ctrl+I"), true, false},
        {w.paletteActions[2], "Blue-red", QKeySequence("Ctrl+B"), true, false},
        {w.paletteActions[3], "Red-blue", QKeySequence("Ctrl+R"), true, false},
        {w.exitAction, "E&xit", QKeySequence("Ctrl+Q"), false, false},
        {w.copyWindowAction, "Copy Window", QKeySequence(QKeySequence::Copy), false, false},
        {w.aboutQtAction, "About Qt...", QKeySequence(), false, false},
        {w.controlDock->toggleViewAction(), "Control", QKeySequence("Ctrl+N"), true, true},
        {w.messageDock->toggleViewAction(), "Messages", QKeySequence("Ctrl+M"), true, true},
        {w.curveDock->toggleViewAction(), "Intensity", QKeySequence("Ctrl+P"), true, true},
        {w.textDataDock->toggleViewAction(), "Text Data", QKeySequence("Ctrl+T"), true, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        // ASSERT rather than EXPECT, since the lines after it dereference the pointer.
        ASSERT_NE(r.action, nullptr);
        // The multiplication sign in the size texts takes two bytes in UTF-8; read as Latin-1 it
        // would become two characters and the comparison would fail.
        EXPECT_EQ(r.action->text(), QString::fromUtf8(r.text));
        // shortcut() gives just the first key of an action; the full lists of "Open" and "Zoom In"
        // are compared after the loop.
        EXPECT_EQ(r.action->shortcut(), r.key);
        EXPECT_EQ(r.action->isCheckable(), r.checkable);
        EXPECT_EQ(r.action->isChecked(), r.checked);
    }
    // Ctrl+P is the "Intensity" dock's: "About" takes the help key.
    const QList<QKeySequence> help = QKeySequence::keyBindings(QKeySequence::HelpContents);
    // The help bindings differ between platforms, so F1 is accepted even where the list lacks it.
    EXPECT_TRUE(help.contains(w.aboutAction->shortcut()) || w.aboutAction->shortcut() == QKeySequence(Qt::Key_F1))
        << w.aboutAction->shortcut().toString().toStdString();
    // "All keys of" a standard key: every platform binding, not just the first.
    EXPECT_EQ(w.openAction->shortcuts(), QKeySequence::keyBindings(QKeySequence::Open));
    EXPECT_EQ(w.zoomInAction->shortcuts(), QKeySequence::keyBindings(QKeySequence::ZoomIn));
    // The table shows one checked action in each group; exclusiveness is what unchecks it when
    // another is chosen.
    EXPECT_TRUE(w.selectionSizeGroup->isExclusive());
    EXPECT_TRUE(w.paletteGroup->isExclusive());
    // Holds only while the stored settings name no recent series, because a new window reads that
    // list back.
    for (QAction *a : w.recentSeriesActions)
        EXPECT_FALSE(a->isVisible());
    // The icons come from the program's resources.
    EXPECT_EQ(w.exportMovieFramesAction->statusTip(), QStringLiteral("&Export frames for making movie"));
    // the movie needs a 3D tab; the window starts on the frames
    EXPECT_FALSE(w.exportMovieFramesAction->isEnabled());
    // A pixmap is requested because an icon made from a missing file is not itself null; only its
    // rendering shows that nothing was loaded.
    for (QAction *a : {w.openAction, w.exportMovieFramesAction, w.zoomInAction, w.zoomOutAction, w.selectionSizeActions[5], w.paletteActions[3],
                       w.exitAction, w.aboutAction, w.aboutQtAction, w.controlDock->toggleViewAction()})
        EXPECT_FALSE(a->icon().pixmap(16, 16).isNull()) << a->text().toStdString();
}

TEST(MainWindowActions, NoTwoActionsOfTheWindowShareAKey)
{
    // A shared key triggers neither action, and a key shown in an entry of
    // the menu bar works window-wide (a context menu's key acts in its own
    // table).
    MainWindow w;
    // findChildren searches the whole tree below the menu bar, so submenus are covered too.
    for (QMenu *menu : w.menuBar()->findChildren<QMenu *>())
        for (QAction *a : menu->actions())
            if (!a->shortcuts().isEmpty())
                EXPECT_EQ(a->shortcutContext(), Qt::WindowShortcut) << a->text().toStdString();
    // Maps each key, as portable text, to the action that was last seen holding it, which lets a
    // clash name both actions.
    QMap<QString, QString> owner;
    for (QAction *a : w.findChildren<QAction *>()) {
        // Such a key acts only while its own widget has the focus, so it may repeat one used
        // elsewhere.
        if (a->shortcutContext() == Qt::WidgetShortcut)
            continue;
        // Every binding counts, since a second or third key of an action can clash just as the
        // first can.
        for (const QKeySequence &key : a->shortcuts()) {
            const QString k = key.toString();
            EXPECT_FALSE(owner.contains(k)) << k.toStdString() << ": " << owner.value(k).toStdString()
                                             << " and " << a->text().toStdString();
            owner.insert(k, a->text());
        }
    }
}

TEST(MainWindowActions, ShowPeakLabelsTakesARefreshKeyNoOtherActionHolds)
{
    // Desktops differ in their Refresh keys (GNOME adds Ctrl+R, the key of
    // "Red-blue"): whatever they are, the labels get one of them that works.
    MainWindow w;
    const QList<QKeySequence> refresh = QKeySequence::keyBindings(QKeySequence::Refresh);
    // With an empty list no key could pass the membership check below.
    ASSERT_FALSE(refresh.isEmpty());
    const QKeySequence key = w.showPeakLabelsAction->shortcut();
    EXPECT_TRUE(refresh.contains(key)) << key.toString().toStdString();
    // Together with its neighbours this forces a real choice: if the platform lists F5 and Ctrl+R,
    // "Red-blue" must keep Ctrl+R, so only F5 passes for the labels.
    EXPECT_NE(key, w.paletteActions[3]->shortcut());
    EXPECT_EQ(w.paletteActions[3]->shortcut(), QKeySequence("Ctrl+R"));
    // Without Ctrl+R among the refresh keys the checks above would pass with no conflict to
    // resolve, so a GNOME run must prove that the conflict exists.
    if (qgetenv("XDG_CURRENT_DESKTOP") == "GNOME")
        EXPECT_TRUE(refresh.contains(QKeySequence("Ctrl+R"))) << "the GNOME key scheme is not in force";
}

TEST(MainWindowMenus, MenuBarLayoutWithAndWithoutRecentSeries)
{
    // the seven file actions, in this order
    const QStringList fileActions{"&Open...",
                                  "&Save Current Image",
                                  "&Save Image Series",
                                  "&Export Frames for Movie...",
                                  "&Export Scaled Frames...",
                                  "&Export Reciprocal Space...",
                                  "Export S&MV Images..."};
    // Settings outlive a window, and a recent series left by an earlier run would change the first
    // file menu expected here.
    QSettings(organizationName, applicationName).clear();
    {
        // The inner scope destroys this window before the next is built, so the second can know
        // the recent series only from the settings.
        MainWindow w;
        QStringList titles;
        for (QAction *a : w.menuBar()->actions())
            titles << (a->isSeparator() ? QStringLiteral("|") : a->text());
        EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&View", "&Window", "|", "&Help"}));
        // With no recent series two separators stand side by side; the third, which divides the
        // recent list from "Exit", stays hidden until there is an entry.
        EXPECT_EQ(visibleEntries(w.fileMenu), (fileActions + QStringList{"|", "|", "E&xit"}));
        EXPECT_EQ(visibleEntries(w.viewMenu),
                  (QStringList{"Zoom &In", "Zoom &Out", "|", "Grey", "Inversed Grey", "Blue-red", "Red-blue"}));
        EXPECT_EQ(visibleEntries(w.windowMenu), (QStringList{"Control", "Messages", "Intensity", "Text Data"}));
        EXPECT_EQ(visibleEntries(w.editMenu), QStringList{"Copy Window"});
        EXPECT_EQ(visibleEntries(w.helpMenu), (QStringList{"A&bout Tesrap...", "|", "About Qt..."}));
        EXPECT_FALSE(w.recentSeparatorAction->isVisible());
        // Opened in the order run12, run13, the entries must read "&1 run13.vexa", "&2
        // run12.vexa": newest first, numbered from 1, without the directory.
        w.setCurrentSeries({QStringLiteral("/data/run12.vexa")});
        w.setCurrentSeries({QStringLiteral("/data/run13.vexa")});
        EXPECT_EQ(visibleEntries(w.fileMenu),
                  (fileActions + QStringList{"|", "|", "&1 run13.vexa", "&2 run12.vexa", "|", "E&xit"}));
    }
    MainWindow restarted;
    EXPECT_EQ(visibleEntries(restarted.fileMenu),
              (fileActions + QStringList{"|", "|", "&1 run13.vexa", "&2 run12.vexa", "|", "E&xit"}));
    // Leaves no recent series to later tests. A failed EXPECT does not return, so this line is
    // reached even when a layout differs.
    QSettings(organizationName, applicationName).clear();
}

TEST(MainWindowMenus, ToolBarItemsInOrder)
{
    MainWindow w;
    QStringList items;
    // Separators are handled first. An item with text is listed by it; a bare widget such as the
    // slider has an action without text and is listed by its class name instead.
    for (QAction *a : w.toolBar->actions()) {
        if (a->isSeparator())
            items << QStringLiteral("|");
        else if (QWidget *widget = w.toolBar->widgetForAction(a); widget && !a->text().isEmpty())
            items << a->text();
        else if (widget && a->text().isEmpty())
            items << QString::fromLatin1(widget->metaObject()->className());
        else
            items << a->text();
    }
    // Visibility is not checked here, so a hidden item would be listed as well.
    EXPECT_EQ(items, (QStringList{"&Open...", "&Save Current Image", "&Save Image Series", "|", "Zoom &In", "Zoom &Out", "QComboBox", "|", "Grey",
                                  "Inversed Grey", "Blue-red", "Red-blue", "|", "QSlider", "QSpinBox", "|",
                                  "Control", "Messages", "Intensity", "Text Data"}));
}
