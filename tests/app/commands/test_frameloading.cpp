// Loading frame files (DM3, MRC, raster pictures) into float images with
// the hot pixels repaired, and the messages of the failures.
#include "app/mainwindow.h"
#include "support/dm3writer.h"
#include "frames/frameloading.h"
#include "image/imgobj.h"
#include "image/mrcfile.h"
#include "support/gui/sidefilelog.h"
#include "support/tiffwriter.h"
#include "support/gui/sharedwindow.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace sidefiles_test;

namespace {

// The byte array makes its own copy, so the vector may be a temporary.
QByteArray bytesOf(const std::vector<unsigned char> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), int(v.size()));
}

// A 4 x 3 image of 5 with a hot pixel of 1000 at (1, 1).
std::vector<double> hotPixelPattern()
{
    // The index is 1 * 4 + 1 = 5. All eight neighbours are 5, so a repair from them has to give 5.
    return {5, 5, 5, 5, 5, 1000, 5, 5, 5, 5, 5, 5};
}

QByteArray dm3WithHotPixel()
{
    Dm3Image im;
    im.width = 4;
    im.height = 3;
    im.dataType = 2;  // float
    im.pixels = hotPixelPattern();
    return bytesOf(Dm3Writer().imageFile({im}, -1));
}

QByteArray mrcOfThreeSections()
{
    std::vector<CImgObj<float> *> sections;
    const std::vector<double> pattern = hotPixelPattern();
    std::vector<float> v(pattern.begin(), pattern.end());
    // One buffer v serves all sections, which works because setData() copies the pixels. Index 3
    // is the pixel (3, 0), two columns from the hot one and so not its neighbour.
    for (int s = 0; s < 3; ++s) {
        sections.push_back(new CImgObj<float>);
        v[3] = float(s);  // tells the sections apart, away from the hot pixel
        sections.back()->setData(v.data(), 4, 3);
    }
    const std::vector<char> bytes = buildMrcBuffer(sections);
    // The buffer holds the written bytes by now, so the sections can go.
    for (auto *s : sections)
        delete s;
    return QByteArray(bytes.data(), int(bytes.size()));
}

QByteArray pngOf(const QImage &image, const char *format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed save is reported here but does not stop the caller, which goes on with whatever
    // bytes were written.
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

// A PNG whose header claims width x height pixels, with the few bytes of
// data of a 4 x 1 picture: the IHDR chunk's size fields and its CRC-32
// rewritten.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QImage small(4, 1, QImage::Format_Grayscale8);
    small.fill(7);
    QByteArray png = pngOf(small);
    // The chunk type follows the 8 bytes of signature and the 4 of the chunk length, hence offset
    // 12. Width and height come next at 16 and 20, and the checksum after 13 bytes of data at 29.
    EXPECT_EQ(png.mid(12, 4), QByteArray("IHDR"));
    // Writes the highest byte first, as PNG stores its numbers: 100000 becomes 00 01 86 A0.
    auto putBigEndian = [&png](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = char(v >> (24 - 8 * i));
    };
    putBigEndian(16, width);
    putBigEndian(20, height);
    // The checksum must fit the new sizes, otherwise a decoder could reject the chunk as damaged
    // and the size limit would not be what is tested.
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 12; i < 12 + 4 + 13; ++i) {  // chunk type and data
        crc ^= uchar(png[i]);
        // Takes the bits lowest first. The term 0 - (crc & 1) is all ones when the lowest bit is
        // set and 0 otherwise, so the polynomial is mixed in without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // The register starts as all ones and is inverted at the end, as CRC-32 requires.
    putBigEndian(29, ~crc);
    return png;
}

// Copies the pixels row after row into a vector, so that whole images compare with ==. The pointer
// must not be null.
std::vector<float> pixels(const CImgObj<float> *image)
{
    return std::vector<float>(image->data(), image->data() + image->count());
}

// Frees whatever is still in the vector when a test ends, also when an ASSERT leaves it early. A
// loader that frees images itself must therefore take them out of the vector, or they would be
// deleted twice.
struct OwnedImages
{
    std::vector<CImgObj<float> *> v;
    ~OwnedImages()
    {
        for (auto *i : v)
            delete i;
    }
};

} // namespace

// The loading tests work on the fixture's window. Those that depend on the list of hot pixels set
// or clear it first, so none relies on what another test left there.
class FrameLoading : public SharedWindowTest<FrameLoading>
{
protected:
    // googletest builds a new fixture for each test, so each gets an empty folder that is removed
    // with it.
    QTemporaryDir dir;
};

TEST_F(FrameLoading, EachSuffixAndItsMessages)
{
    // Grey is 19 * red + 38 * green + 7 * blue. Pure red gives 19 * 255 = 4845, pure blue 7 * 255
    // = 1785 and white 64 * 255 = 16320.
    QImage rgb(2, 1, QImage::Format_RGB32);
    rgb.setPixel(0, 0, qRgb(255, 0, 0));
    rgb.setPixel(1, 0, qRgb(0, 0, 255));
    QImage white(1, 1, QImage::Format_RGB32);
    white.fill(Qt::white);
    QImage grey(4, 1, QImage::Format_Grayscale8);
    // Grey levels are multiplied by 64, the sum of the three colour weights: 1 becomes 64 and 128
    // becomes 8192.
    const uchar levels[4] = {0, 1, 128, 255};
    for (int x = 0; x < 4; ++x)
        grey.scanLine(0)[x] = levels[x];

    // In a stack only the first section is repaired; the later ones keep their 1000.
    const float repaired = 5, hot = 1000;
    struct Case {
        QString name;
        QByteArray bytes;  // empty: no file
        bool ok;
        std::vector<std::vector<float>> images;  // pixels of the appended images
        QString reason;  // the start of the second, black line of a failure
    } cases[] = {
        {"FRAME_001.DM3", dm3WithHotPixel(), true, {{5, 5, 5, 5, 5, repaired, 5, 5, 5, 5, 5, 5}}},
        {"frame.dm3", dm3WithHotPixel(), true, {{5, 5, 5, 5, 5, repaired, 5, 5, 5, 5, 5, 5}}},
        {"frame.dm3.bak", dm3WithHotPixel(), false, {}, "Unsupported image format"},
        {"broken.dm3", QByteArray(200, 'x'), false, {}, "unknown tag type 120 at byte 18"},
        {"stack.MRC", mrcOfThreeSections(), true,
         {{5, 5, 5, 0, 5, repaired, 5, 5, 5, 5, 5, 5},
          {5, 5, 5, 1, 5, hot, 5, 5, 5, 5, 5, 5},
          {5, 5, 5, 2, 5, hot, 5, 5, 5, 5, 5, 5}}},
        {"short.mrc", QByteArray(100, '\0'), false, {}, "not an MRC header"},
        {"rgb.png", pngOf(rgb), true, {{4845, 1785}}},
        {"white.bmp", pngOf(white, "BMP"), true, {{16320}}},
        {"grey.png", pngOf(grey), true, {{0, 64, 8192, 16320}}},
        {"missing.png", QByteArray(), false, {}, "the file does not exist"},
        // refused from its header: nothing decoded, nothing allocated
        {"huge.png", pngClaiming(100000, 100000), false, {},
         QStringLiteral("the header declares 100000\u00D7100000 pixels, more than a frame can have (at most "
                        "268435456 pixels, 32768 a side); the picture is not read")},
        {"strip.png", pngClaiming(40000, 1), false, {}, "the header declares 40000\u00D71 pixels"},
        {"<b>odd<b> & name.tif", QByteArray("not a picture"), false, {}, "Unsupported image format"},
    };
    // The pictures of one row have no pixel (1, 1), so the entry must do no harm there. The strip
    // of 40000 x 1 has few pixels and is refused for its side above 32768.
    window->series.hotPixels = {{1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = dir.path() + "/" + c.name;
        // Clears the path first, so that a case without bytes really finds no file.
        QFile::remove(path);
        if (!c.bytes.isEmpty())
            writeFile(dir.path(), c.name, c.bytes);
        // An image already in the vector stays there, whatever happens.
        OwnedImages images;
        images.v.push_back(new CImgObj<float>);
        CImgObj<float> *first = images.v.front();
        const int before = logSize(window->messageEdit);
        EXPECT_EQ(window->loadFrameImages(images.v, path), c.ok);
        // Stops the test on a wrong count, because the loop below indexes the vector by the
        // expected number of images.
        ASSERT_EQ(images.v.size(), 1 + c.images.size());
        EXPECT_EQ(images.v.front(), first);
        for (std::size_t i = 0; i < c.images.size(); ++i)
            EXPECT_EQ(pixels(images.v[i + 1]), c.images[i]) << "image " << i;
        // The log keeps the lines of earlier cases, so only those added since the count was taken
        // are read.
        const QList<LogLine> lines = logLines(window->messageEdit, before);
        if (c.ok) {
            EXPECT_TRUE(lines.isEmpty());
        } else {
            ASSERT_EQ(lines.size(), 2);
            // The name is compared as displayed text, so the tags and the & of the odd file name
            // must show literally and not act as markup.
            EXPECT_EQ(lines[0].text, c.name + ": failed to load");
            EXPECT_EQ(lines[0].colour, QColor(0xFF0000));
            // The 120 in the message for broken.dm3 is the character code of the x that fills the
            // file.
            EXPECT_TRUE(lines[1].text.startsWith(c.reason)) << lines[1].text.toStdString();
            EXPECT_EQ(lines[1].colour, QColor(Qt::black));
        }
    }
}

// A frame file of each format that is a pipe or a device is refused
// unread; one that goes on far beyond what its header declares (a sparse
// 4 GB file) is read for the bytes the header declares.
TEST_F(FrameLoading, PipesDevicesAndOverlongFilesOfEachFormat)
{
    std::vector<std::uint16_t> counts(12, 5);
    counts[5] = 1000;
    const struct Format {
        QString name;
        QByteArray bytes;
        std::vector<float> pixels;  // the frame read, its hot pixel repaired
    } formats[] = {
        {"frame.dm3", dm3WithHotPixel(), {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}},
        {"frame.mrc", mrcOfThreeSections(), {5, 5, 5, 0, 5, 5, 5, 5, 5, 5, 5, 5}},
        {"frame.tif", bytesOf(buildGrey16Tiff(4, 3, counts)), {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}},
        {"frame.png", pngOf(QImage(4, 3, QImage::Format_Grayscale8)), {}},
    };
    // The first two kinds never reach an end of file: a FIFO without a writer blocks whoever opens
    // it for reading, and /dev/zero delivers bytes without limit.
    enum Kind { Fifo, LinkToZero, Overlong };
    window->series.hotPixels = {{1, 1}};
    for (const Format &f : formats) {
        for (Kind kind : {Fifo, LinkToZero, Overlong}) {
            SCOPED_TRACE(f.name.toStdString() + " " + std::to_string(int(kind)));
            const QString path = dir.path() + "/" + f.name;
            QFile::remove(path);
            std::unique_ptr<FifoAt> fifo;
            if (kind == Fifo) {
                fifo.reset(new FifoAt(path));
                ASSERT_TRUE(fifo->made());
            } else if (kind == LinkToZero) {
                ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
            } else {
                writeFile(dir.path(), f.name, f.bytes);
                // The size is computed in 64 bits, since 4 << 30 does not fit an int. Growing the
                // file this way writes no data.
                ASSERT_TRUE(QFile::resize(path, qint64(4) << 30));
            }
            OwnedImages images;
            const int before = logSize(window->messageEdit);
            const bool loaded = window->loadFrameImages(images.v, path);
            const QList<LogLine> lines = logLines(window->messageEdit, before);
            if (kind == Overlong) {
                EXPECT_TRUE(loaded);
                ASSERT_FALSE(images.v.empty());
                // The PNG's picture is made without being filled, so its pixels are not defined
                // and only its size is checked.
                if (!f.pixels.empty())
                    EXPECT_EQ(pixels(images.v.front()), f.pixels);
                EXPECT_EQ(images.v.front()->width(), 4);
                EXPECT_EQ(images.v.front()->height(), 3);
            } else {
                EXPECT_FALSE(loaded);
                EXPECT_TRUE(images.v.empty());
                ASSERT_EQ(lines.size(), 2);
                EXPECT_EQ(lines[0].text, f.name + ": failed to load");
                EXPECT_EQ(lines[0].colour, QColor(0xFF0000));
                EXPECT_TRUE(lines[1].text.contains(QStringLiteral("not a regular file (a pipe or a device)")))
                    << lines[1].text.toStdString();
            }
            // Checked after the load has returned: it must have come back by itself, not because
            // the helper let it go.
            if (fifo)
                EXPECT_FALSE(fifo->released()) << "the reader waited in the FIFO for a writer";
            // The helper is destroyed before the path is cleared for the next kind of file.
            fifo.reset();
            QFile::remove(path);
        }
    }
}

TEST_F(FrameLoading, HotPixelsOutsideOrOnTheBorderAreIgnored)
{
    const QString path = writeFile(dir.path(), "f.dm3", dm3WithHotPixel());
    // Each entry lacks a full ring of neighbours in the 4 x 3 image: a corner, the last column,
    // the last row, a negative column, a point just past the corner, and the extreme integers,
    // where adding or subtracting 1 would overflow. The real hot pixel (1, 1) is not listed and
    // stays 1000.
    window->series.hotPixels = {{0, 0}, {3, 1}, {1, 2}, {-5, 1}, {4, 3}, {INT_MAX, INT_MIN}};
    OwnedImages images;
    ASSERT_TRUE(window->loadFrameImages(images.v, path));
    ASSERT_EQ(images.v.size(), 1u);
    EXPECT_EQ(pixels(images.v[0]), (std::vector<float>{5, 5, 5, 5, 5, 1000, 5, 5, 5, 5, 5, 5}));
}

TEST_F(FrameLoading, SixteenBitTiffKeepsItsCounts)
{
    // Neighbouring levels one apart, every 257th level and the ends, on an
    // odd width: level v is the count v, as the same frame in MRC gives it.
    const int w = 7, h = 3;
    // Levels such as 256, 257 and 258 would fall together if the picture passed through 8 bits.
    std::vector<std::uint16_t> levels = {0, 1, 2, 3, 4, 5, 6,
                                         256, 257, 258, 514, 32767, 32768, 32769,
                                         40000, 40001, 65278, 65533, 65534, 65535, 12345};
    ASSERT_EQ(levels.size(), std::size_t(w * h));
    const QString path = writeFile(dir.path(), "frame.tif", bytesOf(buildGrey16Tiff(w, h, levels)));

    QImage picture;
    ASSERT_TRUE(picture.load(path));
    // Makes sure that Qt itself decodes the file to 16-bit grey; otherwise the comparison below
    // would say nothing about that format.
    ASSERT_EQ(picture.format(), QImage::Format_Grayscale16);

    window->series.hotPixels.clear();
    OwnedImages images;
    ASSERT_TRUE(window->loadFrameImages(images.v, path));
    ASSERT_EQ(images.v.size(), 1u);
    EXPECT_EQ(images.v[0]->width(), w);
    const std::vector<float> grey = pixels(images.v[0]);
    ASSERT_EQ(grey.size(), levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i)
        EXPECT_EQ(grey[i], float(levels[i])) << "level " << levels[i];

    // The wide rows of a frame take the vector path: the same values.
    const int wide = 1031;
    // With 1031 pixels a row is no multiple of 8, so blocks of 8 leave 7 pixels over. The steps of
    // 31 end at 2061 * 31 = 63891, which still fits 16 bits.
    std::vector<std::uint16_t> ramp(std::size_t(wide) * 2);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = std::uint16_t(i * 31);
    const QString widePath = writeFile(dir.path(), "wide.tif", bytesOf(buildGrey16Tiff(wide, 2, ramp)));
    OwnedImages wideImages;
    ASSERT_TRUE(window->loadFrameImages(wideImages.v, widePath));
    ASSERT_EQ(wideImages.v.size(), 1u);
    const std::vector<float> wideGrey = pixels(wideImages.v[0]);
    ASSERT_EQ(wideGrey.size(), ramp.size());
    // Stops at the first wrong pixel instead of reporting up to 2062 of them.
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ASSERT_EQ(wideGrey[i], float(ramp[i])) << i;
}

TEST_F(FrameLoading, HotPixelsAreRepairedInRasterFramesToo)
{
    // The 4 x 3 pattern with its hot pixel at (1, 1), as a 16-bit TIFF and
    // as an 8-bit grey PNG.
    const std::vector<double> pattern = hotPixelPattern();
    std::vector<std::uint16_t> levels(pattern.begin(), pattern.end());
    QImage grey8(4, 3, QImage::Format_Grayscale8);
    // 8 bits cannot hold the 1000, so it is cut to 255, still far above the 5 around it.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            grey8.scanLine(y)[x] = uchar(std::min(255.0, pattern[std::size_t(y * 4 + x)]));
    const struct {
        const char *name;
        QByteArray bytes;
        float level;  // of the pattern's 5
    } cases[] = {
        {"hot.tif", bytesOf(buildGrey16Tiff(4, 3, levels)), 5.0f},
        {"hot.png", pngOf(grey8), 5.0f * 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(dir.path(), c.name, c.bytes);
        // The run without the list shows that the hot pixel really arrives in the image, so the
        // second run proves a repair.
        for (bool listed : {false, true}) {
            window->series.hotPixels.clear();
            if (listed)
                window->series.hotPixels = {{1, 1}};
            OwnedImages images;
            ASSERT_TRUE(window->loadFrameImages(images.v, path));
            ASSERT_EQ(images.v.size(), 1u);
            const float v = images.v[0]->data()[1 * 4 + 1];
            if (listed)
                EXPECT_EQ(v, c.level);
            else
                EXPECT_GT(v, 10 * c.level);
        }
    }
}

TEST(RasterToGrey, EveryPictureFormatGivesTheGreyOfItsRgbForm)
{
    // Odd widths, so that rows are padded in the picture.
    QRandomGenerator random(7);
    const QImage::Format formats[] = {QImage::Format_Grayscale8,
                                      QImage::Format_RGB32, QImage::Format_ARGB32,
                                      QImage::Format_RGB888, QImage::Format_RGBA64};
    for (QImage::Format format : formats) {
        SCOPED_TRACE(int(format));
        QImage picture(37, 5, format);
        for (int y = 0; y < picture.height(); ++y) {
            uchar *line = picture.scanLine(y);
            for (int i = 0; i < picture.bytesPerLine(); ++i)
                line[i] = uchar(random.bounded(256));
        }
        const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
        CImgObj<float> grey;
        ASSERT_TRUE(rasterToGrey(picture, grey));
        ASSERT_EQ(grey.width(), 37);
        ASSERT_EQ(grey.height(), 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 37; ++x) {
                const QRgb p = rgb.pixel(x, y);
                ASSERT_EQ(grey.data()[y * 37 + x], float(19 * qRed(p) + 38 * qGreen(p) + 7 * qBlue(p)))
                    << x << "," << y;
            }
    }
}

// While it lives, the address space may grow by at most `headroom` bytes.
class AddressSpaceLimit
{
public:
    explicit AddressSpaceLimit(rlim_t headroom)
    {
        std::ifstream statm("/proc/self/statm");
        unsigned long pages = 0;
        if (!(statm >> pages) || ::getrlimit(RLIMIT_AS, &m_old) != 0)
            return;
        struct rlimit limit = m_old;
        limit.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + headroom;
        m_ok = ::setrlimit(RLIMIT_AS, &limit) == 0;
    }
    ~AddressSpaceLimit()
    {
        if (m_ok)
            ::setrlimit(RLIMIT_AS, &m_old);
    }
    bool active() const { return m_ok; }

private:
    struct rlimit m_old {};
    bool m_ok = false;
};

TEST_F(FrameLoading, OutOfMemoryFreesEveryImageAndSaysSo)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves the address space itself";
#endif
    // One 4096 x 4096 float section: 64 MB of pixels, read through a 64 MB
    // buffer, with 16 MB of room left.
    const int side = 4096;
    std::vector<char> header(1024, 0);
    auto put32 = [&](int offset, std::int32_t v) { std::memcpy(header.data() + offset, &v, 4); };
    put32(0, side);
    put32(4, side);
    put32(8, 1);
    put32(12, 2);
    {
        QFile file(dir.path() + "/big.mrc");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(header.data(), 1024);
        ASSERT_TRUE(file.resize(1024 + qint64(side) * side * 4));
    }
    OwnedImages images;
    images.v.push_back(new CImgObj<float>);
    images.v.push_back(new CImgObj<float>);
    const int before = logSize(window->messageEdit);
    bool loaded = true;
    {
        AddressSpaceLimit limit(16u << 20);
        ASSERT_TRUE(limit.active());
        loaded = window->loadFrameImages(images.v, dir.path() + "/big.mrc");
    }
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(images.v.empty()) << "the images there before the call are freed too";
    const QList<LogLine> lines = logLines(window->messageEdit, before);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].text, "Error: std::bad_alloc");
    EXPECT_EQ(lines[0].colour, QColor(0xFF0000));
}
