#include "frames/vexafile.h"

#include "frames/keywordfile.h"

#include <QFileInfo>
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

// The text of a line shown in a message, cut to a readable length.
QString notAFrameLine(const QString &path, int line, const QString &text)
{
    const int shown = 120;
    const QString cut = text.size() > shown ? text.left(shown) + QStringLiteral("\u2026 (%1 characters)").arg(text.size())
                                            : text;
    return QStringLiteral("%1: line %2 is not a frame line: %3").arg(path).arg(line).arg(cut);
}

// Generous upper bounds of the two constants that must be positive.
const double pixelSizeMax = 1;    // 1/\u00C5 per pixel
const double wavelengthMax = 10;  // \u00C5

} // namespace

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
    const auto refuse = [&]() {
        errorText = refusedValueMessage(path, refusedValue);
        return false;
    };

    KeywordFile file;
    if (file.load(path.toStdWString()) == 0) {
        errorText = QStringLiteral("Could not load file: %1").arg(path);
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
    if (!acceptValue(ccdPixelSize, 0, pixelSizeMax, line, "CCDPIXELSIZE", refusedValue))
        return refuse();
    if (!file.readNumber(L"WAVELENGTH", wavelength, &line)) {
        errorText = missingKeyword("WAVELENGTH");
        return false;
    }
    if (std::isfinite(wavelength) && wavelength <= 0) {
        errorText = notPositive("WAVELENGTH");
        return false;
    }
    if (!acceptValue(wavelength, 0, wavelengthMax, line, "WAVELENGTH", refusedValue))
        return refuse();
    if (!file.readNumber(L"ROTATIONAXIS", rotationAxis, &line)) {
        errorText = missingKeyword("ROTATIONAXIS");
        return false;
    }
    if (!acceptValue(rotationAxis, -angleLimit, angleLimit, line, "ROTATIONAXIS", refusedValue))
        return refuse();
    if (!file.readNumber(L"STRETCHINGAMP", stretchingAmp, &line))
        stretchingAmp = 0;
    else if (!acceptValue(stretchingAmp, -percentLimit, percentLimit, line, "STRETCHINGAMP", refusedValue))
        return refuse();
    if (!file.readNumber(L"STRETCHINGAZIMUTH", stretchingAzimuth, &line))
        stretchingAzimuth = 0;
    else if (!acceptValue(stretchingAzimuth, -angleLimit, angleLimit, line, "STRETCHINGAZIMUTH", refusedValue))
        return refuse();

    KeywordFile block;
    if (!file.extractBlock(block, L"FILELIST", L"ENDFILELIST")) {
        errorText = QStringLiteral("Could not find a file list in the input file.");
        return false;
    }

    QStringList paths;
    QList<double> stage, beam, overall;
    for (int i = 0; i < block.lineCount(); ++i) {
        KeywordFile single;
        single.appendLine(block.line(i), block.lineNumber(i));
        std::wstring name;
        double s = 0, b = 0, o = 0;
        if (!single.readFileEntry(L"FILE", name, s, b, o, &line)) {
            // A FILE line that is not a frame line, or a frame line whose
            // keyword is damaged, would drop a frame without a word: the
            // project is refused instead. Other lines (notes) are ignored.
            const QString text = QString::fromStdWString(block.line(i)).trimmed();
            std::wstring ignored;
            const bool fileLine = block.line(i).find(L"FILE") != std::wstring::npos;
            if (text.isEmpty() || (!fileLine && !single.readFileEntry(L"", ignored, s, b, o)))
                continue;
            refusedValue.line = block.lineNumber(i);
            refusedValue.field = QStringLiteral("frame line");
            errorText = notAFrameLine(path, block.lineNumber(i), text);
            return false;
        }
        if (!acceptValue(s, -angleLimit, angleLimit, line, "stage tilt", refusedValue)
            || !acceptValue(b, -angleLimit, angleLimit, line, "beam tilt", refusedValue)
            || !acceptValue(o, -angleLimit, angleLimit, line, "overall tilt", refusedValue))
            return refuse();
        paths.append(directory + QLatin1Char('/') + decodeFrameName(name));
        stage.append(s);
        beam.append(b);
        overall.append(o);
    }
    filePaths = paths;
    stageTilts = stage;
    beamTilts = beam;
    overallTilts = overall;
    return true;
}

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
