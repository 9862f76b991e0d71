// The peak list (.pk): the 2D peaks of every frame with their group tags.
//
// One line per peak, frames in order, fixed notation with one decimal,
// fields right-aligned, CR LF line ends:
//
//   number(8) frame(5) index(6) x(7) y(7) I_point(9) I_2D(12) tags(17)
//         12    3     7  123.4    6.8   1500.0      2400.0 A000000000000000
//
// A value that fills or overflows its field gets one blank in front, so
// that it never runs into the field before it.  The tags of a peak are a
// 64-bit mask with tag t in bit 63 - t, written as 16 upper-case
// hexadecimal digits.
//
// Read back are lines of 6 (no I_2D, no tags), 7 (no I_2D) or 8 fields;
// the running numbers must be 1, 2, 3, ...  The peak index is read and not
// used; peaks get the ID of their line (running number - 1).
#ifndef TESRAP_FRAMES_PEAKLISTFILE_H
#define TESRAP_FRAMES_PEAKLISTFILE_H

#include "crystal/peak3d.h"
#include "frames/sidefileio.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#include <functional>

using PeakTagLists = QVector<QVector<QList<int>>>;

// The mask of a tag list: "%08X%08X" of the two halves, tags 0 to 31
// first; tags outside 0..63 are ignored.  An empty list gives
// "0000000000000000".
QString peakTagMask(const QList<int> &tags);
// The mask of peak p of frame f; "8000000000000000" (tag 0 alone) when
// tags has no entry for it.
QString peakTagMask(const PeakTagLists &tags, int frame, int peak);
// The tags of a mask text in ascending order; none when the text is not a
// hexadecimal number of at most 64 bits.
QList<int> peakTagsFromMask(const QString &text);

// The largest peak list the reader takes: 512 MB, seven million peak lines
// of 73 bytes (a thousand frames of 7,000 peaks each), where a hunt keeps
// tens to hundreds of peaks a frame and a list of 1,000 frames takes a few
// MB.
constexpr qint64 peakListMaxBytes = qint64(512) << 20;

// The whole file for these peaks.
QByteArray formatPeakList(const QList<QList<Peak3D>> &peaks, const PeakTagLists &tags);

struct PeakListEntry
{
    int frame = 0;
    float x = 0, y = 0;
    float intensity = 0, intensity2D = 0;
    QByteArray mask;  // at most 16 characters; empty on 6-field lines
};

struct PeakListScan
{
    enum End {
        Complete,     // every line read
        WrongFormat,  // a line of the wrong shape: nothing is usable,
                      // refused names the line and why
        NumberBreak,  // a running number out of sequence: likewise
        Refused       // a position beyond the frame bound or a value that is
                      // not finite: nothing is usable, refused names it
    };
    End end = Complete;
    QVector<PeakListEntry> entries;  // the lines accepted, in file order
    int lineCount = 0;               // non-empty lines of the file
    RefusedValue refused;
};

// Parses the bytes of a peak-list file.  LF, CR LF and CR end lines; empty
// lines and lines beginning with '#' are skipped.  A line whose field
// count is not 6, 7 or 8, that does not parse, or that names a negative
// frame ends the reading as WrongFormat.  progress, when given, is called
// with (i / 1000, number of lines) before line i for i = 0, 1000, 2000, ...
PeakListScan scanPeakList(const QByteArray &text, const std::function<void(int, int)> &progress = {});

// The peaks of frameCount frames from the accepted lines: per frame the
// peaks and their tags.  False, outputs untouched, when a line names a
// frame at or beyond frameCount.
bool peakListToFrames(const QVector<PeakListEntry> &entries, int frameCount,
                      QList<QList<Peak3D>> &peaks, PeakTagLists &tags);

#endif
