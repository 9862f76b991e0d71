// Our MRC files checked by an independent reader (python3-mrcfile), and files
// that it writes read by ours.
#include "image/mrcfile.h"

#include "formats_testutil.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace formats_test;

namespace {

// The doubles of a raw little-endian float64 file.
std::vector<double> readDoubles(const std::string &path)
{
    // The bytes are copied with memcpy rather than cast, so alignment does not matter, but they
    // are taken in host byte order, which must be little-endian to match the '<f8' dump. The
    // division by 8 drops any incomplete trailing value.
    const std::vector<unsigned char> bytes = readFile(path);
    std::vector<double> values(bytes.size() / 8);
    std::memcpy(values.data(), bytes.data(), values.size() * 8);
    return values;
}

// The members are public because checkWrittenFile is a free template that receives the fixture by
// reference and builds its paths through it. Each test gets its own fixture and thus its own
// folder, which QTemporaryDir removes afterwards.
class MrcInterop : public ::testing::Test
{
public:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString qpath(const QString &name) const { return dir.path() + "/" + name; }
    std::wstring wpath(const QString &name) const { return qpath(name).toStdWString(); }
    std::string path(const QString &name) const { return qpath(name).toStdString(); }
    QTemporaryDir dir;
};

// Validates a file with mrcfile and dumps its data in image row order (the
// file's rows reversed) as float64, with "mode nz ny nx" on stdout.
const char *const validateScript = R"(
import sys, mrcfile, numpy as np
path, out = sys.argv[1], sys.argv[2]
if not mrcfile.validate(path, print_file=sys.stderr):
    sys.exit(3)
with mrcfile.open(path, permissive=False) as m:
    h = m.header
    d = np.asarray(m.data).reshape(int(h.nz), int(h.ny), int(h.nx))
    np.ascontiguousarray(d[:, ::-1, :]).astype('<f8').tofile(out)
    print(int(h.mode), int(h.nz), int(h.ny), int(h.nx))
)";

// Takes sections through writeMrc, the Python validator and its float64 dump, then compares the
// dump with the input. The script reverses the rows of the file, so equality holds only if
// writeMrc stores the bottom image row first. A failed ASSERT returns from this helper only; the
// calling test goes on to its next file.
template <typename T>
void checkWrittenFile(MrcInterop &t, const QString &name, int mode, const std::vector<std::vector<T>> &sections,
                      int w, int h)
{
    SCOPED_TRACE(name.toStdString());
    // The images are owned here while list holds plain pointers to them for writeMrc, so owned
    // must outlive that call.
    std::vector<std::unique_ptr<CImgObj<T>>> owned;
    std::vector<CImgObj<T> *> list;
    for (const std::vector<T> &pixels : sections) {
        owned.emplace_back(new CImgObj<T>);
        ASSERT_EQ(owned.back()->setData(pixels.data(), w, h), 1);
        list.push_back(owned.back().get());
    }
    ASSERT_TRUE(writeMrc(list, t.wpath(name)));

    const PythonRun run = runPython(validateScript, {t.qpath(name), t.qpath(name + ".f64")});
    EXPECT_PYTHON_OK(run);
    // The script prints mode, nz, ny, nx, so the two float sections of 7 x 5 must give "2 2 5 7".
    EXPECT_EQ(run.out.trimmed().toStdString(),
              QString("%1 %2 %3 %4").arg(mode).arg(sections.size()).arg(h).arg(w).toStdString());
    // Sections are joined in order, first section first. Exact comparison is right because float,
    // short and unsigned short values all convert to double without loss.
    std::vector<double> expected;
    for (const std::vector<T> &pixels : sections)
        expected.insert(expected.end(), pixels.begin(), pixels.end());
    EXPECT_EQ(readDoubles(t.path(name + ".f64")), expected);
}

TEST_F(MrcInterop, OurFilesValidateAndReadBackEqual)
{
    const int w = 7, h = 5;
    std::vector<std::vector<float>> floats(2, std::vector<float>(w * h));
    std::vector<std::vector<short>> shorts(3, std::vector<short>(w * h));
    std::vector<std::vector<unsigned short>> ushorts(2, std::vector<unsigned short>(w * h));
    for (int i = 0; i < w * h; ++i) {
        // Multiples of 0.125 from -3.0 to 1.25 are exact in float, so no rounding can blur the
        // comparison.
        floats[0][i] = 0.125f * float(i) - 3.0f;
        floats[1][i] = -1.0e6f + float(i * i);
        // Starts at the minimum, -32768, and spans nearly the whole signed range. Only the last
        // pixel of the third section exceeds it: -32768 + 2000 + 34 * 1871 = 32846, which the cast
        // wraps to -32690. The wrapped value is both written and expected.
        for (std::size_t s = 0; s < shorts.size(); ++s)
            shorts[s][i] = static_cast<short>(-32768 + int(s) * 1000 + i * 1871);
        // From i = 18 on (33678) these values exceed 32767, so storing or reading them as signed
        // would show up.
        ushorts[0][i] = static_cast<unsigned short>(i * 1871);
        ushorts[1][i] = static_cast<unsigned short>(65535 - i);
    }
    checkWrittenFile(*this, "float.mrc", 2, floats, w, h);
    checkWrittenFile(*this, "short.mrc", 1, shorts, w, h);
    checkWrittenFile(*this, "ushort.mrc", 6, ushorts, w, h);
    // A single section is still a valid stack of one.
    checkWrittenFile(*this, "single.mrc", 2, std::vector<std::vector<float>>{floats[1]}, w, h);
}

// Writes a stack of 3 sections of 7 x 5 in the given dtype with mrcfile (with
// an extended header of 160 bytes when asked) and dumps the expected image
// pixels as float64.
const char *const writeScript = R"(
import sys, mrcfile, numpy as np
path, out, dtype, ext = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == '1'
rng = np.random.default_rng(1234)
dt = np.dtype(dtype)
if dt.kind == 'f':
    d = (rng.standard_normal((3, 5, 7)) * 1000).astype(dt)
else:
    info = np.iinfo(dt)
    d = rng.integers(info.min, info.max, size=(3, 5, 7), endpoint=True).astype(dt)
    d[0, 0, 0], d[0, 0, 1] = info.min, info.max
with mrcfile.new(path, overwrite=True) as m:
    m.set_data(d)
    if ext:
        m.set_extended_header(np.arange(160, dtype=np.uint8).view('V1'))
        m.header.exttyp = b'MRCO'
    print(int(m.header.mode), int(m.header.nsymbt))
np.ascontiguousarray(d[:, ::-1, :]).astype('<f8').tofile(out)
)";

TEST_F(MrcInterop, FilesWrittenByMrcfileReadEqual)
{
    struct Case
    {
        const char *dtype;
        int mode;
        bool extendedHeader;
    };
    // The modes are the ones mrcfile must choose for each dtype, and they are checked against its
    // printed header. The extended header is tried with one float and one integer type.
    const std::vector<Case> cases = {
        {"int8", 0, false},   {"int16", 1, false},  {"float32", 2, false},
        {"uint16", 6, false}, {"float32", 2, true}, {"uint16", 6, true},
    };
    for (const Case &c : cases) {
        const QString name = QString("%1_%2.mrc").arg(c.dtype).arg(c.extendedHeader ? "ext" : "plain");
        SCOPED_TRACE(name.toStdString());
        const PythonRun run
            = runPython(writeScript, {qpath(name), qpath(name + ".f64"), c.dtype, c.extendedHeader ? "1" : "0"});
        EXPECT_PYTHON_OK(run);
        // nsymbt is the extended header's length in bytes. With 160 there, the pixels match only
        // if readMrc skips those bytes before the data.
        EXPECT_EQ(run.out.trimmed().toStdString(),
                  QString("%1 %2").arg(c.mode).arg(c.extendedHeader ? 160 : 0).toStdString());

        // readMrc fills the vector with heap images that the caller must delete, which the loop
        // does once it has copied the pixels.
        std::vector<CImgObj<float> *> images;
        ASSERT_EQ(readMrc(wpath(name), images), 1);
        std::vector<double> got;
        for (CImgObj<float> *image : images) {
            EXPECT_EQ(image->width(), 7);
            EXPECT_EQ(image->height(), 5);
            // 35 is 7 * 5, one whole section.
            got.insert(got.end(), image->data(), image->data() + 35);
            delete image;
        }
        // The count is checked after the loop, so a wrong number of sections still gets every
        // image deleted.
        EXPECT_EQ(images.size(), 3u);
        EXPECT_EQ(got, readDoubles(path(name + ".f64")));
    }
}

} // namespace
