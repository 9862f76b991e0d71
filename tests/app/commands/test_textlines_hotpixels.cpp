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

// The expected lists show two stages at work. Reading accepts LF, CR LF and a lone CR as line ends
// and already drops zero-length lines: "a\r\n\r\nb\rc\n\nd" gives a, b, c, d. A line of three
// spaces is not empty in this sense and survives removeEmptyLines too.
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
        // The prefix is matched at the very first character, so " # note" stays while "#gone"
        // goes. This is also why a byte-order mark has to be stripped on reading: left in place,
        // it would hide the # and the comment would pass as data.
        EXPECT_EQ(file.linesWithoutPrefix(QStringLiteral("#")), c.withoutHash);
        EXPECT_EQ(file.lines(), c.read) << "the filter leaves the object as it was";
    }
}

TEST(TextLineFile, UnopenableFileKeepsTheLines)
{
    QTemporaryDir dir;
    TextLineFile file;
    // This read has to succeed first, so that the two failing reads below have lines they could
    // lose.
    ASSERT_TRUE(file.readTextLines(writeFile(dir.path(), "t.txt", "kept\n")));
    EXPECT_FALSE(file.readTextLines(dir.path() + "/missing.txt"));
    EXPECT_FALSE(file.readTextLines(dir.path()));  // a folder
    EXPECT_EQ(file.lines(), QStringList{"kept"});
}

// Refusals depend on what the path leads to, not on its name, and a refused read must leave the
// earlier lines in place. refusalReason is static and takes the path itself, so it can be asked
// without a reader object.
TEST(TextLineFile, ReadsOnlyRegularFilesOfASideFilesSize)
{
    QTemporaryDir dir;
    const QString fifo = dir.path() + "/damaged.sc";
    // Opening a FIFO for reading normally blocks until a writer appears, so the file type has to
    // be checked before the open.
    FifoAt pipe(fifo);
    ASSERT_TRUE(pipe.made());
    const QString zero = dir.path() + "/damaged.uc", random = dir.path() + "/hotpixels.txt";
    // The device is reached through a link, so the check has to follow links. A size limit alone
    // would not help: such devices report size 0 yet deliver bytes without end.
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    ASSERT_TRUE(QFile::link("/dev/urandom", random));
    // one byte over the limit, and at it (sparse files: nothing written)
    const QString over = writeFile(dir.path(), "over.msk", "1 1 1\n");
    // Growing the file keeps its first line and fills the rest with zero bytes, so size is the
    // sole reason for refusal. The limit is inclusive: maxFileBytes is read, maxFileBytes + 1 is
    // not.
    ASSERT_TRUE(QFile::resize(over, TextLineFile::maxFileBytes + 1));
    const QString atLimit = writeFile(dir.path(), "limit.msk", "1 1 1\n");
    ASSERT_TRUE(QFile::resize(atLimit, TextLineFile::maxFileBytes));

    const QString notRegular = QStringLiteral("it is not a regular file (a pipe or a device)");
    struct Case {
        const char *what;
        QString path;
        QString reason;
    } cases[] = {
        {"a FIFO", fifo, notRegular},
        {"a link to /dev/zero", zero, notRegular},
        {"a link to /dev/urandom", random, notRegular},
        {"a folder", dir.path(), QStringLiteral("it is a folder, not a file")},
        {"a file over the limit", over,
         QStringLiteral("it holds %1 bytes, more than the 32 MB any side file can need")
             .arg(TextLineFile::maxFileBytes + 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TextLineFile file;
        ASSERT_TRUE(file.readTextLines(writeFile(dir.path(), "t.txt", "kept\n")));
        EXPECT_FALSE(file.readTextLines(c.path));
        EXPECT_EQ(file.lines(), QStringList{"kept"});
        EXPECT_EQ(TextLineFile::refusalReason(c.path), c.reason);
    }
    EXPECT_FALSE(pipe.released()) << "a reader waited in the FIFO for a writer";

    TextLineFile file;
    ASSERT_TRUE(file.readTextLines(atLimit));
    EXPECT_EQ(file.lines().value(0), QStringLiteral("1 1 1"));
    EXPECT_EQ(TextLineFile::refusalReason(atLimit), QString());
    // An empty reason does not mean that the file can be read: a missing file gives one as well,
    // though readTextLines returns false for it.
    EXPECT_EQ(TextLineFile::refusalReason(dir.path() + "/missing.txt"), QString());
}

// A line with fewer than three fields uses up no running number: after "1 5 5" and "2 6", the next
// entry is again 2. A damaged line with three fields may use one up: after "q 6 6", 3 is accepted,
// but after "x y z" the due number 2 is accepted too. A gap with no damaged line before it, as in
// 1, 2, 4, refuses the whole file.
TEST(HotPixelFile, EntriesAndRunningNumbers)
{
    QTemporaryDir dir;
    struct Case {
        const char *what;
        QByteArray bytes;
        bool ok;
        QList<QPoint> positions;
        QList<int> skipped;  // line numbers
    } cases[] = {
        {"comment and short lines skipped, truncation towards zero",
         "1 10.9 20.2\n# note\nx y z\n2 -0.5 3.7\n", true, {{10, 20}, {0, 3}}, {3}},
        {"line with too few fields takes no number", "1 5 5\n2 6\n2 7 7\n", true, {{5, 5}, {7, 7}}, {2}},
        // a damaged entry is skipped and may keep its number
        {"a flipped byte in a running number", "1 5 5\nq 6 6\n3 7 7\n", true, {{5, 5}, {7, 7}}, {2}},
        {"text after the third number", "1 5 6 hot\r\n2 7 8 9\r\n3 1 1\r\n", true, {{1, 1}}, {1, 2}},
        {"numbering starting at 0", "0 5 5\n1 6 6\n", false, {}, {}},
        {"numbering break 1, 2, 4", "1 1 1\n2 2 2\n4 4 4\n", false, {}, {}},
        {"exponent notation", "1 1.5e2 2E1\n", true, {{150, 20}}, {}},
        {"a decimal comma: skipped", "1 10,9 20\n", true, {}, {1}},
        {"no entry", "# only a comment\n\n", true, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HotPixelFile file;
        EXPECT_EQ(file.readHotPixelList(writeFile(dir.path(), "hotpixels.txt", c.bytes)), c.ok);
        // A refused file leaves no positions, not even those read before the break: 1, 2, 4 gives
        // an empty list, not two points.
        EXPECT_EQ(file.positions(), c.positions);
        QList<int> skipped;
        for (const QPair<int, QString> &line : file.skippedLines())
            skipped << line.first;
        EXPECT_EQ(skipped, c.skipped);
        // Skipped lines alone do not count as a refusal; refused() is set just where the read
        // returned false.
        EXPECT_EQ(file.refused().isSet(), !c.ok);
    }
}

TEST(HotPixelFile, ReadsTheSameUnderACommaDecimalLocale)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir.path(), "hotpixels.txt", "1 10.9 20.2\n2 -0.5 3.7\n");
    // The locale must be in force before the read. C functions such as strtod follow it and would
    // stop at the point in "10.9".
    CommaDecimalLocale comma;
    ASSERT_TRUE(comma.cActive()) << "the de_DE.UTF-8 locale is missing (package locales-all)";
    HotPixelFile file;
    ASSERT_TRUE(file.readHotPixelList(path));
    EXPECT_EQ(file.positions(), (QList<QPoint>{{10, 20}, {0, 3}}));
}

// Converting a double outside the int range is undefined in C++, so the value must be limited
// before the cast. NaN fails every ordered comparison and needs a defined result too, here
// INT_MIN. Truncation goes towards zero: -7.9 gives -7, where rounding down would give -8.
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
        QString red;  // the red line before it, %1 the file's path
    } cases[] = {
        {"missing file", false, "", "No hot pixel positions were loaded.", 3},
        {"broken numbering", true, "1 1 1\n3 3 3\n", "No hot pixel positions were loaded.", 3,
         "%1 is not used: line 2 gives the running number 3 where 2 is due."},
        {"a line that does not read", true, "1 1 1\n2 2 two\n3 3 3\n", "2 hot pixel positions loaded.", 2,
         "%1: line 2 is not a hot pixel position (a running number, x and y) and is skipped: 2 2 two"},
        {"no entry", true, "# none\n", "0 hot pixel positions loaded.", 0},
        {"locale digits", true, many, "1,234 hot pixel positions loaded.", 1234},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(dir.path() + "/hotpixels.txt");
        if (c.present)
            writeFile(dir.path(), "hotpixels.txt", c.bytes);
        window->series.dataDir = dir.path();
        // Three known positions are set before the load, so a count of 3 afterwards means that a
        // failed load kept the old list. A readable file without entries replaces it and gives 0.
        window->series.hotPixels = {{1, 1}, {2, 2}, {3, 3}};
        // The window and its log are reused from case to case, so the lines are counted from here.
        const int before = logSize(window->messageEdit);
        window->loadHotPixels();
        const QList<LogLine> lines = logLines(window->messageEdit, before);
        // The outcome is the last line, in black; a red line, where there is one, comes before it.
        // A missing file gives no red line.
        ASSERT_EQ(lines.size(), c.red.isEmpty() ? 1 : 2);
        if (!c.red.isEmpty()) {
            EXPECT_EQ(lines[0].text, c.red.arg(dir.path() + "/hotpixels.txt"));
            EXPECT_EQ(lines[0].colour, QColor(Qt::red));
        }
        EXPECT_EQ(lines.last().text, c.line);
        EXPECT_EQ(lines.last().colour, QColor(Qt::black));
        EXPECT_EQ(window->series.hotPixels.size(), c.count);
    }
}
