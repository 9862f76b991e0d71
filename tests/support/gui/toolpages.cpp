/*
 * Selects the first page whose title matches exactly, case included; a miss leaves the current
 * page open.
 */
#include "support/gui/toolpages.h"

#include "app/mainwindow.h"

#include <gtest/gtest.h>

#include <QToolBox>

void showPage(MainWindow &w, const QString &title)
{
    for (int i = 0; i < w.toolBox->count(); ++i)
        if (w.toolBox->itemText(i) == title) {
            w.toolBox->setCurrentIndex(i);
            return;
        }
    ADD_FAILURE() << "no page " << title.toStdString();
}
