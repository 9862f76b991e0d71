#include "viewers/dialogs.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QIcon>
#include <QPixmap>

namespace Dialogs {

namespace {
Answerer &answerer()
{
    static Answerer a;
    return a;
}

Answer ask(Request::Kind kind, const QString &title, const QString &text, const QString &filter = QString())
{
    return answerer()(Request{kind, title, text, filter, QColor()});
}
} // namespace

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
                                     QMessageBox::StandardButtons buttons)
{
    if (hasAnswerer())
        return ask(Request::Question, title, text).button;
    return QMessageBox::question(parent, title, text, buttons);
}

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    if (hasAnswerer()) {
        const QStringList files = ask(Request::OpenFile, caption, dir, filter).files;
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
    return QColorDialog::getColor(initial.isValid() ? initial : QColor(Qt::white), parent, title);
}

} // namespace Dialogs
