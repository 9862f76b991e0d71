// Reflection lists as text: a SHELX reflection file read as h, k, l and
// intensity, a plain reflection list read as indices and positions, and the
// column files of 3D-view points written by the exports.
#ifndef TESRAP_RECIPROCAL_REFLECTIONLISTS_H
#define TESRAP_RECIPROCAL_REFLECTIONLISTS_H

#include "crystal/peak3d.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Every line that begins with three integers and a number (fields may run
// together at a minus sign, as in fixed-width SHELX lines) as h, k, l and
// intensity, flag 0; other lines are skipped. The closing (0, 0, 0) line is
// a record like any other. Empty when the file cannot be opened; then
// *refusal holds why, in words that follow "<path> is not used: " (a pipe,
// a device, more than hklFileMaxBytes), or is empty when nothing is there.
QList<HKL5> readHklIntensityList(const QString &path, QString *refusal = nullptr);
// The largest .hkl read: 512 MB, fifteen million reflection lines of 34
// bytes, beyond the largest unmerged data sets (a merged electron
// diffraction set holds some 10,000 reflections, under 1 MB).
constexpr qint64 hklFileMaxBytes = qint64(512) << 20;

// Reads a reflection list (".txt"): lines of an integer, h, k, l, x, y, z
// (Å⁻¹), a second value, the intensity and a word that must contain no
// "s"/"S"; every other line is skipped. False when the file cannot be opened
// (both lists untouched), with *refusal as readHklIntensityList gives it;
// otherwise both lists are replaced, in file order.
bool loadReflectionListText(const QString &path, QList<Vec3D> &positions, QList<HKLRef> &reflections,
                            QString *refusal = nullptr);
// The largest reflection list read: 512 MB, five million lines of ten
// fields (about 100 bytes), far more reflections than a series gives.
constexpr qint64 reflectionListMaxBytes = qint64(512) << 20;

// Points of a 3D view as a column text file: a header line, then one line
// per point (frame counted from 0), with h, k, l in front when withHkl.
class Peak3DExport
{
public:
    Peak3DExport() = default;
    explicit Peak3DExport(const QList<Peak3D> &peaks) : peaks_(peaks) {}

    void setPeaks(const QList<Peak3D> &peaks) { peaks_ = peaks; }
    const QList<Peak3D> &peaks() const { return peaks_; }

    // The whole file.
    QByteArray text(bool withHkl) const;
    // Writes the file whole or not at all; false for an empty path or when
    // it cannot be written.
    bool write(const QString &path, bool withHkl) const;

private:
    QList<Peak3D> peaks_;
};

// The short dump of 3D points: x, y, z, intensity, frame counted from 1,
// and the 2D position, one line each, no header.
QByteArray shortPeak3DDump(const QList<Peak3D> &peaks);

#endif
