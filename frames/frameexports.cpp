/*
 * Works out what the frame exports need without writing a file: output paths, frame groups,
 * whole-pixel shifts, 16-bit pixels, scaled sizes and SMV header values. Paths built from frame
 * stems can coincide, so clashingOutput takes the full list of outputs together with the input
 * frames. No function here keeps state between calls; failure is reported by a false result, and a
 * clash by a non-empty string.
 */
#include "frames/frameexports.h"

#include "crystal/peak3d.h"
#include "image/imgobj.h"
#include "image/smvfile.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cmath>
#include <cstdint>

QString frameFileStem(const QString &path)
{
    return QFileInfo(path).completeBaseName();
}

QString scaledFramePath(const QString &framePath)
{
    return QFileInfo(framePath).absolutePath() + QLatin1Char('/') + frameFileStem(framePath)
        + QStringLiteral("_s.mrc");
}

QString summedFramePath(const QString &directory, int group)
{
    // Three digits are a minimum width: group 7 gives 007.mrc, group 1000 gives 1000.mrc.
    return QStringLiteral("%1/%2.mrc").arg(directory).arg(group, 3, 10, QLatin1Char('0'));
}

QString smvFramePath(const QString &dataDir, const QString &framePath)
{
    return dataDir + QLatin1Char('/') + frameFileStem(framePath) + QStringLiteral(".img");
}

namespace {
// One spelling per file: the cleaned absolute path, resolved through links
// where the file exists.
QString comparablePath(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // The canonical path is empty for a file that does not exist, as with an output not yet
    // written.
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}
} // namespace

QString clashingOutput(const QStringList &outputs, const QStringList &frameFiles)
{
    QSet<QString> taken;
    for (const QString &frame : frameFiles)
        taken.insert(comparablePath(frame));
    QSet<QString> written;
    for (const QString &output : outputs) {
        const QString key = comparablePath(output);
        if (taken.contains(key) || written.contains(key))
            return output;
        written.insert(key);
    }
    return QString();
}

QList<QList<int>> summedFrameGroups(const QList<bool> &tiltSegmentStarts)
{
    QList<QList<int>> groups;
    // Flags false, true, false, true give the groups {1, 2} and {3}; frame 0 is left out because
    // no group is open yet.
    for (int i = 0; i < tiltSegmentStarts.size(); ++i) {
        if (tiltSegmentStarts[i])
            groups.append(QList<int>());
        if (!groups.isEmpty())
            groups.last().append(i);
    }
    return groups;
}

QPoint exportShift(const QPointF &shiftCorrection)
{
    // A correction of 1.7 moves the frame by -1 here, but by -2 in smvExportShift.
    return QPoint(static_cast<int>(std::trunc(-shiftCorrection.x())),
                  static_cast<int>(std::trunc(-shiftCorrection.y())));
}

QPoint smvExportShift(const QPointF &shiftCorrection)
{
    return QPoint(static_cast<int>(roundHalfAway(-shiftCorrection.x())),
                  static_cast<int>(roundHalfAway(-shiftCorrection.y())));
}

bool convertSumToUnsigned16(const CImgObj<float> &sum, double divisor, CImgObj<unsigned short> &out,
                            OutOfRangePixels &outOfRange)
{
    // Reset before the early return, so a failed call leaves no counts of an earlier frame.
    outOfRange = OutOfRangePixels();
    if (sum.isEmpty() || !out.resize(sum.width(), sum.height()))
        return false;
    const float *in = sum.data();
    unsigned short *dst = out.data();
    const int n = sum.count();
    for (int i = 0; i < n; ++i) {
        const double q = in[i] / divisor;
        // The negated test also catches NaN, whose conversion to an integer would be undefined.
        if (!(q > 0)) {  // negative, zero or NaN
            dst[i] = 0;
        } else if (q > 65535.0) {
            dst[i] = 65535;
            if (outOfRange.count == 0 || q > outOfRange.largest)
                outOfRange.largest = q;
            ++outOfRange.count;
        } else {
            // Here q is above 0 and at most 65535, so the cast fits; 0.9 becomes 0.
            dst[i] = static_cast<unsigned short>(q);
        }
    }
    return true;
}

bool scaledFrameSize(int width, int height, double scale, int &scaledWidth, int &scaledHeight, QString &why)
{
    const double w = std::trunc(width * scale);
    const double h = std::trunc(height * scale);
    // Written as a negation so that a NaN scale is refused too. On failure the caller's scaled
    // sizes stay untouched.
    if (!(w >= 1 && h >= 1)) {
        why = QStringLiteral("a %1 x %2 frame scaled by %3 has no pixels").arg(width).arg(height).arg(scale);
        return false;
    }
    // Multiplied as doubles, since the product of two int sides could overflow.
    if (w * h > static_cast<double>(CImgObj<float>::maxPixelCount())) {
        why = QStringLiteral("a %1 x %2 frame scaled by %3 would have %4 x %5 pixels, more than one image can hold")
                  .arg(width)
                  .arg(height)
                  .arg(scale)
                  .arg(static_cast<qint64>(w))
                  .arg(static_cast<qint64>(h));
        return false;
    }
    scaledWidth = static_cast<int>(w);
    scaledHeight = static_cast<int>(h);
    return true;
}

void setSmvSeriesValues(SmvHeader &header, double wavelength, double reciprocalPixelSize, double beamCenterX,
                        double beamCenterY)
{
    const double detectorPixel = 0.055;  // mm
    header.setWavelength(wavelength);
    header.setPixelSize(detectorPixel);
    // Neither divisor may be 0. A reciprocal pixel of 0.001 and a wavelength of 0.025 give 0.055 /
    // 0.001 / 0.025 = 2200 mm.
    header.setDistance(detectorPixel / reciprocalPixelSize / wavelength);
    // The frame's y goes first: a centre at x 99.5, y 199.5 gives 11 mm and 5.5 mm.
    header.setBeamCenter((beamCenterY + 0.5) * detectorPixel, (beamCenterX + 0.5) * detectorPixel);
    header.setDenzoBeam(beamCenterY * detectorPixel, beamCenterX * detectorPixel);
}

double smvOscillationRange(const QList<double> &tilts, int i)
{
    if (tilts.size() < 2 || i < 0 || i >= tilts.size())
        return 0.0;
    // Tilts 0, 1, 3 give ranges 1, 2, 2; falling tilts give negative ranges.
    if (i + 1 < tilts.size())
        return tilts[i + 1] - tilts[i];
    return tilts[i] - tilts[i - 1];
}
