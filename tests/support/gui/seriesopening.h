// A frame series shown in the main window the way the openers leave it:
// frame list with nominal tilts, file table, frame selectors and the first
// frame shown with the automatic contrast range.
#ifndef TESRAP_TESTS_SUPPORT_GUI_SERIESOPENING_H
#define TESRAP_TESTS_SUPPORT_GUI_SERIESOPENING_H

#include <QStringList>

class MainWindow;

void showNewSeries(MainWindow &window, const QStringList &files);

#endif
