/*
 * Reads and writes the small text files kept beside the frames, and words the reasons why one is
 * refused. Saving goes through a temporary file in the target's folder that is renamed over the
 * target at the end, so a failed save leaves the old file. Reading takes a whole file into memory
 * under a size limit. Parsers then scan its numbers in the C locale and note the first bad value
 * or line in a RefusedValue, which becomes one message for the user.
 */
#include "frames/sidefileio.h"

#include "image/filestream.h"

#include <QFileInfo>

#include <cmath>
#include <algorithm>
#include <limits>
#include <new>

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>
#include <locale.h>

namespace {

// The C locale object, made once for the life of the process.
locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

} // namespace

int scanCLocale(const char *text, const char *format, ...)
{
    const locale_t c = cLocale();
    // uselocale switches the calling thread only, so other threads keep their decimal sign.
    // Without the switch a locale with a decimal comma would stop reading "1.5" at the point. If
    // the C locale could not be made, the scan runs in the current one.
    const locale_t previous = c ? uselocale(c) : static_cast<locale_t>(nullptr);
    va_list args;
    va_start(args, format);
    const int n = std::vsscanf(text, format, args);
    va_end(args);
    if (c)
        uselocale(previous);
    return n;
}

void appendField(QByteArray &line, const QByteArray &text, int width, bool separated)
{
    // Text is never cut to the width. At width 8 "512.50" gets two blanks, while "-1234.56" fills
    // the field and gets one blank if separated, none otherwise.
    if (separated && text.size() >= width)
        line.append(' ');
    else if (text.size() < width)
        line.append(width - text.size(), ' ');
    line.append(text);
}

QByteArray fixedNumber(double value, int decimals)
{
    return QByteArray::number(value, 'f', decimals);
}

QByteArray joinedBlocks(const QByteArray &head, const std::vector<QByteArray> &blocks)
{
    // The sizes are summed first so that the text is allocated once and not regrown block by
    // block.
    int size = head.size();
    for (const QByteArray &block : blocks)
        size += block.size();
    QByteArray text;
    text.reserve(size);
    text += head;
    for (const QByteArray &block : blocks)
        text += block;
    return text;
}

WholeFileWriter::WholeFileWriter(const QString &path) : target(path) {}

WholeFileWriter::~WholeFileWriter()
{
    // Does nothing after commit(), which closes the file; a writer dropped earlier removes its
    // temporary file here.
    cancelWriting();
}

bool WholeFileWriter::open()
{
    if (target.isEmpty() || file.isOpen())
        return false;
    QFileInfo existing(target);
    // The file a link points to is the one replaced, not the link.
    for (int depth = 0; depth < 128 && existing.isSymLink(); ++depth)
        existing.setFile(existing.symLinkTarget());
    // Still a link after 128 steps: the links form a loop or too long a chain, and there is no
    // file to replace.
    if (existing.isSymLink())
        return false;
    // A rename asks for rights on the folder, not on the file it replaces, so a read-only target
    // has to be refused here.
    if (existing.exists() && (!existing.isFile() || !existing.isWritable()))
        return false;
    target = existing.filePath();
    // The temporary file must lie in the target's own folder, since rename() cannot move a file
    // across file systems.
    const QString folder = existing.absolutePath() + QLatin1Char('/');
    const std::string name = existing.fileName().toUtf8().toStdString();
    // A name left by an earlier process of the same number is passed over.
    for (int attempt = 0; attempt < 100; ++attempt) {
        file.setFileName(folder + QString::fromStdString(saveTemporaryName(name)));
        // NewOnly makes the open fail on a name already in use, so another file is never
        // overwritten. Only that failure leads to a further attempt; others end the search at
        // once.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (file.error() != QFileDevice::OpenError || !QFileInfo::exists(file.fileName()))
            return false;
    }
    if (!file.isOpen())
        return false;
    // The new file takes the place of the old one, so it is given the old one's permissions.
    if (existing.exists())
        file.setPermissions(existing.permissions());
    failed = false;
    return true;
}

bool WholeFileWriter::write(const char *data, qint64 size)
{
    if (!file.isOpen() || failed)
        return false;
    // One short write marks the whole file as failed: later writes are refused and commit()
    // discards it.
    if (file.write(data, size) != size)
        failed = true;
    return !failed;
}

bool WholeFileWriter::commit()
{
    // The order matters: the data is flushed, synced and closed before the rename, so the target's
    // name does not pass to a file still being written.
    if (!file.isOpen())
        return false;
    // (also what a writer that was handed device() wrote)
    bool ok = !failed && file.error() == QFileDevice::NoError && file.flush();
    if (ok)
        ::fsync(file.handle());  // where the file system supports it
    file.close();
    // Closing can bring up a write error of its own, so the state is asked once more before the
    // rename.
    ok = ok && file.error() == QFileDevice::NoError;
    const QByteArray from = QFile::encodeName(file.fileName()), to = QFile::encodeName(target);
    if (!ok || std::rename(from.constData(), to.constData()) != 0) {
        QFile::remove(file.fileName());
        return false;
    }
    return true;
}

void WholeFileWriter::cancelWriting()
{
    if (!file.isOpen())
        return;
    file.close();
    QFile::remove(file.fileName());
}

bool saveFileWhole(const QString &path, const QByteArray &bytes)
{
    WholeFileWriter file(path);
    return file.open() && file.write(bytes) && file.commit();
}

QString fileRefusalReason(FileRefusal refusal, qint64 size, qint64 limit, const QString &kind)
{
    switch (refusal) {
    // An absent file gives no reason, and fileRefusalMessage turns an empty reason into an empty
    // message, so it is passed over in silence.
    case FileRefusal::None:
    case FileRefusal::Missing:
        return QString();
    case FileRefusal::Folder:
        return QStringLiteral("it is a folder, not a file");
    case FileRefusal::NotRegular:
        return QStringLiteral("it is not a regular file (a pipe or a device)");
    case FileRefusal::TooLarge:
        // The shift turns bytes into whole MB, rounded down: 52428800 is shown as 50.
        return QStringLiteral("it holds %1 bytes, more than the %2 MB any %3 can need")
            .arg(size)
            .arg(limit >> 20)
            .arg(kind);
    case FileRefusal::Unreadable:
        break;
    }
    return QStringLiteral("it cannot be read");
}

QString fileRefusalReason(const QString &path, qint64 limit, const QString &kind)
{
    std::uint64_t size = 0;
    const FileRefusal refusal = outsideFileRefusal(QFile::encodeName(path).toStdString(), std::uint64_t(limit), &size);
    return fileRefusalReason(refusal, qint64(size), limit, kind);
}

QString fileRefusalMessage(const QString &path, const QString &reason)
{
    if (reason.isEmpty())
        return QString();
    return QStringLiteral("%1 is not used: %2.").arg(path, reason);
}

bool readOutsideFile(const QString &path, qint64 limit, const QString &kind, QByteArray &bytes, QString *reason)
{
    // A missing file also leaves the reason empty, so success must be judged by the return value.
    if (reason)
        reason->clear();
    FileRefusal refusal = FileRefusal::None;
    std::uint64_t size = 0;
    // (what one QByteArray holds, and the byte after the end)
    limit = std::min<qint64>(limit, std::numeric_limits<int>::max() - 64);
    const int fd = openRegularFileForReading(QFile::encodeName(path).toStdString(), std::uint64_t(limit), &refusal,
                                             &size);
    if (fd < 0) {
        if (reason)
            *reason = fileRefusalReason(refusal, qint64(size), limit, kind);
        return false;
    }
    bool ok = true;
    try {
        // One allocation of the size the file has; one byte more shows a
        // file that grew while it was read.
        QByteArray read(int(size) + 1, Qt::Uninitialized);
        qint64 done = 0;
        // Ends when the buffer is full or the file is. For a size of 10 the buffer holds 11:
        // eleven bytes read mean that the file grew, and it is refused; eight mean that it shrank,
        // and those eight are taken.
        while (done < read.size()) {
            const ssize_t got = ::read(fd, read.data() + done, std::size_t(read.size() - done));
            // A signal interrupted the read before any byte came; it is tried again.
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                ok = false;
            if (got <= 0)
                break;
            done += got;
        }
        if (ok && done > qint64(size)) {
            ok = false;
            if (reason)
                *reason = fileRefusalReason(FileRefusal::TooLarge, done, limit, kind);
        } else if (ok) {
            read.truncate(int(done));
            bytes = read;
        } else if (reason) {
            *reason = fileRefusalReason(FileRefusal::Unreadable, 0, limit, kind);
        }
    } catch (const std::bad_alloc &) {
        // Caught here so that the descriptor is closed on this path too.
        ok = false;
        if (reason)
            *reason = QStringLiteral("there is not enough memory to read its %1 bytes").arg(size);
    }
    ::close(fd);
    return ok;
}

QList<QByteArray> splitLines(const QByteArray &text, bool keepEmpty)
{
    QList<QByteArray> lines;
    forEachLine(text, keepEmpty, [&](QByteArray line) { lines.append(std::move(line)); });
    return lines;
}

bool acceptValue(double value, double low, double high, int line, const char *field, RefusedValue &refused)
{
    // Both bounds are allowed values; NaN and the infinities are refused whatever the bounds.
    if (std::isfinite(value) && value >= low && value <= high)
        return true;
    // Only the first refusal is kept, here and in refuseLine, so the message names the first fault
    // met.
    if (!refused.isSet()) {
        refused.line = line;
        refused.value = value;
        refused.field = QString::fromLatin1(field);
    }
    return false;
}

bool refuseLine(RefusedValue &refused, int line, const QString &reason)
{
    if (!refused.isSet()) {
        refused.line = line > 0 ? line : 1;
        refused.reason = reason;
    }
    // The result is false in every case, so a reader can record the refusal and leave in one
    // return statement.
    return false;
}

QString shownLineText(const QString &text)
{
    const QString trimmed = text.trimmed();
    const int shown = 120;
    // A line of 130 characters is shown as its first 120 and the note "(130 characters)".
    if (trimmed.size() <= shown)
        return trimmed;
    return trimmed.left(shown) + QStringLiteral("\u2026 (%1 characters)").arg(trimmed.size());
}

QString refusedValueMessage(const QString &path, const RefusedValue &refused)
{
    // refuseLine sets a reason, acceptValue a field and a value; whichever came first decides the
    // wording.
    if (!refused.reason.isEmpty())
        return QStringLiteral("%1 is not used: line %2 %3.").arg(path).arg(refused.line).arg(refused.reason);
    return QStringLiteral("%1 is not used: line %2 gives %3 as %4, which is not a value it can have.")
        .arg(path)
        .arg(refused.line)
        .arg(QString::number(refused.value, 'g', 10), refused.field);
}
