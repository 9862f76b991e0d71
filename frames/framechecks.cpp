/*
 * Replaces unusable pixel values by 0 in place and adds to the counts already in notes, so several
 * images can share one tally.
 */
#include "frames/framechecks.h"

#include "image/imgobj.h"

#include <cmath>

void zeroUnusablePixels(CImgObj<float> &image, FrameLoadNotes &notes)
{
    float *p = image.data();
    if (p == nullptr)
        return;
    const qint64 n = qint64(image.width()) * qint64(image.height());
    // One pass that only reads while the frame is sound.
    if (countUnusableValues(p, std::size_t(n)) == 0)
        return;
    for (qint64 i = 0; i < n; ++i) {
        const float v = p[i];
        // Comparing NaN with <= gives false, so NaN passes on to be zeroed as well.
        if (std::fabs(v) <= kLargestPixelValue)
            continue;
        if (std::isfinite(v))
            ++notes.hugePixels;
        else
            ++notes.nonFinitePixels;
        p[i] = 0.0f;
    }
}
