// Temporary files that our saves leave in a folder when the program is
// killed while it writes. Every save writes its file under a temporary
// name that only this program makes (the target's name, the marker
// saveTemporaryMarker, the process number and a counter; see
// image/filestream.h): those are found in any folder, whatever was saved
// (side files, result files, frames, movie frames, volumes).
//
// Earlier versions named their temporaries in ways that a user may name a
// file too (a side file's name, a dot and six letters or digits, as
// "mor.pk.backup"; a file's name, ".tmp", digits, "_" and digits). Such
// names are only found, never to be removed: the caller says so and leaves
// them.
#ifndef TESRAP_FRAMES_STALETEMPORARIES_H
#define TESRAP_FRAMES_STALETEMPORARIES_H

#include <QString>
#include <QStringList>

// Files younger than this may belong to a save still running elsewhere.
constexpr qint64 staleTemporaryAgeSeconds = 60;

struct StaleTemporaries
{
    // Names that our saves alone make, at least minimumAge seconds old.
    QStringList ours;
    // Names as earlier versions made them beside the project, which may be
    // a user's (only looked for when a project name is given), as old.
    QStringList perhapsUsers;
};

// The stale temporary files in folder, each list sorted by name. The
// temporaries of earlier versions are looked for only for the side files
// of projectName (and the frames beside it) when projectName is not empty.
StaleTemporaries staleTemporaryFiles(const QString &folder, const QString &projectName,
                                     qint64 minimumAge = staleTemporaryAgeSeconds);

// Whether name is that of a temporary file of one of our saves.
bool isOurSaveTemporary(const QString &name);

#endif
