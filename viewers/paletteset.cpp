/*
 * Computes four colour tables in the constructor and hands out pointers to them, which stay valid
 * as long as the object lives.
 */
#include "viewers/paletteset.h"

const PaletteSet paletteSet;

PaletteSet::PaletteSet()
{
    grey.resize(256);
    inversedGrey.resize(256);
    rainbow.resize(256);
    reversedRainbow.resize(256);
    for (int k = 0; k < 256; ++k) {
        grey[k] = qRgb(k, k, k);
        inversedGrey[k] = qRgb(255 - k, 255 - k, 255 - k);
    }
    // Each ramp moves one channel in steps of 4, up to 252 or down to 3: entry 63 is (0, 252, 255)
    // and entry 64 is (0, 255, 255).
    for (int j = 0; j < 64; ++j) {
        rainbow[j] = qRgb(0, 4 * j, 255);
        rainbow[64 + j] = qRgb(0, 255, 255 - 4 * j);
        rainbow[128 + j] = qRgb(4 * j, 255, 0);
        rainbow[192 + j] = qRgb(255, 255 - 4 * j, 0);
    }
    for (int k = 0; k < 256; ++k)
        reversedRainbow[k] = rainbow[255 - k];
}

const QVector<QRgb> *PaletteSet::table(int i) const
{
    switch (i) {
    case 0:
        return &grey;
    case 1:
        return &inversedGrey;
    case 2:
        return &rainbow;
    case 3:
        return &reversedRainbow;
    default:
        return nullptr;
    }
}
