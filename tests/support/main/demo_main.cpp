// tesrap_demo_series DIR: writes the demo series into DIR, has the program's
// open dialog start in DIR (the folder the settings store keeps for it) and
// prints the project file to open and the true cell's file.
#include "state/constants.h"
#include "support/demoseries.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

#include <clocale>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    SyntheticSeries series;
    QString error;
    if (!writeDemoSeries(QString::fromLocal8Bit(argv[1]), series, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    {
        QSettings settings(organizationName, applicationName);
        settings.setValue(QStringLiteral("workingDir"), QFileInfo(series.projectPath).absolutePath());
        settings.sync();
        if (settings.status() != QSettings::NoError)
            std::fprintf(stderr, "The open dialog's folder could not be stored in %s.\n",
                         qPrintable(settings.fileName()));
    }
    std::printf("%s\n%s\n", qPrintable(series.projectPath), qPrintable(demoTrueCellPath(series)));
    return 0;
}
