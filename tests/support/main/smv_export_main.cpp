// tesrap_smv_export_series DIR: writes the demo series into DIR with its
// true shift corrections, opens it in the window and exports its frames as
// SMV with "Export SMV Images...", as a user would; prints the folder of
// the .img files and the file of the true cell. Used by
// tools/index_smv_export_with_dials.sh; needs a display (xvfb-run).
#include "app/application.h"
#include "app/mainwindow.h"
#include "support/demoseries.h"
#include "support/seriesproject.h"

#include <QAction>
#include <QDir>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextCodec>

#include <clocale>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    // The user's own settings and recent series stay untouched.
    QTemporaryDir settingsDir;
    qputenv("XDG_CONFIG_HOME", settingsDir.path().toUtf8());
    qputenv("XDG_CACHE_HOME", settingsDir.path().toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    Application app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF8"));

    SyntheticSeries series;
    QString error;
    if (!writeDemoSeries(QString::fromLocal8Bit(argv[1]), series, &error) ||
        !writeTrueSideFiles(series, TrueShifts, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    MainWindow w;
    w.openFiles({series.projectPath});
    if (w.series.frameFiles.size() != series.spec.frameCount ||
        w.shifts.shiftCorrections.size() != series.spec.frameCount) {
        std::fprintf(stderr, "the series did not open with its shift corrections\n");
        return 1;
    }
    w.exportSmvAction->trigger();
    const QStringList images = QDir(w.series.dataDir).entryList({QStringLiteral("*.img")}, QDir::Files);
    if (images.size() != series.spec.frameCount) {
        std::fprintf(stderr, "%d of %d frames exported\n", int(images.size()), series.spec.frameCount);
        return 1;
    }
    std::printf("%s\n%s\n", qPrintable(w.series.dataDir), qPrintable(demoTrueCellPath(series)));
    return 0;
}
