/*
 * Checks the DM3 image loader against files built in memory by a test writer and, where they are
 * present, against sample files on disk. The writer turns image descriptions or tag trees into
 * bytes, which go through the file loader, the memory loader or the tag parser. The fixture's
 * load() runs the same bytes through three routes and requires one answer, so tests built on it
 * cover all of them. Tests of refused input fill the target image with marker pixels first, to
 * show that a failure leaves it alone. The tag tests call the parser directly and check sizes,
 * label lookup and the texts thrown for malformed tags.
 */
#include "image/dm3file.h"

#include "formats_testutil.h"
#include "support/dm3writer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace formats_test;

namespace {

std::vector<float> pixelsOf(const CImgObj<float> &image)
{
    return std::vector<float>(image.data(), image.data() + image.width() * image.height());
}

// Loads DM3 bytes through the file reader.
class Dm3Test : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Writes the bytes to a file, loads that file into the caller's image and returns the loader's
    // result. The two extra loads go into local images, so the caller's image shows the plain file
    // route alone. Repeated calls in one test overwrite the same in.dm3.
    int load(const std::vector<unsigned char> &bytes, CImgObj<float> &image)
    {
        const std::string path = dir.path().toStdString() + "/in.dm3";
        EXPECT_TRUE(writeBytes(path, bytes));
        const std::wstring wpath = QString::fromStdString(path).toStdWString();
        const int fromFile = loadDm3Image(&image, wpath);
        // The in-memory entry gives the same answer, and so does the file
        // when every entry leaves its data there until it is used.
        CImgObj<float> fromMemory;
        EXPECT_EQ(loadDm3ImageFromMemory(&fromMemory, bytes.data(), bytes.size()), fromFile);
        CImgObj<float> deferred;
        {
            // The limit of 0 makes an entry with even one data byte stay in the file. The braces
            // end its life right after this load, so later loads run with the previous limit
            // again.
            InlineLimit none(0);
            EXPECT_EQ(loadDm3Image(&deferred, wpath), fromFile);
        }
        // Pixels are compared after a success alone. After a failure the caller's image may still
        // hold its prefilled marker, while the two local images started out empty, so they would
        // not match.
        if (fromFile == 1) {
            EXPECT_EQ(pixelsOf(fromMemory), pixelsOf(image));
            EXPECT_EQ(pixelsOf(deferred), pixelsOf(image));
            EXPECT_EQ(deferred.width(), image.width());
        }
        return fromFile;
    }

    // While it lives, entries with more than `bytes` data bytes stay in the file.
    class InlineLimit
    {
    public:
        // The limit is a global of the loader, so the old value is kept here and put back by the
        // destructor, also when a failed assertion leaves the scope early. Nested uses unwind in
        // reverse order and restore correctly.
        explicit InlineLimit(std::size_t bytes) : m_old(dm3InlineDataBytes) { dm3InlineDataBytes = bytes; }
        ~InlineLimit() { dm3InlineDataBytes = m_old; }

    private:
        std::size_t m_old;
    };

    // A 2 x 1 image filled with 9 and -9, to see that a failure leaves it.
    static void prefill(CImgObj<float> &image)
    {
        // The 2 x 1 shape matters as much as the values, since a loader that resized the image
        // before failing would be noticed too. An ASSERT in this helper returns from the helper,
        // not from the calling test.
        const float v[2] = {9.0f, -9.0f};
        ASSERT_EQ(image.setData(v, 2, 1), 1);
    }
    static void expectPrefilled(const CImgObj<float> &image)
    {
        // The size is asserted before the pixels are read, so a changed shape is reported as such
        // and ends the check here.
        ASSERT_EQ(image.width(), 2);
        ASSERT_EQ(image.height(), 1);
        EXPECT_EQ(pixelsOf(image), (std::vector<float>{9.0f, -9.0f}));
    }

    // GoogleTest builds a new fixture for each test, so tests do not see one another's files. The
    // directory and its contents are removed when the fixture is destroyed.
    QTemporaryDir dir;
};

// Bundles one image description for the writer. Nothing here checks that the number of pixels
// equals w x h; callers that pass an empty list set rawData afterwards.
Dm3Image image(std::uint32_t w, std::uint32_t h, std::int32_t type, std::vector<double> pixels)
{
    Dm3Image im;
    im.width = w;
    im.height = h;
    im.dataType = type;
    im.pixels = std::move(pixels);
    return im;
}

// ---------------------------------------------------------------------------
// Files written by the camera software: one 2 x 2 image per data type, each
// behind its thumbnail.

TEST(Dm3RealFiles, SupportedTypesReadExactlyOthersAreRefused)
{
    const QString folder = QStringLiteral(TESRAP_SHARED_DATA_DIR) + "/dm3";
    // A missing folder skips the test instead of failing it, so the suite can run without the
    // sample files. Once the folder exists, a single missing file is a failure.
    if (!QFileInfo(folder).isDir())
        GTEST_SKIP() << "the shared DM3 files are not present at " << folder.toStdString();
    struct Case
    {
        int type;
        bool supported;
    };
    const std::vector<Case> cases = {{1, true},  {2, true},   {6, true},   {7, true},  {9, true},
                                     {10, true}, {11, true},  {12, true},  {3, false}, {5, false},
                                     {13, false}, {8, false}, {23, false}, {14, false}};
    for (const Case &c : cases) {
        const QString path = folder + QString("/test-%1.dm3").arg(c.type);
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(QFileInfo(path).isFile());
        CImgObj<float> image;
        // The marker is 2 x 1 and the stored images are 2 x 2, so a refused file that still
        // changed the target would show up in the pixel comparison.
        const float before[2] = {9.0f, -9.0f};
        ASSERT_EQ(image.setData(before, 2, 1), 1);
        const int result = loadDm3Image(&image, path.toStdWString());
        if (c.supported) {
            ASSERT_EQ(result, 1);
            ASSERT_EQ(image.width(), 2);
            ASSERT_EQ(image.height(), 2);
            EXPECT_EQ(pixelsOf(image), (std::vector<float>{1, 2, 3, 4}));
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(pixelsOf(image), (std::vector<float>{9.0f, -9.0f}));
        }
    }
}

// ---------------------------------------------------------------------------
// Data types and byte orders, on files from the test writer.

TEST_F(Dm3Test, ByteOrderOfTheData)
{
    // DataType 10 with the data bytes 0x34 0x12.
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "byte order 0" : "byte order 1");
        Dm3Image im = image(1, 1, 10, {});
        // Raw bytes are given instead of pixel values so that the same two bytes are read under
        // both orders. Low byte first they are 0x1234 = 4660, high byte first 0x3412 = 13330.
        im.rawData = {0x34, 0x12};
        CImgObj<float> out;
        ASSERT_EQ(load(Dm3Writer(big).imageFile({im}, -1), out), 1);
        EXPECT_EQ(pixelsOf(out), std::vector<float>{big ? 13330.0f : 4660.0f});
    }
}

TEST_F(Dm3Test, EverySupportedTypeInBothByteOrders)
{
    struct Case
    {
        std::int32_t type;
        std::vector<double> values; // 3 x 2, row-major
    };
    // The values sit at the edges of their types and of float. 16777217 is 2^24 + 1, which a float
    // cannot hold, so it becomes 16777216; 1.0e-300 underflows to 0; 3.4e38 is just below the
    // largest float. Since -0.0 equals 0.0, the comparison does not tell the sign of zero.
    const std::vector<Case> cases = {
        {1, {-32768, 32767, -1, 0, 1234, -5}},
        {2, {1.5, -2.25, 1.0e30, -0.0, 3.0e-38, 16777217}},
        {6, {0, 255, 128, 1, 77, 200}},
        {7, {-2147483648.0, 2147483647.0, 16777217, -1, 0, 123456789}},
        {9, {-128, 127, -1, 0, 5, -77}},
        {10, {0, 65535, 32768, 1, 4660, 13330}},
        {11, {4294967295.0, 0, 2147483648.0, 16777217, 1, 99}},
        {12, {1.5, -2.25, 1.0e-300, 3.4e38, -123456.789, 0.1}},
    };
    for (const Case &c : cases) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "DataType " << c.type << (big ? " big-endian" : " little-endian"));
            CImgObj<float> out;
            ASSERT_EQ(load(Dm3Writer(big).imageFile({image(3, 2, c.type, c.values)}, -1), out), 1);
            ASSERT_EQ(out.width(), 3);
            ASSERT_EQ(out.height(), 2);
            std::vector<float> expected;
            // The expected pixel is the nearest float to the listed value. The integers in the
            // table are exact in a double, so this cast rounds once, just as a direct conversion
            // from the stored integer does.
            for (double v : c.values)
                expected.push_back(static_cast<float>(v));
            EXPECT_EQ(pixelsOf(out), expected);
        }
    }
}

TEST_F(Dm3Test, LargeNonSquareImageKeepsItsRowOrder)
{
    const std::uint32_t w = 640, h = 480;
    std::vector<double> values(w * h);
    // 7919 is odd, so the first 65536 values are all different and neighbours are far apart. The
    // second pixel of row 0 is 7919 and row 1 starts with 640 * 7919 mod 65536 = 21888, so swapped
    // rows, columns or dimensions cannot pass unnoticed.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = double((i * 7919) % 65536);
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        CImgObj<float> out;
        // The 4 x 4 image of ones is named as the thumbnail by index 0, so the loader has to step
        // over it to reach the 640 x 480 one.
        ASSERT_EQ(load(Dm3Writer(big).imageFile({image(4, 4, 10, std::vector<double>(16, 1)),
                                                 image(w, h, 10, values)},
                                                0),
                       out),
                  1);
        ASSERT_EQ(out.width(), int(w));
        ASSERT_EQ(out.height(), int(h));
        EXPECT_EQ(pixelsOf(out), std::vector<float>(values.begin(), values.end()));
    }
}

TEST_F(Dm3Test, UnsupportedTypesGiveMinusOneAndLeaveTheImage)
{
    for (std::int32_t type : {0, 3, 4, 5, 8, 13, 14, 23, -1, 1000}) {
        SCOPED_TRACE(::testing::Message() << "DataType " << type);
        Dm3Image im = image(2, 1, type, {});
        // 64 bytes for two pixels leave 32 bytes per pixel, so the refusal comes from the data
        // type and not from a lack of data.
        im.rawData.assign(64, 1);
        CImgObj<float> out;
        prefill(out);
        EXPECT_EQ(load(Dm3Writer().imageFile({im}, -1), out), -1);
        expectPrefilled(out);
    }
}

// ---------------------------------------------------------------------------
// The main image among the thumbnails.

TEST_F(Dm3Test, MainImageIsTheOneThatIsNotTheThumbnail)
{
    // Image k is (k + 1) x 1 with the pixel value 10 (k + 1).
    auto images = [](int n) {
        // Width and value both depend on the index, so the result tells which image was read:
        // index 1 gives 2 x 1 with the pixels 20, 20.
        std::vector<Dm3Image> list;
        for (int k = 0; k < n; ++k)
            list.push_back(image(std::uint32_t(k + 1), 1, 2, std::vector<double>(std::size_t(k + 1), 10.0 * (k + 1))));
        return list;
    };
    struct Case
    {
        const char *name;
        int images;
        std::int64_t thumbnailIndex; // -1: no "Thumbnails"
        int expected;       // index of the image read, -1: none
    };
    // The expected index is the first image whose index differs from ImageIndex. With three images
    // and ImageIndex 0 that is 1; with ImageIndex 1 of two it is 0. An index that matches no image
    // excludes none, and a lone thumbnail leaves nothing to read. 0xFFFFFFFF is passed as a
    // positive 64-bit number because -1 tells the writer to leave out "Thumbnails".
    const std::vector<Case> cases = {
        {"thumbnail first, ImageIndex 0", 2, 0, 1},
        {"no Thumbnails", 2, -1, 0},
        {"ImageIndex 5 of two removes nothing", 2, 5, 0},
        {"ImageIndex 1 of two", 2, 1, 0},
        {"three images, ImageIndex 0", 3, 0, 1},
        {"ImageIndex 0xFFFFFFFF is -1 and removes nothing", 2, 0xFFFFFFFFll, 0},
        {"the only image is the thumbnail", 1, 0, -1},
        {"an empty image list", 0, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool big : {false, true}) {
            const std::vector<unsigned char> bytes = Dm3Writer(big).imageFile(images(c.images), c.thumbnailIndex);
            CImgObj<float> out;
            const int result = load(bytes, out);
            if (c.expected < 0) {
                EXPECT_EQ(result, -1);
            } else {
                ASSERT_EQ(result, 1);
                EXPECT_EQ(out.width(), c.expected + 1);
                EXPECT_EQ(pixelsOf(out), std::vector<float>(std::size_t(c.expected + 1), 10.0f * (c.expected + 1)));
            }
        }
    }
}

TEST(Dm3Tags, FindTagWalksDepthFirstInChildOrder)
{
    Dm3Writer w;
    // "X" appears nested in the first child and directly as the second one.
    const Dm3Tag tree = Dm3Writer::directory(
        "top", {Dm3Writer::directory("a", {Dm3Writer::directory("b", {w.uint32Entry("X", 1)})}),
                w.uint32Entry("X", 2), w.uint32Entry("Dimension", 3)});
    const std::vector<unsigned char> bytes = Dm3Writer::tagBytes(tree);
    // The caller owns the tree that parseTag returns, so the unique_ptr frees it at the end of the
    // test.
    std::unique_ptr<Tag> tag(parseTag(bytes.data(), std::int64_t(bytes.size())));
    ASSERT_TRUE(tag);
    // The casts in this test rest on the entry flag: false means a TagDirectory, true a TagEntry.
    // It has to be asserted before a static_cast, which checks nothing itself.
    ASSERT_FALSE(tag->entry);
    const TagDirectory *top = static_cast<const TagDirectory *>(tag.get());
    // The search goes down through "a" and "b" before it looks at the second child, so it meets
    // the X holding 1 before the X holding 2. A search level by level would return 2.
    const Tag *x = top->findTag("X");
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(x->entry);
    EXPECT_EQ(static_cast<const TagEntry *>(x)->data()[0], 1);
    // Comparing pointers shows that the search returns the node inside the tree and not a copy, so
    // the result is valid no longer than the tree is.
    EXPECT_EQ(top->findTag("b"), static_cast<const TagDirectory *>(top->children[0])->children[0]);
    EXPECT_EQ(top->findTag("Dimensions"), nullptr) << "labels must match in full";
    EXPECT_EQ(top->findTag("Dimensio"), nullptr);
    EXPECT_EQ(top->findTag("top"), nullptr) << "the directory itself is not below itself";
    // The size of a directory takes in its own header and everything below it, here the whole
    // buffer.
    EXPECT_EQ(tag->size, std::int64_t(bytes.size()));
}

// ---------------------------------------------------------------------------
// The tag parser: sizes, labels and malformed tags.

std::string thrownText(const std::vector<unsigned char> &bytes)
{
    // The parser reports errors by throwing string literals, hence the catch of const char *. An
    // exception of another type is not caught here and fails the calling test. The text is copied
    // into the returned string.
    try {
        std::unique_ptr<Tag> tag(parseTag(bytes.data(), std::int64_t(bytes.size())));
    } catch (const char *text) {
        return text;
    }
    // Reached both when a tag was parsed and when parseTag returned null, so this result alone
    // does not mean the input was valid.
    return "(nothing thrown)";
}

TEST(Dm3Tags, EntrySizesFollowTheInfoWords)
{
    struct Case
    {
        const char *name;
        std::vector<std::int32_t> info;
        std::size_t dataBytes;
    };
    // The info words decide the data size. A leading 20 with a count as the last word is an array:
    // 5 elements of 2 bytes give 10. A leading 15 is a structure with its field count in the third
    // word and then pairs whose second word is the field type: 2 + 8 = 10. The last row combines
    // both: (4 + 2) * 5 = 30.
    const std::vector<Case> cases = {
        {"one 32-bit value", {3}, 4},
        {"one double", {7}, 8},
        {"one value of an unsized type", {18}, 0},
        {"array of 5 unsigned 16-bit", {20, 4, 5}, 10},
        {"array whose first word is not examined", {99, 6, 3}, 12},
        {"structure of a short and a double", {15, 0, 2, 0, 2, 0, 7}, 10},
        {"array of 5 structures of a long and a short", {20, 15, 0, 2, 0, 3, 0, 4, 5}, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> data(c.dataBytes);
        // Consecutive bytes starting at 1 reveal a data pointer that is off by even one byte.
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char>(i + 1);
        const std::vector<unsigned char> bytes = Dm3Writer::tagBytes(Dm3Writer::rawEntry("lbl", c.info, data));
        std::unique_ptr<Tag> tag(parseTag(bytes.data(), std::int64_t(bytes.size())));
        ASSERT_TRUE(tag);
        ASSERT_TRUE(tag->entry);
        const TagEntry *e = static_cast<const TagEntry *>(tag.get());
        EXPECT_EQ(e->label, "lbl");
        EXPECT_EQ(e->labelLength, 3);
        EXPECT_EQ(e->infoCount, std::int32_t(c.info.size()));
        EXPECT_EQ(e->info, std::vector<int>(c.info.begin(), c.info.end()));
        // The 11 fixed bytes are the kind (1), the label length (2), the four percent signs (4)
        // and the info count (4). The array of five 16-bit values thus takes 11 + 3 + 12 + 10 = 36
        // bytes.
        EXPECT_EQ(e->size, std::int64_t(11 + 3 + 4 * c.info.size() + c.dataBytes));
        ASSERT_EQ(e->dataSize(), c.dataBytes);
        if (c.dataBytes > 0)
            EXPECT_EQ(std::vector<unsigned char>(e->data(), e->data() + e->dataSize()), data);
    }
}

TEST(Dm3Tags, MalformedTagsThrowTheirTexts)
{
    struct Case
    {
        const char *name;
        std::vector<unsigned char> bytes;
        const char *text;
    };
    auto entry = [](std::vector<std::int32_t> info, std::vector<unsigned char> data) {
        return Dm3Writer::tagBytes(Dm3Writer::rawEntry("e", std::move(info), std::move(data)));
    };
    std::vector<unsigned char> zeroInfo = entry({3}, {0, 0, 0, 0});
    // With the one-letter label "e" the info count starts at offset 3 + 1 + 4 = 8, high byte
    // first. Clearing its low byte at offset 11 turns 1 into 0.
    zeroInfo[3 + 1 + 4 + 3] = 0; // n = 0
    std::vector<unsigned char> negativeInfo = entry({3}, {0, 0, 0, 0});
    // Setting the top byte gives 0x80000001, which is negative as a signed 32-bit number.
    negativeInfo[3 + 1 + 4] = 0x80; // n < 0
    std::vector<unsigned char> endlessLabel = entry({3}, {0, 0, 0, 0});
    // Both length bytes become 0xFF, so the label claims 65535 bytes in a buffer of about 20.
    endlessLabel[1] = 0xFF;
    endlessLabel[2] = 0xFF;
    std::vector<unsigned char> hugeInfoCount = entry({3}, {0, 0, 0, 0});
    // The count becomes 0x7F000001, over two billion info words. It is positive, so it passes the
    // sign check and has to be caught by comparing it with the bytes left.
    hugeInfoCount[3 + 1 + 4] = 0x7F;
    std::vector<unsigned char> directoryPastEnd = Dm3Writer::tagBytes(Dm3Writer::directory("d", {}));
    // A directory has two flag bytes after its label and then a four-byte child count, so the low
    // byte of the count is at offset 3 + 1 + 2 + 3 = 9.
    directoryPastEnd[3 + 1 + 2 + 3] = 2; // two children, none there
    // 0x15 is 21, the kind of an entry, so the first child looks like a real tag at first. Its
    // label length then reads 0x1515 = 5397, far past the end.
    directoryPastEnd.insert(directoryPastEnd.end(), 12, 0x15);

    // The texts fall into groups: "Unknown tag" for info words that describe no valid layout,
    // "Error" for sizes that run past the end, and a text of its own for an info count of zero or
    // less. The comparison is exact, down to the two spaces in that last text.
    const std::vector<Case> cases = {
        {"n = 2 with info[0] = 18", entry({18, 0}, {}), "Unknown tag"},
        {"n = 0", zeroInfo, "Error: size of infoarry  <= 0"},
        {"n < 0", negativeInfo, "Error: size of infoarry  <= 0"},
        {"structure whose fields run past the info words", entry({15, 0, 9, 0, 2}, {}), "Unknown tag"},
        {"structure with a negative field count", entry({15, 0, -1, 0}, {}), "Unknown tag"},
        {"array of structures past the info words", entry({20, 15, 0, 7, 5}, {}), "Unknown tag"},
        {"array with a negative count", entry({20, 4, -5}, {}), "Unknown tag"},
        {"array data past the end", entry({20, 4, 1000}, {1, 2, 3}), "Error"},
        {"array of structures whose size overflows 64 bits", entry({20, 15, 0, 1, 0, 7, INT_MAX}, {}), "Error"},
        {"one value past the end", entry({7}, {1, 2, 3}), "Error"},
        {"label length past the end", endlessLabel, "Error"},
        {"info count past the end", hugeInfoCount, "Error"},
        {"children past the end", directoryPastEnd, "Error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownText(c.bytes), c.text);
    }
}

TEST(Dm3Tags, InvalidStartsGiveNull)
{
    // Eight bytes are fewer than the 11 that an entry with an empty label needs before its info
    // words. Input too short to start a tag gives null, whereas a tag that starts properly and
    // then runs out throws.
    const std::vector<unsigned char> eight = {21, 0, 0, '%', '%', '%', '%', 0};
    EXPECT_EQ(parseTag(eight.data(), 8), nullptr);
    EXPECT_EQ(parseTag(nullptr, 100), nullptr);

    std::vector<unsigned char> kind7 = Dm3Writer::tagBytes(Dm3Writer::rawEntry("e", {3}, {0, 0, 0, 0}));
    // The kinds used in these tests are 20 for a directory and 21 for an entry. Another kind in
    // the first tag gives null and no exception, and the captured streams show that the parser
    // does not print about it.
    kind7[0] = 7;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Tag *tag = parseTag(kind7.data(), std::int64_t(kind7.size()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "nothing printed";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(tag, nullptr);
}

TEST(Dm3Tags, EmptyLabelsAreValid)
{
    Dm3Writer w;
    const std::vector<unsigned char> bytes = Dm3Writer::tagBytes(w.uint32Entry("", 42));
    std::unique_ptr<Tag> tag(parseTag(bytes.data(), std::int64_t(bytes.size())));
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->labelLength, 0);
    EXPECT_TRUE(tag->label.empty());
    EXPECT_EQ(tag->size, 19); // 11 + 0 + 4 * 1 + 4
}

TEST(Dm3Tags, ReaderKeepsTheHeader)
{
    Dm3Writer big(true);
    const std::vector<unsigned char> bytes = big.imageFile({image(2, 2, 10, {1, 2, 3, 4})}, -1);
    Dm3Reader reader;
    ASSERT_EQ(reader.parse(bytes.data(), bytes.size()), 1);
    // A stored byte order of 0 means big-endian data, which is why swap is 1 for it.
    EXPECT_EQ(reader.byteOrder, 0u);
    EXPECT_EQ(reader.swap, 1);
    EXPECT_EQ(reader.rootTagCount, 3u);
    // The file header holds flags and a count for the root but no label, so this name comes from
    // the reader.
    EXPECT_EQ(reader.root().label, "RootDirectory");
    EXPECT_EQ(reader.root().children.size(), 3u);
    EXPECT_EQ(reader.width(), 2u);
    EXPECT_EQ(reader.height(), 2u);
    float out[4] = {};
    ASSERT_EQ(reader.readImageData(out), 1);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(reader.readImageData(nullptr), 0);

    Dm3Reader missing;
    // open() reports failure as 0, while loadDm3Image() answers -1 for a file that cannot be
    // opened.
    EXPECT_EQ(missing.open(L"/no/such/file.dm3"), 0);
}

// ---------------------------------------------------------------------------
// Files that cannot give an image.

TEST_F(Dm3Test, FilesWithoutAUsableImageGiveMinusOne)
{
    Dm3Writer w;
    const Dm3Image good = image(2, 2, 2, {1, 2, 3, 4});
    // Builds the smallest tree that leads to an image: ImageList, one unnamed image directory,
    // ImageData. The cases then vary just the entries inside ImageData, in the order given.
    auto withImageData = [&](std::vector<Dm3Tag> imageData) {
        return w.file({Dm3Writer::directory(
            "ImageList", {Dm3Writer::directory("", {Dm3Writer::directory("ImageData", std::move(imageData))})})});
    };
    std::int32_t elementType = 0;
    // encodePixels also sets elementType, so it has to run before the "Data" entry below is built
    // from it. Four 32-bit floats give 16 bytes.
    const std::vector<unsigned char> data16 = w.encodePixels({1, 2, 3, 4}, 2, elementType);
    const Dm3Tag dims = Dm3Writer::directory("Dimensions", {w.uint32Entry("", 2), w.uint32Entry("", 2)});
    const Dm3Tag type = w.int32Entry("DataType", 2);
    const Dm3Tag data = Dm3Writer::arrayEntry("Data", elementType, 4, data16);
    std::vector<unsigned char> shortData(data16.begin(), data16.end() - 1);

    std::vector<unsigned char> valid = w.imageFile({good}, -1);
    std::vector<unsigned char> noRootTags = valid;
    // The header is 18 bytes long and its last four, 14 to 17, hold the root tag count with the
    // high byte first. Zeroing them leaves the tags in the file but declares none.
    noRootTags[14] = noRootTags[15] = noRootTags[16] = noRootTags[17] = 0;
    std::vector<unsigned char> extraRootTag = valid;
    extraRootTag[17] = static_cast<unsigned char>(extraRootTag[17] + 1);

    struct Case
    {
        const char *name;
        std::vector<unsigned char> bytes;
    };
    // Most cases change one thing in a file that would otherwise load. The short data has 15 of
    // the 16 bytes that 2 x 2 floats need. In the last case the product 0xFFFFFFFF * 0xFFFFFFFF
    // wraps to 1 in 32 bits, which would make the 16 data bytes look sufficient, so the size has
    // to be worked out without wrapping.
    const std::vector<Case> cases = {
        {"empty file", {}},
        {"header only", std::vector<unsigned char>(valid.begin(), valid.begin() + 18)},
        {"cut in the middle", std::vector<unsigned char>(valid.begin(), valid.begin() + std::ptrdiff_t(valid.size() / 2))},
        {"root tag count 0", noRootTags},
        {"root tag count one more than there are", extraRootTag},
        {"no ImageList", w.file({Dm3Writer::directory("Other", {})})},
        {"ImageList is an entry", w.file({w.uint32Entry("ImageList", 1)})},
        {"image is an entry", w.file({Dm3Writer::directory("ImageList", {w.uint32Entry("", 1)})})},
        {"no Dimensions", withImageData({type, data})},
        {"one Dimensions entry", withImageData({type, data, Dm3Writer::directory("Dimensions", {w.uint32Entry("", 2)})})},
        {"width 0", withImageData({type, data, Dm3Writer::directory("Dimensions", {w.uint32Entry("", 0), w.uint32Entry("", 2)})})},
        {"height 0", withImageData({type, data, Dm3Writer::directory("Dimensions", {w.uint32Entry("", 2), w.uint32Entry("", 0)})})},
        {"Dimensions entries of 2 bytes",
         withImageData({type, data, Dm3Writer::directory("Dimensions", {Dm3Writer::rawEntry("", {4}, {2, 0}),
                                                                        Dm3Writer::rawEntry("", {4}, {2, 0})})})},
        {"no DataType", withImageData({data, dims})},
        {"no Data", withImageData({type, dims})},
        {"Data one byte short of width x height", withImageData({type, Dm3Writer::arrayEntry("Data", 10, 15, shortData), dims})},
        {"Data is a directory", withImageData({type, Dm3Writer::directory("Data", {}), dims})},
        {"width x height beyond 32 bits",
         withImageData({type, data, Dm3Writer::directory("Dimensions", {w.uint32Entry("", 0xFFFFFFFFu),
                                                                        w.uint32Entry("", 0xFFFFFFFFu)})})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CImgObj<float> out;
        prefill(out);
        EXPECT_EQ(load(c.bytes, out), -1);
        expectPrefilled(out);
    }
    // The same pieces in order give the image.
    CImgObj<float> out;
    // The control for the table above: it shows that the unchanged pieces do load, so the refusals
    // come from what each case altered.
    EXPECT_EQ(load(withImageData({type, data, dims}), out), 1);
    EXPECT_EQ(pixelsOf(out), (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(Dm3Test, DeepNestingIsRefusedWithoutExhaustingTheStack)
{
    // 100000 directories, each the only child of the one before.
    const int depth = 100000;
    // A hand-made 18-byte header: version 3, a length field of 0, byte order 1, two flag bytes and
    // a root count of 1. Each directory added below takes 9 bytes: the kind 20, an empty label,
    // two flags and a child count of 1.
    std::vector<unsigned char> bytes = {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < depth; ++i)
        bytes.insert(bytes.end(), {20, 0, 0, 0, 0, 0, 0, 0, 1});
    CImgObj<float> out;
    prefill(out);
    ::testing::internal::CaptureStdout();
    // The innermost directory still announces a child that is not there, so -1 is the right answer
    // at any depth. What this call adds is that the parser returns at all instead of overflowing
    // the stack.
    EXPECT_EQ(load(bytes, out), -1);
    ::testing::internal::GetCapturedStdout();
    expectPrefilled(out);
}

TEST_F(Dm3Test, UnknownTagKindInAFileIsReportedAndRefused)
{
    std::vector<unsigned char> bytes = Dm3Writer().imageFile({image(2, 2, 2, {1, 2, 3, 4})}, -1);
    // The first root tag ("DocumentObjectList") becomes kind 7.
    ASSERT_EQ(bytes[18], 20);
    // Byte 18 is the first one after the header. The assertion above makes sure that it really is
    // a directory's kind before it is overwritten.
    bytes[18] = 7;
    CImgObj<float> out;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load(bytes, out), -1);
    std::string reason;
    // load() does not pass a reason string, so the memory loader is called once more to get the
    // text. The offset in it counts from the start of the file, header included.
    EXPECT_EQ(loadDm3ImageFromMemory(&out, bytes.data(), bytes.size(), &reason), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "nothing printed";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(reason, "unknown tag type 7 at byte 18");

    Dm3Reader reader;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(thrownText({}), "(nothing thrown)"); // empty input is just invalid
    try {
        // The reader itself throws the short text "Error", while the load functions turn the same
        // failure into -1 and a detailed reason. Code that calls parse() directly has to catch
        // const char *.
        reader.parse(bytes.data(), bytes.size());
        ADD_FAILURE() << "nothing thrown";
    } catch (const char *text) {
        EXPECT_STREQ(text, "Error");
    }
    ::testing::internal::GetCapturedStdout();
}

TEST_F(Dm3Test, PixelsLeftInAFileThatShrinksGiveMinusOne)
{
    // 300 x 200 floats are well past the size kept with the tags.
    std::vector<double> values(300 * 200);
    // The values run from -0.5 to 998.5 and are exact in a float, so the later comparisons need no
    // tolerance.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = double(i % 1000) - 0.5;
    const std::vector<unsigned char> bytes = Dm3Writer().imageFile({image(300, 200, 2, values)}, -1);
    const std::string path = dir.path().toStdString() + "/shrinks.dm3";
    ASSERT_TRUE(writeBytes(path, bytes));

    // The unchanged pass has to come first, because the second one overwrites the file with its
    // first 5000 bytes.
    for (bool shrink : {false, true}) {
        SCOPED_TRACE(shrink ? "shrunk after parsing" : "unchanged");
        Dm3Reader reader;
        ASSERT_EQ(reader.open(QString::fromStdString(path).toStdWString()), 1);
        const TagEntry *data = static_cast<const TagEntry *>(reader.mainImageDirectory()->findTag("Data"));
        ASSERT_NE(data, nullptr);
        // The pixels take 300 * 200 * 4 = 240000 bytes and are still in the file after open().
        // Without this the shrinking below would prove nothing, as the data would already be in
        // memory.
        EXPECT_FALSE(data->dataInMemory());
        if (shrink)
            ASSERT_TRUE(writeBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.begin() + 5000)));
        CImgObj<float> out;
        prefill(out);
        std::vector<float> raw(300 * 200);
        if (shrink) {
            // The two read calls signal the same failure differently: readImage() gives -1 and
            // leaves the target image alone, readImageData() gives 0. data() returns null in this
            // case, so callers have to test it before use.
            EXPECT_EQ(reader.readImage(&out), -1);
            expectPrefilled(out);
            EXPECT_EQ(reader.readImageData(raw.data()), 0);
            EXPECT_EQ(data->data(), nullptr);
        } else {
            ASSERT_EQ(reader.readImage(&out), 1);
            EXPECT_EQ(pixelsOf(out), std::vector<float>(values.begin(), values.end()));
            ASSERT_EQ(reader.readImageData(raw.data()), 1);
            EXPECT_EQ(raw, pixelsOf(out));
            ASSERT_NE(data->data(), nullptr); // now read on demand
            EXPECT_TRUE(data->dataInMemory());
        }
    }
}

TEST_F(Dm3Test, MissingFileAndNullImage)
{
    CImgObj<float> out;
    EXPECT_EQ(loadDm3Image(&out, L"/no/such/file.dm3"), -1);
    // A directory exists but is no readable file, and it is refused like a missing one.
    EXPECT_EQ(loadDm3Image(&out, dir.path().toStdWString()), -1);
    const std::vector<unsigned char> bytes = Dm3Writer().imageFile({image(2, 2, 2, {1, 2, 3, 4})}, -1);
    EXPECT_EQ(loadDm3ImageFromMemory(nullptr, bytes.data(), bytes.size()), -1);
}

} // namespace

// A file that is refused says why, in words the log can show.
TEST_F(Dm3Test, RefusedFilesGiveTheirReason)
{
    const std::vector<unsigned char> good = Dm3Writer().imageFile({image(2, 2, 2, {1, 2, 3, 4})}, -1);
    Dm3Image complex;
    complex.width = 2;
    complex.height = 1;
    complex.dataType = 3;
    // Two pixels of two 32-bit floats are 2 * 8 = 16 bytes, so the data is complete and the type
    // is the one reason to refuse it.
    complex.rawData.assign(16, 0);
    const struct {
        const char *what;
        std::vector<unsigned char> bytes;
        std::string reason;
    } cases[] = {
        {"truncated", std::vector<unsigned char>(good.begin(), good.begin() + 100),
         "truncated after 100 bytes"},
        {"header only", std::vector<unsigned char>(good.begin(), good.begin() + 10), "truncated after 10 bytes"},
        {"complex data", Dm3Writer().imageFile({complex}, -1),
         "unsupported DM3 data type 3 (complex, two 32-bit floats)"},
    };
    for (const auto &c : cases) {
        CImgObj<float> out;
        // A new string in each round keeps the reason of one case from passing for that of the
        // next.
        std::string reason;
        EXPECT_EQ(loadDm3ImageFromMemory(&out, c.bytes.data(), c.bytes.size(), &reason), -1) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
    }
    std::string reason;
    CImgObj<float> out;
    EXPECT_EQ(loadDm3Image(&out, L"/nonexistent/frame.dm3", &reason), -1);
    EXPECT_EQ(reason, "the file cannot be opened");
    // Type 8 has a name although its images are refused, so that the message can say what was
    // found. A number without a name gives "unknown" and not an empty text.
    EXPECT_EQ(dm3DataTypeName(8), "RGB colour");
    EXPECT_EQ(dm3DataTypeName(99), "unknown");
}
