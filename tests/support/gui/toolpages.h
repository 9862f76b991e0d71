// Opening a tool-box page of the window by its title, as a click on its tab
// does.
#ifndef TESRAP_TESTS_SUPPORT_GUI_TOOLPAGES_H
#define TESRAP_TESTS_SUPPORT_GUI_TOOLPAGES_H

#include <QString>

class MainWindow;

// Fails the test when the window has no page of that title.
void showPage(MainWindow &w, const QString &title);

#endif
