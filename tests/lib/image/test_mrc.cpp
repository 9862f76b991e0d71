/*
 * Checks the MRC reader and writer against bytes laid out by hand, so that an error made the same
 * way on both sides cannot hide in a round trip. Reading tests build a 1024-byte header plus data,
 * put it in a temporary folder and compare the floats that come back. Writing tests decode the
 * produced header word by word, or read the file back. Read images arrive as raw pointers that a
 * small holder deletes, while images to be written stay owned by the test. Two rules run through
 * the expected values: rows are stored bottom row first, and a result of 1 does not promise an
 * image.
 */
#include "image/mrcfile.h"

#include "formats_testutil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include <QDir>
#include <QTemporaryDir>

#include <climits>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace formats_test;

namespace {

// Shifts the value out byte by byte, so the result does not depend on the host's byte order: 1024
// becomes 00 04 00 00. The vector is not grown, so at + 3 must already lie inside it.
void putLe32(std::vector<unsigned char> &b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

// Starts at the highest byte and shifts down to the lowest. The work is done in an unsigned value,
// so that a set top bit is only turned into a sign by the final cast: FF FF FF FF gives -1.
std::int32_t le32(const std::vector<unsigned char> &b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | b[at + std::size_t(i)];
    return static_cast<std::int32_t>(v);
}

// Goes through le32 for the byte order and then copies the bits, as a numeric cast would convert
// the integer's value instead of reinterpreting it.
float leFloat(const std::vector<unsigned char> &b, std::size_t at)
{
    const std::uint32_t bits = static_cast<std::uint32_t>(le32(b, at));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// A header with the given words, followed by `data`.
std::vector<unsigned char> mrcBytes(std::int32_t nx, std::int32_t ny, std::int32_t nz, std::int32_t mode,
                                    const std::vector<unsigned char> &data, std::int32_t nsymbt = 0)
{
    // Words not set below stay zero, including the machine stamp at 212. The reader is expected to
    // take such a file as little-endian.
    std::vector<unsigned char> b(1024, 0);
    putLe32(b, 0, std::uint32_t(nx));
    putLe32(b, 4, std::uint32_t(ny));
    putLe32(b, 8, std::uint32_t(nz));
    putLe32(b, 12, std::uint32_t(mode));
    // Only the length of the extended header is stored here. Its bytes, if the test wants them
    // present, must be at the front of `data`.
    putLe32(b, 92, std::uint32_t(nsymbt));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Puts the low byte first whatever the host does: 0x1234 is stored as 34 12.
std::vector<unsigned char> u16Bytes(const std::vector<std::uint16_t> &values)
{
    std::vector<unsigned char> b;
    for (std::uint16_t v : values) {
        b.push_back(static_cast<unsigned char>(v & 0xFF));
        b.push_back(static_cast<unsigned char>(v >> 8));
    }
    return b;
}

// Copies the floats as the host holds them, which matches the little-endian header only on a
// little-endian host.
std::vector<unsigned char> floatBytes(const std::vector<float> &values)
{
    std::vector<unsigned char> b(values.size() * 4);
    std::memcpy(b.data(), values.data(), b.size());
    return b;
}

// Owns what readMrc appends to `list`, so images are freed even when a failed ASSERT leaves the
// test early. Pass it by reference: a copy would delete the same pointers again.
struct Images
{
    std::vector<CImgObj<float> *> list;
    ~Images()
    {
        for (CImgObj<float> *image : list)
            delete image;
    }
    // Copies the image out in its own row order, top row first. A wrong index throws through at()
    // instead of reading past the list.
    std::vector<float> pixels(std::size_t i) const
    {
        const CImgObj<float> *image = list.at(i);
        return std::vector<float>(image->data(), image->data() + image->width() * image->height());
    }
};

// Keeps images alive for the writer, which takes a list of raw pointers. Each image has its own
// heap allocation, so the pointers in `list` stay valid when `owned` grows. `list` can also be
// given entries that nobody owns, such as a null pointer.
template <typename T>
struct OwnedImages
{
    std::vector<std::unique_ptr<CImgObj<T>>> owned;
    std::vector<CImgObj<T> *> list;
    CImgObj<T> *add(int w, int h, const std::vector<T> &pixels)
    {
        owned.emplace_back(new CImgObj<T>);
        // `pixels` must hold w * h values, as setData gets only a pointer and the two sizes.
        EXPECT_EQ(owned.back()->setData(pixels.data(), w, h), 1);
        list.push_back(owned.back().get());
        return owned.back().get();
    }
};

// Gives each test a new folder of its own, so a check of the folder's contents sees only what that
// test wrote. The folder goes away with the fixture.
class MrcTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    std::string path(const std::string &name) const { return dir.path().toStdString() + "/" + name; }
    std::wstring wpath(const std::string &name) const { return QString::fromStdString(path(name)).toStdWString(); }

    // Reads a file made of these bytes.
    int read(const std::vector<unsigned char> &bytes, Images &images, const std::string &name = "in.mrc")
    {
        // The default name is used again by the next call, so in a loop each case replaces the
        // file of the one before. Images are added to whatever the list already holds, which is
        // why the loops declare a new Images for every case.
        EXPECT_TRUE(writeFile(path(name), bytes));
        return readMrc(wpath(name), images.list);
    }

    // Names in the folder other than the ones given: temporary leftovers.
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir;
};

// Each mode's stored values and the floats they must give.
struct ModeCase
{
    const char *name;
    std::int32_t mode;
    std::vector<unsigned char> data; // two pixels, one row
    float first;
    float second;
};

// The same bytes appear under different modes to pin down the sign: 00 80 is 0x8000, which must
// give -32768 in mode 1 and 32768 in mode 6. With a single row, the reversed row order plays no
// part here.
TEST_F(MrcTest, ModesConvertToFloat)
{
    float f1 = 1.5f, f2 = -1.0e30f;
    std::vector<unsigned char> floats(8);
    std::memcpy(floats.data(), &f1, 4);
    std::memcpy(floats.data() + 4, &f2, 4);
    const std::vector<ModeCase> cases = {
        {"mode 0 signed bytes", 0, {0xFF, 0x80}, -1.0f, -128.0f},
        {"mode 0 positive", 0, {0x7F, 0x00}, 127.0f, 0.0f},
        {"mode 1 signed 16-bit", 1, {0xFF, 0xFF, 0x00, 0x80}, -1.0f, -32768.0f},
        {"mode 1 positive", 1, {0x34, 0x12, 0xFF, 0x7F}, 4660.0f, 32767.0f},
        {"mode 2 float", 2, floats, 1.5f, -1.0e30f},
        {"mode 6 unsigned 16-bit", 6, {0xFF, 0xFF, 0x00, 0x80}, 65535.0f, 32768.0f},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.name);
        Images images;
        ASSERT_EQ(read(mrcBytes(2, 1, 1, c.mode, c.data), images), 1);
        ASSERT_EQ(images.list.size(), 1u);
        EXPECT_EQ(images.list[0]->width(), 2);
        EXPECT_EQ(images.list[0]->height(), 1);
        EXPECT_EQ(images.pixels(0), (std::vector<float>{c.first, c.second}));
    }
}

// Every 16-bit level, signed and unsigned, in frames whose rows start at
// every offset from a 16-byte boundary and end with a partial group of
// eight: each pixel is its level, in its reversed row.
TEST_F(MrcTest, EveryLevelOfSixteenBitFramesOfAnyWidth)
{
    for (int mode : {1, 6}) {
        // 256 divides into whole groups of eight, while 1031, 13 and 7 leave 7, 5 and 7 pixels
        // over. A row of 7 has no full group at all.
        for (int width : {256, 1031, 13, 7}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << ", width " << width);
            // Rounds up so that the frame has at least 65536 pixels: width 1031 gives 66566 / 1031
            // = 64 rows, or 65984 pixels.
            const int height = (65536 + width - 1) / width;
            std::vector<std::uint16_t> stored(std::size_t(width) * std::size_t(height));
            // The factor is odd, so any 65536 consecutive indices give each 16-bit level exactly
            // once. Neighbours lie far apart (0, 40503, 15470), so a pixel taken from the wrong
            // place is noticed.
            for (std::size_t i = 0; i < stored.size(); ++i)
                stored[i] = static_cast<std::uint16_t>(i * 40503u);
            Images images;
            ASSERT_EQ(read(mrcBytes(width, height, 1, mode, u16Bytes(stored)), images), 1);
            ASSERT_EQ(images.list.size(), 1u);
            const CImgObj<float> &image = *images.list[0];
            ASSERT_EQ(image.width(), width);
            ASSERT_EQ(image.height(), height);
            // Mismatches are counted and checked once per frame, as a check per pixel could print
            // tens of thousands of failures.
            int wrong = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // Image row y is stored row height - 1 - y: in a frame of 64 rows, image row 0
                    // comes from stored row 63.
                    const std::uint16_t level = stored[std::size_t(height - 1 - y) * std::size_t(width) + std::size_t(x)];
                    const float expected = mode == 1 ? float(static_cast<std::int16_t>(level)) : float(level);
                    wrong += image.data()[std::size_t(y) * std::size_t(width) + std::size_t(x)] != expected;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// 50000 is above 32767, so it also shows that mode 6 is not read as signed.
TEST_F(MrcTest, RowsAreStoredLastRowFirst)
{
    // 4 x 2, mode 6: the file holds r0 then r1; the image's row 0 is r1.
    const std::vector<std::uint16_t> r0 = {1, 2, 3, 4}, r1 = {50000, 6, 7, 8};
    std::vector<std::uint16_t> stored = r0;
    stored.insert(stored.end(), r1.begin(), r1.end());
    Images images;
    ASSERT_EQ(read(mrcBytes(4, 2, 1, 6, u16Bytes(stored)), images), 1);
    ASSERT_EQ(images.list.size(), 1u);
    EXPECT_EQ(images.pixels(0), (std::vector<float>{50000, 6, 7, 8, 1, 2, 3, 4}));

    // Writing that image back as unsigned 16-bit gives the same data bytes.
    OwnedImages<unsigned short> out;
    // The float pixels convert to unsigned short without loss, as they are whole numbers from 0 to
    // 65535.
    std::vector<unsigned short> pixels(images.list[0]->data(), images.list[0]->data() + 8);
    out.add(4, 2, pixels);
    ASSERT_TRUE(writeMrc(out.list, wpath("back.mrc")));
    const std::vector<unsigned char> written = readFile(path("back.mrc"));
    ASSERT_EQ(written.size(), 1024u + 16u);
    // Equal bytes mean the writer reverses the rows just as the reader does. If only one side did,
    // a file would turn upside down each time it was read and saved.
    EXPECT_EQ(std::vector<unsigned char>(written.begin() + 1024, written.end()), u16Bytes(stored));
}

// A section is 3 * 2 * 4 = 24 bytes, and only whole sections become images: 36 bytes hold one and
// a half, so one image comes back. NZ is an upper limit, not a promise, so INT_MAX with 48 bytes
// gives two images.
TEST_F(MrcTest, SectionsAndTheirEnd)
{
    std::vector<float> data;
    for (int i = 0; i < 3 * 6; ++i)
        data.push_back(float(i));
    const std::vector<unsigned char> three = floatBytes(data); // three 3 x 2 sections
    struct Case
    {
        const char *name;
        std::int32_t nz;
        std::size_t dataBytes;
        std::size_t images;
    };
    const std::vector<Case> cases = {
        {"all three", 3, three.size(), 3},
        {"NZ = 3, data stop after 1.5 sections", 3, 36, 1},
        {"NZ = 2 of three present", 2, three.size(), 2},
        {"NZ = 0", 0, three.size(), 0},
        {"negative NZ", -4, three.size(), 0},
        {"huge NZ with two sections", INT_MAX, 48, 2},
        {"no data at all", 3, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Images images;
        const std::vector<unsigned char> part(three.begin(), three.begin() + std::ptrdiff_t(c.dataBytes));
        // The result is 1 even for the cases without images: it says that a header was there, and
        // the length of the list says what was read.
        ASSERT_EQ(read(mrcBytes(3, 2, c.nz, 2, part), images), 1);
        ASSERT_EQ(images.list.size(), c.images);
        // For s = 1 the file holds 6 to 11, and the image must be 9, 10, 11, 6, 7, 8.
        for (std::size_t s = 0; s < c.images; ++s) {
            // Section s holds 6s .. 6s + 5, rows reversed.
            const float b = float(6 * s);
            EXPECT_EQ(images.pixels(s), (std::vector<float>{b + 3, b + 4, b + 5, b, b + 1, b + 2}));
        }
    }
}

// An empty image put in the list beforehand must stay at index 0, with the two new sections after
// it in file order.
TEST_F(MrcTest, ReadAppendsToTheList)
{
    Images images;
    images.list.push_back(new CImgObj<float>);
    ASSERT_EQ(read(mrcBytes(1, 1, 2, 0, {5, 6}), images), 1);
    ASSERT_EQ(images.list.size(), 3u);
    EXPECT_EQ(images.list[0]->width(), 0);
    EXPECT_EQ(images.pixels(1), std::vector<float>{5});
    EXPECT_EQ(images.pixels(2), std::vector<float>{6});
}

// 1023 bytes is one short of a header. All the attempts share one list, so the check at the end
// covers every one of them.
TEST_F(MrcTest, UnreadableFilesGiveZero)
{
    Images images;
    EXPECT_EQ(read(std::vector<unsigned char>(1000, 0), images), 0);
    EXPECT_EQ(read(std::vector<unsigned char>(1023, 0), images), 0);
    EXPECT_EQ(read({}, images), 0);
    EXPECT_EQ(readMrc(wpath("missing.mrc"), images.list), 0);
    EXPECT_EQ(readMrc(dir.path().toStdWString(), images.list), 0); // a folder
    EXPECT_TRUE(images.list.empty());
}

TEST_F(MrcTest, UnsupportedModesAndBadHeadersGiveNoImage)
{
    const std::vector<unsigned char> plenty(4096, 1);
    struct Case
    {
        const char *name;
        std::int32_t nx, ny, nz, mode, nsymbt;
    };
    // Each header asks for something 4096 data bytes cannot give, or for an unsupported mode.
    // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and would pass for an empty section. An
    // extended header of 4081 bytes leaves 15, one less than the 16 that a 2 x 2 float section
    // needs.
    const std::vector<Case> cases = {
        {"mode 3 (complex 16-bit)", 2, 2, 1, 3, 0},
        {"mode 4 (complex float)", 2, 2, 1, 4, 0},
        {"mode 12", 2, 2, 1, 12, 0},
        {"negative mode", 2, 2, 1, -1, 0},
        {"NX = 0", 0, 2, 1, 2, 0},
        {"negative NY", 2, -1, 1, 2, 0},
        {"NX * NY beyond 32 bits", 65536, 65536, 1, 2, 0},
        {"NX * NY * 4 beyond 64 bits", INT_MAX, INT_MAX, 1, 2, 0},
        {"section larger than the file", 1024, 1024, 1, 0, 0},
        {"negative extended header", 2, 2, 1, 2, -8},
        {"extended header beyond the file", 2, 2, 1, 2, 1 << 20},
        {"extended header leaves no full section", 2, 2, 1, 2, 4096 - 15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Images images;
        EXPECT_EQ(read(mrcBytes(c.nx, c.ny, c.nz, c.mode, plenty, c.nsymbt), images), 1);
        EXPECT_TRUE(images.list.empty());
    }
}

TEST_F(MrcTest, DataStartAfterTheExtendedHeader)
{
    // An extended header of 200 bytes of junk, then two 2 x 2 mode 1 sections.
    std::vector<unsigned char> data(200, 0xEE);
    // If the reader ignored the extended header, the first pixels would be the junk 0xEEEE, or
    // -4370. The last value, 0xFFFF, must come out as -1 because mode 1 is signed.
    const std::vector<unsigned char> pixels = u16Bytes({1, 2, 3, 4, 5, 6, 7, 0xFFFF});
    data.insert(data.end(), pixels.begin(), pixels.end());
    Images images;
    ASSERT_EQ(read(mrcBytes(2, 2, 2, 1, data, 200), images), 1);
    ASSERT_EQ(images.list.size(), 2u);
    EXPECT_EQ(images.pixels(0), (std::vector<float>{3, 4, 1, 2}));
    EXPECT_EQ(images.pixels(1), (std::vector<float>{7, -1, 5, 6}));
}

// Width 5, height 3 and mode differ enough to show most swapped words, but height and section
// count are both 3, so these checks cannot tell those two apart.
TEST_F(MrcTest, WrittenHeaderFields)
{
    OwnedImages<float> f;
    OwnedImages<short> s;
    OwnedImages<unsigned short> u;
    for (int i = 0; i < 3; ++i) {
        f.add(5, 3, std::vector<float>(15, 1.0f));
        s.add(5, 3, std::vector<short>(15, 1));
        u.add(5, 3, std::vector<unsigned short>(15, 1));
    }
    struct Case
    {
        const char *name;
        std::int32_t mode;
        std::size_t elementBytes;
        std::vector<char> buffer;
    };
    const std::vector<Case> cases = {
        {"float", 2, 4, buildMrcBuffer(f.list)},
        {"short", 1, 2, buildMrcBuffer(s.list)},
        {"unsigned short", 6, 2, buildMrcBuffer(u.list)},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        const std::vector<unsigned char> b(cases[k].buffer.begin(), cases[k].buffer.end());
        // Three frames of 15 pixels take 180 bytes as floats and 90 as 16-bit values, after the
        // 1024 of the header.
        ASSERT_EQ(b.size(), 1024 + 3 * 15 * cases[k].elementBytes);
        EXPECT_EQ(le32(b, 0), 5);
        EXPECT_EQ(le32(b, 4), 3);
        EXPECT_EQ(le32(b, 8), 3);
        EXPECT_EQ(le32(b, 12), cases[k].mode);
        for (std::size_t at = 16; at < 28; at += 4)
            EXPECT_EQ(le32(b, at), 0) << "NXSTART..NZSTART at " << at;
        // The grid counts repeat the image size, and the cell lengths below equal them, so the
        // spacing works out as 1 per pixel along each axis.
        EXPECT_EQ(le32(b, 28), 5);
        EXPECT_EQ(le32(b, 32), 3);
        EXPECT_EQ(le32(b, 36), 3);
        EXPECT_EQ(leFloat(b, 40), 5.0f);
        EXPECT_EQ(leFloat(b, 44), 3.0f);
        EXPECT_EQ(leFloat(b, 48), 3.0f);
        for (std::size_t at = 52; at < 64; at += 4)
            EXPECT_EQ(leFloat(b, at), 0.0f) << "cell angle at " << at;
        // Columns run along X, rows along Y and sections along Z.
        EXPECT_EQ(le32(b, 64), 1);
        EXPECT_EQ(le32(b, 68), 2);
        EXPECT_EQ(le32(b, 72), 3);
        // Statistics marked undetermined (DMAX < DMIN, DMEAN below, RMS < 0).
        EXPECT_LT(leFloat(b, 80), leFloat(b, 76));
        EXPECT_LT(leFloat(b, 84), leFloat(b, 80));
        EXPECT_LT(leFloat(b, 216), 0.0f);
        EXPECT_EQ(le32(b, 88), 0);  // space group
        EXPECT_EQ(le32(b, 92), 0);  // no extended header
        EXPECT_EQ(le32(b, 108), 20140);
        EXPECT_EQ(std::string(b.begin() + 208, b.begin() + 212), "MAP ");
        // This is the little-endian machine stamp. Its big-endian counterpart, 0x11 0x11, sits at
        // the same offset 212.
        EXPECT_EQ(std::vector<unsigned char>(b.begin() + 212, b.begin() + 216),
                  (std::vector<unsigned char>{0x44, 0x41, 0x00, 0x00}));
        EXPECT_EQ(le32(b, 220), 0); // no labels
        // ASSERT stops at the first byte that is not zero, where EXPECT could report 800 of them.
        for (std::size_t at = 224; at < 1024; ++at)
            ASSERT_EQ(b[at], 0) << "label byte " << at;
    }
}

TEST_F(MrcTest, TwoFloatFramesMakeTheExpectedFile)
{
    OwnedImages<float> f;
    std::vector<float> a(512 * 512), b(512 * 512);
    // Every value here is exact in a float, the largest index being 262143, so the frames read
    // back can be compared with plain equality.
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = float(i % 1000) - 500.0f;
        b[i] = float(i) * 0.25f;
    }
    f.add(512, 512, a);
    f.add(512, 512, b);
    ASSERT_TRUE(writeMrc(f.list, wpath("two.mrc")));
    const std::vector<unsigned char> bytes = readFile(path("two.mrc"));
    // 1024 + 2 * 512 * 512 * 4 = 2098176.
    ASSERT_EQ(bytes.size(), 2098176u);
    EXPECT_EQ(le32(bytes, 8), 2);
    EXPECT_EQ(le32(bytes, 36), 2);
    EXPECT_EQ(leFloat(bytes, 48), 2.0f);
    EXPECT_EQ(entries(), QStringList{"two.mrc"}) << "no temporary file is left behind";

    Images back;
    ASSERT_EQ(readMrc(wpath("two.mrc"), back.list), 1);
    ASSERT_EQ(back.list.size(), 2u);
    EXPECT_EQ(back.pixels(0), a);
    EXPECT_EQ(back.pixels(1), b);
}

// Both types are tested at the ends of their range, where a wrong mode changes the sign: 65535
// would come back as -1. The shapes 3 x 2 and 2 x 3 reveal swapped width and height.
TEST_F(MrcTest, SixteenBitRoundTrips)
{
    OwnedImages<short> s;
    s.add(3, 2, {-32768, -1, 0, 1, 32767, 1234});
    ASSERT_TRUE(writeMrc(s.list, wpath("s.mrc")));
    OwnedImages<unsigned short> u;
    u.add(2, 3, {0, 1, 32768, 65535, 40000, 7});
    ASSERT_TRUE(writeMrc(u.list, wpath("u.mrc")));

    Images sb, ub;
    ASSERT_EQ(readMrc(wpath("s.mrc"), sb.list), 1);
    ASSERT_EQ(readMrc(wpath("u.mrc"), ub.list), 1);
    ASSERT_EQ(sb.list.size(), 1u);
    ASSERT_EQ(ub.list.size(), 1u);
    EXPECT_EQ(sb.pixels(0), (std::vector<float>{-32768, -1, 0, 1, 32767, 1234}));
    EXPECT_EQ(ub.pixels(0), (std::vector<float>{0, 1, 32768, 65535, 40000, 7}));
    EXPECT_EQ(ub.list[0]->width(), 2);
    EXPECT_EQ(ub.list[0]->height(), 3);
}

// Every refused write goes to the same existing file, so one comparison at the end shows that none
// of them touched it. An empty buffer is how buildMrcBuffer reports a refusal, and writeMrc
// returns false for the same list.
TEST_F(MrcTest, RefusedListsLeaveTheFileAlone)
{
    const std::vector<unsigned char> old = {'o', 'l', 'd'};
    ASSERT_TRUE(writeFile(path("keep.mrc"), old));

    OwnedImages<float> differ;
    differ.add(512, 512, std::vector<float>(512 * 512, 1.0f));
    differ.add(256, 256, std::vector<float>(256 * 256, 2.0f));
    EXPECT_TRUE(buildMrcBuffer(differ.list).empty());
    EXPECT_FALSE(writeMrc(differ.list, wpath("keep.mrc")));

    EXPECT_FALSE(writeMrc(std::vector<CImgObj<float> *>(), wpath("keep.mrc")));
    EXPECT_FALSE(writeMrc(std::vector<CImgObj<short> *>(), wpath("keep.mrc")));
    EXPECT_FALSE(writeMrc(std::vector<CImgObj<unsigned short> *>(), wpath("keep.mrc")));

    OwnedImages<float> withNull;
    withNull.add(2, 2, {1, 2, 3, 4});
    // The null goes into `list` only, behind a valid image, so checking just the first entry would
    // not be enough to refuse this list.
    withNull.list.push_back(nullptr);
    EXPECT_FALSE(writeMrc(withNull.list, wpath("keep.mrc")));

    // A default-constructed image has width 0, so there is no section to write.
    CImgObj<float> empty;
    EXPECT_FALSE(writeMrc(std::vector<CImgObj<float> *>{&empty}, wpath("keep.mrc")));

    EXPECT_EQ(readFile(path("keep.mrc")), old);
    EXPECT_EQ(entries(), QStringList{"keep.mrc"});
}

TEST_F(MrcTest, FailedWritesReportFalseAndKeepTheOldFile)
{
    OwnedImages<float> f;
    f.add(64, 64, std::vector<float>(64 * 64, 3.0f));
    EXPECT_FALSE(writeMrc(f.list, wpath("no/such/folder/x.mrc")));
    EXPECT_FALSE(writeMrc(f.list, dir.path().toStdWString())); // the folder itself

    const std::vector<unsigned char> old(100, 'x');
    ASSERT_TRUE(writeFile(path("old.mrc"), old));
    {
        // The file would be 1024 + 16384 bytes; the disk takes 4096.
        FileSizeLimit limit(4096);
        // Without a working limit the write would succeed and the next check would fail for the
        // wrong reason. The limit lives in this inner block so that it is gone before the last
        // write, which must succeed.
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(writeMrc(f.list, wpath("old.mrc")));
    }
    // The old 100 bytes survive only if the new data goes to another file first and takes this
    // name after a complete write.
    EXPECT_EQ(readFile(path("old.mrc")), old);
    EXPECT_EQ(entries(), QStringList{"old.mrc"}) << "the partial temporary file is removed";

    // Without the limit the same write replaces the file.
    EXPECT_TRUE(writeMrc(f.list, wpath("old.mrc")));
    EXPECT_EQ(readFile(path("old.mrc")).size(), 1024u + 64u * 64u * 4u);
}

} // namespace

// When nothing can be read, the reader says why.
TEST(MrcReasons, RefusedFilesGiveTheirReason)
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/mrcreasonXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    CImgObj<float> image;
    ASSERT_TRUE(image.resize(8, 4));
    const std::vector<char> whole = buildMrcBuffer(std::vector<CImgObj<float> *>{&image});
    ASSERT_EQ(whole.size(), 1024u + 8 * 4 * 4);
    std::vector<char> badMode = whole;
    // The mode word is little-endian, so setting its lowest byte, with the others 0, makes the
    // mode 9.
    badMode[MrcHeader::mode] = 9;
    // Only the beginning of each reason is compared, so text after it may change freely. The whole
    // file is 1024 + 8 * 4 * 4 = 1152 bytes, the size named in the truncated case.
    const struct {
        const char *what;
        std::vector<char> bytes;
        std::string start;
    } cases[] = {
        {"short header", std::vector<char>(whole.begin(), whole.begin() + 500),
         "not an MRC header: the file ends after 500 bytes"},
        {"truncated", std::vector<char>(whole.begin(), whole.begin() + 1100),
         "truncated after 1100 bytes: the first section needs 1152"},
        {"mode", badMode, "not an MRC header, or an unsupported MRC mode 9"},
    };
    for (const auto &c : cases) {
        const std::string path = dir + "/f.mrc";
        std::FILE *out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), out);
        std::fclose(out);
        std::vector<CImgObj<float> *> images;
        std::string reason;
        // The return value is left out of the check because it differs between the cases: 0 for
        // the short header, 1 for the others. The path is plain ASCII, so widening it character by
        // character is enough.
        readMrc(std::wstring(path.begin(), path.end()), images, &reason);
        EXPECT_TRUE(images.empty()) << c.what;
        // rfind with position 0 can match only at the start, so a result of 0 means that the
        // reason begins with this text.
        EXPECT_EQ(reason.rfind(c.start, 0), 0u) << c.what << ": " << reason;
        // rmdir removes only an empty folder, so the file has to go first.
        std::remove(path.c_str());
    }
    ::rmdir(dir.c_str());
}

// A file of big-endian numbers (machine stamp 0x11 0x11) reads as the same
// file in little-endian order, in every mode; how a file compares with its
// header is told to the caller.
TEST_F(MrcTest, BigEndianFilesAndWhatAFileHoldsBeyondItsHeader)
{
    struct Mode
    {
        std::int32_t mode;
        int bytes;
    };
    for (const Mode &m : {Mode{0, 1}, Mode{1, 2}, Mode{2, 4}, Mode{6, 2}}) {
        SCOPED_TRACE(m.mode);
        std::vector<unsigned char> data(std::size_t(4 * 3 * 2 * m.bytes));
        // Every fourth byte is the high byte of a float. At i = 63 it is 0x7F, and with the bytes
        // before it the value is 0x7FB2ABA4, a NaN, so the comparison below also covers bits that
        // plain equality cannot compare.
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char>(m.mode == 2 ? (i % 4 == 3 ? 0x40 + i : i * 7) : i * 37 + 1);
        const std::vector<unsigned char> little = mrcBytes(4, 3, 2, m.mode, data);
        std::vector<unsigned char> big = little;
        // This reverses every header word, including those that hold text or the stamp, so the
        // stamp must be written after this loop.
        for (std::size_t at = 0; at < 1024; at += 4)
            std::reverse(big.begin() + std::ptrdiff_t(at), big.begin() + std::ptrdiff_t(at) + 4);
        big[212] = big[213] = 0x11;
        big[214] = big[215] = 0;
        // Data is reversed per element, not per 4-byte word: 2 bytes in modes 1 and 6, and no
        // change in mode 0.
        for (std::size_t at = 1024; at < big.size(); at += std::size_t(m.bytes))
            std::reverse(big.begin() + std::ptrdiff_t(at), big.begin() + std::ptrdiff_t(at) + m.bytes);
        Images fromLittle, fromBig;
        ASSERT_EQ(read(little, fromLittle, "le.mrc"), 1);
        ASSERT_EQ(read(big, fromBig, "be.mrc"), 1);
        ASSERT_EQ(fromBig.list.size(), 2u);
        for (std::size_t s = 0; s < 2; ++s) {
            const std::vector<float> a = fromLittle.pixels(s), b = fromBig.pixels(s);
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);  // NaN bits too
        }
    }

    // Two sections declared: one and a half present, and two with 10 bytes
    // more.
    const std::vector<unsigned char> two(2 * 4 * 3 * 4, 0);
    struct Case
    {
        const char *what;
        std::size_t dataBytes;
        std::int64_t sectionsRead;
    };
    // A section is 4 * 3 * 4 = 48 bytes and two are declared, so declaredBytes stays 96. 72 bytes
    // hold one whole section, and 106 hold two with 10 left over. dataBytes reports what is
    // present, not what was used.
    for (const Case &c : {Case{"short", 72, 1}, Case{"whole", 96, 2}, Case{"long", 106, 2}}) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> bytes = mrcBytes(4, 3, 2, 2, two);
        bytes.resize(1024 + c.dataBytes, 0);
        ASSERT_TRUE(writeFile(path("facts.mrc"), bytes));
        Images images;
        MrcFileFacts facts;
        ASSERT_EQ(readMrc(wpath("facts.mrc"), images.list, nullptr, &facts), 1);
        EXPECT_EQ(facts.declaredSections, 2);
        EXPECT_EQ(facts.sectionsRead, c.sectionsRead);
        EXPECT_EQ(facts.declaredBytes, 96);
        EXPECT_EQ(facts.dataBytes, std::int64_t(c.dataBytes));
        EXPECT_EQ(facts.mode, 2);
        EXPECT_FALSE(facts.bigEndian);
    }
}

// Float data read straight count their unusable values block by block as
// they arrive: a value in the first row, at the end of a block of rows, in
// the last row and in the second section is counted once, on frames of
// several blocks; other data leave them uncounted.
TEST_F(MrcTest, UnusableFloatValuesAreCountedAsTheyAreRead)
{
    const int nx = 300, ny = 1000;  // 1.2 MB a section: several blocks of rows
    std::vector<float> values(std::size_t(2 * nx * ny), 1.5f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A row is 1200 bytes, so 262144 / 1200 gives 218 whole rows. Indices 65399 and 65400 then lie
    // on the two sides of a block edge, where a value could be missed or counted twice.
    const std::size_t rowsPerBlock = 256 * 1024 / (nx * 4);
    const std::size_t places[] = {0, rowsPerBlock * nx - 1, rowsPerBlock * nx, std::size_t(nx * ny) - 1,
                                  std::size_t(nx * ny) + 5};
    // Finite values count as unusable too when they are too large in either direction, as 3e38 and
    // -2e9 are.
    const float bad[] = {nan, -std::numeric_limits<float>::infinity(), 3e38f, -2e9f, nan};
    for (std::size_t i = 0; i < 5; ++i)
        values[places[i]] = bad[i];
    values[7] = kLargestPixelValue;  // at the limit: usable
    MrcFileFacts facts;
    Images images;
    ASSERT_TRUE(writeFile(path("float.mrc"), mrcBytes(nx, ny, 2, 2, floatBytes(values))));
    ASSERT_EQ(readMrc(wpath("float.mrc"), images.list, nullptr, &facts), 1);
    EXPECT_EQ(facts.unusableValues, 5);
    ASSERT_EQ(images.list.size(), 2u);
    // (stored rows last first: the file's first value is the image's last row)
    EXPECT_TRUE(std::isnan(images.list[0]->data()[std::size_t(ny - 1) * nx]));

    // The same `facts` is passed again, so 0 also shows that the count starts afresh for each file
    // and does not add to the earlier 5.
    std::fill(values.begin(), values.end(), 2.0f);
    ASSERT_TRUE(writeFile(path("clean.mrc"), mrcBytes(nx, ny, 2, 2, floatBytes(values))));
    Images clean;
    ASSERT_EQ(readMrc(wpath("clean.mrc"), clean.list, nullptr, &facts), 1);
    EXPECT_EQ(facts.unusableValues, 0);

    Images counts;
    ASSERT_TRUE(writeFile(path("u16.mrc"), mrcBytes(4, 3, 1, 6, u16Bytes(std::vector<std::uint16_t>(12, 9)))));
    ASSERT_EQ(readMrc(wpath("u16.mrc"), counts.list, nullptr, &facts), 1);
    // -1 means that nothing was counted, which callers must keep apart from 0, a count that found
    // no unusable value.
    EXPECT_EQ(facts.unusableValues, -1);
}
