#include "frames/framechecks.h"

#include "image/imgobj.h"

#include <cmath>

void zeroUnusablePixels(CImgObj<float> &image, FrameLoadNotes &notes)
{
    float *p = image.data();
    if (p == nullptr)
        return;
    const qint64 n = qint64(image.width()) * qint64(image.height());
    // One pass that only reads while the frame is sound: a usable value
    // passes the magnitude test, NaN fails every comparison.
    qint64 bad = 0;
    for (qint64 i = 0; i < n; ++i)
        bad += !(std::fabs(p[i]) <= kLargestPixelValue);
    if (bad == 0)
        return;
    for (qint64 i = 0; i < n; ++i) {
        const float v = p[i];
        if (std::fabs(v) <= kLargestPixelValue)
            continue;
        if (std::isfinite(v))
            ++notes.hugePixels;
        else
            ++notes.nonFinitePixels;
        p[i] = 0.0f;
    }
}
