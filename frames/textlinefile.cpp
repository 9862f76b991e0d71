#include "frames/textlinefile.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A descriptor of the regular file at path of at most
// TextLineFile::maxFileBytes, or -1. What is at path is looked at before it
// is opened (opening a device can do something), and once more on the
// descriptor, opened without waiting, in case it changed in between: a
// pipe opened for reading would wait for a writer.
int openRegularFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > TextLineFile::maxFileBytes)
        return -1;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > TextLineFile::maxFileBytes) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The bytes of the file at path, when openRegularFile opens it.
bool readRegularFile(const QString &path, QByteArray &bytes)
{
    const int fd = openRegularFile(path);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    // (a file that grows while it is read is cut here, and refused)
    bytes = file.read(TextLineFile::maxFileBytes + 1);
    return file.error() == QFileDevice::NoError && bytes.size() <= TextLineFile::maxFileBytes;
}

} // namespace

QString TextLineFile::refusalReason(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QString();
    if (info.isDir())
        return QStringLiteral("it is a folder, not a file");
    if (!info.isFile())
        return QStringLiteral("it is not a regular file (a pipe or a device)");
    if (info.size() > maxFileBytes)
        return QStringLiteral("it holds %1 bytes, more than the %2 MB any side file can need")
            .arg(info.size())
            .arg(maxFileBytes >> 20);
    const int fd = openRegularFile(path);
    if (fd < 0)
        return QStringLiteral("it cannot be read");
    ::close(fd);
    return QString();
}

bool TextLineFile::readTextLines(const QString &path)
{
    QByteArray bytes;
    if (!readRegularFile(path, bytes))
        return false;
    // Line ends are split here, so that a lone CR ends a line too.
    QTextStream in(bytes);
    const QString text = in.readAll();
    bytes.clear();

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
