#ifndef TESRAP_APP_SHORTCUTS_H
#define TESRAP_APP_SHORTCUTS_H

#include <QKeySequence>
#include <QList>

class QWidget;

// The first of the platform's bindings of a standard key that no other
// action of the window holds. Desktops bind some standard keys to keys that
// the window already gives to its own actions (GNOME binds Refresh to Ctrl+R
// besides F5, and Ctrl+R is the red-blue palette); a clash would make both
// keys dead, so such a binding is passed over. When every binding is taken,
// the fallback is given.
QKeySequence firstFreeKey(const QList<QKeySequence> &bindings, const QList<QKeySequence> &taken,
                          const QKeySequence &fallback);
// firstFreeKey over the bindings of the standard key on this platform and
// the keys of every action of the window.
QKeySequence firstFreeStandardKey(QKeySequence::StandardKey key, const QWidget *window,
                                  const QKeySequence &fallback);

#endif
