// Answers for the dialogs of a command, given in the order they are asked,
// and a record of what was asked.
#ifndef TESRAP_TESTS_SUPPORT_GUI_DIALOGSCRIPT_H
#define TESRAP_TESTS_SUPPORT_GUI_DIALOGSCRIPT_H

#include "viewers/dialogs.h"

#include <QList>
#include <QString>

// While installed, every dialog takes the next answer (a default answer,
// which cancels, once they run out). Remove it with
// Dialogs::setAnswerer({}) before the script goes out of scope.
struct DialogScript
{
    QList<Dialogs::Answer> answers;
    QList<Dialogs::Request> asked;

    void install()
    {
        Dialogs::setAnswerer([this](const Dialogs::Request &r) {
            asked << r;
            return answers.isEmpty() ? Dialogs::Answer() : answers.takeFirst();
        });
    }

    // A file or folder chosen (none: cancelled), with the filter left
    // selected in a save dialog.
    static Dialogs::Answer file(const QString &path, const QString &filter = QString())
    {
        Dialogs::Answer a;
        if (!path.isEmpty())
            a.files << path;
        a.selectedFilter = filter;
        return a;
    }
    static Dialogs::Answer number(double value)
    {
        Dialogs::Answer a;
        a.accepted = true;
        a.value = value;
        return a;
    }
    static Dialogs::Answer item(const QString &text)
    {
        Dialogs::Answer a;
        a.accepted = true;
        a.item = text;
        return a;
    }
    static Dialogs::Answer button(QMessageBox::StandardButton b)
    {
        Dialogs::Answer a;
        a.button = b;
        return a;
    }
};

#endif
