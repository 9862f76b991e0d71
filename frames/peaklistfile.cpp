#include "frames/peaklistfile.h"

#include "frames/sidefileio.h"

#include <QFile>
#include <QHash>

#include <cerrno>
#include <charconv>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <vector>

namespace {

const int tagCount = 64;

locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// White space as sscanf skips it in the C locale.
inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Sequential conversions over one line, with the rules of sscanf's "%d",
// "%f" and "%16s" (leading white space skipped), in the C locale.
class LineScanner
{
public:
    LineScanner(const char *begin, const char *end) : p(begin), e(end) {}

    bool readInt(int &value)
    {
        skipBlanks();
        if (p == e)
            return false;
        // A word of digits (the usual) is read as strtol reads it, without
        // a copy; every other word goes to strtol itself.
        const char *end = wordEnd();
        long v = 0;
        const std::from_chars_result fast = std::from_chars(p, end, v);
        if (fast.ec == std::errc() && fast.ptr == end) {
            if (v < INT_MIN || v > INT_MAX)
                return false;
            p = end;
            value = int(v);
            return true;
        }
        const char *word = token();
        char *stop = nullptr;
        errno = 0;
        const long slow = strtol_l(word, &stop, 10, cLocale());
        // the whole word: a damaged byte in it refuses the line
        if (stop == word || *stop != '\0' || errno == ERANGE || slow < INT_MIN || slow > INT_MAX)
            return false;
        p += stop - word;
        value = int(slow);
        return true;
    }

    bool readFloat(float &value)
    {
        skipBlanks();
        if (p == e)
            return false;
        // A decimal number (digits, a point, an exponent) is read without a
        // copy; from_chars rounds it to the nearest float as strtof does.
        // Every other word (a sign "+", hexadecimal, "inf", "nan", a value
        // beyond the float range, a damaged byte) goes to strtof itself.
        const char *end = wordEnd();
        const char *digits = (*p == '-' && p + 1 != end) ? p + 1 : p;
        if (isDigit(*digits) || *digits == '.') {
            float v = 0;
            const std::from_chars_result fast = std::from_chars(p, end, v, std::chars_format::general);
            if (fast.ec == std::errc() && fast.ptr == end) {
                p = end;
                value = v;
                return true;
            }
        }
        const char *word = token();
        char *stop = nullptr;
        const float slow = strtof_l(word, &stop, cLocale());
        if (stop == word || *stop != '\0')
            return false;
        p += stop - word;
        value = slow;
        return true;
    }

    bool readWord(QByteArray &word, int maxLength)
    {
        skipBlanks();
        const char *start = p;
        while (p != e && !isBlank(*p) && p - start < maxLength)
            ++p;
        if (p == start)
            return false;
        word = QByteArray(start, int(p - start));
        return true;
    }

private:
    void skipBlanks()
    {
        while (p != e && isBlank(*p))
            ++p;
    }
    const char *wordEnd() const
    {
        const char *q = p;
        while (q != e && !isBlank(*q))
            ++q;
        return q;
    }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    // The rest of the current word, NUL-terminated, for the C conversions
    // (which stop at its end anyway).
    const char *token()
    {
        scratch.assign(p, wordEnd());
        return scratch.c_str();
    }

    const char *p;
    const char *e;
    static thread_local std::string scratch;
};

thread_local std::string LineScanner::scratch;

int countFields(const char *p, const char *e)
{
    int fields = 0;
    bool inField = false;
    for (; p != e; ++p) {
        const bool blank = isBlank(*p);
        if (!blank && !inField)
            ++fields;
        inField = !blank;
    }
    return fields;
}

// One line as an entry; false when it has the wrong shape.
bool parseLine(const char *begin, const char *end, int &number, PeakListEntry &entry)
{
    const int fields = countFields(begin, end);
    if (fields < 6 || fields > 8)
        return false;
    LineScanner in(begin, end);
    int index = 0;
    if (!in.readInt(number) || !in.readInt(entry.frame) || !in.readInt(index) || !in.readFloat(entry.x)
        || !in.readFloat(entry.y) || !in.readFloat(entry.intensity))
        return false;
    if (fields == 8) {
        if (!in.readFloat(entry.intensity2D))
            return false;
    } else {
        entry.intensity2D = entry.intensity;
    }
    if (fields >= 7 && !in.readWord(entry.mask, 16))
        return false;
    // A frame number indexes the per-frame lists.
    return entry.frame >= 0;
}

} // namespace

QString peakTagMask(const QList<int> &tags)
{
    quint32 hi = 0, lo = 0;
    for (int t : tags) {
        if (t >= 0 && t < 32)
            hi |= quint32(1) << (31 - t);
        else if (t >= 32 && t < tagCount)
            lo |= quint32(1) << (63 - t);
    }
    return QString::asprintf("%08X%08X", hi, lo);
}

QString peakTagMask(const PeakTagLists &tags, int frame, int peak)
{
    if (frame < 0 || frame >= tags.size() || peak < 0 || peak >= tags.at(frame).size())
        return QStringLiteral("8000000000000000");
    return peakTagMask(tags.at(frame).at(peak));
}

QList<int> peakTagsFromMask(const QString &text)
{
    bool ok = false;
    const qulonglong mask = text.toULongLong(&ok, 16);
    QList<int> tags;
    if (!ok)
        return tags;
    for (int t = 0; t < tagCount; ++t)
        if (mask & (qulonglong(1) << (63 - t)))
            tags.append(t);
    return tags;
}

QByteArray formatPeakList(const QList<QList<Peak3D>> &peaks, const PeakTagLists &tags)
{
    // The lines are made on a few threads, a block of frames into a text of
    // its own (its lines numbered on from the peaks of the frames before
    // it), and put together in frame order.
    const int frames = peaks.size();
    std::vector<int> numberBefore(std::size_t(frames) + 1, 0);
    for (int f = 0; f < frames; ++f)
        numberBefore[std::size_t(f) + 1] = numberBefore[std::size_t(f)] + peaks.at(f).size();
    return textInBlocks(QByteArray(), frames, 16, [&](int first, int last) {
        QByteArray out;
        out.reserve((numberBefore[std::size_t(last)] - numberBefore[std::size_t(first)]) * 73);
        int n = numberBefore[std::size_t(first)];
        for (int f = first; f < last; ++f) {
            const QList<Peak3D> &frame = peaks.at(f);
            for (int p = 0; p < frame.size(); ++p) {
                const Peak3D &peak = frame.at(p);
                appendField(out, QByteArray::number(++n), 8, false);
                appendField(out, QByteArray::number(f), 5);
                appendField(out, QByteArray::number(p), 6);
                appendField(out, fixedNumber(peak.x, 1), 7);
                appendField(out, fixedNumber(peak.y, 1), 7);
                appendField(out, fixedNumber(peak.intensity, 1), 9);
                appendField(out, fixedNumber(peak.intensity2D, 1), 12);
                appendField(out, peakTagMask(tags, f, p).toLatin1(), 17);
                out.append("\r\n");
            }
        }
        return out;
    });
}

PeakListScan scanPeakList(const QByteArray &text, const std::function<void(int, int)> &progress)
{
    PeakListScan scan;
    const char *p = text.constData();
    const char *end = p + text.size();
    // The reader decodes UTF-8 text: a byte-order mark is not part of it.
    if (text.startsWith("\xEF\xBB\xBF"))
        p += 3;

    // Line boundaries first: the count drives the progress display.
    QVector<QPair<const char *, const char *>> lines;
    QVector<int> lineNumbers;  // of each in the file, from 1
    lines.reserve(text.size() / 64 + 1);
    lineNumbers.reserve(text.size() / 64 + 1);
    const char *start = p;
    int physicalLine = 1;
    for (const char *q = p; q <= end; ++q) {
        if (q != end && *q != '\n' && *q != '\r')
            continue;
        if (q > start) {
            lines.append(qMakePair(start, q));
            lineNumbers.append(physicalLine);
        }
        // CR LF ends one line
        if (q != end && !(*q == '\r' && q + 1 != end && q[1] == '\n'))
            ++physicalLine;
        start = q + 1;
    }
    scan.lineCount = lines.size();
    scan.entries.reserve(lines.size());

    for (int i = 0; i < lines.size(); ++i) {
        if (i % 1000 == 0 && progress)
            progress(i / 1000, lines.size());
        const char *b = lines.at(i).first;
        const char *e = lines.at(i).second;
        if (*b == '#')
            continue;
        int number = 0;
        PeakListEntry entry;
        const int line = lineNumbers.at(i);
        if (!parseLine(b, e, number, entry)) {
            scan.end = PeakListScan::WrongFormat;
            const int fields = countFields(b, e);
            const QString text = shownLineText(QString::fromLatin1(b, int(e - b)));
            refuseLine(scan.refused, line,
                       fields < 6 || fields > 8
                           ? QStringLiteral("has %1 fields, where a peak has 6, 7 or 8: %2").arg(fields).arg(text)
                           : QStringLiteral("does not read as a peak: %1").arg(text));
            return scan;
        }
        if (number != scan.entries.size() + 1) {
            scan.end = PeakListScan::NumberBreak;
            refuseLine(scan.refused, line,
                       QStringLiteral("gives the running number %1 where %2 is due")
                           .arg(number)
                           .arg(scan.entries.size() + 1));
            return scan;
        }
        if (!acceptValue(entry.x, -frameCoordinateLimit, frameCoordinateLimit, line, "x", scan.refused)
            || !acceptValue(entry.y, -frameCoordinateLimit, frameCoordinateLimit, line, "y", scan.refused)
            || !acceptValue(entry.intensity, -FLT_MAX, FLT_MAX, line, "I_point", scan.refused)
            || !acceptValue(entry.intensity2D, -FLT_MAX, FLT_MAX, line, "I_2D", scan.refused)) {
            scan.end = PeakListScan::Refused;
            return scan;
        }
        scan.entries.append(entry);
    }
    return scan;
}

namespace {

// The tags of a peak's mask text: a word of hexadecimal digits (the usual)
// is read here, as QString::toULongLong reads it in base 16, and peaks of
// the same mask share one list; any other word goes to peakTagsFromMask.
class MaskTags
{
public:
    QList<int> of(const QByteArray &mask)
    {
        qulonglong value = 0;
        if (!hexDigits(mask, value))
            return peakTagsFromMask(QString::fromLatin1(mask));
        const auto known = lists_.constFind(value);
        if (known != lists_.constEnd())
            return known.value();
        QList<int> tags;
        for (int t = 0; t < tagCount; ++t)
            if (value & (qulonglong(1) << (63 - t)))
                tags.append(t);
        lists_.insert(value, tags);
        return tags;
    }

private:
    static bool hexDigits(const QByteArray &mask, qulonglong &value)
    {
        if (mask.isEmpty() || mask.size() > 16)
            return false;
        for (const char c : mask) {
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else
                return false;
            value = (value << 4) | qulonglong(digit);
        }
        return true;
    }

    QHash<qulonglong, QList<int>> lists_;
};

} // namespace

bool peakListToFrames(const QVector<PeakListEntry> &entries, int frameCount,
                      QList<QList<Peak3D>> &peaks, PeakTagLists &tags)
{
    std::vector<int> perFrame(std::size_t(qMax(frameCount, 0)), 0);
    for (const PeakListEntry &entry : entries) {
        if (entry.frame < 0 || entry.frame >= frameCount)
            return false;
        ++perFrame[std::size_t(entry.frame)];
    }
    QList<QList<Peak3D>> newPeaks;
    PeakTagLists newTags(frameCount);
    newPeaks.reserve(frameCount);
    for (int f = 0; f < frameCount; ++f) {
        newPeaks.append(QList<Peak3D>());
        newPeaks.last().reserve(perFrame[std::size_t(f)]);
        newTags[f].reserve(perFrame[std::size_t(f)]);
    }
    MaskTags maskTags;
    for (int k = 0; k < entries.size(); ++k) {
        const PeakListEntry &entry = entries.at(k);
        Peak3D peak;
        peak.x = entry.x;
        peak.y = entry.y;
        peak.frame = entry.frame;
        peak.intensity = entry.intensity;
        peak.intensity2D = entry.intensity2D;
        peak.id = k;
        newPeaks[entry.frame].append(peak);
        newTags[entry.frame].append(maskTags.of(entry.mask));
    }
    peaks = newPeaks;
    tags = newTags;
    return true;
}
