// SHELX reflection files read as h, k, l and intensity, and the text files
// of 3D-view points.
#include "reciprocal/reflectionlists.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {
// Checks both directions of the reflection text files. SHELX-style lines are written to a
// temporary folder and read back as a list, and 3D points are turned into text and compared byte
// for byte before being saved. Peak3DExport makes its text separately from writing it, so the
// saved file can be compared with the same text.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// The points differ only in indices and frame. The coordinates are exact binary fractions, so
// their printed decimals carry no float error.
Peak3D point(double h, double k, double l, int frame)
{
    Peak3D p;
    p.setHKL(h, k, l);
    p.frame = frame;
    p.tilt = -12.25;
    p.dStar = 0.4123456;
    p.intensity = 1523.46;
    p.intensity2D = 98765.43;
    p.x = 511.6;
    p.y = 12.4;
    p.xyz = Vec3D(0.125f, -0.25f, 0.3125f);
    return p;
}
} // namespace

TEST(HklIntensityList, ReadsFixedWidthLinesAndSkipsTheRest)
{
    QTemporaryDir dir;
    const QByteArray junk(100000, 'x');
    // The text mixes the three kinds of line end. A minus sign also starts a new field, so
    // -11-12-13 is read as three indices. A line with a word in place of an index is dropped as a
    // whole.
    const QByteArray text = "TITL header\n"
                            "   1   0   0  1234.5    12.3\r\n"
                            "  12-13   4    55.0     1.0\n"  // fields run together at the minus sign
                            "-11-12-13     7.5     0.5\r"
                            "   1   2\n"                     // short
                            + junk + "\n"                    // one long word
                            "   3   4 abc   9.0\n"
                            "   0   0   0     0.0     0.0\n";
    // Four lines remain, and 0 0 0 is kept as an ordinary reflection.
    const QList<HKL5> list = readHklIntensityList(writeFile(dir, QStringLiteral("x.hkl"), text));
    ASSERT_EQ(list.size(), 4);
    const int expected[4][3] = {{1, 0, 0}, {12, -13, 4}, {-11, -12, -13}, {0, 0, 0}};
    const float intensities[4] = {1234.5f, 55.0f, 7.5f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i].h, expected[i][0]);
        EXPECT_EQ(list[i].k, expected[i][1]);
        EXPECT_EQ(list[i].l, expected[i][2]);
        EXPECT_FLOAT_EQ(list[i].intensity, intensities[i]);
        EXPECT_EQ(list[i].flag, 0);
    }
    // A file that cannot be opened gives an empty list, just as a file without reflections would.
    EXPECT_TRUE(readHklIntensityList(dir.filePath(QStringLiteral("missing.hkl"))).isEmpty());
    EXPECT_TRUE(readHklIntensityList(QString()).isEmpty());
}

TEST(Peak3DExport, ColumnsOfTheMergedAndTheRawView)
{
    const QList<Peak3D> points{point(1, -2, 0.5, 7), point(0, 0, 0, 123)};
    const Peak3DExport file(points);
    // The text ends with a line end, so splitting it yields one more, empty, element.
    const QList<QByteArray> merged = file.text(true).split('\n');
    ASSERT_EQ(merged.size(), 4);  // header, two lines, the final line end
    EXPECT_EQ(merged[0], QByteArray("# H | K | L # FrameNo. | FrameTilt | d* | I_point | I_2D | x_2D | y_2D | x_3D | "
                                    "y_3D | z_3D"));
    // Values are rounded to their column: 511.6 becomes 512, 12.4 becomes 12 and 1523.46 becomes
    // 1523.5.
    EXPECT_EQ(merged[1], QByteArray("   1.000   -2.000    0.500    7  -12.250 0.412346   1523.5         98765.4      "
                                    "512       12  0.125000 -0.250000  0.312500"));
    EXPECT_TRUE(merged[3].isEmpty());

    const QList<QByteArray> raw = file.text(false).split('\n');
    EXPECT_EQ(raw[0], QByteArray("# FrameNo. | FrameTilt | d* | I_point | I_2D | x_2D | y_2D | x_3D | y_3D | z_3D"));
    EXPECT_EQ(raw[2], QByteArray(" 123  -12.250 0.412346   1523.5         98765.4      512       12  0.125000 "
                                 "-0.250000  0.312500"));

    // The short form has no header, so element 0 is already the first point. Its frame is counted
    // from 1 here, giving 8, where the export writes 7.
    EXPECT_EQ(shortPeak3DDump(points).split('\n').value(0),
              QByteArray(" 0.1250 -0.2500  0.3125   1523.5    8  512   12"));
    EXPECT_TRUE(shortPeak3DDump({}).isEmpty());
}

TEST(Peak3DExport, WrittenWholeOrNotAtAll)
{
    QTemporaryDir dir;
    const Peak3DExport file(QList<Peak3D>{point(1, 1, 1, 0)});
    const QString path = dir.filePath(QStringLiteral("points.txt"));
    ASSERT_TRUE(file.write(path, false));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The file is opened without text translation, so the comparison covers the line ends too.
    EXPECT_EQ(written.readAll(), file.text(false));
    EXPECT_FALSE(file.write(QString(), false));
    // Missing parent folders are not created; the write just reports failure.
    EXPECT_FALSE(file.write(dir.filePath(QStringLiteral("no/such/folder/points.txt")), true));
    // a folder in place of the file: refused, the folder stays
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("taken.txt")));
    EXPECT_FALSE(file.write(dir.filePath(QStringLiteral("taken.txt")), true));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("taken.txt"))).isDir());
}
