// The image container: a row-major pixel buffer with its width and height.
//
// Frames are CImgObj<float>, display images CImgObj<unsigned char>, 16-bit
// export buffers CImgObj<short> / CImgObj<unsigned short> and spectra
// CImgObj<COMPLEX>.  The container only owns and copies pixels; the image
// algorithms are free functions over data(), width() and height().
//
// Containers are never copied implicitly (copying is deleted); pixels are
// copied only through setData() and copyFrom().  They can be moved, which is
// how crop() hands over its new buffer.
#ifndef TESRAP_IMAGE_IMGOBJ_H
#define TESRAP_IMAGE_IMGOBJ_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

// No camera records a value of this magnitude in one pixel of one frame:
// counting and integrating cameras saturate many orders below it, and
// float frames hold counts or doses of the same range. A larger value is a
// damaged file or a flag, never a measurement, and left in it would be
// taken for the strongest spots and the direct beam (and squares of values
// far beyond it overflow single precision).
constexpr float kLargestPixelValue = 1e9f;

// How many of n values are not finite or beyond +-kLargestPixelValue (NaN
// fails the magnitude test).
std::int64_t countUnusableValues(const float *values, std::size_t n);

// One single-precision complex value: the element of every FFT buffer.  The
// layout (re, im interleaved, 8 bytes) is that of fftwf_complex.
struct COMPLEX
{
    float re;
    float im;
};

static_assert(sizeof(COMPLEX) == 2 * sizeof(float), "COMPLEX must be two packed floats");

namespace tesrap_detail {

// Element conversion used by setData() when source and target types differ.
template <typename T, typename U>
struct ElementConvert
{
    static T convert(const U &v) { return static_cast<T>(v); }
};

// A real value becomes a complex value with a zero imaginary part.
template <typename U>
struct ElementConvert<COMPLEX, U>
{
    static COMPLEX convert(const U &v) { return COMPLEX{static_cast<float>(v), 0.0f}; }
};

} // namespace tesrap_detail

// Whether the large buffers this thread frees give their pages back to the
// system as they are freed (FreedPagesGoBack), instead of leaving them in
// the heap for reuse.
inline bool &freedPagesGoBackHere()
{
    static thread_local bool on = false;
    return on;
}

// The whole pages of [data, data + bytes) that lie clear of what the heap
// writes at a freed block's ends, handed back to the system (they read as
// zero afterwards): for a buffer that is about to be freed.
inline void giveBackPages(void *data, std::size_t bytes)
{
#if defined(__linux__)
    constexpr std::uintptr_t heapEnds = 64;
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (data == nullptr || pageSize <= 0 || bytes < 2 * heapEnds)
        return;
    const std::uintptr_t page = std::uintptr_t(pageSize);
    const std::uintptr_t first = (std::uintptr_t(data) + heapEnds + page - 1) / page * page;
    const std::uintptr_t last = (std::uintptr_t(data) + bytes - heapEnds) / page * page;
    if (last > first)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED);
#else
    (void)data;
    (void)bytes;
#endif
}

// Within its scope the large image buffers this thread frees, and those
// the block loops it starts (forEachItemWithScratch) free, give their
// pages back as they go; the heap's thresholds, which every thread
// shares, stay as they are.
class FreedPagesGoBack
{
public:
    explicit FreedPagesGoBack(bool on = true) : before_(freedPagesGoBackHere()) { freedPagesGoBackHere() = on; }
    ~FreedPagesGoBack() { freedPagesGoBackHere() = before_; }
    FreedPagesGoBack(const FreedPagesGoBack &) = delete;
    FreedPagesGoBack &operator=(const FreedPagesGoBack &) = delete;

private:
    bool before_;
};

template <typename T>
class CImgObj
{
public:
    using value_type = T;

    CImgObj() = default;
    ~CImgObj() { release(); }

    CImgObj(const CImgObj &) = delete;
    CImgObj &operator=(const CImgObj &) = delete;

    CImgObj(CImgObj &&other) noexcept
        : pixelData(other.pixelData), imageWidth(other.imageWidth), imageHeight(other.imageHeight)
    {
        other.pixelData = nullptr;
        other.imageWidth = 0;
        other.imageHeight = 0;
    }

    CImgObj &operator=(CImgObj &&other) noexcept
    {
        if (this != &other) {
            release();
            pixelData = other.pixelData;
            imageWidth = other.imageWidth;
            imageHeight = other.imageHeight;
            other.pixelData = nullptr;
            other.imageWidth = 0;
            other.imageHeight = 0;
        }
        return *this;
    }

    T *data() { return pixelData; }
    const T *data() const { return pixelData; }
    int width() const { return imageWidth; }
    int height() const { return imageHeight; }
    // Number of pixels (0 when empty).
    int count() const { return imageWidth * imageHeight; }
    bool isEmpty() const { return pixelData == nullptr; }

    // The largest pixel count an image may have: every buffer operation takes
    // its element count as a 32-bit signed integer.
    static constexpr std::int64_t maxPixelCount() { return INT_MAX; }

    // Makes the image w x h.  Keeps buffer and pixels when the size is
    // unchanged; otherwise the old pixels are gone and the new contents are
    // undefined.  A negative size, a product that does not fit the 32-bit
    // element count, an empty product or a failed allocation leave the image
    // empty and return 0.
    int resize(int w, int h)
    {
        if (w == imageWidth && h == imageHeight && (pixelData != nullptr || (w == 0 && h == 0)))
            return 1;
        release();
        if (w <= 0 || h <= 0)
            return 0;
        const std::int64_t n = static_cast<std::int64_t>(w) * static_cast<std::int64_t>(h);
        if (n > maxPixelCount())
            return 0;
        T *buffer = new (std::nothrow) T[static_cast<std::size_t>(n)];
        if (buffer == nullptr)
            return 0;
        pixelData = buffer;
        imageWidth = w;
        imageHeight = h;
        return 1;
    }

    // Sets every pixel to zero; nothing when the image is empty.
    void setZero()
    {
        if (pixelData != nullptr)
            std::memset(static_cast<void *>(pixelData), 0, sizeof(T) * static_cast<std::size_t>(count()));
    }

    // Resizes to w x h and copies w*h elements from src (a block copy for the
    // same element type, element by element with conversion otherwise).
    // 0 with the image unchanged for a null source; 0 with the image empty
    // when the resize fails.
    template <typename U>
    int setData(const U *src, int w, int h)
    {
        if (src == nullptr)
            return 0;
        // Refilling from our own buffer is only meaningful at the same size.
        if (static_cast<const void *>(src) == static_cast<const void *>(pixelData)
            && (w != imageWidth || h != imageHeight))
            return 0;
        if (!resize(w, h))
            return 0;
        const std::size_t n = static_cast<std::size_t>(count());
        if constexpr (std::is_same<T, U>::value) {
            if (static_cast<const void *>(src) != static_cast<const void *>(pixelData))
                std::memmove(static_cast<void *>(pixelData), src, n * sizeof(T));
        } else {
            for (std::size_t i = 0; i < n; ++i)
                pixelData[i] = tesrap_detail::ElementConvert<T, U>::convert(src[i]);
        }
        return 1;
    }

    // Copies size and pixels of another container.  False (target unchanged)
    // for a null pointer or a source without buffer.
    template <typename U>
    bool copyFrom(const CImgObj<U> &source)
    {
        if (static_cast<const void *>(&source) == static_cast<const void *>(this))
            return pixelData != nullptr;
        return setData(source.data(), source.width(), source.height()) == 1;
    }

    template <typename U>
    bool copyFrom(const CImgObj<U> *source)
    {
        if (source == nullptr)
            return false;
        return copyFrom(*source);
    }

    // A new image holding the w x h block whose top-left pixel is (x, y); an
    // empty image unless the block has a positive size and lies wholly inside.
    template <typename U = T>
    typename std::enable_if<std::is_same<U, float>::value, CImgObj<float>>::type
    crop(int x, int y, int w, int h) const
    {
        CImgObj<float> result;
        if (pixelData == nullptr || w <= 0 || h <= 0 || x < 0 || y < 0)
            return result;
        if (static_cast<std::int64_t>(x) + w > imageWidth || static_cast<std::int64_t>(y) + h > imageHeight)
            return result;
        if (!result.resize(w, h))
            return result;
        for (int row = 0; row < h; ++row)
            std::memcpy(result.data() + static_cast<std::size_t>(row) * w,
                        pixelData + (static_cast<std::size_t>(y) + row) * imageWidth + x,
                        sizeof(float) * static_cast<std::size_t>(w));
        return result;
    }

private:
    void release()
    {
        // (a buffer of a few pages is not worth the call)
        constexpr std::size_t largeBuffer = std::size_t(1) << 20;
        if (pixelData != nullptr && freedPagesGoBackHere() && sizeof(T) * std::size_t(count()) >= largeBuffer)
            giveBackPages(pixelData, sizeof(T) * std::size_t(count()));
        delete[] pixelData;
        pixelData = nullptr;
        imageWidth = 0;
        imageHeight = 0;
    }

    T *pixelData = nullptr;
    int imageWidth = 0;
    int imageHeight = 0;
};

#endif // TESRAP_IMAGE_IMGOBJ_H
