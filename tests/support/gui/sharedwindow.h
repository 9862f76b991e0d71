// A test fixture whose tests share one main window, made before the first
// test of the suite and destroyed after the last (a window takes a while to
// build, and these tests only need its commands).
#ifndef TESRAP_TESTS_SUPPORT_GUI_SHAREDWINDOW_H
#define TESRAP_TESTS_SUPPORT_GUI_SHAREDWINDOW_H

#include "app/mainwindow.h"

#include <gtest/gtest.h>

// Derived is the fixture itself, so that every suite has its own window.
template <typename Derived>
class SharedWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { window = new MainWindow; }
    static void TearDownTestSuite()
    {
        delete window;
        window = nullptr;
    }
    static inline MainWindow *window = nullptr;
};

#endif
