// SMV images (".img"): a 512-byte text header of "key=value;" items between
// braces, followed by unsigned 16-bit little-endian pixels in the image's own
// row order.  SmvHeader keeps the header text, built from a fixed template
// whose changing values the export replaces, and writes float images with it.
#ifndef TESRAP_IMAGE_SMVFILE_H
#define TESRAP_IMAGE_SMVFILE_H

#include "image/imgobj.h"

#include <QByteArray>
#include <QString>

class SmvHeader
{
public:
    // Bytes taken by the header in the file.
    static constexpr int headerBytes = 512;

    SmvHeader();

    // The header text as it stands.
    const QString &text() const { return m_text; }

    // Replaces the value of the item `key` by value in fixed notation with
    // `precision` decimals ("." as decimal point, whatever the locale).
    // False, with the header unchanged, when there is no such item.
    bool setValue(const QString &key, double value, int precision);

    bool setSize(int width, int height);           // SIZE1, SIZE2
    bool setPixelSize(double size);                // PIXEL_SIZE
    bool setDistance(double distance);             // DISTANCE
    bool setPhi(double phi);                       // PHI
    bool setOscillation(double start, double range); // OSC_START, OSC_RANGE
    bool setWavelength(double wavelength);         // WAVELENGTH
    bool setBeamCenter(double x, double y);        // BEAM_CENTER_X, BEAM_CENTER_Y
    bool setDenzoBeam(double x, double y);         // DENZO_X_BEAM, DENZO_Y_BEAM

    // Writes the header and the image, each pixel clamped to 0..65535 and
    // truncated toward zero (not-a-number gives 0).  The file is written
    // whole or not at all; false when it cannot be created or written, or
    // when the header text does not fit in its 512 bytes.
    bool write(const CImgObj<float> &image, const QString &path) const;
    // The bytes write() puts into the file; empty when the header text does
    // not fit in its 512 bytes.
    QByteArray fileContents(const CImgObj<float> &image) const;

private:
    QString m_text;
};

// Writes the contents of an SMV file (fileContents) whole or not at all;
// false for contents shorter than a header or a file that cannot be written.
bool writeSmvFile(const QByteArray &contents, const QString &path);

// One pixel as stored: clamped to 0..65535, truncated toward zero, 0 for NaN.
unsigned short smvPixelValue(float value);

#endif // TESRAP_IMAGE_SMVFILE_H
