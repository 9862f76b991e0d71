// What a frame file can hold besides its pixels that the user must hear
// of: pixels that are not finite numbers or far beyond any detector's
// range (set to 0 as the frame is read), and bytes beyond the data its
// header declares.
#ifndef TESRAP_FRAMES_FRAMECHECKS_H
#define TESRAP_FRAMES_FRAMECHECKS_H

#include "image/imgobj.h"

#include <QString>
#include <QtGlobal>

struct FrameLoadNotes
{
    qint64 nonFinitePixels = 0;  // NaN or infinite, set to 0
    qint64 hugePixels = 0;       // beyond +-kLargestPixelValue, set to 0
    qint64 extraBytes = 0;       // after the data the header declares
    int mrcMode = -1;            // the pixel type of an MRC frame (-1: another file)
    bool any() const { return nonFinitePixels > 0 || hugePixels > 0 || extraBytes > 0; }
};

// Sets every pixel of the image that is not a finite number, or whose
// magnitude exceeds kLargestPixelValue, to 0, and adds their numbers to
// notes.
void zeroUnusablePixels(CImgObj<float> &image, FrameLoadNotes &notes);

#endif
