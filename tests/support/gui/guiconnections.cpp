/*
 * Checks signal connections by taking them away: removeRow() disconnects a row and returns how far
 * the receiver count fell, which expectGuiConnections() compares with the number it expects.
 */
#include "support/gui/guiconnections.h"

#include <gtest/gtest.h>

int receiverCount(const QObject *sender, const char *signal)
{
    struct Access : QObject {
        // QObject::receivers is protected, so it has to be named through a derived class; the
        // pointer is still one to a QObject member and fits any sender.
        static int (QObject::*pointer())(const char *) const { return &Access::receivers; }
    };
    return (sender->*Access::pointer())(signal);
}

namespace {

// How many connections of the row there were; removes them.
int removeRow(const GuiConnection &row)
{
    const int before = receiverCount(row.sender, row.signal);
    if (!row.disconnect())
        return 0;
    return before - receiverCount(row.sender, row.signal);
}

} // namespace

void expectGuiConnections(MainWindow &w, const std::vector<GuiConnection> &rows)
{
    for (const GuiConnection &row : rows) {
        ASSERT_NE(row.sender, nullptr) << row.name;
        EXPECT_EQ(removeRow(row), 1) << "after construction: " << row.name;
    }
    w.connectGuiSignals(false);
    w.connectGuiSignals(true);
    for (const GuiConnection &row : rows)
        EXPECT_EQ(removeRow(row), 1) << "connected again: " << row.name;
    w.connectGuiSignals(false);
    for (const GuiConnection &row : rows)
        EXPECT_EQ(removeRow(row), 0) << "taken down: " << row.name;
    // removeRow() took the rows' connections away as it counted them, so they are made anew for
    // the caller.
    w.connectGuiSignals(true);
}
