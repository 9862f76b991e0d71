#include "frames/textlinefile.h"

#include <QFile>
#include <QTextStream>

bool TextLineFile::readTextLines(const QString &path)
{
    QFile file(path);
    // Line ends are split here, so that a lone CR ends a line too.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QTextStream in(&file);
    const QString text = in.readAll();
    file.close();

    m_lines.clear();
    m_lines.reserve(10000);
    const int n = text.size();
    const QChar *p = text.constData();
    int start = 0;
    for (int i = 0; i < n; ++i) {
        const ushort c = p[i].unicode();
        if (c != '\n' && c != '\r')
            continue;
        if (i > start)
            m_lines.append(text.mid(start, i - start));
        if (c == '\r' && i + 1 < n && p[i + 1].unicode() == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        m_lines.append(text.mid(start));
    return true;
}

void TextLineFile::removeEmptyLines()
{
    QStringList kept;
    kept.reserve(m_lines.size());
    for (const QString &line : qAsConst(m_lines))
        if (!line.isEmpty())
            kept.append(line);
    m_lines = kept;
}

QStringList TextLineFile::linesWithoutPrefix(const QString &prefix) const
{
    QStringList kept;
    for (const QString &line : m_lines)
        if (!line.startsWith(prefix, Qt::CaseSensitive))
            kept.append(line);
    return kept;
}
