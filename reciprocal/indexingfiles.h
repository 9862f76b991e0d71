// The result files of indexing: the SHELX reflection file (the observed
// reflections and the end line),
// the cell line of the .p4p file, the fixed-width table of indexed
// reflections for the log, and the list of indexed peaks on their frames
// (.ipf).
#ifndef TESRAP_RECIPROCAL_INDEXINGFILES_H
#define TESRAP_RECIPROCAL_INDEXINGFILES_H

#include "crystal/peak3d.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

// Index limits of the reflection file's 3-character index fields.
constexpr int kHklIndexMin = -99;
constexpr int kHklIndexMax = 999;

// The predicted reflections whose h, k, l do not occur among the observed
// ones, in prediction order.
QList<HKLRef> unobservedReflections(const QList<HKLRef> &predicted, const QList<HKLRef> &observed);

// The factor applied to every observed intensity so that the intensity
// field (7 characters, one decimal) holds every value whole: 1 up to a
// largest intensity of 10000, else 10^(4 - floor(log10 Imax)); negative
// intensities count ten times their size (the minus sign takes a digit),
// and the factor drops by ten more when a value still would not fit.
// Entries with indices (0, 0, 0) are not looked at.
float hklIntensityScale(const QList<HKLRef> &observed);

// The reflection file's text: the observed reflections only, since every
// line of an HKLF 4 file is read as a measurement (a predicted reflection
// nobody measured would become a measured zero). False when a reflection
// has an index outside kHklIndexMin .. kHklIndexMax (it is put into
// *outside).
bool hklFileText(const QList<HKLRef> &observed, QByteArray &text, HKLRef *outside = nullptr);

// "CELL" with a, b, c (3 decimals) and alpha, beta, gamma (2 decimals), each
// in 8 characters, and a line feed. False without a spanning basis.
bool p4pCellLine(const QList<Vec3D> &basis, QByteArray &line);

// The reflection file and the .p4p file of an indexing, each written whole
// or not at all, and what the log says of them.
struct HklAndP4pFiles
{
    float effectiveDStar = 0.0f;  // getEffectiveDStar of the reflections
    int unobserved = 0;           // predicted reflections of the measured wedge not among them
    bool hklWritable = true;      // false: an index outside the file's fields (outside), no file
    HKLRef outside;
    bool hklWritten = false;
    bool haveCell = false;        // the basis gives a cell line (else the .p4p file is empty)
    bool p4pWritten = false;
};
// Writes hklPath (the reflections with rounded indices, hklFileText) and
// p4pPath (p4pCellLine of the basis, or nothing without a cell); the
// prediction takes the first and last of tiltAngles.
HklAndP4pFiles writeHklAndP4pFiles(const QList<Peak3D> &reflections, const QList<double> &tiltAngles,
                                   const QList<Vec3D> &basis, const QString &hklPath, const QString &p4pPath);

// The log's table of indexed reflections: ruler, header, ruler, one line
// per reflection, ruler.
QString indexingTableText(const QList<Peak3D> &reflections);

// The indexed peaks of every frame and their file.
class IndexedPeaksOnFrames
{
public:
    QVector<QList<Peak3D>> peaksPerFrame;

    // Header line, then one line per peak of the selected frame (0-based),
    // or of every frame for -1.
    QByteArray text(int frameSelector) const;
    // Writes text(frameSelector) whole or not at all; false for an empty
    // path or when the file cannot be written.
    bool write(const QString &path, int frameSelector) const;
};

#endif
