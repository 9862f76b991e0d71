#include "image/imgobj.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>
#include <type_traits>
#include <utility>

namespace {

// A w x h float image whose pixel (x, y) holds 100*y + x.
void fillRamp(CImgObj<float> &img, int w, int h)
{
    ASSERT_EQ(img.resize(w, h), 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.data()[y * w + x] = static_cast<float>(100 * y + x);
}

template <typename T>
void expectEmpty(const CImgObj<T> &img)
{
    EXPECT_EQ(img.data(), nullptr);
    EXPECT_EQ(img.width(), 0);
    EXPECT_EQ(img.height(), 0);
}

} // namespace

static_assert(!std::is_copy_constructible<CImgObj<float>>::value, "no implicit pixel copies");
static_assert(!std::is_copy_assignable<CImgObj<float>>::value, "no implicit pixel copies");

TEST(ImgObj, NewImageIsEmpty)
{
    expectEmpty(CImgObj<float>());
    expectEmpty(CImgObj<COMPLEX>());
    expectEmpty(CImgObj<unsigned char>());
}

TEST(ImgObj, ResizeToSameSizeKeepsBufferAndPixels)
{
    CImgObj<float> img;
    fillRamp(img, 4, 3);
    const float *before = img.data();
    EXPECT_EQ(img.resize(4, 3), 1);
    EXPECT_EQ(img.data(), before);
    EXPECT_FLOAT_EQ(img.data()[2 * 4 + 3], 203.0f);

    EXPECT_EQ(img.resize(3, 4), 1);
    EXPECT_EQ(img.width(), 3);
    EXPECT_EQ(img.height(), 4);
    EXPECT_NE(img.data(), nullptr);
}

// Sizes that outside input (file headers) can carry; each must leave the
// image empty and return 0 without touching memory it does not own.
TEST(ImgObj, ResizeRefusesBadSizes)
{
    struct Case { int w, h; const char *what; };
    const Case cases[] = {
        {-1, 10, "negative width"},
        {10, -1, "negative height"},
        {-65536, -65536, "both negative, positive product"},
        {0, 10, "zero width"},
        {10, 0, "zero height"},
        {65536, 65536, "product overflows 32 bits to 0"},
        {46341, 46341, "product just above INT_MAX"},
        {INT_MAX, INT_MAX, "largest sizes"},
    };
    for (const Case &c : cases) {
        CImgObj<float> img;
        fillRamp(img, 5, 5);
        EXPECT_EQ(img.resize(c.w, c.h), 0) << c.what;
        expectEmpty(img);
    }
}

// A count that fits 32 bits but whose bytes no allocator can provide: the
// allocation fails, the image is left empty and setData copies nothing.
TEST(ImgObj, FailedAllocationLeavesImageEmpty)
{
    struct Huge { unsigned char bytes[1 << 20]; };
    CImgObj<Huge> img;
    ASSERT_EQ(img.resize(2, 1), 1);
    EXPECT_EQ(img.resize(46340, 46340), 0);  // about 2 PiB
    expectEmpty(img);

    ASSERT_EQ(img.resize(1, 1), 1);
    const Huge *src = img.data();  // never read: the resize fails first
    CImgObj<Huge> other;
    EXPECT_EQ(other.setData(src, 46340, 46340), 0);
    expectEmpty(other);
}

TEST(ImgObj, SetDataFromNullKeepsImage)
{
    CImgObj<float> img;
    fillRamp(img, 3, 2);
    EXPECT_EQ(img.setData(static_cast<const float *>(nullptr), 7, 7), 0);
    EXPECT_EQ(img.width(), 3);
    EXPECT_EQ(img.height(), 2);
    EXPECT_FLOAT_EQ(img.data()[4], 101.0f);
}

TEST(ImgObj, SetDataWithBadSizeLeavesImageEmpty)
{
    const float src[4] = {1, 2, 3, 4};
    CImgObj<float> img;
    fillRamp(img, 3, 2);
    EXPECT_EQ(img.setData(src, -2, -2), 0);
    expectEmpty(img);
}

TEST(ImgObj, CrossTypeCopies)
{
    // Bytes are zero-extended into 16-bit values: 255 stays 255.
    const unsigned char bytes[4] = {0, 1, 128, 255};
    CImgObj<short> s;
    ASSERT_EQ(s.setData(bytes, 2, 2), 1);
    EXPECT_EQ(s.data()[0], 0);
    EXPECT_EQ(s.data()[2], 128);
    EXPECT_EQ(s.data()[3], 255);

    // A spectrum made from a frame: re = value, im = 0 everywhere.
    CImgObj<float> frame;
    fillRamp(frame, 3, 3);
    CImgObj<COMPLEX> spectrum;
    ASSERT_EQ(spectrum.resize(3, 3), 1);
    for (int i = 0; i < 9; ++i)
        spectrum.data()[i] = COMPLEX{-7.0f, 99.0f};
    ASSERT_TRUE(spectrum.copyFrom(frame));
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(spectrum.data()[i].re, frame.data()[i]);
        EXPECT_EQ(spectrum.data()[i].im, 0.0f);
    }
    CImgObj<COMPLEX> viaPointer;
    ASSERT_TRUE(viaPointer.copyFrom(&frame));
    EXPECT_FLOAT_EQ(viaPointer.data()[8].re, 202.0f);
}

TEST(ImgObj, SameTypeCopiesAreExact)
{
    CImgObj<unsigned short> a;
    ASSERT_EQ(a.resize(2, 2), 1);
    const unsigned short values[4] = {0, 1, 40000, 65535};
    for (int i = 0; i < 4; ++i)
        a.data()[i] = values[i];
    CImgObj<unsigned short> b;
    ASSERT_TRUE(b.copyFrom(&a));
    ASSERT_NE(b.data(), a.data());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(b.data()[i], values[i]);

    CImgObj<COMPLEX> c;
    ASSERT_EQ(c.resize(1, 2), 1);
    c.data()[0] = COMPLEX{1.5f, -2.5f};
    c.data()[1] = COMPLEX{3.0f, 4.0f};
    CImgObj<COMPLEX> d;
    ASSERT_TRUE(d.copyFrom(c));
    EXPECT_EQ(d.width(), 1);
    EXPECT_EQ(d.height(), 2);
    EXPECT_EQ(d.data()[0].im, -2.5f);
    EXPECT_EQ(d.data()[1].re, 3.0f);
}

TEST(ImgObj, CopyFromEmptyOrNullSourceLeavesTarget)
{
    CImgObj<float> target;
    fillRamp(target, 2, 2);
    const CImgObj<float> emptyFloat;
    const CImgObj<float> *nullFloat = nullptr;
    EXPECT_FALSE(target.copyFrom(emptyFloat));
    EXPECT_FALSE(target.copyFrom(&emptyFloat));
    EXPECT_FALSE(target.copyFrom(nullFloat));
    EXPECT_EQ(target.width(), 2);
    EXPECT_FLOAT_EQ(target.data()[3], 101.0f);

    CImgObj<COMPLEX> spectrum;
    ASSERT_EQ(spectrum.resize(1, 1), 1);
    spectrum.data()[0] = COMPLEX{5.0f, 6.0f};
    EXPECT_FALSE(spectrum.copyFrom(emptyFloat));
    EXPECT_FALSE(spectrum.copyFrom(&emptyFloat));
    EXPECT_FALSE(spectrum.copyFrom(CImgObj<COMPLEX>()));
    EXPECT_EQ(spectrum.data()[0].im, 6.0f);

    CImgObj<unsigned char> bytes;
    ASSERT_EQ(bytes.resize(1, 1), 1);
    bytes.data()[0] = 42;
    const CImgObj<unsigned char> emptyBytes;
    EXPECT_FALSE(bytes.copyFrom(&emptyBytes));
    EXPECT_FALSE(bytes.copyFrom(static_cast<const CImgObj<unsigned char> *>(nullptr)));
    EXPECT_EQ(bytes.data()[0], 42);
}

TEST(ImgObj, CopyFromItselfKeepsPixels)
{
    CImgObj<float> img;
    fillRamp(img, 3, 3);
    EXPECT_TRUE(img.copyFrom(img));
    EXPECT_TRUE(img.setData(img.data(), 3, 3));
    EXPECT_FLOAT_EQ(img.data()[5], 102.0f);
    // Our own buffer at another size would be read after it is freed.
    EXPECT_EQ(img.setData(img.data(), 2, 2), 0);
    EXPECT_EQ(img.width(), 3);
}

TEST(ImgObj, SetZeroClearsPixels)
{
    CImgObj<float> img;
    fillRamp(img, 4, 4);
    img.setZero();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(img.data()[i], 0.0f);
    CImgObj<float> empty;
    empty.setZero();
    expectEmpty(empty);
}

TEST(ImgObj, Crop)
{
    CImgObj<float> img;
    fillRamp(img, 6, 4);

    struct Case { int x, y, w, h; bool accepted; };
    const Case cases[] = {
        {0, 0, 6, 4, true},    // the whole image
        {2, 1, 3, 2, true},
        {5, 3, 1, 1, true},    // the last pixel
        {1, 0, 6, 4, false},   // one column too far right
        {0, 1, 6, 4, false},   // one row too far down
        {-1, 0, 2, 2, false},
        {0, -1, 2, 2, false},
        {0, 0, -2, 2, false},  // negative width
        {0, 0, 2, -2, false},
        {0, 0, 0, 2, false},   // zero width
        {0, 0, 2, 0, false},
        {INT_MAX, 0, 2, 2, false},  // x + w overflows 32 bits
        {1, 1, INT_MAX, 1, false},
    };
    for (const Case &c : cases) {
        const CImgObj<float> block = img.crop(c.x, c.y, c.w, c.h);
        if (!c.accepted) {
            expectEmpty(block);
            continue;
        }
        ASSERT_EQ(block.width(), c.w);
        ASSERT_EQ(block.height(), c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                EXPECT_FLOAT_EQ(block.data()[y * c.w + x], static_cast<float>(100 * (c.y + y) + c.x + x))
                    << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
    expectEmpty(CImgObj<float>().crop(0, 0, 1, 1));
}

TEST(ImgObj, MoveTransfersOwnership)
{
    CImgObj<float> a;
    fillRamp(a, 3, 2);
    const float *buffer = a.data();
    CImgObj<float> b(std::move(a));
    expectEmpty(a);
    EXPECT_EQ(b.data(), buffer);
    EXPECT_EQ(b.width(), 3);

    CImgObj<float> c;
    fillRamp(c, 1, 1);
    c = std::move(b);
    expectEmpty(b);
    EXPECT_EQ(c.data(), buffer);
    EXPECT_EQ(c.height(), 2);
}

// Every value that is not finite or lies beyond the largest pixel value is
// counted, wherever it falls among the blocks the count goes by.
TEST(ImgObj, UnusableValuesAreCountedAcrossBlocks)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::size_t n = 3 * 4096 + 17;
    std::vector<float> values(n, 1.0f);
    struct Bad
    {
        std::size_t at;
        float value;
    } bad[] = {{0, nan}, {4095, -inf}, {4096, 3e38f}, {8191, -2e30f}, {8192, inf}, {n - 1, -nan}};
    for (const Bad &b : bad)
        values[b.at] = b.value;
    // at the limit, and the limit's negative, are usable
    values[5] = kLargestPixelValue;
    values[9000] = -kLargestPixelValue;
    EXPECT_EQ(countUnusableValues(values.data(), n), std::int64_t(std::size(bad)));
    EXPECT_EQ(countUnusableValues(values.data(), 4096), 2);
    EXPECT_EQ(countUnusableValues(values.data() + 1, 4095), 1);
    EXPECT_EQ(countUnusableValues(values.data(), 0), 0);
}

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

// A buffer about to be freed gives back the whole pages that lie clear of
// what the heap writes at a block's ends (64 bytes at either end): those
// read as zero afterwards, everything else as it was.
TEST(ImgObj, PagesGivenBackAreTheWholeOnesClearOfTheBlocksEnds)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t span = 8 * page;
    void *mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    unsigned char *base = static_cast<unsigned char *>(mapped);
    struct Case {
        std::size_t offset, bytes, firstZero, endOfZeros;  // in bytes from base
    };
    const Case cases[] = {
        // pages 1 to 5 whole inside, clear of both ends
        {100, 6 * page + 50, page, 6 * page},
        // a block starting on a page: its first page holds the heap's words
        {page, 5 * page, 2 * page, 5 * page},
        // a block ending on a page: its last page holds the next block's
        {page + 8, 4 * page - 8, 2 * page, 4 * page},
        // no whole page clear of the ends: nothing given back
        {page - 10, page + 100, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", " << c.bytes << " bytes");
        std::fill(base, base + span, 0xAB);
        giveBackPages(base + c.offset, c.bytes);
        for (std::size_t i = 0; i < span; ++i)
            ASSERT_EQ(base[i], i >= c.firstZero && i < c.endOfZeros ? 0 : 0xAB) << i;
    }
    munmap(mapped, span);
}
#endif

// A FreedPagesGoBack scope holds for the thread until it ends, also nested;
// a large image freed in it (its pages given back first) leaves the heap
// sound for the next.
TEST(ImgObj, FreedPagesGoBackHoldsForItsScope)
{
    EXPECT_FALSE(freedPagesGoBackHere());
    {
        const FreedPagesGoBack on;
        EXPECT_TRUE(freedPagesGoBackHere());
        {
            const FreedPagesGoBack off(false);
            EXPECT_FALSE(freedPagesGoBackHere());
        }
        EXPECT_TRUE(freedPagesGoBackHere());
        CImgObj<float> large;
        ASSERT_TRUE(large.resize(1024, 512));
        large.setZero();
        large.data()[1024 * 511 + 1023] = 5.0f;
        ASSERT_TRUE(large.resize(16, 16));  // the large buffer is freed here
        large.setZero();
        EXPECT_EQ(large.data()[255], 0.0f);
    }
    EXPECT_FALSE(freedPagesGoBackHere());
}
