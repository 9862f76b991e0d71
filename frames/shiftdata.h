// The shift corrections (.sc): the direct-beam centre and the shift of
// every frame relative to the first, in pixels.  Fixed notation with two
// decimals, fields right-aligned, CR LF line ends:
//
//     512.30  498.75             centre x(8), y(8)
//      1    0.00    0.00         i(4), shift x(8), y(8) of frame i - 1
//      2    1.50   -2.25
//
// A value that fills or overflows its field gets one blank in front, so
// that it never runs into the field before it.  Read back: the first line
// (after empty and '#' lines) as "%lf %lf", then every line that gives
// "%d %lf %lf" is a shift, numbered 1, 2, 3, ...; a later line that gives
// fewer values is passed over (and named), one that gives anything after
// its three values refuses the file.
#ifndef TESRAP_FRAMES_SHIFTDATA_H
#define TESRAP_FRAMES_SHIFTDATA_H

#include "frames/sidefileio.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointF>
#include <QString>

class ShiftData
{
public:
    QPointF getCentre() const { return centre; }
    void setCentre(const QPointF &c) { centre = c; }
    QList<QPointF> getShifts() const { return shifts; }
    void setShifts(const QList<QPointF> &s) { shifts = s; }

    // False when the file cannot be opened, and when it is refused:
    // refused() then names the line and why (no centre line and shift line,
    // a line that does not read, a shift's number that breaks the sequence,
    // a centre outside 0 to the frame bound or a shift not below it).
    bool read(const QString &path);
    const RefusedValue &refused() const { return refusedValue; }
    // The later lines that gave fewer than three values and were passed
    // over: their numbers in the file and their text (shownLineText).
    const QList<QPair<int, QString>> &skippedLines() const { return skipped; }
    // The line of the file that gave the centre.
    int centreLine() const { return centreLineNumber; }
    // Written whole or not at all; false for an empty path or a failed
    // write, the previous file then left as it was.
    bool write(const QString &path) const;
    // The contents write() puts into the file.
    QByteArray toBytes() const;

private:
    QPointF centre{0, 0};
    QList<QPointF> shifts;
    RefusedValue refusedValue;
    QList<QPair<int, QString>> skipped;
    int centreLineNumber = 0;
};

#endif
