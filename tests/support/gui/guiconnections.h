#ifndef TESRAP_TESTS_SUPPORT_GUI_GUICONNECTIONS_H
#define TESRAP_TESTS_SUPPORT_GUI_GUICONNECTIONS_H

// Checks the connections that MainWindow::connectGuiSignals makes against a
// table of rows (sender, signal, window slot).

#include "app/mainwindow.h"

#include <QObject>

#include <functional>
#include <string>
#include <vector>

// How many connections the signal of sender has (QObject::receivers,
// reached through a member pointer named in a derived class and called on
// the sender itself: no cast to a type the sender does not have).
int receiverCount(const QObject *sender, const char *signal);

struct GuiConnection {
    std::string name;
    const QObject *sender = nullptr;
    const char *signal = nullptr;        // SIGNAL(...), to count the receivers
    std::function<bool()> disconnect;    // removes the row's connections
};

// One row: sender, SIGNAL(...) and the same signal and slot as member
// pointers, as connectGuiSignals connects them.
template <typename Sender, typename Signal, typename Slot>
GuiConnection guiConnection(const char *name, Sender *sender, const char *signalText, Signal signal,
                            MainWindow &w, Slot slot)
{
    return {name, sender, signalText,
            [sender, signal, &w, slot] { return QObject::disconnect(sender, signal, &w, slot); }};
}

// Every row is connected exactly once after construction, none is left
// after connectGuiSignals(false), and connectGuiSignals(true) brings each
// back exactly once. Leaves the window connected.
void expectGuiConnections(MainWindow &w, const std::vector<GuiConnection> &rows);

#endif
