#include "frames/sidefileio.h"

#include <QSaveFile>

#include <cmath>

#include <clocale>
#include <cstdarg>
#include <cstdio>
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

bool saveFileWhole(const QString &path, const QByteArray &bytes)
{
    if (path.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Small writes stay in the device's buffer until commit(), whose final
    // flush does not stop the rename when it fails: flush here and look.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QList<QByteArray> splitLines(const QByteArray &text, bool keepEmpty)
{
    QList<QByteArray> lines;
    const char *p = text.constData();
    const int n = text.size();
    int start = 0;
    for (int i = 0; i <= n; ++i) {
        if (i < n && p[i] != '\n' && p[i] != '\r')
            continue;
        if (i == n && start == n)
            break;
        if (keepEmpty || i > start)
            lines.append(text.mid(start, i - start));
        if (i < n && p[i] == '\r' && i + 1 < n && p[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    return lines;
}

bool acceptValue(double value, double low, double high, int line, const char *field, RefusedValue &refused)
{
    if (std::isfinite(value) && value >= low && value <= high)
        return true;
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
    return false;
}

QString shownLineText(const QString &text)
{
    const QString trimmed = text.trimmed();
    const int shown = 120;
    if (trimmed.size() <= shown)
        return trimmed;
    return trimmed.left(shown) + QStringLiteral("\u2026 (%1 characters)").arg(trimmed.size());
}

QString refusedValueMessage(const QString &path, const RefusedValue &refused)
{
    if (!refused.reason.isEmpty())
        return QStringLiteral("%1 is not used: line %2 %3.").arg(path).arg(refused.line).arg(refused.reason);
    return QStringLiteral("%1 is not used: line %2 gives %3 as %4, which is not a value it can have.")
        .arg(path)
        .arg(refused.line)
        .arg(QString::number(refused.value, 'g', 10), refused.field);
}
