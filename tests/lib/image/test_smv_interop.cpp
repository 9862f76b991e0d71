// Our SMV files opened by an independent reader (python3-fabio).
#include "image/smvfile.h"

#include "formats_testutil.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <vector>

using namespace formats_test;

namespace {

// Opens an image with fabio's ADSC reader; prints the class fabio itself
// picks for the file, the shape and the header as JSON and dumps the pixels
// as little-endian uint16 in row order.
const char *const fabioScript = R"(
import sys, json, fabio, fabio.adscimage, numpy as np
detected = type(fabio.open(sys.argv[1])).__name__
img = fabio.adscimage.AdscImage().read(sys.argv[1])
d = np.asarray(img.data)
d.astype('<u2').tofile(sys.argv[2])
print(json.dumps({'class': detected, 'dtype': str(d.dtype), 'rows': int(d.shape[0]),
                  'cols': int(d.shape[1]), 'header': {k: str(v) for k, v in img.header.items()}}))
)";

// Writes one small image through SmvHeader, has fabio decode it in a separate Python process, and
// compares its view of the header and of the pixels with what went in, so that a mistake shared by
// our own writer and reader still shows.
TEST(SmvInterop, FabioReadsOurPixelsAndHeader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Width and height differ, so swapped axes show up in SIZE1 and SIZE2 as well as in the shape.
    const int w = 7, h = 4;
    std::vector<float> pixels(w * h);
    std::vector<unsigned short> expected(w * h);
    for (int i = 0; i < w * h; ++i) {
        pixels[i] = 2341.7f * float(i) - 300.0f; // negatives, fractions and values above 65535
        // The expected values come from the library's own conversion: what is tested here is their
        // way through the file, not the conversion itself.
        expected[i] = smvPixelValue(pixels[i]);
    }
    // NaN has no integer value, so its expected pixel is written out as 0 instead of being taken
    // from smvPixelValue().
    pixels[5] = std::nanf("");
    expected[5] = 0;
    CImgObj<float> image;
    ASSERT_EQ(image.setData(pixels.data(), w, h), 1);

    SmvHeader header;
    ASSERT_TRUE(header.setSize(w, h));
    ASSERT_TRUE(header.setPixelSize(0.055));
    ASSERT_TRUE(header.setDistance(1234.567));
    ASSERT_TRUE(header.setPhi(-30.5));
    ASSERT_TRUE(header.setOscillation(-30.5, 0.25));
    ASSERT_TRUE(header.setWavelength(0.0251));
    ASSERT_TRUE(header.setBeamCenter(3.5, 2.25));
    // The same two numbers in the opposite order, so mixing up X and Y, or the two pairs of keys,
    // fails the comparison below.
    ASSERT_TRUE(header.setDenzoBeam(2.25, 3.5));
    const QString path = dir.path() + "/frame_001.img";
    ASSERT_TRUE(header.write(image, path));

    const PythonRun run = runPython(fabioScript, {path, path + ".u16"});
    EXPECT_PYTHON_OK(run);
    const QJsonObject info = QJsonDocument::fromJson(run.out).object();
    // Both of fabio's readers of this layout (SMV) are fine.
    const QString detected = info["class"].toString();
    EXPECT_TRUE(detected == "AdscImage" || detected == "DtrekImage") << detected.toStdString();
    // The script's astype() would turn another type into uint16 without a word, so the type fabio
    // decoded is checked on its own.
    EXPECT_EQ(info["dtype"].toString().toStdString(), "uint16");
    EXPECT_EQ(info["rows"].toInt(), h);
    EXPECT_EQ(info["cols"].toInt(), w);

    const QJsonObject fields = info["header"].toObject();
    const std::vector<std::pair<const char *, const char *>> values = {
        {"HEADER_BYTES", "512"}, {"DIM", "2"},           {"BYTE_ORDER", "little_endian"},
        {"TYPE", "unsigned_short"}, {"SIZE1", "7"},      {"SIZE2", "4"},
        {"PIXEL_SIZE", "0.055000"}, {"DISTANCE", "1234.57"}, {"PHI", "-30.50"},
        {"OSC_START", "-30.50"},    {"OSC_RANGE", "0.25"},   {"WAVELENGTH", "0.025100"},
        {"BEAM_CENTER_X", "3.50"},  {"BEAM_CENTER_Y", "2.25"}, {"DENZO_X_BEAM", "2.25"},
        {"DENZO_Y_BEAM", "3.50"},   {"DATE", "Tue Jun 26 09:43:09 2007"},
    };
    for (const auto &v : values)
        EXPECT_EQ(fields[v.first].toString().trimmed().toStdString(), v.second) << v.first;

    const std::vector<unsigned char> bytes = readFile((path + ".u16").toStdString());
    ASSERT_EQ(bytes.size(), expected.size() * 2);
    std::vector<unsigned short> got(expected.size());
    // Put together low byte first whatever the host's byte order: 0x34, 0x12 gives 0x1234, or
    // 4660.
    for (std::size_t i = 0; i < got.size(); ++i)
        got[i] = static_cast<unsigned short>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    EXPECT_EQ(got, expected);
}

} // namespace
