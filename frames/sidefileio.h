// Small pieces shared by the readers and writers of the text files kept
// next to a dataset (peak list, shift corrections, unit cell, hot pixels,
// mask).
//
// Numbers in these files never follow the user's locale: scanning runs in
// the C locale whatever the process locale is, and numbers are formatted
// with a '.' decimal point.  Files are written whole or not at all.
#ifndef TESRAP_FRAMES_SIDEFILEIO_H
#define TESRAP_FRAMES_SIDEFILEIO_H

#include "image/filestream.h"
#include "parallel/blocks.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <vector>

// vsscanf in the C locale: the number of conversions made, as sscanf gives
// it (EOF for an empty text).
int scanCLocale(const char *text, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(scanf, 2, 3)))
#endif
    ;

// Right-aligns text in a field of the given width, padding with blanks.
// A field that follows another (separated) and that its text fills or
// overflows gets one blank in front, so that it never runs into the field
// before it; lines of normal values are unchanged by this.
void appendField(QByteArray &line, const QByteArray &text, int width, bool separated = true);

// Fixed notation with the given number of decimals and a '.' point.
QByteArray fixedNumber(double value, int decimals);

// A file written whole or not at all: the data go to a temporary file of
// ours in the target's folder (named as saveTemporaryName gives it), which
// commit() flushes to disk and renames over the target.  A symbolic link at
// the path is followed, and an existing target's permissions are kept.  A
// writer destroyed without a successful commit() removes its temporary
// file and leaves the target as it was.
class WholeFileWriter
{
public:
    explicit WholeFileWriter(const QString &path);
    ~WholeFileWriter();
    WholeFileWriter(const WholeFileWriter &) = delete;
    WholeFileWriter &operator=(const WholeFileWriter &) = delete;

    // Makes the temporary file; false when the path is empty, the target
    // exists and may not be written, or the folder takes no new file.
    bool open();
    // The temporary file, open for writing once open() succeeded.
    QIODevice *device() { return &file; }
    // Whether all of the bytes were written.
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    // Flushes, closes and renames; false (target untouched) when anything
    // failed, a write before included.
    bool commit();
    // Drops the temporary file.
    void cancelWriting();

private:
    QString target;
    QFile file;
    bool failed = false;
};

// Writes the bytes to path through a WholeFileWriter.  False, with an
// existing file left as it was, when the folder is not writable, the write
// comes up short or the rename fails.
bool saveFileWhole(const QString &path, const QByteArray &bytes);
// head followed by the blocks in order (the parts of a text made on
// several threads), in one allocation.
QByteArray joinedBlocks(const QByteArray &head, const std::vector<QByteArray> &blocks);
// head followed by the text of items [0, n): make(first, last) gives the
// text of a block of `block` consecutive items, the blocks made on a few
// threads (forEachBlock) and put together in order.
template <typename Make>
QByteArray textInBlocks(const QByteArray &head, int n, int block, Make &&make)
{
    std::vector<QByteArray> blocks(std::size_t(n > 0 ? (n + block - 1) / block : 0));
    forEachBlock(n, block, defaultBlockWorkers(),
                 [&](int first, int last) { blocks[std::size_t(first / block)] = make(first, last); });
    return joinedBlocks(head, blocks);
}

// ------------------------------------------------------ outside files
// Every reader of a file from outside takes it through
// openRegularFileForReading (image/filestream.h), with the largest size a
// file of its kind can have; these give its refusal in words and read it.

// Why a reader does not read a file, in words that follow "<path> is not
// used: " (e.g. "it is not a regular file (a pipe or a device)"); size and
// limit in bytes, kind the file in the words "more than the 32 MB any
// side file can need". Empty for FileRefusal::None and Missing.
QString fileRefusalReason(FileRefusal refusal, qint64 size, qint64 limit, const QString &kind);
// The same for what stands at path now.
QString fileRefusalReason(const QString &path, qint64 limit, const QString &kind);
// The log line of a refused file: "<path> is not used: <reason>." (plain
// text: escape it for the log); empty when the reason is.
QString fileRefusalMessage(const QString &path, const QString &reason);

// The bytes of the regular file at path of at most limit bytes. False, with
// *reason the words of fileRefusalReason (empty when nothing is at path),
// for anything else, a read that fails, or memory that runs out.
bool readOutsideFile(const QString &path, qint64 limit, const QString &kind, QByteArray &bytes,
                     QString *reason = nullptr);

// Calls take(line) for every line of text (ended by LF, CR LF or CR), in
// order, each a copy without its terminator (so null-terminated: a scan
// never runs past the end of its line). With keepEmpty false, empty lines
// are passed over; a line end at the very end of text starts no line.
template <typename Take>
void forEachLine(const QByteArray &text, bool keepEmpty, Take &&take)
{
    const char *p = text.constData();
    const int n = text.size();
    int start = 0;
    for (int i = 0; i <= n; ++i) {
        if (i < n && p[i] != '\n' && p[i] != '\r')
            continue;
        if (i == n && start == n)
            break;
        if (keepEmpty || i > start)
            take(QByteArray(p + start, i - start));
        if (i < n && p[i] == '\r' && i + 1 < n && p[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
}

// Splits text into lines at LF, CR LF and CR; the terminators are removed.
// With keepEmpty false, empty lines are dropped.
QList<QByteArray> splitLines(const QByteArray &text, bool keepEmpty);

// ---------------------------------------------------------------- checks
// Every number a reader takes in from a side file or the project file is
// finite and inside the range it can have; a file with any other value is
// refused whole, never clamped or wrapped into range.

// Frame coordinates (a beam centre, peak, mask and hot-pixel positions)
// lie within this generous bound of any detector; a shift is smaller.
const double frameCoordinateLimit = 100000;
// Lengths of reciprocal basis vectors, 1/\u00C5.
const double reciprocalLengthMin = 1e-4;
const double reciprocalLengthMax = 10;
// Angles in degrees and percentages as written in the project file.
const double angleLimit = 3600;
const double percentLimit = 100;

// The first value of a file that a reader refused: its 1-based line, the
// value and what it was read as; or, for a line refused for its form, the
// line and why (reason).  line 0: nothing refused.
struct RefusedValue
{
    int line = 0;
    double value = 0;
    QString field;
    QString reason;
    bool isSet() const { return line > 0; }
};

// Records that line is refused for its form (reason: what is wrong with
// it, in a few words, e.g. "does not give three numbers: ..."), when
// nothing is recorded yet. Always false, for the reader to return.
bool refuseLine(RefusedValue &refused, int line, const QString &reason);
// A line's text as a message shows it: trimmed, and cut after 120
// characters with the number of characters it has.
QString shownLineText(const QString &text);
// Whether the whole text, but for blanks, reads with the format (as
// scanCLocale), giving every one of its conversions: a line with anything
// after its numbers (a damaged byte, a foreign line) does not.
template <typename... T>
bool scanWholeLine(const QByteArray &text, const char *format, T *...values)
{
    // " %n" after the format: how far the conversions and the blanks after
    // them reach.
    const QByteArray whole = QByteArray(format) + " %n";
    int used = -1;
    const int n = scanCLocale(text.constData(), whole.constData(), values..., &used);
    return n >= int(sizeof...(T)) && used == text.size();
}

// Whether value is finite and within [low, high]; otherwise, when refused
// holds nothing yet, it records the value.
bool acceptValue(double value, double low, double high, int line, const char *field, RefusedValue &refused);

// The log line for a refused file (plain text: escape it for the log).
QString refusedValueMessage(const QString &path, const RefusedValue &refused);

#endif
