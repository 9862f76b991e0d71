/*
 * Turns exceptions that leave an event handler into a warning box and gives the FFT wisdom a file
 * in the cache folder. Events pass through notify; its catch block calls reportCurrentException,
 * which gets the text from currentExceptionText. Both work on the exception in flight, so they are
 * valid inside a catch block only.
 */
#include "app/application.h"

#include "viewers/dialogs.h"

#include "image/fft2dplan.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QWidget>
#include <exception>
#include <string>

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportCurrentException();
    }
    return false;
}

QString Application::currentExceptionText()
{
    try {
        // Rethrows the exception in flight so that the handlers below can sort it by type; with
        // none in flight this ends the program.
        throw;
    } catch (const char *text) {
        return QString::fromLocal8Bit(text);
    } catch (const wchar_t *text) {
        return QString::fromWCharArray(text);
    } catch (const std::wstring &text) {
        return QString::fromStdWString(text);
    } catch (const std::string &text) {
        return QString::fromStdString(text);
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QString();
    }
}

void Application::reportCurrentException()
{
    QString text = currentExceptionText();
    if (text.isEmpty())
        text = QCoreApplication::translate("Application", "Unknown error.");
    Dialogs::warning(QApplication::activeWindow(), QCoreApplication::translate("Application", "Exception"),
                     text.trimmed());
}

QString Application::keepFftWisdomInCache()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // Without a usable folder no wisdom file is set, and the caller sees an empty path.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return QString();
    const QString path = QDir(folder).filePath(QStringLiteral("fftw-wisdom"));
    setFftWisdomFile(QFile::encodeName(path).toStdString());
    return path;
}
