// The lines of the message log as a user sees them: text and colour of
// every paragraph.
#ifndef TESRAP_TESTS_SUPPORT_GUI_LOGREADER_H
#define TESRAP_TESTS_SUPPORT_GUI_LOGREADER_H

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

class MessageEdit;

struct LogLine
{
    QString text;
    QColor colour;  // of the line's first character
};

// Every non-empty paragraph of the log, in order.
QList<LogLine> logLines(const MessageEdit *log);
// Only the texts.
QStringList logTexts(const MessageEdit *log);
// The numbers, separated by ", ", of the last line that starts with
// prefix (empty when no line does), as the refinements log a cell.
QList<double> lastSix(const QStringList &log, const QString &prefix);

#endif
