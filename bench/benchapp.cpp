/*
 * Creates the Application once, after redirecting its settings; later calls find the instance and
 * return.
 */
#include "benchapp.h"

#include "app/application.h"

#include <QSettings>
#include <QTemporaryDir>

void ensureApplication()
{
    static QTemporaryDir settingsDir;
    // QCoreApplication keeps referring to argc and argv, so they must outlive this call.
    static int argc = 1;
    static char name[] = "tesrap_bench";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication::instance() != nullptr)
        return;
    qputenv("XDG_CONFIG_HOME", settingsDir.path().toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    new Application(argc, argv);
}
