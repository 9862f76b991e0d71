/*
 * Writes a small shell script that runs the given lines and then hands over with exec, so the
 * caller sees the measuring program's own exit status and output. Any failure gives an empty path.
 */
#include "support/measuringwrapper.h"

#include <QFile>

QString measuringProgramBehind(const QString &folder, const QString &name, const QString &before)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    const QByteArray text = QStringLiteral("#!/bin/sh\n%1\nexec '%2' \"$@\"\n")
                                .arg(before, QStringLiteral(TESRAP_FFTMEASURE_PROGRAM))
                                .toUtf8();
    if (script.write(text) != text.size() || !script.setPermissions(script.permissions() | QFileDevice::ExeOwner))
        return QString();
    return path;
}
