/*
 * Renders a series and puts the chosen side files beside it, driven by a table that pairs a flag
 * bit with a suffix and a writer. The generation has to run first, since it fills in the paths and
 * the truth the writers read. The first failure ends the work and leaves the files written before
 * it in place.
 */
#include "support/seriesproject.h"

#include <QFile>
#include <QRegularExpression>

bool writeTrueSideFiles(const SyntheticSeries &series, unsigned files, QString *error)
{
    struct SideFile {
        TrueSideFile which;
        const char *suffix;
        bool (*write)(const SyntheticSeries &, const QString &);
    };
    // The peak list goes through a lambda because its writer has one more parameter than the
    // function pointer allows.
    const SideFile sideFiles[] = {
        {TruePeakList, "pk", [](const SyntheticSeries &s, const QString &path) { return writeTruePeakList(s, path); }},
        {TrueShifts, "sc", writeTrueShiftFile},
        {TrueUnitCell, "uc", writeTrueUnitCellFile},
        {TrueHotPixels, "hotpixels.txt", writeTrueHotPixelFile},
    };
    for (const SideFile &f : sideFiles) {
        if (!(files & f.which))
            continue;
        const QString path = sideFilePath(series, QString::fromLatin1(f.suffix));
        if (!f.write(series, path)) {
            if (error)
                *error = QStringLiteral("cannot write ") + path;
            return false;
        }
    }
    return true;
}

bool generateSeriesProject(const SyntheticSeriesSpec &spec, const QString &directory, SyntheticSeries &series,
                           unsigned files, QString *error)
{
    return generateSyntheticSeries(spec, directory, series, error) && writeTrueSideFiles(series, files, error);
}

bool recordAxisZero(const SyntheticSeries &series)
{
    QFile file(series.projectPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QString text = QString::fromLatin1(file.readAll());
    file.close();
    text.replace(QRegularExpression(QStringLiteral("ROTATIONAXIS [^\\n]*")), QStringLiteral("ROTATIONAXIS 0"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text.toLatin1()) > 0;
}
