// A text side file held as a list of lines, with the two filters its
// readers apply (empty lines, comment lines).
#ifndef TESRAP_FRAMES_TEXTLINEFILE_H
#define TESRAP_FRAMES_TEXTLINEFILE_H

#include <QString>
#include <QStringList>
#include <QVector>

class TextLineFile
{
public:
    TextLineFile() = default;

    // No side file comes near this size (a hot-pixel list of a million
    // positions is about 20 MB); a larger file is not one of them.
    static constexpr qint64 maxFileBytes = qint64(32) << 20;

    // Reads the file, decoded with the application's locale codec (UTF-8,
    // a byte-order mark at the start dropped), split at LF, CR LF and CR,
    // and keeps the non-empty lines without their terminators.  False,
    // with the lines unchanged, when the file cannot be opened, is not a
    // regular file (a pipe, a device, a folder: never read, so that
    // neither waits for a writer nor reads without end) or holds more
    // than maxFileBytes.
    bool readTextLines(const QString &path);
    // Why readTextLines refuses the file at path, in words that follow
    // "<path> is not used: " (e.g. "it is not a regular file (a pipe or a
    // device)", "it cannot be read"); empty when nothing is at path or
    // the file reads.
    static QString refusalReason(const QString &path);

    QStringList lines() const { return m_lines; }
    // Keeps the non-empty lines in their order.  A line of blanks is not
    // empty.
    void removeEmptyLines();
    // The lines that do not begin with prefix (case-sensitive, no
    // trimming); the object is unchanged.
    QStringList linesWithoutPrefix(const QString &prefix) const;
    // The same lines with the 1-based number each has in the file.
    struct NumberedLine
    {
        int number;
        QString text;
    };
    QVector<NumberedLine> numberedLinesWithoutPrefix(const QString &prefix) const;

private:
    QStringList m_lines;
    QVector<int> m_numbers;  // the file's line number of each of m_lines
};

#endif
