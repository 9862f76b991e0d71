// Reading only some rows of a frame: the rows hold what the whole frame
// read by readFrameFile holds there, hot-pixel repairs included, and every
// file the reader does not plainly read is left to readFrameFile.
#include "frames/frameloading.h"
#include "image/imgobj.h"
#include "image/mrcfile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 48, kHeight = 40;

// A frame of distinct values, written as a float MRC file (or another mode).
QString writeFrame(const QTemporaryDir &dir, const QString &name, bool sixteenBit = false)
{
    const QString path = dir.filePath(name);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(0.0f, 1000.0f);
    if (sixteenBit) {
        CImgObj<unsigned short> frame;
        frame.resize(kWidth, kHeight);
        for (int i = 0; i < kWidth * kHeight; ++i)
            frame.data()[i] = static_cast<unsigned short>(value(random));
        std::vector<CImgObj<unsigned short> *> images{&frame};
        EXPECT_TRUE(writeMrc(images, path.toStdWString()));
        return path;
    }
    CImgObj<float> frame;
    frame.resize(kWidth, kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i)
        frame.data()[i] = value(random);
    std::vector<CImgObj<float> *> images{&frame, &frame};  // two sections
    EXPECT_TRUE(writeMrc(images, path.toStdWString()));
    return path;
}

struct Hot
{
    std::vector<int> x, y;
};

} // namespace

TEST(FrameRows, HoldWhatTheWholeFrameHolds)
{
    QTemporaryDir dir;
    const QString path = writeFrame(dir, QStringLiteral("frame.mrc"));
    // Hot pixels whose repairs read one another across the rows asked for:
    // a column of them from far below up into the rows (each repaired from
    // the one before it), a pair side by side on the first row, pixels on
    // the frame's edges (never repaired), one twice, one off the frame.
    Hot chain;
    for (int y = 30; y >= 12; --y) {
        chain.x.push_back(20);
        chain.y.push_back(y);
    }
    for (const auto &p : std::vector<std::pair<int, int>>{
             {7, 10}, {8, 10}, {0, 11}, {47, 14}, {5, 0}, {9, 39}, {30, 13}, {30, 13}, {60, 12}, {31, 9}}) {
        chain.x.push_back(p.first);
        chain.y.push_back(p.second);
    }
    Hot none;
    Hot uneven{{20, 21}, {12}};  // lists of different lengths: no repairs
    Hot nearEdges{{3, 4, 5}, {1, 38, 2}};
    struct Case
    {
        const char *name;
        const Hot &hot;
        int first, count;
    };
    const Case cases[] = {
        {"a chain of hot pixels", chain, 10, 8},
        {"the chain from its other end", chain, 28, 6},
        {"no hot pixels", none, 10, 8},
        {"uneven lists", uneven, 11, 3},
        {"the first and the last rows", nearEdges, 0, 3},
        {"to the last row", nearEdges, 35, 5},
        {"the whole frame", chain, 0, kHeight},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CImgObj<float> *> images;
        ASSERT_EQ(readFrameFile(path, c.hot.x, c.hot.y, images), FrameLoadStatus::Loaded);
        std::unique_ptr<CImgObj<float>> whole(images.front());
        for (std::size_t i = 1; i < images.size(); ++i)
            delete images[i];

        CImgObj<float> rows;
        int from = -1, width = 0, height = 0;
        ASSERT_TRUE(readFrameRows(path, c.hot.x, c.hot.y, c.first, c.count, rows, from, width, height));
        EXPECT_EQ(width, kWidth);
        EXPECT_EQ(height, kHeight);
        EXPECT_EQ(rows.width(), kWidth);
        ASSERT_LE(from, c.first);
        ASSERT_GE(from + rows.height(), c.first + c.count);
        for (int y = c.first; y < c.first + c.count; ++y)
            EXPECT_EQ(std::memcmp(rows.data() + std::size_t(y - from) * kWidth, whole->data() + std::size_t(y) * kWidth,
                                  sizeof(float) * kWidth),
                      0)
                << "row " << y;
    }
    // the chain's rows are read down to its far end, other rows not at all
    CImgObj<float> rows;
    int from = -1, width = 0, height = 0;
    ASSERT_TRUE(readFrameRows(path, chain.x, chain.y, 10, 8, rows, from, width, height));
    EXPECT_EQ(from, 8);                 // (31, 9) beside the first row
    EXPECT_EQ(from + rows.height(), 32);  // the column down to row 30
    ASSERT_TRUE(readFrameRows(path, none.x, none.y, 10, 8, rows, from, width, height));
    EXPECT_EQ(from, 10);
    EXPECT_EQ(rows.height(), 8);
}

TEST(FrameRows, OtherFilesAreLeftToTheWholeRead)
{
    QTemporaryDir dir;
    const QString good = writeFrame(dir, QStringLiteral("good.mrc"));
    const QString levels = writeFrame(dir, QStringLiteral("levels.mrc"), true);
    // the float file cut within its first section
    QFile source(good);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const QString cut = dir.filePath(QStringLiteral("cut.mrc"));
    QFile cutFile(cut);
    ASSERT_TRUE(cutFile.open(QIODevice::WriteOnly));
    cutFile.write(bytes.left(MrcHeader::size + 4 * kWidth * kHeight - 1));
    cutFile.close();
    const QString picture = dir.filePath(QStringLiteral("frame.png"));
    QImage image(kWidth, kHeight, QImage::Format_Grayscale8);
    image.fill(7);
    ASSERT_TRUE(image.save(picture));
    const QString renamed = dir.filePath(QStringLiteral("frame.dat"));
    ASSERT_TRUE(QFile::copy(good, renamed));

    struct Case
    {
        const char *name;
        QString path;
        int first, count;
    };
    const Case cases[] = {
        {"16-bit levels", levels, 10, 8},
        {"a section cut short", cut, 10, 8},
        {"no such file", dir.filePath(QStringLiteral("missing.mrc")), 10, 8},
        {"a picture", picture, 10, 8},
        {"an MRC file under another name", renamed, 10, 8},
        {"rows past the frame", good, 35, 8},
        {"rows before the frame", good, -1, 4},
        {"no rows", good, 3, 0},
    };
    const std::vector<int> noHot;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CImgObj<float> rows;
        int from = -1, width = 0, height = 0;
        EXPECT_FALSE(readFrameRows(c.path, noHot, noHot, c.first, c.count, rows, from, width, height));
    }
}
