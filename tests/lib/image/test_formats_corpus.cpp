// Replays the committed corpus of damaged and odd MRC and DM3 files through
// the readers.  Each hand-made file has its expected result in the manifest;
// files found by fuzzing (*/found/) are held to the readers' general promises.
// Run under AddressSanitizer this also shows that no file makes a reader
// read or write out of bounds.
#include "image/dm3file.h"
#include "image/mrcfile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTextStream>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

const QString corpusDir = QStringLiteral(TESRAP_TEST_DATA_DIR "/formats-corpus");

struct Expected
{
    QString file;   // relative to the corpus folder
    int result = 0;
    QString what;   // number of images (MRC), "WxH" or "-" (DM3)
};

std::vector<Expected> manifest()
{
    std::vector<Expected> list;
    QFile f(corpusDir + "/manifest.tsv");
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return list;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList parts = line.split('\t');
        if (parts.size() != 3) {
            ADD_FAILURE() << "bad manifest line: " << line.toStdString();
            continue;
        }
        list.push_back({parts[0], parts[1].toInt(), parts[2]});
    }
    return list;
}

// Corpus files of one kind below the folder (found/ included or not).
QStringList corpusFiles(const QString &kind, bool found)
{
    QStringList files;
    const QString base = corpusDir + "/" + kind + (found ? "/found" : "");
    QDirIterator it(base, QDir::Files | QDir::Hidden);
    while (it.hasNext())
        files << QDir(corpusDir).relativeFilePath(it.next());
    files.sort();
    return files;
}

std::wstring pathOf(const QString &relative)
{
    return (corpusDir + "/" + relative).toStdWString();
}

struct MrcRead
{
    int result = -99;
    std::vector<CImgObj<float> *> images;
    ~MrcRead()
    {
        for (CImgObj<float> *image : images)
            delete image;
    }
};

// readMrc's promises on any file: 0 only below the header size and then
// nothing appended, otherwise 1 with images of the header's NX x NY, each
// fully written (read every pixel), never more than the data can hold.
void readMrcChecked(const QString &relative, MrcRead &read)
{
    QFile f(corpusDir + "/" + relative);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    read.result = readMrc(pathOf(relative), read.images);
    if (bytes.size() < 1024) {
        EXPECT_EQ(read.result, 0);
        EXPECT_TRUE(read.images.empty());
        return;
    }
    EXPECT_EQ(read.result, 1);
    std::int32_t nx = 0, ny = 0;
    std::memcpy(&nx, bytes.constData(), 4);
    std::memcpy(&ny, bytes.constData() + 4, 4);
    std::uint64_t pixels = 0;
    for (const CImgObj<float> *image : read.images) {
        ASSERT_EQ(image->width(), nx);
        ASSERT_EQ(image->height(), ny);
        double sum = 0;
        for (int i = 0; i < nx * ny; ++i)
            sum += double(image->data()[i]);
        (void)sum;
        pixels += std::uint64_t(nx) * std::uint64_t(ny);
    }
    EXPECT_LE(pixels, std::uint64_t(bytes.size() - 1024));
}

struct Dm3Read
{
    int result = -99;
    CImgObj<float> image;
};

// loadDm3Image's promises on any file: 1 with a non-empty image, or -1 with
// the image left as it was; the in-memory entry gives the same answer, and
// so does the file when all entries leave their data there until used.
void loadDm3Checked(const QString &relative, Dm3Read &read)
{
    const float before[2] = {9.0f, -9.0f};
    ASSERT_EQ(read.image.setData(before, 2, 1), 1);
    testing::internal::CaptureStdout(); // unknown tag kinds are reported there
    read.result = loadDm3Image(&read.image, pathOf(relative));
    QFile f(corpusDir + "/" + relative);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    CImgObj<float> again;
    const int fromMemory = loadDm3ImageFromMemory(
        &again, reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size()));
    // With every entry's data left in the file until used.
    const std::size_t inlineBytes = dm3InlineDataBytes;
    dm3InlineDataBytes = 0;
    CImgObj<float> deferred;
    const int fromFileLater = loadDm3Image(&deferred, pathOf(relative));
    dm3InlineDataBytes = inlineBytes;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fromMemory, read.result);
    EXPECT_EQ(fromFileLater, read.result);
    if (read.result == 1) {
        ASSERT_EQ(deferred.width(), read.image.width());
        ASSERT_EQ(deferred.height(), read.image.height());
        EXPECT_EQ(std::memcmp(deferred.data(), read.image.data(),
                              sizeof(float) * std::size_t(read.image.width()) * std::size_t(read.image.height())),
                  0);
        ASSERT_GE(read.image.width(), 1);
        ASSERT_GE(read.image.height(), 1);
        EXPECT_EQ(again.width(), read.image.width());
        EXPECT_EQ(again.height(), read.image.height());
        EXPECT_EQ(std::memcmp(again.data(), read.image.data(),
                              sizeof(float) * std::size_t(read.image.width()) * std::size_t(read.image.height())),
                  0);
    } else {
        ASSERT_EQ(read.result, -1);
        ASSERT_EQ(read.image.width(), 2);
        ASSERT_EQ(read.image.height(), 1);
        EXPECT_EQ(read.image.data()[0], 9.0f);
        EXPECT_EQ(read.image.data()[1], -9.0f);
    }
}

TEST(FormatsCorpus, ManifestListsEveryHandMadeFile)
{
    const std::vector<Expected> list = manifest();
    ASSERT_FALSE(list.empty()) << "no manifest in " << corpusDir.toStdString();
    QStringList listed;
    for (const Expected &e : list)
        listed << e.file;
    listed.sort();
    EXPECT_EQ(listed.join('\n').toStdString(),
              (corpusFiles("dm3", false) + corpusFiles("mrc", false)).join('\n').toStdString());
}

TEST(FormatsCorpus, HandMadeFilesGiveTheirResults)
{
    for (const Expected &e : manifest()) {
        SCOPED_TRACE(e.file.toStdString());
        if (e.file.startsWith("mrc/")) {
            MrcRead read;
            readMrcChecked(e.file, read);
            EXPECT_EQ(read.result, e.result);
            EXPECT_EQ(QString::number(read.images.size()).toStdString(), e.what.toStdString());
        } else {
            Dm3Read read;
            loadDm3Checked(e.file, read);
            EXPECT_EQ(read.result, e.result);
            const QString what = read.result == 1
                ? QStringLiteral("%1x%2").arg(read.image.width()).arg(read.image.height())
                : QStringLiteral("-");
            EXPECT_EQ(what.toStdString(), e.what.toStdString());
        }
    }
}

TEST(FormatsCorpus, FilesFoundByFuzzingKeepTheReadersPromises)
{
    for (const QString &file : corpusFiles("mrc", true)) {
        SCOPED_TRACE(file.toStdString());
        MrcRead read;
        readMrcChecked(file, read);
    }
    for (const QString &file : corpusFiles("dm3", true)) {
        SCOPED_TRACE(file.toStdString());
        Dm3Read read;
        loadDm3Checked(file, read);
    }
}

} // namespace
