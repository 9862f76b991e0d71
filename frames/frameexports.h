// The frame exports: the names of their output files, the groups of the
// summed export and its 16-bit conversion, the size of a scaled frame, and
// the SMV header of every frame of a series.
#ifndef TESRAP_FRAMES_FRAMEEXPORTS_H
#define TESRAP_FRAMES_FRAMEEXPORTS_H

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QStringList>

template <typename T>
class CImgObj;
class SmvHeader;

// The file name of path without the text after its last dot
// (frame.001.tif -> frame.001), so the frames of a series whose names
// differ only before their last dot keep outputs of their own.
QString frameFileStem(const QString &path);
// <absolute folder of the frame>/<stem>_s.mrc
QString scaledFramePath(const QString &framePath);
// <directory>/NNN.mrc, the group number with three digits
QString summedFramePath(const QString &directory, int group);
// <dataDir>/<stem>.img
QString smvFramePath(const QString &dataDir, const QString &framePath);

// The first output of outputs that is one of the frame files (it would
// overwrite the user's frames) or that an earlier output already names
// (two frames would write one file); empty when there is none. Paths are
// compared as absolute, cleaned paths, and through symbolic links where the
// files exist.
QString clashingOutput(const QStringList &outputs, const QStringList &frameFiles);

// The groups of the summed export: a group begins at every true flag and
// holds the frames up to the next true flag or the last frame (0-based
// frame numbers); frames before the first true flag belong to no group.
QList<QList<int>> summedFrameGroups(const QList<bool> &tiltSegmentStarts);

// The shift a frame is moved by before it is exported: its shift correction
// negated, each part truncated toward zero.
QPoint exportShift(const QPointF &shiftCorrection);

// Pixels of a summed frame above the 16-bit range.
struct OutOfRangePixels
{
    int count = 0;
    double largest = 0;  // the largest quotient
};

// Every pixel of sum divided by divisor into out (resized to the sum's
// size): a negative quotient becomes 0, one above 65535 becomes 65535 and
// is counted, NaN becomes 0, the rest is truncated toward zero. False when
// out cannot be allocated.
bool convertSumToUnsigned16(const CImgObj<float> &sum, double divisor, CImgObj<unsigned short> &out,
                            OutOfRangePixels &outOfRange);

// Width and height of a frame scaled by scale, each truncated toward zero.
// False, with why set, when a side comes out below one pixel or the pixel
// count exceeds what one image can hold.
bool scaledFrameSize(int width, int height, double scale, int &scaledWidth, int &scaledHeight, QString &why);

// The whole-pixel move of a frame in the SMV export: its shift correction
// negated and rounded to the nearest pixel (halves away from zero).
QPoint smvExportShift(const QPointF &shiftCorrection);

// The values of the SMV header that every frame of a series shares: the
// wavelength, the detector pixel size of 0.055 mm, the distance that makes
// it one reciprocal pixel (0.055 / pixelSize / wavelength), the beam centre
// and the DENZO beam. BEAM_CENTER_X/Y are in millimetres from the corner of
// the first pixel, as SMV readers take them: BEAM_CENTER_X along the rows
// (the frame's y), BEAM_CENTER_Y along a row (its x), each (pixel + 0.5) *
// 0.055, the centre of pixel 0 lying half a pixel from the corner. The
// DENZO beam is y and x exchanged, times 0.055.
void setSmvSeriesValues(SmvHeader &header, double wavelength, double reciprocalPixelSize, double beamCenterX,
                        double beamCenterY);
// The oscillation range of frame i: the next frame's tilt minus its own;
// the last frame keeps the range of the frame before it, a single frame
// has 0.
double smvOscillationRange(const QList<double> &tilts, int i);

#endif
