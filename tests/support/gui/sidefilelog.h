// The message log's paragraphs with their colours, for the side-file tests
// that run through the window.
#ifndef TESRAP_TESTS_SUPPORT_GUI_SIDEFILELOG_H
#define TESRAP_TESTS_SUPPORT_GUI_SIDEFILELOG_H

#include "support/sidefiles_testutil.h"
#include "viewers/messageedit.h"

#include <QColor>
#include <QList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace sidefiles_test {

struct LogLine
{
    QString text;
    QColor colour;
};

inline int logSize(const MessageEdit *log)
{
    const QTextDocument *d = log->document();
    // An empty log has one empty paragraph.
    if (d->blockCount() == 1 && d->firstBlock().text().isEmpty())
        return 0;
    return d->blockCount();
}

// The paragraphs of the log from paragraph `from` on, with their colours.
inline QList<LogLine> logLines(const MessageEdit *log, int from = 0)
{
    QList<LogLine> lines;
    if (logSize(log) == 0)
        return lines;
    int i = 0;
    for (QTextBlock b = log->document()->begin(); b.isValid(); b = b.next(), ++i)
        if (i >= from)
            lines.append({b.text(), b.begin().fragment().charFormat().foreground().color()});
    return lines;
}

} // namespace sidefiles_test

#endif
