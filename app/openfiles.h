#ifndef TESRAP_APP_OPENFILES_H
#define TESRAP_APP_OPENFILES_H

#include <QStringList>

// What openFiles does with a list of files, chosen by the suffix of the
// first file alone, compared in lower case: "txt" a reflection list, "vexa"
// a project, anything else (no suffix too) a series of frame images.
enum class OpenKind { Nothing, ReflectionList, Project, Series };
OpenKind openKindOf(const QStringList &files);

#endif
