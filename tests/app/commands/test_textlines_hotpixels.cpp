// Text side files as lists of lines, and the hot-pixel list with its
// running numbers.
#include "app/mainwindow.h"
#include "frames/hotpixelfile.h"
#include "frames/textlinefile.h"
#include "support/gui/sidefilelog.h"
#include "support/gui/sharedwindow.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <climits>
#include <cmath>
#include <memory>

using namespace sidefiles_test;

TEST(TextLineFile, LineEndsBlanksCommentsAndByteOrderMark)
{
    QTemporaryDir dir;
    struct Case {
        const char *what;
        QByteArray bytes;
        QStringList read;         // after readTextLines
        QStringList withoutHash;  // after removeEmptyLines and linesWithoutPrefix("#")
    } cases[] = {
        {"LF", "a\nb\n", {"a", "b"}, {"a", "b"}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}, {"a", "b"}},
        {"CR alone", "a\rb\r", {"a", "b"}, {"a", "b"}},
        {"mixed, no final end", "a\r\n\r\nb\rc\n\nd", {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
        {"blanks and indented comment survive", "   \n # note\n#gone\n", {"   ", " # note", "#gone"},
         {"   ", " # note"}},
        {"byte-order mark before a comment", "\xEF\xBB\xBF# comment\n1 2 3\n", {"# comment", "1 2 3"},
         {"1 2 3"}},
        {"UTF-8 text", "# a=10 \xC3\x85\nx \xC3\xA9\n", {QString::fromUtf8("# a=10 \xC3\x85"),
         QString::fromUtf8("x \xC3\xA9")}, {QString::fromUtf8("x \xC3\xA9")}},
        {"empty file", "", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TextLineFile file;
        ASSERT_TRUE(file.readTextLines(writeFile(dir.path(), "t.txt", c.bytes)));
        EXPECT_EQ(file.lines(), c.read);
        file.removeEmptyLines();
        EXPECT_EQ(file.linesWithoutPrefix(QStringLiteral("#")), c.withoutHash);
        EXPECT_EQ(file.lines(), c.read) << "the filter leaves the object as it was";
    }
}

TEST(TextLineFile, UnopenableFileKeepsTheLines)
{
    QTemporaryDir dir;
    TextLineFile file;
    ASSERT_TRUE(file.readTextLines(writeFile(dir.path(), "t.txt", "kept\n")));
    EXPECT_FALSE(file.readTextLines(dir.path() + "/missing.txt"));
    EXPECT_FALSE(file.readTextLines(dir.path()));  // a folder
    EXPECT_EQ(file.lines(), QStringList{"kept"});
}

TEST(HotPixelFile, EntriesAndRunningNumbers)
{
    QTemporaryDir dir;
    struct Case {
        const char *what;
        QByteArray bytes;
        bool ok;
        QList<QPoint> positions;
    } cases[] = {
        {"comment and short lines skipped, truncation towards zero",
         "1 10.9 20.2\n# note\nx y z\n2 -0.5 3.7\n", true, {{10, 20}, {0, 3}}},
        {"line with too few fields takes no number", "1 5 5\n2 6\n2 7 7\n", true, {{5, 5}, {7, 7}}},
        {"extra text after the third number", "1 5 6 hot\r\n2 7 8 9\r\n", true, {{5, 6}, {7, 8}}},
        {"numbering starting at 0", "0 5 5\n1 6 6\n", false, {}},
        {"numbering break 1, 2, 4", "1 1 1\n2 2 2\n4 4 4\n", false, {{1, 1}, {2, 2}}},
        {"exponent notation", "1 1.5e2 2E1\n", true, {{150, 20}}},
        {"a decimal comma ends the number: two fields, skipped", "1 10,9 20\n", true, {}},
        {"no entry", "# only a comment\n\n", true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HotPixelFile file;
        EXPECT_EQ(file.readHotPixelList(writeFile(dir.path(), "hotpixels.txt", c.bytes)), c.ok);
        EXPECT_EQ(file.positions(), c.positions);
    }
}

TEST(HotPixelFile, ReadsTheSameUnderACommaDecimalLocale)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir.path(), "hotpixels.txt", "1 10.9 20.2\n2 -0.5 3.7\n");
    CommaDecimalLocale comma;
    ASSERT_TRUE(comma.cActive()) << "the de_DE.UTF-8 locale is missing (package locales-all)";
    HotPixelFile file;
    ASSERT_TRUE(file.readHotPixelList(path));
    EXPECT_EQ(file.positions(), (QList<QPoint>{{10, 20}, {0, 3}}));
}

TEST(HotPixelFile, CoordinatesOutsideTheIntRangeAreClamped)
{
    EXPECT_EQ(truncatedCoordinate(1e300), INT_MAX);
    EXPECT_EQ(truncatedCoordinate(-1e300), INT_MIN);
    EXPECT_EQ(truncatedCoordinate(std::nan("")), INT_MIN);
    EXPECT_EQ(truncatedCoordinate(-7.9), -7);
}

class HotPixelWindow : public SharedWindowTest<HotPixelWindow>
{
protected:
};

TEST_F(HotPixelWindow, LoadHotPixelsLogsTheOutcome)
{
    QTemporaryDir dir;
    QByteArray many;
    for (int i = 1; i <= 1234; ++i)
        many += QByteArray::number(i) + " " + QByteArray::number(i % 100) + " 7\n";
    struct Case {
        const char *what;
        bool present;
        QByteArray bytes;
        QString line;
        int count;  // hotPixels afterwards
    } cases[] = {
        {"missing file", false, "", "No hot pixel positions were loaded.", 3},
        {"broken numbering", true, "1 1 1\n3 3 3\n", "No hot pixel positions were loaded.", 3},
        {"no entry", true, "# none\n", "0 hot pixel positions loaded.", 0},
        {"locale digits", true, many, "1,234 hot pixel positions loaded.", 1234},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(dir.path() + "/hotpixels.txt");
        if (c.present)
            writeFile(dir.path(), "hotpixels.txt", c.bytes);
        window->series.dataDir = dir.path();
        window->series.hotPixels = {{1, 1}, {2, 2}, {3, 3}};
        const int before = logSize(window->messageEdit);
        window->loadHotPixels();
        const QList<LogLine> lines = logLines(window->messageEdit, before);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0].text, c.line);
        EXPECT_EQ(lines[0].colour, QColor(Qt::black));
        EXPECT_EQ(window->series.hotPixels.size(), c.count);
    }
}
