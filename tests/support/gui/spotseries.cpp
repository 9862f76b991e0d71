/*
 * Computes each pixel from the frame number and the spot list; the files are filled through the
 * same function, so value() tells what a written pixel should hold.
 */
#include "support/gui/spotseries.h"

#include "image/imgobj.h"
#include "image/mrcfile.h"

#include <QDir>
#include <cstdlib>

float SpotSeries::value(int frame, int x, int y) const
{
    // Where squares overlap, the first spot in the list wins.
    for (const SeriesSpot &s : spots) {
        if (std::abs(x - s.centre.x()) <= s.half && std::abs(y - s.centre.y()) <= s.half)
            return s.value + 10.0f * frame;
    }
    return background(frame);
}

QStringList SpotSeries::write(const QString &dir, int count, const QString &prefix) const
{
    QStringList files;
    CImgObj<float> frame;
    if (!frame.resize(width, height))
        return {};
    for (int f = 0; f < count; ++f) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                frame.data()[y * width + x] = value(f, x, y);
        const QString path =
            QDir(dir).filePath(QStringLiteral("%1_%2.mrc").arg(prefix).arg(f + 1, 3, 10, QLatin1Char('0')));
        // Files written before a failure stay on disk, although the returned list is empty.
        if (!writeMrc(std::vector<CImgObj<float> *>{&frame}, path.toStdWString()))
            return {};
        files << path;
    }
    return files;
}
