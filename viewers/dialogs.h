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
    enum Kind { Warning, Information, Question, OpenFile, OpenFiles, SaveFile, ExistingDirectory, About, Colour };
    Kind kind;
    QString title;
    QString text;      // message text, or the start directory of a file dialog
    QString filter;    // file dialogs only
    QColor initial;    // colour dialog only
};

// Answer for a request: file names for the file dialogs (empty = cancelled),
// a button for the message boxes, a colour for the colour dialog (invalid =
// cancelled).
struct Answer {
    QStringList files;
    QMessageBox::StandardButton button = QMessageBox::Ok;
    QColor colour;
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
QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No);
QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter);
QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &dir, const QString &filter);
QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter);
QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir);
// The standard colour dialog; an invalid colour when cancelled.
QColor getColor(const QColor &initial, QWidget *parent, const QString &title);

} // namespace Dialogs

#endif
