// tesrap_demo_series DIR: writes the demo series into DIR and prints the
// project file to open.
#include "support/demoseries.h"

#include <QCoreApplication>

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
    std::printf("%s\n%s\n", qPrintable(series.projectPath), qPrintable(demoTrueCellPath(series)));
    return 0;
}
