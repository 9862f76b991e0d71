#include "image/smvfile.h"

#include <QByteArray>
#include <QSaveFile>

#include <cmath>
#include <vector>

namespace {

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
    m_text.replace(valueStart, end - valueStart, number);
    return true;
}

bool SmvHeader::setSize(int width, int height)
{
    return setValue(QStringLiteral("SIZE1"), width, 0) && setValue(QStringLiteral("SIZE2"), height, 0);
}

bool SmvHeader::setPixelSize(double size)
{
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
    return static_cast<unsigned short>(value);
}

bool SmvHeader::write(const CImgObj<float> &image, const QString &path) const
{
    QByteArray header = m_text.toLatin1();
    const int brace = header.indexOf('{');
    if (brace > 0)
        header.remove(0, brace);
    if (header.size() > headerBytes)
        return false; // a cut header would leave a file no reader understands
    header.append(QByteArray(headerBytes - header.size(), '\0'));

    const float *src = image.data();
    const std::size_t n = src != nullptr && image.width() > 0 && image.height() > 0
        ? static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height())
        : 0;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    bool ok = file.write(header) == header.size();
    // Pixels go out in blocks, so no second frame-sized buffer is needed.
    constexpr std::size_t block = 65536;
    std::vector<unsigned char> bytes(2 * (n < block ? n : block));
    for (std::size_t start = 0; ok && start < n; start += block) {
        const std::size_t count = n - start < block ? n - start : block;
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned short v = smvPixelValue(src[start + i]);
            bytes[2 * i] = static_cast<unsigned char>(v & 0xFF);
            bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
        }
        const qint64 length = static_cast<qint64>(2 * count);
        ok = file.write(reinterpret_cast<const char *>(bytes.data()), length) == length;
    }
    if (!ok) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
