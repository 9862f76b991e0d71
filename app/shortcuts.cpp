/*
 * Gathers the keys that the window's actions already hold and picks the first non-empty binding
 * outside that list.
 */
#include "app/shortcuts.h"

#include <QAction>
#include <QWidget>

QKeySequence firstFreeKey(const QList<QKeySequence> &bindings, const QList<QKeySequence> &taken,
                          const QKeySequence &fallback)
{
    for (const QKeySequence &key : bindings) {
        if (!key.isEmpty() && !taken.contains(key))
            return key;
    }
    return fallback;
}

QKeySequence firstFreeStandardKey(QKeySequence::StandardKey key, const QWidget *window,
                                  const QKeySequence &fallback)
{
    QList<QKeySequence> taken;
    for (const QAction *action : window->findChildren<QAction *>()) {
        // A widget-context shortcut works only while its own widget has the focus, so its keys
        // still count as free.
        if (action->shortcutContext() != Qt::WidgetShortcut)
            taken << action->shortcuts();
    }
    return firstFreeKey(QKeySequence::keyBindings(key), taken, fallback);
}
