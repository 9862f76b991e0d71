/*
 * Shows message, file, colour and input dialogs, or, once an answerer is installed, describes the
 * call in a Request and returns the reply without opening a window. The public functions test
 * hasAnswerer first and use the Qt dialog otherwise. The answerer is one object shared by the
 * whole process, so it has to be set before the calls it should catch. Callers read the result in
 * the same way on both paths, with an empty file name meaning that nothing was chosen.
 */
#include "viewers/dialogs.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QIcon>
#include <QPixmap>

namespace Dialogs {

namespace {
// The local static is built on first use, so it is ready even when called during the start-up of
// other static objects.
Answerer &answerer()
{
    static Answerer a;
    return a;
}

// Calls the answerer without a test, so callers check hasAnswerer first. For file dialogs, text
// carries the start directory and title the caption.
Answer ask(Request::Kind kind, const QString &title, const QString &text, const QString &filter = QString())
{
    return answerer()(Request{kind, title, text, filter, QColor()});
}
} // namespace

// Setting an answerer that converts to false brings the real dialogs back.
void setAnswerer(Answerer a) { answerer() = std::move(a); }
bool hasAnswerer() { return static_cast<bool>(answerer()); }

void warning(QWidget *parent, const QString &title, const QString &text)
{
    if (hasAnswerer())
        ask(Request::Warning, title, text);
    else
        QMessageBox::warning(parent, title, text);
}

void about(QWidget *parent, const QString &title, const QString &richText, const QString &iconPath)
{
    if (hasAnswerer()) {
        ask(Request::About, title, richText);
        return;
    }
    auto *box = new QMessageBox(parent);
    // The box deletes itself once closed, so it has to live on the heap and must not be touched
    // after exec() returns.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(title);
    box->setWindowIcon(QIcon(iconPath));
    box->setIconPixmap(QPixmap(iconPath));
    box->setTextFormat(Qt::RichText);
    box->setText(richText);
    box->setStandardButtons(QMessageBox::Ok);
    box->exec();
}

void information(QWidget *parent, const QString &title, const QString &text)
{
    if (hasAnswerer())
        ask(Request::Information, title, text);
    else
        QMessageBox::information(parent, title, text);
}

QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    if (hasAnswerer()) {
        Request request{Request::Question, title, text, QString(), QColor()};
        // The answerer learns the default button but not the set of buttons offered, and its
        // choice is returned as it is.
        request.defaultButton = defaultButton;
        return answerer()(request).button;
    }
    return QMessageBox::question(parent, title, text, buttons, defaultButton);
}

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    if (hasAnswerer()) {
        const QStringList files = ask(Request::OpenFile, caption, dir, filter).files;
        // An empty list stands for a cancelled dialog and gives a null string, as QFileDialog
        // does; of several files only the first counts.
        return files.isEmpty() ? QString() : files.first();
    }
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    if (hasAnswerer())
        return ask(Request::OpenFiles, caption, dir, filter).files;
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    if (hasAnswerer()) {
        const QStringList files = ask(Request::SaveFile, caption, dir, filter).files;
        return files.isEmpty() ? QString() : files.first();
    }
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir)
{
    if (hasAnswerer()) {
        const QStringList files = ask(Request::ExistingDirectory, caption, dir).files;
        return files.isEmpty() ? QString() : files.first();
    }
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

QColor getColor(const QColor &initial, QWidget *parent, const QString &title)
{
    if (hasAnswerer())
        return answerer()(Request{Request::Colour, title, QString(), QString(), initial}).colour;
    // Only the real dialog replaces an invalid start colour by white; the answerer receives
    // initial unchanged. A cancelled dialog returns an invalid colour, which callers can test with
    // isValid().
    return QColorDialog::getColor(initial.isValid() ? initial : QColor(Qt::white), parent, title);
}

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
                        QString *selectedFilter, bool confirmOverwrite)
{
    if (hasAnswerer()) {
        const Answer a = ask(Request::SaveFile, caption, dir, filter);
        // When the answer names no filter, the first one offered is reported: "A (*.a);;B (*.b)"
        // gives "A (*.a)". This is written even when no file was chosen, and a null selectedFilter
        // is allowed.
        if (selectedFilter)
            *selectedFilter = a.selectedFilter.isEmpty() ? filter.section(QStringLiteral(";;"), 0, 0)
                                                         : a.selectedFilter;
        return a.files.isEmpty() ? QString() : a.files.first();
    }
    QFileDialog::Options options;
    // With confirmOverwrite off, the dialog accepts an existing file without asking, which leaves
    // that question to the caller. The flag has no effect on the answerer's path.
    if (!confirmOverwrite)
        options |= QFileDialog::DontConfirmOverwrite;
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, selectedFilter, options);
}

namespace {
// Integer, double and item requests share the double fields, with the limits passed on for the
// answerer to respect; the reply is not clamped to them.
Answer askInput(Request::Kind kind, const QString &title, const QString &label, double value, double minimum,
                double maximum, const QStringList &items = QStringList())
{
    Request request{kind, title, label, QString(), QColor()};
    request.value = value;
    request.minimum = minimum;
    request.maximum = maximum;
    request.items = items;
    return answerer()(request);
}
} // namespace

int getInt(QWidget *parent, const QString &title, const QString &label, int value, int minimum, int maximum,
           int step, bool *ok)
{
    if (hasAnswerer()) {
        // On this path ok must point to a bool, since it is written without a test.
        const Answer a = askInput(Request::Integer, title, label, value, minimum, maximum);
        *ok = a.accepted;
        // The cast drops the fraction, so an answer of 2.9 gives 2. A refusal returns the start
        // value, so only ok tells it from an accepted one.
        return a.accepted ? static_cast<int>(a.value) : value;
    }
    return QInputDialog::getInt(parent, title, label, value, minimum, maximum, step, ok);
}

double getDouble(QWidget *parent, const QString &title, const QString &label, double value, double minimum,
                 double maximum, int decimals, bool *ok)
{
    if (hasAnswerer()) {
        // step and decimals are not part of a request, so an accepted double comes back unrounded.
        const Answer a = askInput(Request::Double, title, label, value, minimum, maximum);
        *ok = a.accepted;
        return a.accepted ? a.value : value;
    }
    return QInputDialog::getDouble(parent, title, label, value, minimum, maximum, decimals, ok);
}

QString getItem(QWidget *parent, const QString &title, const QString &label, const QStringList &items,
                int current, bool editable, bool *ok)
{
    if (hasAnswerer()) {
        // The current index travels as the value, with the valid indices as limits: 0..2 for three
        // items. The reply comes back as text in item, not as an index, and a refusal gives an
        // empty string.
        const Answer a = askInput(Request::Item, title, label, current, 0, items.size() - 1, items);
        *ok = a.accepted;
        return a.accepted ? a.item : QString();
    }
    return QInputDialog::getItem(parent, title, label, items, current, editable, ok);
}

} // namespace Dialogs
