#pragma once

#include <QString>

// The measuring program behind a shell script written in folder (named
// name): the script's lines before, then the program itself with the
// arguments it was given. The script's path; empty when it cannot be
// written.
QString measuringProgramBehind(const QString &folder, const QString &name, const QString &before);
