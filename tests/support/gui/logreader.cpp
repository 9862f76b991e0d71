/*
 * Walks the text blocks of the log's document to get the text and colour of its lines, and parses
 * numbers out of a logged line.
 */
#include "logreader.h"

#include "viewers/messageedit.h"

#include <QTextBlock>
#include <QTextDocument>

QList<LogLine> logLines(const MessageEdit *log)
{
    QList<LogLine> lines;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        if (block.text().isEmpty())
            continue;
        LogLine line;
        line.text = block.text();
        const QTextBlock::iterator first = block.begin();
        // An iterator already at its end has no fragment to read, so such a block gives an invalid
        // QColor.
        line.colour = first.atEnd() ? QColor() : first.fragment().charFormat().foreground().color();
        lines << line;
    }
    return lines;
}

QStringList logTexts(const MessageEdit *log)
{
    QStringList texts;
    for (const LogLine &line : logLines(log))
        texts << line.text;
    return texts;
}

QList<double> lastSix(const QStringList &log, const QString &prefix)
{
    // Goes backwards so that the latest of several matching lines wins.
    for (int i = log.size() - 1; i >= 0; --i)
        if (log[i].startsWith(prefix)) {
            QList<double> v;
            for (const QString &f : log[i].mid(prefix.size()).split(QStringLiteral(", ")))
                v << f.toDouble();
            return v;
        }
    return {};
}
