// Loading one frame file into float images with the hot pixels repaired.
//
//   suffix "dm3" (any case)  one image, as the DM3 reader gives it; repaired
//   suffix "mrc"             one image per section; the first one repaired
//   anything else            a raster picture read by Qt (TIFF, PNG, JPEG,
//                            BMP, GIF), grey = 19 R + 38 G + 7 B of its 32-bit
//                            RGB form (0 .. 16320); a 16-bit grey picture
//                            keeps its counts (level v gives v); repaired
#ifndef TESRAP_FRAMES_FRAMELOADING_H
#define TESRAP_FRAMES_FRAMELOADING_H

#include "frames/framechecks.h"

#include <QString>

#include <vector>

template <typename T>
class CImgObj;
class QImage;

enum class FrameLoadStatus {
    Loaded,      // the images of the file were appended
    Failed,      // the file could not be read; images already there stay
    OutOfMemory  // every image of the vector was freed and the vector emptied
};

// The largest frame a series can hold: no camera's frame comes near
// 16384 x 16384 pixels (1 GB as floats) or 32768 pixels a side.
constexpr qint64 kLargestFramePixels = qint64(16384) * 16384;
constexpr int kLargestFrameSide = 32768;
// Whether a frame of width x height pixels is one a series can hold.
bool isPossibleFrameSize(qint64 width, qint64 height);

// Appends the images of the frame file at path to images (the caller owns
// them).  hotX and hotY are the columns and rows of the hot pixels, in
// step.  On Failed, *error (when given) receives the reason the reader
// gave (the file does not exist, is truncated, has an unsupported data
// type, ...); on OutOfMemory, the description of the failure.  An MRC file
// without one complete section fails.
//
// Pixels that are not finite numbers or far beyond any detector's range
// are set to 0 before anything else sees them, and an MRC file that holds
// more bytes than its header declares is read; both are counted in *notes
// (when given) for the caller to report. An MRC file that holds fewer
// sections than its header declares fails, and so does a path that is
// not a regular file (a pipe, a device, a folder), which is never opened.
// A picture whose header declares a size no frame can have
// (isPossibleFrameSize) fails from its header, without being decoded.
FrameLoadStatus readFrameFile(const QString &path, const std::vector<int> &hotX,
                              const std::vector<int> &hotY,
                              std::vector<CImgObj<float> *> &images, QString *error = nullptr,
                              FrameLoadNotes *notes = nullptr);

// Of a float MRC frame, only the rows [first, first + count) of its first
// image, with its hot pixels repaired as readFrameFile repairs them: the
// rows are read together with the rows around them that the repairs there
// read (a hot pixel's eight neighbours, and theirs where they are hot
// too), so that they hold what readFrameFile would give them. rows
// receives rows rowsFrom .. rowsFrom + rows.height() - 1 of the frame,
// width and height the frame's size. False for any other file, for rows
// outside the frame, and wherever the file is not plainly readable: the
// caller then reads it whole with readFrameFile, which gives the reason.
// Unusable pixels of the rows are set to 0; where the rows hold any, *notes
// receives what readFrameFile notes of the whole file (every unusable pixel
// of the frame, not only those of the rows).
bool readFrameRows(const QString &path, const std::vector<int> &hotX, const std::vector<int> &hotY, int first,
                   int count, CImgObj<float> &rows, int &rowsFrom, int &width, int &height,
                   FrameLoadNotes *notes = nullptr);

// Frames are read one after another into buffers of the same few sizes
// (16 MB for a 2048 x 2048 float frame).  Left to itself, the C library
// may map such blocks from the system for every frame and give them back
// when the frame is freed, and then every frame pays for fresh, zeroed
// pages again; whether it does depends on the sizes freed before.  This
// keeps blocks up to 64 MB in the heap and up to 128 MB of freed heap for
// reuse.  It also turns off the heap's fast bins: with them, every large
// block taken or given back (a frame, the transforms' own buffers at each
// transform) first gathers up the small blocks freed since the last one,
// which cost the peak hunt's workers about a tenth of their time outside
// the transforms; without them a small block is merged as it is freed,
// once each thread's small cache of its size is full.  readFrameFile()
// calls it; once per process, later calls do nothing.
void keepFrameBuffersForReuse();

// Grey values of a picture: pixel (x, y) = 19 R + 38 G + 7 B of the
// picture converted to QImage::Format_RGB32, except that a 16-bit grey
// picture (QImage::Format_Grayscale16) holds counts and gives its level v
// itself, as an MRC or DM3 frame of the same counts would.  grey is
// resized to the picture's size; false when that or the conversion cannot
// get memory.
bool rasterToGrey(const QImage &picture, CImgObj<float> &grey);

#endif
