/*
 * Reads a project file into its constants, the frame paths and three tilt lists that run parallel
 * to them. Loading goes in a fixed order: the keywords, the bounds of the file list, its frame
 * lines, then the lines outside it, with notes gathered along the way. A missing required keyword,
 * a missing list or a number out of range ends the load with an error text, while oddities that
 * leave the file readable only add a note. The constants are overwritten as they are read, but the
 * frame lists of an earlier load survive a failed one.
 */
#include "frames/vexafile.h"

#include "frames/keywordfile.h"

#include <QDir>
#include <QFileInfo>
#include <QPair>
#include <QTextCodec>

#include <algorithm>
#include <cmath>

namespace {

QString missingKeyword(const char *keyword)
{
    return QStringLiteral("Could not find keyword \"%1\" in the input file.").arg(QLatin1String(keyword));
}

QString notPositive(const char *keyword)
{
    return QStringLiteral("The value of keyword \"%1\" in the input file is not a positive number.")
        .arg(QLatin1String(keyword));
}

// Generous bounds of the two constants that must be positive.
const double pixelSizeMin = 1e-6;  // 1/\u00C5 per pixel
const double pixelSizeMax = 1;
const double wavelengthMin = 1e-4; // \u00C5
const double wavelengthMax = 10;
// No tilt series reaches beyond this, in either direction (degrees).
const double tiltLimit = 180;
// The lines a note names one by one; the rest are counted.
const int notedLinesShown = 5;

// "line 7 \"FILE c.mrc -30 0\", line 9 \"PROFILE note\"" for the first
// few of lines (number, text), and how many more.
QString namedLines(const QList<QPair<int, QString>> &lines)
{
    QStringList shown;
    for (int i = 0; i < lines.size() && i < notedLinesShown; ++i)
        shown << QStringLiteral("line %1 \"%2\"").arg(lines.at(i).first).arg(shownLineText(lines.at(i).second));
    QString text = shown.join(QStringLiteral(", "));
    if (lines.size() > notedLinesShown)
        text += QStringLiteral(" and %1 more").arg(lines.size() - notedLinesShown);
    return text;
}

// "1", "1 and 7", "1, 4 and 7".
QString lineNumbers(const QList<int> &numbers)
{
    QStringList words;
    for (int n : numbers)
        words << QString::number(n);
    if (words.size() < 2)
        return words.join(QString());
    const QString last = words.takeLast();
    return words.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// Tabs and runs of blanks become single blanks first, so an indented FILE followed by a tab still
// gives "FILE"; a blank line gives an empty word.
QString firstWord(const QString &text)
{
    return text.simplified().section(QLatin1Char(' '), 0, 0);
}

// A line's text as the log shows it (its bytes as UTF-8 where they are).
QString lineText(const std::wstring &line)
{
    return VexaFile::decodeFrameName(line).trimmed();
}

} // namespace

// The wide string is taken as one byte per character, and the bytes are tried as UTF-8, then as
// Latin-1, which has a character for every byte value and so cannot fail.
QString VexaFile::decodeFrameName(const std::wstring &name)
{
    QByteArray bytes;
    bytes.reserve(int(name.size()));
    for (wchar_t c : name) {
        if (static_cast<unsigned long>(c) > 0xFF)
            return QString::fromStdWString(name);  // not one character per byte
        bytes.append(char(static_cast<unsigned char>(c)));
    }
    QTextCodec *utf8 = QTextCodec::codecForMib(106);
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString decoded = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
    // Invalid bytes and a sequence cut off at the end both rule out UTF-8. The bytes C3 A9 decode
    // to é here, while a lone E9 is left as a remainder and becomes é through Latin-1.
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return decoded;
    return QString::fromLatin1(bytes);
}

bool VexaFile::load(const QString &path)
{
    const QFileInfo info(path);
    directory = info.absolutePath();
    baseName = info.completeBaseName();

    refusedValue = RefusedValue();
    loadNotes.clear();
    // Only for use right after acceptValue returned false: the message is built from the value it
    // recorded.
    const auto refuse = [&]() {
        errorText = refusedValueMessage(path, refusedValue);
        return false;
    };

    refusedFile = false;
    KeywordFile file;
    if (file.load(path.toStdWString(), std::uint64_t(maxFileBytes)) == 0) {
        const QString reason =
            fileRefusalReason(file.refusal(), QFileInfo(path).size(), maxFileBytes, QStringLiteral("project file"));
        // The reason is empty when nothing stands at path, and the plain message is used then;
        // refusedFile keeps the two cases apart.
        refusedFile = !reason.isEmpty();
        errorText = refusedFile ? fileRefusalMessage(path, reason) : QStringLiteral("Could not load file: %1").arg(path);
        return false;
    }

    int line = 0;
    if (!file.readNumber(L"CCDPIXELSIZE", ccdPixelSize, &line)) {
        errorText = missingKeyword("CCDPIXELSIZE");
        return false;
    }
    // Both divide later (1/λ is the radius of the Ewald sphere).
    if (std::isfinite(ccdPixelSize) && ccdPixelSize <= 0) {
        errorText = notPositive("CCDPIXELSIZE");
        return false;
    }
    // Finite values of zero or below already got their own message, so this catches NaN,
    // infinities and positive values outside the bounds.
    if (!acceptValue(ccdPixelSize, pixelSizeMin, pixelSizeMax, line, "CCDPIXELSIZE", refusedValue))
        return refuse();
    if (!file.readNumber(L"WAVELENGTH", wavelength, &line)) {
        errorText = missingKeyword("WAVELENGTH");
        return false;
    }
    if (std::isfinite(wavelength) && wavelength <= 0) {
        errorText = notPositive("WAVELENGTH");
        return false;
    }
    if (!acceptValue(wavelength, wavelengthMin, wavelengthMax, line, "WAVELENGTH", refusedValue))
        return refuse();
    if (!file.readNumber(L"ROTATIONAXIS", rotationAxis, &line)) {
        errorText = missingKeyword("ROTATIONAXIS");
        return false;
    }
    if (!acceptValue(rotationAxis, -angleLimit, angleLimit, line, "ROTATIONAXIS", refusedValue))
        return refuse();
    // The two stretching constants may be absent and then count as 0; one that is given must still
    // lie in range, or the file is refused.
    if (!file.readNumber(L"STRETCHINGAMP", stretchingAmp, &line))
        stretchingAmp = 0;
    else if (!acceptValue(stretchingAmp, -percentLimit, percentLimit, line, "STRETCHINGAMP", refusedValue))
        return refuse();
    if (!file.readNumber(L"STRETCHINGAZIMUTH", stretchingAzimuth, &line))
        stretchingAzimuth = 0;
    else if (!acceptValue(stretchingAzimuth, -angleLimit, angleLimit, line, "STRETCHINGAZIMUTH", refusedValue))
        return refuse();

    // The file list: after the first line that holds "FILELIST" up to the
    // next that holds "ENDFILELIST" (so an "ENDFILELIST" before any
    // "FILELIST" opens the list).
    int start = -1, end = -1;
    for (int i = 0; i < file.lineCount() && start < 0; ++i)
        if (file.line(i).find(L"FILELIST") != std::wstring::npos)
            start = i;
    // The search begins after the opening line, since "ENDFILELIST" itself holds "FILELIST" and
    // one line must not serve as both ends. With the marks at indices 5 and 9, the lines of the
    // list are 6 to 8.
    for (int i = start + 1; start >= 0 && i < file.lineCount() && end < 0; ++i)
        if (file.line(i).find(L"ENDFILELIST") != std::wstring::npos)
            end = i;
    if (start < 0 || end < 0) {
        errorText = QStringLiteral("Could not find a file list in the input file.");
        return false;
    }

    QList<Note> notes;
    // A constant given twice: the first line with a number counts.
    for (const char *keyword : {"CCDPIXELSIZE", "WAVELENGTH", "ROTATIONAXIS", "STRETCHINGAMP", "STRETCHINGAZIMUTH"}) {
        const std::vector<std::pair<int, double>> given = file.readNumbers(QString::fromLatin1(keyword).toStdWString());
        if (given.size() < 2)
            continue;
        QList<int> lines;
        bool differ = false;
        for (const std::pair<int, double> &g : given) {
            lines << g.first;
            // Written as a negated equality so that a NaN counts as a different value.
            differ = differ || !(g.second == given.front().second);
        }
        Note note;
        note.text = QStringLiteral("%1 is given on lines %2; the first, %3 on line %4, is used.")
                        .arg(QLatin1String(keyword), lineNumbers(lines))
                        .arg(given.front().second, 0, 'g', 10)
                        .arg(given.front().first);
        if (differ)
            note.text += QStringLiteral(" The other lines give other values: keep the one that is meant.");
        note.red = differ;
        notes << note;
    }

    QStringList paths;
    QList<double> stage, beam, overall;
    QList<QPair<int, QString>> skipped;       // lines of the list that are not frame lines
    QList<QPair<int, QString>> beyondLimit;   // frame lines with a tilt beyond the limit
    QList<QPair<QString, QList<int>>> listed; // each frame file and its lines
    for (int i = start + 1; i < end; ++i) {
        const std::wstring raw = file.line(i);
        // i counts the pieces held in memory, number the lines of the file; messages use number.
        const int number = file.lineNumber(i);
        // A line longer than the reader's pieces arrives in several: the
        // later pieces belong to the line before (named with it when it is
        // skipped; the rest of a frame line, which is not read).
        if (i > start + 1 && number == file.lineNumber(i - 1))
            continue;
        const QString text = lineText(raw);
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
            continue;
        // A KeywordFile of one line confines readFileEntry to this line, and passing number along
        // lets a refused tilt be reported with its place in the project file.
        KeywordFile single;
        single.appendLine(raw, number);
        std::wstring name;
        double s = 0, b = 0, o = 0;
        // The first word must be exactly FILE, so a longer keyword that only begins with it goes
        // to skipped, as does a line that readFileEntry turns down. Such a line does not stop the
        // load.
        if (firstWord(text) != QLatin1String("FILE") || !single.readFileEntry(L"FILE", name, s, b, o, &line)) {
            skipped.append(qMakePair(number, text));
            continue;
        }
        // Out of range is treated more strictly than malformed: one such tilt refuses the whole
        // file. The tests stop at the first failure, so stage is reported before beam and beam
        // before overall.
        if (!acceptValue(s, -angleLimit, angleLimit, line, "stage tilt", refusedValue)
            || !acceptValue(b, -angleLimit, angleLimit, line, "beam tilt", refusedValue)
            || !acceptValue(o, -angleLimit, angleLimit, line, "overall tilt", refusedValue))
            return refuse();
        // Tilts beyond 180° but within 3600° are kept and only noted: 200 is used and named in a
        // note, 4000 has already been refused, and exactly 180 passes without a note.
        QStringList far;
        const double tilts[3] = {s, b, o};
        const char *names[3] = {"stage", "beam", "overall"};
        for (int k = 0; k < 3; ++k)
            if (std::fabs(tilts[k]) > tiltLimit)
                far << QStringLiteral("%1 tilt %2\u00B0").arg(QLatin1String(names[k])).arg(tilts[k], 0, 'g', 10);
        if (!far.isEmpty())
            beyondLimit.append(qMakePair(number, far.join(QStringLiteral(", "))));
        const QString framePath = directory + QLatin1Char('/') + decodeFrameName(name);
        // The cleaned path serves only for comparing, so "a.mrc" and "./a.mrc" count as the same
        // file, while the list of frames keeps the path as built. Letter case still tells two
        // names apart.
        const QString key = QDir::cleanPath(framePath);
        auto same = std::find_if(listed.begin(), listed.end(),
                                 [&](const QPair<QString, QList<int>> &e) { return e.first == key; });
        if (same == listed.end())
            listed.append(qMakePair(key, QList<int>{number}));
        else
            same->second.append(number);
        // The four lists grow together, one entry per accepted frame line, so one index names the
        // same frame in each of them.
        paths.append(framePath);
        stage.append(s);
        beam.append(b);
        overall.append(o);
    }

    const QString listLines =
        QStringLiteral("lines %1 to %2").arg(file.lineNumber(start)).arg(file.lineNumber(end));
    if (!skipped.isEmpty()) {
        Note note;
        note.text = skipped.size() == 1
            ? QStringLiteral("1 line of the file list is not a frame line and was skipped: %1.").arg(namedLines(skipped))
            : QStringLiteral("%1 lines of the file list are not frame lines and were skipped: %2.")
                  .arg(skipped.size())
                  .arg(namedLines(skipped));
        note.text += QStringLiteral(" A frame line is FILE, the frame's file name and its stage, beam and overall "
                                    "tilt.");
        if (paths.isEmpty())
            note.text += QStringLiteral(" No frame line is left: the series has no frame.");
        note.red = paths.isEmpty();
        notes << note;
    } else if (paths.isEmpty()) {
        // Reached only when nothing was skipped, so the list is empty or holds just blank lines
        // and # comments.
        notes << Note{QStringLiteral("The file list (%1) holds no frame line: the series has no frame.").arg(listLines),
                      true};
    }

    // Frame lines outside the list are not read; a second FILELIST block
    // among them is the likeliest cause.
    QList<QPair<int, QString>> outside;
    // 0 stands for no second list found, and the first one found after the list is kept.
    int secondList = 0;
    for (int i = 0; i < file.lineCount(); ++i) {
        if (i >= start && i <= end)
            continue;
        // Later pieces of a long line are passed over here too, including those that continue the
        // ENDFILELIST line.
        if (i > 0 && file.lineNumber(i) == file.lineNumber(i - 1))
            continue;
        const QString text = lineText(file.line(i));
        const QString first = firstWord(text);
        // Unlike in the search for the first list, the word must stand alone at the start of the
        // line, so a comment that mentions FILELIST does not count.
        if (i > end && secondList == 0 && first == QLatin1String("FILELIST"))
            secondList = file.lineNumber(i);
        std::wstring name;
        double s = 0, b = 0, o = 0;
        KeywordFile single;
        single.appendLine(file.line(i), file.lineNumber(i));
        if (first == QLatin1String("FILE") && single.readFileEntry(L"FILE", name, s, b, o))
            outside.append(qMakePair(file.lineNumber(i), text));
    }
    if (!outside.isEmpty()) {
        QString text = secondList > 0
            ? QStringLiteral("Only the first file list (%1) is read: the FILELIST block at line %2 is not.")
                  .arg(listLines)
                  .arg(secondList)
            : QStringLiteral("The file list is %1.").arg(listLines);
        text += outside.size() == 1
            ? QStringLiteral(" 1 frame line outside it was not read: %1.").arg(namedLines(outside))
            : QStringLiteral(" %1 frame lines outside it were not read: %2.").arg(outside.size()).arg(namedLines(outside));
        notes << Note{text, true};
    }

    QStringList twice;
    for (const QPair<QString, QList<int>> &entry : listed)
        if (entry.second.size() > 1)
            twice << QStringLiteral("%1 on lines %2").arg(QFileInfo(entry.first).fileName(), lineNumbers(entry.second));
    if (!twice.isEmpty()) {
        const int shown = notedLinesShown;
        QString names = QStringList(twice.mid(0, shown)).join(QStringLiteral(", "));
        if (twice.size() > shown)
            names += QStringLiteral(" and %1 more").arg(twice.size() - shown);
        notes << Note{(twice.size() == 1
                           ? QStringLiteral("1 frame file is listed more than once in the file list: %1.")
                           : QStringLiteral("%1 frame files are listed more than once in the file list: %2.")
                                 .arg(twice.size()))
                              .arg(names)
                          + QStringLiteral(" Each of its lines is taken as a frame of its own."),
                      true};
    }

    if (!beyondLimit.isEmpty()) {
        QStringList shown;
        for (int i = 0; i < beyondLimit.size() && i < notedLinesShown; ++i)
            shown << QStringLiteral("line %1 (%2)").arg(beyondLimit.at(i).first).arg(beyondLimit.at(i).second);
        QString text = shown.join(QStringLiteral(", "));
        if (beyondLimit.size() > notedLinesShown)
            text += QStringLiteral(" and %1 more").arg(beyondLimit.size() - notedLinesShown);
        // Each arg call fills the lowest number left. The plural form spends %1 on the count
        // first, so the tilt limit lands in %2 there and in %1 in the singular form.
        notes << Note{(beyondLimit.size() == 1
                           ? QStringLiteral("1 frame line gives a tilt beyond \u00B1%1\u00B0, which no tilt series "
                                            "reaches: %2.")
                           : QStringLiteral("%1 frame lines give tilts beyond \u00B1%2\u00B0, which no tilt series "
                                            "reaches: %3.")
                                 .arg(beyondLimit.size()))
                              .arg(tiltLimit)
                              .arg(text)
                          + QStringLiteral(" They are used as they stand: check the FILE lines."),
                      true};
    }
    loadNotes = notes;

    // Stored together and only after the last return that reports a failure, so the paths and
    // tilts of an earlier load are not mixed with those of this one.
    filePaths = paths;
    stageTilts = stage;
    beamTilts = beam;
    overallTilts = overall;
    return true;
}

// Compares the lowest with the highest tilt, not neighbouring frames, so a slow drift still adds
// up to a change. Fewer than two tilts show nothing and give false.
bool tiltsDoNotChange(const QList<double> &tilts)
{
    if (tilts.size() < 2)
        return false;
    double low = tilts.first(), high = tilts.first();
    for (double t : tilts) {
        low = std::min(low, t);
        high = std::max(high, t);
    }
    return high - low <= tiltChangeMinimum;
}
