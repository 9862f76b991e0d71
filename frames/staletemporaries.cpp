#include "frames/staletemporaries.h"

#include "image/filestream.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

const QString &marker()
{
    static const QString text = QString::fromLatin1(saveTemporaryMarker);
    return text;
}

const QRegularExpression &ourTemporary()
{
    static const QRegularExpression pattern(QStringLiteral("^.+") + QRegularExpression::escape(marker())
                                            + QStringLiteral("[0-9]+-[0-9]+$"));
    return pattern;
}

void sortByName(QStringList &names)
{
    // in the order of QDir::Name
    std::sort(names.begin(), names.end(), [](const QString &x, const QString &y) { return x.compare(y) < 0; });
}

} // namespace

bool isOurSaveTemporary(const QString &name)
{
    return name.contains(marker()) && ourTemporary().match(name).hasMatch();
}

StaleTemporaries staleTemporaryFiles(const QString &folder, const QString &projectName, qint64 minimumAge)
{
    StaleTemporaries found;
    if (folder.isEmpty())
        return found;
    // What earlier versions left: a side file's QSaveFile temporary (its
    // name and ".XXXXXX") and a frame's ("<name>.tmp<pid>_<counter>").
    const bool earlier = !projectName.isEmpty();
    const QRegularExpression earlierSide(QStringLiteral("^") + QRegularExpression::escape(projectName)
                                         + QStringLiteral("\\.(sc|pk|uc)\\.[A-Za-z0-9]{6}$"));
    const QRegularExpression earlierImage(QStringLiteral("^.+\\.tmp[0-9]+_[0-9]+$"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Only the names are read; the few that match are looked at further.
    // (A project folder holds its frames: hundreds of names.)
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        const QString name = entries.fileName();
        const bool ours = isOurSaveTemporary(name);
        const bool perhapsUsers = !ours && earlier
            && ((name.startsWith(projectName) && earlierSide.match(name).hasMatch())
                || (name.contains(QLatin1String(".tmp")) && earlierImage.match(name).hasMatch()));
        if (!ours && !perhapsUsers)
            continue;
        const QFileInfo info = entries.fileInfo();
        // (a link or anything but a plain file is nothing a save leaves)
        if (info.isSymLink() || !info.isFile())
            continue;
        if (info.lastModified().toUTC().secsTo(now) < minimumAge)
            continue;
        (ours ? found.ours : found.perhapsUsers) << name;
    }
    sortByName(found.ours);
    sortByName(found.perhapsUsers);
    return found;
}
