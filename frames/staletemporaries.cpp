#include "frames/staletemporaries.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

QStringList staleTemporaryFiles(const QString &folder, const QString &projectName, qint64 minimumAge)
{
    QStringList found;
    if (folder.isEmpty() || projectName.isEmpty())
        return found;
    // The side files written through QSaveFile, whose temporary name is
    // the file's name and ".XXXXXX".
    const QString side = QRegularExpression::escape(projectName) + QStringLiteral("\\.(sc|pk|uc)");
    const QRegularExpression sideTemporary(QStringLiteral("^") + side + QStringLiteral("\\.[A-Za-z0-9]{6}$"));
    // The image files written whole by the library.
    const QRegularExpression imageTemporary(QStringLiteral("^.+\\.tmp[0-9]+_[0-9]+$"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                                                             QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (!sideTemporary.match(name).hasMatch() && !imageTemporary.match(name).hasMatch())
            continue;
        if (entry.lastModified().toUTC().secsTo(now) < minimumAge)
            continue;
        found << name;
    }
    return found;
}
