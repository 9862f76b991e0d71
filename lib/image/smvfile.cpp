/*
 * Builds SMV image files in memory and hands them on to be written. A header starts as fixed
 * template text, the setters all go through setValue() to swap single values in that text, and
 * fileContents() turns the text plus the pixels into one byte array. Failure travels as an empty
 * array: writeSmvFile() refuses anything shorter than a header, so write() then returns false.
 * setSize() has to run before writing, because SIZE1 and SIZE2 start as placeholder letters and
 * fileContents() does not fill them from the image.
 */
#include "image/smvfile.h"

#include "image/filestream.h"

#include <QByteArray>

#include <climits>
#include <cmath>
#include <vector>

namespace {

// setValue() depends on this layout: each key directly follows a line break, and each value ends
// at the first semicolon after it.
QString templateText()
{
    static const char *const items[][2] = {
        {"HEADER_BYTES", "  512"},
        {"DIM", "2"},
        {"BYTE_ORDER", "little_endian"},
        {"TYPE", "unsigned_short"},
        {"SIZE1", "XXXX"},
        {"SIZE2", "YYYY"},
        {"PIXEL_SIZE", "0.05"},
        {"BIN", "1x1"},
        {"BIN_TYPE", "HW"},
        {"ADC", "fast"},
        {"CREV", "1"},
        {"BEAMLINE", "TIMEPIX_ZQ"},
        {"DETECTOR_SN", "901"},
        {"DATE", "Tue Jun 26 09:43:09 2007"},
        {"TIME", "0.096288"},
        {"DISTANCE", "249.98"},
        {"TWOTHETA", "0.00"},
        {"PHI", "342.000"},
        {"OSC_START", "342.000"},
        {"OSC_RANGE", "1.000"},
        {"WAVELENGTH", "0.979340"},
        {"BEAM_CENTER_X", "154.96"},
        {"BEAM_CENTER_Y", "155.91"},
        {"DENZO_X_BEAM", "159.25"},
        {"DENZO_Y_BEAM", "154.96"},
    };
    QString text = QStringLiteral("{\n");
    for (const auto &item : items)
        text += QLatin1String(item[0]) + QLatin1Char('=') + QLatin1String(item[1]) + QStringLiteral(";\n");
    text += QLatin1Char('}');
    return text;
}

} // namespace

SmvHeader::SmvHeader() : m_text(templateText()) {}

bool SmvHeader::setValue(const QString &key, double value, int precision)
{
    if (key.isEmpty())
        return false;
    // The key must name an item: it starts a line and is followed by "=".
    int pos = -1;
    // A bare text search is not enough: "TIME" first turns up inside BEAMLINE=TIMEPIX_ZQ, where
    // the character before it is "=", so the search moves on to the real TIME item.
    for (int from = 0; (from = m_text.indexOf(key, from, Qt::CaseSensitive)) >= 0; ++from) {
        const int after = from + key.size();
        const bool startsItem = from == 0 || m_text.at(from - 1) == QLatin1Char('\n')
            || m_text.at(from - 1) == QLatin1Char('{');
        if (startsItem && after < m_text.size() && m_text.at(after) == QLatin1Char('=')) {
            pos = from;
            break;
        }
    }
    if (pos < 0)
        return false;
    const int valueStart = pos + key.size() + 1;
    const int end = m_text.indexOf(QLatin1Char(';'), valueStart);
    if (end < 0)
        return false;
    // arg() without "%L" formats in the C locale: "." and no group separators.
    const QString number = QStringLiteral("%1").arg(value, 8, 'f', precision).trimmed();
    // The new value may be longer or shorter than the old one, so later items shift; positions are
    // therefore searched afresh on every call. The 512-byte limit is checked only in
    // fileContents().
    m_text.replace(valueStart, end - valueStart, number);
    return true;
}

// The second item is replaced only if the first was found; the other two-value setters work the
// same way.
bool SmvHeader::setSize(int width, int height)
{
    return setValue(QStringLiteral("SIZE1"), width, 0) && setValue(QStringLiteral("SIZE2"), height, 0);
}

bool SmvHeader::setPixelSize(double size)
{
    // Six decimals, so 0.05 is stored as 0.050000.
    return setValue(QStringLiteral("PIXEL_SIZE"), size, 6);
}

bool SmvHeader::setDistance(double distance)
{
    return setValue(QStringLiteral("DISTANCE"), distance, 2);
}

bool SmvHeader::setPhi(double phi)
{
    return setValue(QStringLiteral("PHI"), phi, 2);
}

bool SmvHeader::setOscillation(double start, double range)
{
    return setValue(QStringLiteral("OSC_START"), start, 2) && setValue(QStringLiteral("OSC_RANGE"), range, 2);
}

bool SmvHeader::setWavelength(double wavelength)
{
    return setValue(QStringLiteral("WAVELENGTH"), wavelength, 6);
}

bool SmvHeader::setBeamCenter(double x, double y)
{
    return setValue(QStringLiteral("BEAM_CENTER_X"), x, 2) && setValue(QStringLiteral("BEAM_CENTER_Y"), y, 2);
}

bool SmvHeader::setDenzoBeam(double x, double y)
{
    return setValue(QStringLiteral("DENZO_X_BEAM"), x, 2) && setValue(QStringLiteral("DENZO_Y_BEAM"), y, 2);
}

unsigned short smvPixelValue(float value)
{
    // NaN first: it compares false with everything and must not reach the
    // conversion.
    if (std::isnan(value))
        return 0;
    if (value > 65535.0f)
        return 65535;
    if (value < 0.0f)
        return 0;
    // Only 0 to 65535 gets here, which matters because converting an out-of-range float to an
    // integer type is undefined. 12.9 becomes 12.
    return static_cast<unsigned short>(value);
}

QByteArray SmvHeader::fileContents(const CImgObj<float> &image) const
{
    QByteArray contents = m_text.toLatin1();
    const int brace = contents.indexOf('{');
    if (brace > 0)
        contents.remove(0, brace);
    if (contents.size() > headerBytes)
        return QByteArray(); // a cut header would leave a file no reader understands
    // Zero bytes fill the header up to exactly 512, so the first pixel is at offset 512 however
    // long the text is.
    contents.append(QByteArray(headerBytes - contents.size(), '\0'));

    const float *src = image.data();
    // Without pixel data or with an empty size, n is 0 and the result is the header alone.
    const std::size_t n = src != nullptr && image.width() > 0 && image.height() > 0
        ? static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height())
        : 0;
    if (2 * n > static_cast<std::size_t>(INT_MAX - headerBytes))
        return QByteArray(); // more than one byte array holds
    contents.resize(headerBytes + static_cast<int>(2 * n));
    // Taken after resize(), which may move the buffer.
    auto *bytes = reinterpret_cast<unsigned char *>(contents.data()) + headerBytes;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned short v = smvPixelValue(src[i]);
        // Low byte first, whatever the host's byte order, to match BYTE_ORDER in the header: 1000
        // (0x03E8) is stored as E8 03.
        bytes[2 * i] = static_cast<unsigned char>(v & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    return contents;
}

bool SmvHeader::write(const CImgObj<float> &image, const QString &path) const
{
    return writeSmvFile(fileContents(image), path);
}

bool writeSmvFile(const QByteArray &contents, const QString &path)
{
    if (contents.size() < SmvHeader::headerBytes)
        return false;
    return writeFileWhole(contents.constData(), std::size_t(contents.size()), path.toStdWString());
}
