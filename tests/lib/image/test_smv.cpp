/*
 * Tests the SMV header text, the conversion of float pixels to 16 bits and the writing of both to
 * disk. Header tests change items through the setters and read them back from the full text with
 * item(), so they see what a file would contain. The write tests use a temporary folder per test
 * and compare raw bytes: a 512-byte header block, then two bytes per pixel. They also list the
 * folder after a write, so a stray file fails the test just as wrong content does.
 */
#include "image/smvfile.h"

#include "formats_testutil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace formats_test;

namespace {

// The text of one item, "KEY=value;", as it stands in the header.
std::string item(const SmvHeader &h, const QString &key)
{
    const QString text = h.text();
    // The leading newline and the trailing "=" tie the match to a whole key, so "SIZE" finds
    // neither SIZE1 nor PIXEL_SIZE.
    const int at = text.indexOf("\n" + key + "=");
    if (at < 0)
        return "(missing)";
    const int end = text.indexOf(';', at);
    // Skips the newline but keeps the semicolon: for "\nDIM=2;" at position 0 the end is 6, and
    // mid(1, 6) gives "DIM=2;".
    return text.mid(at + 1, end - at).toStdString();
}

TEST(SmvHeaderText, TemplateAsBuilt)
{
    const SmvHeader h;
    const QString t = h.text();
    // The write test relies on this length too: 430 bytes of text leave 82 bytes of padding in the
    // 512-byte header.
    EXPECT_EQ(t.size(), 430);
    EXPECT_TRUE(t.startsWith("{\nHEADER_BYTES=  512;\nDIM=2;\nBYTE_ORDER=little_endian;\nTYPE=unsigned_short;\n"));
    EXPECT_TRUE(t.endsWith("DENZO_Y_BEAM=154.96;\n}"));
    // The sizes are placeholders until setSize replaces them.
    EXPECT_EQ(item(h, "SIZE1"), "SIZE1=XXXX;");
    EXPECT_EQ(item(h, "SIZE2"), "SIZE2=YYYY;");
    EXPECT_EQ(item(h, "DATE"), "DATE=Tue Jun 26 09:43:09 2007;");
    EXPECT_EQ(item(h, "OSC_RANGE"), "OSC_RANGE=1.000;");
    EXPECT_EQ(t.count('\n'), 26);
}

// Every setter with the item it changes, in the C locale and in a comma
// locale alike.
void checkFormatting()
{
    // One header goes through all the setters, so each replacement also has to work on text whose
    // length earlier ones have changed.
    SmvHeader h;
    EXPECT_TRUE(h.setSize(2048, 2048));
    EXPECT_EQ(item(h, "SIZE1"), "SIZE1=2048;");
    EXPECT_EQ(item(h, "SIZE2"), "SIZE2=2048;");
    EXPECT_TRUE(h.setWavelength(0.0251));
    EXPECT_EQ(item(h, "WAVELENGTH"), "WAVELENGTH=0.025100;");
    EXPECT_TRUE(h.setPhi(-30.5));
    EXPECT_EQ(item(h, "PHI"), "PHI=-30.50;");
    EXPECT_TRUE(h.setDistance(1234.567));
    EXPECT_EQ(item(h, "DISTANCE"), "DISTANCE=1234.57;");
    EXPECT_TRUE(h.setPixelSize(0.0025));
    EXPECT_EQ(item(h, "PIXEL_SIZE"), "PIXEL_SIZE=0.002500;");
    EXPECT_TRUE(h.setOscillation(12.345, 0.25));
    EXPECT_EQ(item(h, "OSC_START"), "OSC_START=12.35;");
    // The template has three decimals here (1.000), but setOscillation writes two.
    EXPECT_EQ(item(h, "OSC_RANGE"), "OSC_RANGE=0.25;");
    EXPECT_TRUE(h.setBeamCenter(1024.5, 7));
    EXPECT_EQ(item(h, "BEAM_CENTER_X"), "BEAM_CENTER_X=1024.50;");
    EXPECT_EQ(item(h, "BEAM_CENTER_Y"), "BEAM_CENTER_Y=7.00;");
    EXPECT_TRUE(h.setDenzoBeam(-0.004, 1234567.891));
    // The value rounds to zero at two decimals but keeps its minus sign.
    EXPECT_EQ(item(h, "DENZO_X_BEAM"), "DENZO_X_BEAM=-0.00;");
    EXPECT_EQ(item(h, "DENZO_Y_BEAM"), "DENZO_Y_BEAM=1234567.89;");
    // Longer than the field width of 8: written whole.
    EXPECT_TRUE(h.setValue("DISTANCE", 123456789, 2));
    EXPECT_EQ(item(h, "DISTANCE"), "DISTANCE=123456789.00;");
    // The untouched items stay as they were.
    EXPECT_EQ(item(h, "TWOTHETA"), "TWOTHETA=0.00;");
    EXPECT_TRUE(h.text().startsWith("{\nHEADER_BYTES=  512;\n"));
}

TEST(SmvHeaderText, ValuesAreFormattedInFixedNotation)
{
    checkFormatting();
}

TEST(SmvHeaderText, CommaLocaleDoesNotChangeTheNumbers)
{
    // The default locale is shared by the whole process, so it is saved here and put back at the
    // end for the tests that follow.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Without a comma as the decimal point, the formatting check would prove nothing about
    // locales.
    ASSERT_EQ(QLocale().decimalPoint(), QChar(','));
    checkFormatting();
    QLocale::setDefault(before);
}

TEST(SmvHeaderText, KeysMustNameAnItem)
{
    SmvHeader h;
    const QString before = h.text();
    // Includes near misses that a loose search would accept: "SIZE" begins SIZE1 and ends
    // PIXEL_SIZE, "IZE1" is the tail of a key, "size1" differs only in case and "512" is a value.
    // A refused key must leave the text untouched.
    for (const char *key : {"NO_SUCH_KEY", "", "SIZE", "X", "size1", "IZE1", "512", "{"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(h.setValue(key, 1.0, 2));
        EXPECT_EQ(h.text(), before);
    }
    EXPECT_TRUE(h.setValue("DIM", 3, 0));
    EXPECT_EQ(item(h, "DIM"), "DIM=3;");
}

TEST(SmvPixels, ClampedTruncatedAndNaNIsZero)
{
    struct Case
    {
        float value;
        unsigned short stored;
    };
    // Fractions are cut off, not rounded (65534.9 gives 65534), and out-of-range values,
    // infinities included, go to the nearer end. NaN compares false with everything, so clamping
    // by comparison alone does not settle it.
    const std::vector<Case> cases = {
        {70000.7f, 65535},
        {65535.0f, 65535},
        {65534.9f, 65534},
        {-3.2f, 0},
        {-0.5f, 0},
        {12.9f, 12},
        {0.99f, 0},
        {1234.0f, 1234},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 65535},
        {-std::numeric_limits<float>::infinity(), 0},
        {std::numeric_limits<float>::max(), 65535},
    };
    for (const Case &c : cases)
        EXPECT_EQ(smvPixelValue(c.value), c.stored) << c.value;
}

class SmvWrite : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString qpath(const QString &name) const { return dir.path() + "/" + name; }
    std::string path(const QString &name) const { return qpath(name).toStdString(); }
    // Hidden files are listed as well, so a temporary file left behind by a write would be
    // noticed.
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
    QTemporaryDir dir;
};

TEST_F(SmvWrite, FreshHeaderFillsTheFirst512Bytes)
{
    const SmvHeader h;
    CImgObj<float> image;
    const float pixels[6] = {0, 1, 2, 70000.7f, -3.2f, std::nanf("")};
    ASSERT_EQ(image.setData(pixels, 3, 2), 1);
    ASSERT_TRUE(h.write(image, qpath("a.img")));

    const std::vector<unsigned char> b = readFile(path("a.img"));
    // Six pixels of two bytes follow the header.
    ASSERT_EQ(b.size(), 512u + 12u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(b.data()), 430), h.text().toLatin1());
    for (std::size_t i = 430; i < 512; ++i)
        ASSERT_EQ(b[i], 0) << "byte " << i;
    // Row 0 first, little-endian, clamped.
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + 512, b.end()),
              (std::vector<unsigned char>{0, 0, 1, 0, 2, 0, 0xFF, 0xFF, 0, 0, 0, 0}));
    EXPECT_EQ(entries(), QStringList{"a.img"});
}

TEST_F(SmvWrite, HeaderThatDoesNotFitIsRefused)
{
    SmvHeader h;
    // 201 digits, the point and 6 decimals make 208 characters, pushing the text past 512 bytes.
    // setValue still accepts the value; it is write that refuses, before any file appears.
    ASSERT_TRUE(h.setValue("DISTANCE", 1.0e200, 6)); // a 208-character value
    CImgObj<float> image;
    const float one = 1.0f;
    ASSERT_EQ(image.setData(&one, 1, 1), 1);
    EXPECT_FALSE(h.write(image, qpath("long.img")));
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(SmvWrite, FailedWritesReportFalseAndKeepTheOldFile)
{
    const SmvHeader h;
    CImgObj<float> image;
    std::vector<float> pixels(128 * 128, 7.0f);
    ASSERT_EQ(image.setData(pixels.data(), 128, 128), 1);
    EXPECT_FALSE(h.write(image, qpath("no/such/folder/x.img")));
    // The target is an existing directory, which cannot be replaced by a file.
    EXPECT_FALSE(h.write(image, dir.path()));

    const std::vector<unsigned char> old(100, 'x');
    ASSERT_TRUE(writeFile(path("old.img"), old));
    {
        // The limit lets a write start but not finish. It ends with this block, so the checks and
        // the write below run without it.
        FileSizeLimit limit(8192); // the file needs 512 + 32768 bytes
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(h.write(image, qpath("old.img")));
    }
    // A failed write must leave the earlier 100 bytes intact, so the target may not be truncated
    // before the new content is complete.
    EXPECT_EQ(readFile(path("old.img")), old);
    EXPECT_EQ(entries(), QStringList{"old.img"});

    // The same call succeeds once the limit is gone, which shows that the limit caused the failure
    // and that an existing file can be replaced.
    EXPECT_TRUE(h.write(image, qpath("old.img")));
    EXPECT_EQ(readFile(path("old.img")).size(), 512u + 2u * 128u * 128u);
}

} // namespace
