// Keys the window gives its actions: no binding that another action holds.
#include "app/shortcuts.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

TEST(Shortcuts, FirstFreeKeyPassesOverTakenBindings)
{
    const QKeySequence ctrlR(Qt::CTRL + Qt::Key_R);
    const QKeySequence f5(Qt::Key_F5);
    const QKeySequence f9(Qt::Key_F9);
    struct Case {
        QList<QKeySequence> bindings;
        QList<QKeySequence> taken;
        QKeySequence expected;
    };
    const Case cases[] = {
        {{ctrlR, f5}, {}, ctrlR},                  // nothing taken: the platform's first key
        {{ctrlR, f5}, {ctrlR}, f5},                // GNOME's Ctrl+R belongs to the palette
        {{f5}, {ctrlR}, f5},                       // other desktops
        {{ctrlR}, {ctrlR}, f9},                    // every binding taken: the fallback
        {{}, {}, f9},                              // no binding on this platform
        {{QKeySequence(), f5}, {}, f5},            // empty bindings are skipped
    };
    for (const Case &c : cases)
        EXPECT_EQ(firstFreeKey(c.bindings, c.taken, f9), c.expected) << c.expected.toString().toStdString();
}

TEST(Shortcuts, StandardKeyAvoidsTheKeysOfTheWindowActions)
{
    QMainWindow window;
    auto *palette = new QAction(QStringLiteral("Red-blue"), &window);
    palette->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_R));
    window.addAction(palette);
    const QKeySequence key = firstFreeStandardKey(QKeySequence::Refresh, &window, QKeySequence(Qt::Key_F5));
    EXPECT_FALSE(key.isEmpty());
    EXPECT_NE(key, QKeySequence(Qt::CTRL + Qt::Key_R));
    const QList<QKeySequence> bindings = QKeySequence::keyBindings(QKeySequence::Refresh);
    EXPECT_TRUE(bindings.contains(key) || key == QKeySequence(Qt::Key_F5));
}
