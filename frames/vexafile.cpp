#include "frames/vexafile.h"

#include "frames/keywordfile.h"

#include <QFileInfo>
#include <QTextCodec>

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

    KeywordFile file;
    if (file.load(path.toStdWString()) == 0) {
        errorText = QStringLiteral("Could not load file: %1").arg(path);
        return false;
    }

    if (!file.readNumber(L"CCDPIXELSIZE", ccdPixelSize)) {
        errorText = missingKeyword("CCDPIXELSIZE");
        return false;
    }
    // Both divide later (1/λ is the radius of the Ewald sphere).
    if (!(std::isfinite(ccdPixelSize) && ccdPixelSize > 0)) {
        errorText = notPositive("CCDPIXELSIZE");
        return false;
    }
    if (!file.readNumber(L"WAVELENGTH", wavelength)) {
        errorText = missingKeyword("WAVELENGTH");
        return false;
    }
    if (!(std::isfinite(wavelength) && wavelength > 0)) {
        errorText = notPositive("WAVELENGTH");
        return false;
    }
    if (!file.readNumber(L"ROTATIONAXIS", rotationAxis)) {
        errorText = missingKeyword("ROTATIONAXIS");
        return false;
    }
    if (!file.readNumber(L"STRETCHINGAMP", stretchingAmp))
        stretchingAmp = 0;
    if (!file.readNumber(L"STRETCHINGAZIMUTH", stretchingAzimuth))
        stretchingAzimuth = 0;

    KeywordFile block;
    if (!file.extractBlock(block, L"FILELIST", L"ENDFILELIST")) {
        errorText = QStringLiteral("Could not find a file list in the input file.");
        return false;
    }

    QStringList paths;
    QList<double> stage, beam, overall;
    for (int i = 0; i < block.lineCount(); ++i) {
        KeywordFile single;
        single.appendLine(block.line(i));
        std::wstring name;
        double s = 0, b = 0, o = 0;
        if (!single.readFileEntry(L"FILE", name, s, b, o))
            continue;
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
