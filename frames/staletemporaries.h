// Temporary files that our own saves leave beside a project when the
// program is killed while it writes: a side file's save (the name of the
// side file, a dot and six letters or digits) and a frame or export file's
// save (its name, ".tmp", the process number, "_" and a counter).
#ifndef TESRAP_FRAMES_STALETEMPORARIES_H
#define TESRAP_FRAMES_STALETEMPORARIES_H

#include <QString>
#include <QStringList>

// Files younger than this may belong to a save still running elsewhere.
constexpr qint64 staleTemporaryAgeSeconds = 60;

// The names of such files in folder, for the project's base name, that are
// at least minimumAge seconds old, sorted.
QStringList staleTemporaryFiles(const QString &folder, const QString &projectName,
                                qint64 minimumAge = staleTemporaryAgeSeconds);

#endif
