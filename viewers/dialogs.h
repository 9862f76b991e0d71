#ifndef TESRAP_APP_DIALOGS_H
#define TESRAP_APP_DIALOGS_H

#include <QColor>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// Every modal dialog of the program goes through these calls, so that the
// tests can answer them. Without an installed answerer they show the usual
// Qt dialogs.
namespace Dialogs {

struct Request {
    enum Kind { Warning, Information, Question, OpenFile, OpenFiles, SaveFile, ExistingDirectory, About, Colour,
                // input dialogs
                Integer, Double, Item };
    Kind kind;
    QString title;
    QString text;      // message text, the start directory of a file dialog, the label of an input dialog
    QString filter;    // file dialogs only
    QColor initial;    // colour dialog only
    // input dialogs: the start value and range of a number, the items of a
    // list (value is the index of the current item)
    double value = 0;
    double minimum = 0;
    double maximum = 0;
    QStringList items;
    // questions: the button that Return presses
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answer for a request: file names for the file dialogs (empty = cancelled),
// a button for the message boxes, a colour for the colour dialog (invalid =
// cancelled).
struct Answer {
    QStringList files;
    QMessageBox::StandardButton button = QMessageBox::Ok;
    QColor colour;
    // input dialogs: OK (true) or cancel, and the number or item chosen
    bool accepted = false;
    double value = 0;
    QString item;
    // save dialog: the filter the user left selected (empty: the first)
    QString selectedFilter;
};

using Answerer = std::function<Answer(const Request &)>;

// Installs (or with an empty function removes) the answerer used instead of
// real dialogs.
void setAnswerer(Answerer answerer);
bool hasAnswerer();

void warning(QWidget *parent, const QString &title, const QString &text);
// A modal message box with the rich text and the icon (window icon and
// pixmap), deleted when closed.
void about(QWidget *parent, const QString &title, const QString &richText, const QString &iconPath);
void information(QWidget *parent, const QString &title, const QString &text);
// defaultButton is the one Return presses (NoButton: Qt's choice).
QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter);
QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &dir, const QString &filter);
QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter);
QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir);
// The standard colour dialog; an invalid colour when cancelled.
QColor getColor(const QColor &initial, QWidget *parent, const QString &title);

// ---- save dialog with its chosen filter, and the input dialogs
// The save dialog; *selectedFilter receives the filter left selected. The
// dialog asks before it names an existing file only with confirmOverwrite.
QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
                        QString *selectedFilter, bool confirmOverwrite);
// QInputDialog::getInt, getDouble and getItem; *ok false when cancelled.
int getInt(QWidget *parent, const QString &title, const QString &label, int value, int minimum, int maximum,
           int step, bool *ok);
double getDouble(QWidget *parent, const QString &title, const QString &label, double value, double minimum,
                 double maximum, int decimals, bool *ok);
QString getItem(QWidget *parent, const QString &title, const QString &label, const QStringList &items,
                int current, bool editable, bool *ok);

} // namespace Dialogs

#endif
