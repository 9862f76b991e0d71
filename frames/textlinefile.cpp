/*
 * Holds a side file as its non-empty lines, with a parallel list of the line numbers they have in
 * the file. Reading fills both lists together and the numbered filter pairs them by index, so code
 * that changes one must change the other in the same way.
 */
#include "frames/textlinefile.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include "frames/sidefileio.h"

namespace {

const QString sideFileKind = QStringLiteral("side file");

} // namespace

QString TextLineFile::refusalReason(const QString &path)
{
    return fileRefusalReason(path, maxFileBytes, sideFileKind);
}

bool TextLineFile::readTextLines(const QString &path)
{
    QByteArray bytes;
    if (!readOutsideFile(path, maxFileBytes, sideFileKind, bytes))
        return false;
    // Line ends are split here, so that a lone CR ends a line too.
    QTextStream in(bytes);
    const QString text = in.readAll();
    bytes.clear();

    // The old lines go only now that the read has succeeded; a failed read has already returned.
    m_lines.clear();
    m_numbers.clear();
    m_lines.reserve(10000);
    int number = 1;
    const int n = text.size();
    const QChar *p = text.constData();
    int start = 0;
    for (int i = 0; i < n; ++i) {
        const ushort c = p[i].unicode();
        if (c != '\n' && c != '\r')
            continue;
        if (i > start) {
            m_lines.append(text.mid(start, i - start));
            m_numbers.append(number);
        }
        if (c == '\r' && i + 1 < n && p[i + 1].unicode() == '\n')
            ++i;
        start = i + 1;
        ++number;
    }
    // A last line without a terminator is taken here; after a final line end, start equals n and
    // nothing is added.
    if (start < n) {
        m_lines.append(text.mid(start));
        m_numbers.append(number);
    }
    return true;
}

void TextLineFile::removeEmptyLines()
{
    QStringList kept;
    QVector<int> numbers;
    kept.reserve(m_lines.size());
    for (int i = 0; i < m_lines.size(); ++i) {
        if (m_lines.at(i).isEmpty())
            continue;
        kept.append(m_lines.at(i));
        // A line without a recorded number gets 0, which no line of a file has.
        numbers.append(i < m_numbers.size() ? m_numbers.at(i) : 0);
    }
    m_lines = kept;
    m_numbers = numbers;
}

QStringList TextLineFile::linesWithoutPrefix(const QString &prefix) const
{
    QStringList kept;
    for (const QString &line : m_lines)
        if (!line.startsWith(prefix, Qt::CaseSensitive))
            kept.append(line);
    return kept;
}

QVector<TextLineFile::NumberedLine> TextLineFile::numberedLinesWithoutPrefix(const QString &prefix) const
{
    QVector<NumberedLine> kept;
    for (int i = 0; i < m_lines.size(); ++i)
        if (!m_lines.at(i).startsWith(prefix, Qt::CaseSensitive))
            kept.append({i < m_numbers.size() ? m_numbers.at(i) : 0, m_lines.at(i)});
    return kept;
}
