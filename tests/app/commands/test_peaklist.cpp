// The peak list: tag masks, the fixed-width lines, reading 6-, 7- and
// 8-field lines with their failures, and round trips.
#include "app/mainwindow.h"
#include "frames/peaklistfile.h"
#include "lib/image/formats_testutil.h"
#include "support/gui/sidefilelog.h"
#include "support/gui/sharedwindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <QDir>
#include <QProgressBar>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

using namespace sidefiles_test;

namespace {

Peak3D peak(double x, double y, double i, double i2d)
{
    // The fields not set here keep their defaults, among them frame, id and the position in space.
    // The writer tests need none of them, since frame and index come from the place in the lists.
    Peak3D p;
    p.x = x;
    p.y = y;
    p.intensity = i;
    p.intensity2D = i2d;
    return p;
}

QList<QByteArray> crlfLines(const QByteArray &bytes)
{
    // Splitting text that ends in a line feed leaves one empty piece at the end, which is checked
    // and dropped. Even empty input yields one piece, so last() is valid.
    QList<QByteArray> lines = bytes.split('\n');
    EXPECT_TRUE(lines.last().isEmpty()) << "the file ends with a line end";
    lines.removeLast();
    for (QByteArray &l : lines) {
        EXPECT_TRUE(l.endsWith('\r')) << l.constData();
        l.chop(1);
    }
    return lines;
}

} // namespace

// Tag 0 is the highest bit of the 64 and tag 63 the lowest. Tags 31 and 32 meet in the middle: 31
// is the last bit of the eighth digit, a 1, and 32 the first bit of the ninth, an 8, which gives
// 00000001 80000000.
TEST(PeakTags, MasksBothWays)
{
    struct Case {
        QList<int> tags;
        const char *mask;
    } cases[] = {
        {{}, "0000000000000000"},        {{0}, "8000000000000000"},  {{0, 1}, "C000000000000000"},
        {{0, 2}, "A000000000000000"},    {{63}, "0000000000000001"}, {{0, 63}, "8000000000000001"},
        {{31, 32}, "0000000180000000"},  {{5, 5}, "0400000000000000"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(peakTagMask(c.tags), c.mask);
        // A tag given twice sets its bit once, so it comes back once. std::unique drops
        // neighbouring repeats, which is enough for the sorted lists used here.
        QList<int> unique = c.tags;
        unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
        EXPECT_EQ(peakTagsFromMask(c.mask), unique) << c.mask;
    }
    EXPECT_EQ(peakTagMask(QList<int>{-1, 64, 200, 0}), "8000000000000000") << "tags outside 0..63 are ignored";

    // Text that is no mask gives no tags instead of an error: a letter beyond F, nothing at all,
    // or 17 digits. A short mask is read as a number, so "1" is the lowest bit and means tag 63.
    struct Text {
        const char *text;
        QList<int> tags;
    } texts[] = {
        {"G000000000000000", {}}, {"", {}}, {"10000000000000000", {}},  // 65 bits
        {"a000000000000000", {0, 2}}, {"1", {63}}, {"FFFFFFFFFFFFFFFF", {}},
    };
    QList<int> all;
    for (int t = 0; t < 64; ++t)
        all << t;
    // The list for sixteen F digits has all 64 tags, so it is filled in by a loop; the index 5
    // must stay that of the last case in the table.
    texts[5].tags = all;
    for (const Text &t : texts)
        EXPECT_EQ(peakTagsFromMask(t.text), t.tags) << t.text;
}

TEST(PeakTags, PeaksWithoutAnEntryGetTagZero)
{
    // Frame 0 has two entries, tag 2 and an empty list, and frame 1 has none. An empty entry means
    // no tags and a mask of zeros, while a peak with no entry counts as tag 0, also for a frame
    // beyond the list or below 0.
    const PeakTagLists tags = {{{2}, {}}, {}};
    EXPECT_EQ(peakTagMask(tags, 0, 0), "2000000000000000");
    EXPECT_EQ(peakTagMask(tags, 0, 1), "0000000000000000");
    EXPECT_EQ(peakTagMask(tags, 0, 2), "8000000000000000");
    EXPECT_EQ(peakTagMask(tags, 1, 0), "8000000000000000");
    EXPECT_EQ(peakTagMask(tags, 5, 0), "8000000000000000");
    EXPECT_EQ(peakTagMask(tags, -1, 0), "8000000000000000");
}

TEST(PeakListWriter, FixedWidthLinesWithCrLf)
{
    // Frame 3, index 7 is the 12th line: four peaks on frame 0, none on 1
    // and 2, eight on frame 3.
    QList<QList<Peak3D>> peaks;
    peaks << QList<Peak3D>{peak(1, 2, 3, 4), peak(1, 2, 3, 4), peak(1, 2, 3, 4), peak(1, 2, 3, 4)}
          << QList<Peak3D>{} << QList<Peak3D>{} << QList<Peak3D>{};
    for (int p = 0; p < 7; ++p)
        peaks[3] << peak(5, 6, 7, 8);
    peaks[3] << peak(123.44, 6.78, 1500, 2400);
    PeakTagLists tags(4);
    tags[3].resize(8);
    tags[3][7] = {0, 2};
    tags[3][6] = {};

    const QList<QByteArray> lines = crlfLines(formatPeakList(peaks, tags));
    ASSERT_EQ(lines.size(), 12);
    // The columns are 8, 5, 6, 7, 7, 9 and 12 characters wide, then a blank and the 16 digits of
    // the mask: 71 in all, without the line end. Numbers are rounded to one decimal, so 123.44
    // becomes 123.4 and 6.78 becomes 6.8.
    EXPECT_EQ(lines[11], "      12    3     7  123.4    6.8   1500.0      2400.0 A000000000000000");
    EXPECT_EQ(lines[11].size(), 71);
    EXPECT_EQ(lines[10], "      11    3     6    5.0    6.0      7.0         8.0 0000000000000000");
    EXPECT_EQ(lines[0], "       1    0     0    1.0    2.0      3.0         4.0 8000000000000000");
    EXPECT_TRUE(formatPeakList({}, {}).isEmpty());
}

TEST(PeakListWriter, ALongSeriesIsNumberedOnInFrameOrder)
{
    // 70 frames of 0 to 3 peaks (some runs of empty frames): the lines
    // follow the frames in order, numbered 1, 2, ... across all of them.
    QList<QList<Peak3D>> peaks;
    for (int f = 0; f < 70; ++f) {
        peaks << QList<Peak3D>{};
        // Frames whose number leaves 0 or 1 when divided by 7 are empty, and the others hold f % 4
        // peaks. Frames 14, 15 and 16 are thus empty in a row, while frame 19 has three.
        for (int p = 0; p < (f % 7 < 2 ? 0 : f % 4); ++p)
            peaks[f] << peak(f, p, 10 * f + p, 1);
    }
    const QList<QByteArray> lines = crlfLines(formatPeakList(peaks, {}));
    int n = 0;
    for (int f = 0; f < peaks.size(); ++f) {
        // n is not reset between frames, because the running number in the file goes on across
        // them. After the loop it is the total, and the file must have no line beyond that.
        for (int p = 0; p < peaks.at(f).size(); ++p, ++n) {
            ASSERT_LT(n, lines.size());
            const QList<QByteArray> fields = lines.at(n).simplified().split(' ');
            ASSERT_EQ(fields.size(), 8) << lines.at(n).constData();
            EXPECT_EQ(fields[0].toInt(), n + 1);
            EXPECT_EQ(fields[1].toInt(), f);
            EXPECT_EQ(fields[2].toInt(), p);
            EXPECT_EQ(fields[5].toDouble(), 10 * f + p);
        }
    }
    EXPECT_EQ(lines.size(), n);
}

// A number wider than its column pushes the rest to the right, but a blank must still separate it
// from its neighbour. Otherwise two numbers would join into one field and the line could not be
// read back.
TEST(PeakListWriter, WideValuesKeepABlankAndReadBackAsWritten)
{
    struct Case {
        const char *what;
        int frame, index;
        Peak3D p;
        const char *line;
    } cases[] = {
        {"I_point fills its field", 0, 0, peak(1, 2, 1234567.8, 4),
         "       1    0     0    1.0    2.0 1234567.8         4.0 8000000000000000"},
        {"five-digit frame, six-digit index", 12345, 123456, peak(1, 2, 3, 4),
         "       1 12345 123456    1.0    2.0      3.0         4.0 8000000000000000"},
        {"wide x, y and I_2D", 0, 0, peak(-12345.6, 99999.9, -3, 12345678901.5),
         "       1    0     0 -12345.6 99999.9     -3.0 12345678901.5 8000000000000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QList<QList<Peak3D>> peaks;
        // The peak under test has to be the last of its frame, so the frames before it stay empty
        // and the places before it are filled with copies. The second case builds 123457 peaks
        // this way.
        for (int f = 0; f <= c.frame; ++f)
            peaks << QList<Peak3D>{};
        for (int p = 0; p <= c.index; ++p)
            peaks[c.frame] << c.p;
        const QByteArray bytes = formatPeakList(peaks, {});
        const QList<QByteArray> lines = crlfLines(bytes);
        ASSERT_EQ(lines.size(), c.index + 1);
        // The running number aside, the line is as given.
        EXPECT_EQ(lines.last().mid(8), QByteArray(c.line).mid(8));
        const PeakListScan scan = scanPeakList(bytes);
        ASSERT_EQ(scan.end, PeakListScan::Complete);
        ASSERT_EQ(scan.entries.size(), c.index + 1);
        const PeakListEntry &e = scan.entries.last();
        EXPECT_EQ(e.frame, c.frame);
        // The file keeps one decimal and the reader stores a float, so the expected value goes
        // through the same two steps. The intensities below have one decimal to begin with and
        // need no rounding.
        EXPECT_EQ(e.x, float(roundHalfAway(c.p.x * 10) / 10));
        EXPECT_EQ(e.y, float(roundHalfAway(c.p.y * 10) / 10));
        EXPECT_EQ(e.intensity, float(c.p.intensity));
        EXPECT_EQ(e.intensity2D, float(c.p.intensity2D));
        EXPECT_EQ(e.mask, "8000000000000000");
    }
}

TEST(PeakListReader, LinesOfSixSevenAndEightFields)
{
    // The entries are those read before the scan stopped, so a later bad line leaves the earlier
    // ones in the result together with the reason in end. What to do with such a partial list is
    // up to the caller.
    struct Case {
        const char *what;
        QByteArray text;
        PeakListScan::End end;
        int entries;
        // The tags expected of the first entry. A line of six fields has no mask, and a seventh
        // field such as 40.5 is accepted but gives no tags; it is not taken for the second
        // intensity, which needs all eight fields.
        QList<int> firstTags;
    } cases[] = {
        {"six fields", "1 0 0 10 20 30", PeakListScan::Complete, 1, {}},
        {"seven fields", "1 0 0 10 20 30 C000000000000000", PeakListScan::Complete, 1, {0, 1}},
        {"eight fields", "1 0 0 10 20 30 40 8000000000000001\n", PeakListScan::Complete, 1, {0, 63}},
        {"seventh field not a mask", "1 0 0 10 20 30 40.5\n", PeakListScan::Complete, 1, {}},
        {"LF, CR LF, CR, comments, blank lines",
         "# header\n1 0 0 1 1 1\r\n\r\n2 0 1 1 1 1\r3 0 2 1 1 1\n#x\n", PeakListScan::Complete, 3, {}},
        {"byte-order mark", "\xEF\xBB\xBF" "1 0 0 1 1 1\n", PeakListScan::Complete, 1, {}},
        {"first number 2", "2 0 0 1 1 1\n", PeakListScan::NumberBreak, 0, {}},
        {"number break later", "1 0 0 1 1 1\n2 0 0 1 1 1\n4 0 0 1 1 1\n", PeakListScan::NumberBreak, 2, {}},
        {"five fields stop the reading", "1 0 0 1 1 1\n2 0 0 1 1\n3 0 0 1 1 1\n", PeakListScan::WrongFormat, 1, {}},
        {"nine fields", "1 0 0 1 1 1\n2 0 0 1 1 1 1 0 0\n", PeakListScan::WrongFormat, 1, {}},
        {"blanks only", "1 0 0 1 1 1\n    \n2 0 0 1 1 1\n", PeakListScan::WrongFormat, 1, {}},
        {"negative frame", "1 0 0 1 1 1\n2 -1 0 1 1 1\n", PeakListScan::WrongFormat, 1, {}},
        {"not a number", "1 0 0 1 x 1\n", PeakListScan::WrongFormat, 0, {}},
        {"decimal comma", "1 0 0 1,5 2 3\n", PeakListScan::WrongFormat, 0, {}},
        {"frame number beyond int", "1 99999999999 0 1 1 1\n", PeakListScan::WrongFormat, 0, {}},
        {"empty file", "", PeakListScan::Complete, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const PeakListScan scan = scanPeakList(c.text);
        EXPECT_EQ(scan.end, c.end);
        ASSERT_EQ(scan.entries.size(), c.entries);
        // Where the very first line fails there is no entry to look at, so the tags are compared
        // only if one was read.
        if (c.entries > 0)
            EXPECT_EQ(peakTagsFromMask(QString::fromLatin1(scan.entries[0].mask)), c.firstTags);
    }
}

// Our scanner against the C library's sscanf with the same formats.
TEST(PeakListReader, ConversionsAsSscanfMakesThem)
{
    // The lines sit at the edges of the conversions: signs, missing digits, hexadecimal, tiny
    // values and the top of the float range. 3.40282347e38 is still the largest float, while
    // 3.4028236e38 rounds to infinity and is refused.
    const char *lines[] = {
        "1 2 3 4.5 6.5 7.5",
        "1 2 3 4.5e1 -6.5E-1 +7",
        "1\t2\t3\t4\t5\t6",
        "1 2 3 .5 5. 6",
        "1 2 3 4 5 6x",
        "1 2 3 4 5 6 zzzzzzzzzzzzzzzzzzzz",
        "1 2 3 4 5 6 7 0123456789ABCDEF0",
        "1 2 3 1e-50 1e50 inf",
        "1.5 2 3 4 5 6",
        "1 2 3 4 5 6.0.1",
        "1 2 3x 4 5 6",
        "1 2 3 4 5 - 7",
        "+1 -0 3 -4 -5 -6 -7 8",
        "00001 2 -0 -.5 -0.0 1.17549435e-38",
        "1 2 3 1e-45 0x1p3 3.40282347e38",
        "1 2 3 4.99999999999999999 7e+2 -1.0000001e-3",
        "1 2 3 4 5 3.4028236e38",
        "1 2 3 - 5 6",
        "1 2 3 -e5 5 6",
        "1 2 3 1e 5 6",
        "1 -2147483648 3 4 5 6",
        "1 2 3 0.1 0.2 0.30000001192092896 -12345.678 c00000000000000a",
    };
    for (const char *line : lines) {
        SCOPED_TRACE(line);
        // The fields are counted first, since the number of words decides which format is used.
        // Blanks and tabs both separate them.
        int fields = 0;
        for (const char *p = line; *p;) {
            while (*p == ' ' || *p == '\t')
                ++p;
            if (!*p)
                break;
            ++fields;
            while (*p && *p != ' ' && *p != '\t')
                ++p;
        }
        int n = 0, f = 0, idx = 0;
        float x = 0, y = 0, i = 0, i2 = 0;
        // The format takes at most 16 characters, and the array has one more for the closing zero.
        // A longer word is cut: 0123456789ABCDEF0 is expected as 0123456789ABCDEF.
        char mask[17] = {0};
        // These starting values differ, so a line with some other number of fields would not count
        // as accepted.
        int conversions = -1, wanted = 0;
        if (fields == 6) {
            conversions = std::sscanf(line, "%d %d %d %f %f %f", &n, &f, &idx, &x, &y, &i);
            wanted = 6;
            // Without an eighth field there is no second intensity in the line, and the first one
            // stands in for it.
            i2 = i;
        } else if (fields == 7) {
            conversions = std::sscanf(line, "%d %d %d %f %f %f %16s", &n, &f, &idx, &x, &y, &i, mask);
            wanted = 7;
            i2 = i;
        } else if (fields == 8) {
            conversions = std::sscanf(line, "%d %d %d %f %f %f %f %16s", &n, &f, &idx, &x, &y, &i, &i2, mask);
            wanted = 8;
        }
        // Values that are not finite (1e50 is beyond a float) are refused,
        // and so is a number that does not fill its word (6x, 6.0.1): a
        // damaged byte must not pass as a shorter number.
        const bool finite = std::isfinite(x) && std::isfinite(y) && std::isfinite(i) && std::isfinite(i2);
        const QList<QByteArray> words = QByteArray(line).simplified().split(' ');
        bool wholeWords = true;
        // The words that must be numbers are the first seven of eight, or else the first six; a
        // mask is left out. The third of them is the last whole number, so from the fourth on
        // strtof takes over from strtol.
        for (int k = 0; k < std::min(int(words.size()), fields == 8 ? 7 : 6); ++k) {
            char *stop = nullptr;
            if (k < 3)
                (void)std::strtol(words[k].constData(), &stop, 10);
            else
                (void)std::strtof(words[k].constData(), &stop);
            // The conversion must have moved on from the start of the word and stopped at its end.
            // "6x" stops at the x and a lone "-" does not move at all, so both are refused.
            wholeWords = wholeWords && stop != words[k].constData() && *stop == '\0';
        }
        // The running number has to be 1 because each text is a file of a single line, and the
        // frame must not be negative. sscanf alone would let both pass.
        const bool accepted = conversions == wanted && f >= 0 && n == 1 && finite && wholeWords;
        const PeakListScan scan = scanPeakList(line);
        ASSERT_EQ(scan.entries.size(), accepted ? 1 : 0);
        if (!accepted)
            continue;
        const PeakListEntry &e = scan.entries[0];
        EXPECT_EQ(e.frame, f);
        // The floats are compared exactly, so the scanner must round to the same last bit as the C
        // library.
        EXPECT_EQ(e.x, x);
        EXPECT_EQ(e.y, y);
        EXPECT_EQ(e.intensity, i);
        EXPECT_EQ(e.intensity2D, i2);
        EXPECT_EQ(e.mask, QByteArray(mask));
    }
}

TEST(PeakListReader, ProgressEveryThousandLines)
{
    QByteArray text;
    for (int i = 1; i <= 2500; ++i)
        text += QByteArray::number(i) + " 0 0 1 2 3\n";
    QList<QPair<int, int>> calls;
    const PeakListScan scan = scanPeakList(text, [&](int v, int n) { calls.append({v, n}); });
    EXPECT_EQ(scan.entries.size(), 2500);
    // The callback gets the thousands of lines done and the total number of lines: with 2500 lines
    // it comes at 0, 1000 and 2000. The rest of 500 brings no further call.
    EXPECT_EQ(calls, (QList<QPair<int, int>>{{0, 2500}, {1, 2500}, {2, 2500}}));
}

TEST(PeakListReader, FramesFromTheLines)
{
    const PeakListScan scan = scanPeakList("1 2 0 10 20 30 C000000000000000\n"
                                           "2 0 5 11 21 31\n"
                                           "3 2 1 12 22 32 42 0000000000000001\n");
    ASSERT_EQ(scan.entries.size(), 3);
    // Both lists start with old contents, so that a refusal can be told from a success that
    // happened to give nothing. The highest frame in the text is 2, which needs at least three
    // frames.
    QList<QList<Peak3D>> peaks{{peak(9, 9, 9, 9)}};
    PeakTagLists tags{{{7}}};
    EXPECT_FALSE(peakListToFrames(scan.entries, 2, peaks, tags)) << "frame 2 is beyond two frames";
    EXPECT_EQ(peaks.size(), 1);
    EXPECT_EQ(tags, (PeakTagLists{{{7}}}));

    ASSERT_TRUE(peakListToFrames(scan.entries, 4, peaks, tags));
    ASSERT_EQ(peaks.size(), 4);
    ASSERT_EQ(tags.size(), 4);
    EXPECT_EQ(peaks[0].size(), 1);
    EXPECT_EQ(peaks[1].size(), 0);
    EXPECT_EQ(peaks[2].size(), 2);
    EXPECT_EQ(peaks[3].size(), 0) << "the last frame gets an empty list";
    // The ids follow the lines of the file, not the frames: the second line belongs to frame 0 and
    // gets id 1. The index in the line does not matter for the place either, as the peak numbered
    // 5 is the first of its frame.
    const Peak3D &a = peaks[2][0], &b = peaks[0][0], &c = peaks[2][1];
    EXPECT_EQ(a.id, 0);
    EXPECT_EQ(b.id, 1);
    EXPECT_EQ(c.id, 2);
    EXPECT_EQ(a.frame, 2);
    EXPECT_EQ(a.x, 10);
    EXPECT_EQ(a.intensity2D, 30);
    // This line has eight fields and so its own second intensity, 42. The seven-field line above
    // repeats its intensity of 30.
    EXPECT_EQ(c.intensity2D, 42);
    EXPECT_EQ(a.h, 0);
    EXPECT_EQ(a.dStar, 0);
    EXPECT_EQ(tags[2], (QVector<QList<int>>{{0, 1}, {63}}));
    // A line without a mask leaves an entry with no tags, not a missing entry. The difference
    // counts when the list is written again, since a missing entry would become tag 0.
    EXPECT_EQ(tags[0], (QVector<QList<int>>{{}}));
}

// Each mask word gives the tags its text gives, and peaks of one mask
// share them.
TEST(PeakListReader, TagsOfEveryMaskWord)
{
    // The first mask returns at the end of the list, with others in between, so that a result kept
    // for reuse must still belong to the right word.
    const QByteArray words[] = {"8000000000000000", "c00000000000000a", "C00000000000000A", "0000000000000001",
                                "1",                "FFFFFFFFFFFFFFFF", "0x80000000000000", "+8",
                                "-1",               "zz",               "8000000000000000", "0000000000000000"};
    QByteArray text;
    int n = 0;
    for (const QByteArray &word : words)
        text += QByteArray::number(++n) + " 0 0 1 2 3 " + word + "\n";
    text += QByteArray::number(++n) + " 0 0 1 2 3\n";  // no mask
    const PeakListScan scan = scanPeakList(text);
    ASSERT_EQ(scan.entries.size(), n);
    QList<QList<Peak3D>> peaks;
    PeakTagLists tags;
    ASSERT_TRUE(peakListToFrames(scan.entries, 1, peaks, tags));
    ASSERT_EQ(tags.at(0).size(), n);
    for (int k = 0; k < n - 1; ++k)
        EXPECT_EQ(tags[0][k], peakTagsFromMask(QString::fromLatin1(words[k]))) << words[k].constData();
    // Three results are written out as well, so the test does not rest on peakTagsFromMask alone.
    // In c00000000000000a the c gives tags 0 and 1, and the a, binary 1010, gives 60 and 62. With
    // 0x in front, 14 digits remain, so the 8 sits two digits lower and means tag 8.
    EXPECT_EQ(tags[0][1], (QList<int>{0, 1, 60, 62}));
    EXPECT_EQ(tags[0][6], (QList<int>{8}));
    EXPECT_EQ(tags[0][9], QList<int>());
    EXPECT_EQ(tags[0][n - 1], QList<int>());
}

// The window is shared by the tests of this fixture, so each test starts by giving it a known
// state: a series of three frames with one peak and one tag. A read that fails must leave exactly
// that state behind.
class PeakListWindow : public SharedWindowTest<PeakListWindow>
{
protected:
    void SetUp() override
    {
        // The names are placeholders for files that are not opened here; what counts is that the
        // series has three frames, against which the reader checks the frame numbers.
        window->series.frameFiles = QStringList{"a", "b", "c"};
        window->peaks.peaksPerFrame = {{peak(9, 9, 9, 9)}};
        window->peaks.peakTags = {{{5}}};
        before = logSize(window->messageEdit);
    }
    QList<LogLine> newLines() const { return logLines(window->messageEdit, before); }
    void expectUnchanged()
    {
        // The size is asserted first because the next line indexes into the list. In a test that
        // calls this helper, the ASSERT ends the helper and not the test.
        ASSERT_EQ(window->peaks.peaksPerFrame.size(), 1);
        EXPECT_EQ(window->peaks.peaksPerFrame[0][0].x, 9);
        EXPECT_EQ(window->peaks.peakTags, (PeakTagLists{{{5}}}));
    }

    QTemporaryDir dir;
    int before = 0;
};

// A list is taken whole or not at all, although the scanner itself returns the lines before a
// fault. With three frames the numbers 0 to 2 are valid, so frame 3 is refused; a list that stops
// at frame 1 is fine and still yields three frame lists.
TEST_F(PeakListWindow, ReadFailuresAndTheirMessages)
{
    const QString path = dir.path() + "/p.pk";
    const QString wrong = "Wrong file format for peak list: " + path;
    const QString frames = "This peak list file does not match the current vexa file in frame numbers.";
    struct Case {
        const char *what;
        QByteArray text;  // null: no file
        int result;
        QStringList messages;
        int peaks;  // total after a successful read
    } cases[] = {
        {"no file", QByteArray(), 0, {}, 0},
        // a file that fails at any line is refused whole, naming the line
        {"broken numbering", "2 0 0 1 1 1\n", 0, {path + " is not used: line 1 gives the running number 2 where 1 is due."}, 0},
        {"only comments", "# nothing\n", 0, {}, 0},
        {"wrong line after a good one", "1 0 0 1 1 1\n2 0 0 1 1\n3 0 0 1 1 1\n", 0,
         {wrong, path + " is not used: line 2 has 5 fields, where a peak has 6, 7 or 8: 2 0 0 1 1."}, 0},
        {"wrong first line", "1 0 0 1 1\n", 0,
         {wrong, path + " is not used: line 1 has 5 fields, where a peak has 6, 7 or 8: 1 0 0 1 1."}, 0},
        {"frame n is beyond the series", "1 0 0 1 1 1\n2 3 0 1 1 1\n", 0, {frames}, 0},
        {"negative frame", "1 0 0 1 1 1\n2 -1 0 1 1 1\n", 0,
         {wrong, path + " is not used: line 2 does not read as a peak: 2 -1 0 1 1 1."}, 0},
        {"a flipped byte in a number", "1 0 0 1 1 1\n2 0 0 1.)5 1 1\n", 0,
         {wrong, path + " is not used: line 2 does not read as a peak: 2 0 0 1.)5 1 1."}, 0},
        {"frame n - 2 is the highest", "1 1 0 1 1 1\n2 0 0 1 1 1\n", 1, {}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The state is restored by hand for each case, since the framework does so once per test.
        // This also moves the starting point of the new log lines past those of the case before.
        SetUp();
        // The file of the previous case must go, or a case without a file would read that one.
        QFile::remove(path);
        // A null QByteArray means that no file is written. An empty but not null text would still
        // create one, which is why isNull is asked and not isEmpty.
        if (!c.text.isNull())
            writeFile(dir.path(), "p.pk", c.text);
        EXPECT_EQ(window->readPeakList(path), c.result);
        QStringList texts;
        for (const LogLine &l : newLines()) {
            texts << l.text;
            EXPECT_EQ(l.colour, QColor(0xFF0000));
        }
        EXPECT_EQ(texts, c.messages);
        EXPECT_TRUE(window->progressBar->isHidden());
        if (c.result == 0) {
            expectUnchanged();
            continue;
        }
        ASSERT_EQ(window->peaks.peaksPerFrame.size(), 3);
        ASSERT_EQ(window->peaks.peakTags.size(), 3);
        int total = 0;
        for (int f = 0; f < 3; ++f) {
            total += window->peaks.peaksPerFrame[f].size();
            // Tags are looked up by the place of the peak, so both lists need the same length in
            // each frame.
            EXPECT_EQ(window->peaks.peakTags[f].size(), window->peaks.peaksPerFrame[f].size());
        }
        EXPECT_EQ(total, c.peaks);
    }
}

TEST_F(PeakListWindow, LongListsShowTheirProgressAndHideIt)
{
    QByteArray text;
    for (int i = 1; i <= 2500; ++i)
        text += QByteArray::number(i) + " " + QByteArray::number(i % 3) + " 0 1 2 3\r\n";
    ASSERT_EQ(window->readPeakList(writeFile(dir.path(), "long.pk", text)), 1);
    EXPECT_TRUE(window->progressBar->isHidden());
    EXPECT_EQ(window->progressBar->minimum(), 1);
    // The bar counts whole thousands of lines, so 2500 lines end at 2.
    EXPECT_EQ(window->progressBar->maximum(), 2);
    EXPECT_EQ(window->progressBar->value(), 2);
    EXPECT_EQ(window->progressBar->format(), "%p%");
    EXPECT_EQ(window->peaks.peaksPerFrame[1].size(), 834);
}

TEST_F(PeakListWindow, RoundTripUnderCAndCommaDecimalLocales)
{
    for (bool comma : {false, true}) {
        SCOPED_TRACE(comma ? "comma-decimal locale" : "C locale");
        // The locale object lives for one round of the loop and is destroyed at its end. The C
        // locale round runs first, with no such object.
        std::unique_ptr<CommaDecimalLocale> locale;
        if (comma) {
            locale.reset(new CommaDecimalLocale);
            ASSERT_TRUE(locale->cActive()) << "the de_DE.UTF-8 locale is missing (package locales-all)";
        }
        // The values have no more than one decimal, so writing them loses nothing. The empty frame
        // in the middle has no line in the file and must come back from the frame number of the
        // peak after it.
        const QList<QList<Peak3D>> peaks = {
            {peak(123.4, 6.8, 1500, 2400), peak(0.5, 2047.5, 0.1, -3.5)},
            {},
            {peak(1024, 1024, 65535.5, 123456.7)},
        };
        window->peaks.peaksPerFrame = peaks;
        window->peaks.peakTags = {{{0, 2}, {}}, {}, {{0, 17, 63}}};
        const QString path = dir.path() + "/round.pk";
        ASSERT_TRUE(window->writePeakList(path));
        const QByteArray written = readFile(path);
        EXPECT_TRUE(written.contains("  123.4    6.8   1500.0      2400.0 A000000000000000\r\n"))
            << written.constData();

        // Both lists are emptied before reading, so that what is compared below can only have come
        // from the file.
        window->peaks.peaksPerFrame.clear();
        window->peaks.peakTags.clear();
        ASSERT_EQ(window->readPeakList(path), 1);
        ASSERT_EQ(window->peaks.peaksPerFrame.size(), 3);
        int id = 0;
        for (int f = 0; f < 3; ++f) {
            ASSERT_EQ(window->peaks.peaksPerFrame[f].size(), peaks[f].size());
            for (int p = 0; p < peaks[f].size(); ++p) {
                const Peak3D &a = window->peaks.peaksPerFrame[f][p], &b = peaks[f][p];
                // The reader keeps floats, so 123.4 comes back as the float nearest to it, widened
                // to double. A comparison with the plain double would fail.
                EXPECT_EQ(a.x, double(float(b.x)));
                EXPECT_EQ(a.y, double(float(b.y)));
                EXPECT_EQ(a.intensity, double(float(b.intensity)));
                EXPECT_EQ(a.intensity2D, double(float(b.intensity2D)));
                EXPECT_EQ(a.frame, f);
                EXPECT_EQ(a.id, id++);
            }
        }
        EXPECT_EQ(window->peaks.peakTags, (PeakTagLists{{{0, 2}, {}}, {}, {{0, 17, 63}}}));
        // Written again, the file is the same to the byte.
        ASSERT_TRUE(window->writePeakList(path));
        // A second writing must not drift: the floats read back have to round to the same decimals
        // and the tags to the same masks.
        EXPECT_EQ(readFile(path), written);
    }
}

TEST_F(PeakListWindow, FailedWriteKeepsTheOldFile)
{
    const QString path = writeFile(dir.path(), "old.pk", "old contents\n");
    window->peaks.peaksPerFrame.clear();
    for (int f = 0; f < 3; ++f) {
        // 3 frames of 200 peaks make 600 lines, far more than the 4096 bytes allowed below, so the
        // write is bound to fail partway.
        QList<Peak3D> frame;
        for (int p = 0; p < 200; ++p)
            frame << peak(p, p, p, p);
        window->peaks.peaksPerFrame << frame;
    }
    {
        // The limit holds until the end of the block. The checks that follow it, and the
        // successful write further down, run without it.
        formats_test::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(window->writePeakList(path));
    }
    // The old contents must survive a write that broke off in the middle, so the new text may not
    // go straight into the existing file.
    EXPECT_EQ(readFile(path), "old contents\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.pk"}) << "no temporary file is left";
    EXPECT_FALSE(window->writePeakList(dir.path() + "/no/such/folder/p.pk"));
    EXPECT_FALSE(window->writePeakList(dir.path()));
    EXPECT_FALSE(window->writePeakList(QString()));
    // The same peaks and the same path now succeed, which shows that the limit was what stopped
    // the first attempt and that the failures left the window able to write.
    EXPECT_TRUE(window->writePeakList(path));
    // A line is 71 characters plus the two of its line end, so 600 lines make 43800 bytes.
    EXPECT_EQ(readFile(path).size(), 600 * 73);
}
