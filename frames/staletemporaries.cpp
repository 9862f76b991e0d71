#include "frames/staletemporaries.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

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
    // Only the names are read; the few that match are looked at further.
    // (A project folder holds its frames: hundreds of names.)
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        const QString name = entries.fileName();
        // (what either expression needs before it is tried)
        if (!name.startsWith(projectName) && !name.contains(QLatin1String(".tmp")))
            continue;
        if (!sideTemporary.match(name).hasMatch() && !imageTemporary.match(name).hasMatch())
            continue;
        if (entries.fileInfo().lastModified().toUTC().secsTo(now) < minimumAge)
            continue;
        found << name;
    }
    // in the order of QDir::Name
    std::sort(found.begin(), found.end(), [](const QString &x, const QString &y) { return x.compare(y) < 0; });
    return found;
}
