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

    // Reads the file, decoded with the application's locale codec (UTF-8,
    // a byte-order mark at the start dropped), split at LF, CR LF and CR,
    // and keeps the non-empty lines without their terminators.  False,
    // with the lines unchanged, when the file cannot be opened.
    bool readTextLines(const QString &path);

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
