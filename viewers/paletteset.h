// The four colour tables through which 8-bit display images are drawn.
#ifndef TESRAP_VIEWERS_PALETTESET_H
#define TESRAP_VIEWERS_PALETTESET_H

#include <QRgb>
#include <QVector>

// Four opaque 256-entry tables, in this order: 0 "Grey", 1 "Inversed Grey",
// 2 "Blue-red" and 3 "Red-blue".  Built once, never changed.
class PaletteSet
{
public:
    PaletteSet();

    // The table for i = 0..3, null for any other i.
    const QVector<QRgb> *table(int i) const;

    QVector<QRgb> grey;
    QVector<QRgb> inversedGrey;
    // Blue over cyan, green and yellow to red, in four ramps of 64 entries;
    // the last entry is (255, 3, 0).
    QVector<QRgb> rainbow;
    // rainbow in reverse order.
    QVector<QRgb> reversedRainbow;
};

// The one instance, built before main() runs.
extern const PaletteSet paletteSet;

#endif
