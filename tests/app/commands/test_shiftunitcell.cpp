// The shift-correction and unit-cell files, and the main window's load and
// save of them.
#include "app/mainwindow.h"
#include "frames/shiftdata.h"
#include "frames/unitcelldata.h"
#include "lib/image/formats_testutil.h"
#include "support/gui/sidefilelog.h"
#include "support/gui/sharedwindow.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDoubleSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>

#include <memory>

using namespace sidefiles_test;

// The comparison is byte for byte, so field widths, decimals and CR LF ends are all fixed here.
// The frame number takes 4 columns and each coordinate 8 with two decimals: 512.3 becomes two
// blanks and 512.30. A value such as 12345.67 fills its 8 columns, so an extra blank goes before
// the next one; without it two numbers would run together and could not be read back.
TEST(ShiftFile, WrittenFields)
{
    struct Case {
        const char *what;
        QPointF centre;
        QList<QPointF> shifts;
        // The whole expected file. With no shifts it is the centre line alone, a form that read()
        // refuses, so such a file can be written but not loaded again.
        QByteArray bytes;
    } cases[] = {
        {"normal values", {512.3, 498.75}, {{0, 0}, {1.5, -2.25}},
         "  512.30  498.75\r\n   1    0.00    0.00\r\n   2    1.50   -2.25\r\n"},
        {"values that fill their fields keep a blank", {12345.67, 10000}, {{-1234.56, 99999.99}},
         "12345.67 10000.00\r\n   1 -1234.56 99999.99\r\n"},
        {"no shifts", {256, 256}, {}, "  256.00  256.00\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ShiftData data;
        data.setCentre(c.centre);
        data.setShifts(c.shifts);
        EXPECT_EQ(data.toBytes(), c.bytes);
    }
}

// Two kinds of bad line are kept apart. One that gives fewer values than it needs is passed over
// and listed, while a wrong running number or text stuck to a complete set of values refuses the
// whole file. "2 0.)5 1" stops at the bracket after two values, so it is short; "2 0.5 0.)5" has
// already given three, so the stray bracket refuses it.
TEST(ShiftFile, ReadLines)
{
    QTemporaryDir dir;
    struct Case {
        const char *what;
        QByteArray bytes;
        bool ok;
        QPointF centre;
        QList<QPointF> shifts;
        int refusedLine = 0;
        QList<QPair<int, QString>> skipped = {};
    } cases[] = {
        {"centre and two shifts", "256 256\n1 0 0\n2 0.5 0.5\n", true, {256, 256}, {{0, 0}, {0.5, 0.5}}},
        {"CR line ends, comments, blank lines", "# shifts\r\r512.3 498.75\r1 1 2\r#x\r2 3 4\r", true,
         {512.3, 498.75}, {{1, 2}, {3, 4}}},
        // lines that give fewer values are passed over, and named
        {"short lines between numbered ones", "1 2\n1 0 0\n7 7\n  \nnote\n2 1 1\n", true, {1, 2}, {{0, 0}, {1, 1}}, 0,
         {{3, "7 7"}, {5, "note"}}},
        {"a short line at the end", "1 2\n1 0 0\n2 1", true, {1, 2}, {{0, 0}}, 0, {{3, "2 1"}}},
        // a refused file gives nothing, and names its line
        {"a short line breaks the numbering", "1 2\n1 0 0\n2 0.)5 1\n3 1 1\n", false, {0, 0}, {}, 4, {{3, "2 0.)5 1"}}},
        {"centre alone is refused", "256 256\r\n", false, {0, 0}, {}, 1},
        {"numbering break 1, 2, 4", "1 1\n1 0 0\n2 0 0\n4 0 0\n", false, {0, 0}, {}, 4},
        {"numbering starting at 0", "1 1\n0 0 0\n", false, {0, 0}, {}, 2},
        {"centre with one number", "256\n1 0 0\n", false, {0, 0}, {}, 1},
        {"a flipped byte after a number", "256 256\n1 0 0\n2 0.5 0.)5\n", false, {0, 0}, {}, 3},
        {"empty file", "", false, {0, 0}, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, so that values left from an accepted file cannot pass for
        // the result of a refused one. The file on disk is overwritten under the same name.
        ShiftData data;
        EXPECT_EQ(data.read(writeFile(dir.path(), "s.sc", c.bytes)), c.ok);
        EXPECT_EQ(data.getCentre(), c.centre);
        EXPECT_EQ(data.getShifts(), c.shifts);
        EXPECT_EQ(data.refused().line, c.refusedLine);
        // The reason is empty exactly when the file was accepted, so a caller can tell a refusal
        // that has text to show.
        EXPECT_EQ(data.refused().reason.isEmpty(), c.ok);
        EXPECT_EQ(data.skippedLines(), c.skipped);
    }
    // Failures of the file itself, not of its contents: a path that does not exist and an empty
    // path to write to both return false.
    ShiftData data;
    EXPECT_FALSE(data.read(dir.path() + "/missing.sc"));
    EXPECT_FALSE(data.write(QString()));
}

TEST(UnitCellFile, WrittenText)
{
    UnitCellData cubic;
    ASSERT_TRUE(cubic.setBasis({{0.1f, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}}));
    EXPECT_EQ(cubic.toBytes(),
              QByteArray("\xEF\xBB\xBF# a=10.000 \xC3\x85, b=10.000 \xC3\x85, c=10.000 \xC3\x85, \xCE\xB1=90.000\xC2\xB0, "
                         "\xCE\xB2=90.000\xC2\xB0, \xCE\xB3=90.000\xC2\xB0\n"
                         "a*   0.10000000  0.00000000  0.00000000\n"
                         "b*   0.00000000  0.10000000  0.00000000\n"
                         "c*   0.00000000  0.00000000  0.10000000\n"));

    // The third vector is the sum of the first two, so the volume is zero and no real cell can be
    // computed. setBasis() still accepts it, and the comment line says so in place of the cell;
    // the vectors are written as usual.
    UnitCellData flat;
    ASSERT_TRUE(flat.setBasis({{0.1f, 0, 0}, {0, 0.1f, 0}, {0.1f, 0.1f, 0}}));
    EXPECT_TRUE(flat.toBytes().startsWith("\xEF\xBB\xBF# co-planar vectors!\na*   0.10000000  0.00000000  0.00000000\n"));

    // A number field is 12 columns wide. 100.00000000 fills it and -100.00000000 needs 13, yet one
    // blank must still part them from their neighbours.
    UnitCellData wide;
    ASSERT_TRUE(wide.setBasis({{100, 100, -100}, {0, 1, 0}, {0, 0, 1}}));
    EXPECT_TRUE(wide.toBytes().contains("\na* 100.00000000 100.00000000 -100.00000000\n")) << wide.toBytes().constData();

    // A basis needs three vectors. Two are refused, the object stays empty, and an empty object
    // writes no bytes at all, not even the comment line.
    UnitCellData none;
    EXPECT_FALSE(none.setBasis({{1, 0, 0}, {0, 1, 0}}));
    EXPECT_TRUE(none.getBasis().isEmpty());
    EXPECT_TRUE(none.toBytes().isEmpty());
}

// The labels a*, b* and c* must come in this order and in lower case, each with three numbers and
// nothing but blanks after them. Reading stops after the third vector, so the unreadable "d* x"
// does no harm, whereas "junk" on the third line itself does.
TEST(UnitCellFile, ReadLines)
{
    QTemporaryDir dir;
    const QList<Vec3D> basis = {{0.1f, 0, 0}, {0, 0.2f, 0}, {0, 0, 0.3f}};
    struct Case {
        const char *what;
        QByteArray bytes;
        bool ok;
        // Counted from 1, with 0 for an accepted file. When the file ends too early the last line
        // present is named: two vectors give 2.
        int refusedLine = 0;
    } cases[] = {
        {"as written", "\xEF\xBB\xBF# cell\na* 0.1 0 0\nb* 0 0.2 0\nc* 0 0 0.3\n", true},
        {"no comment, leading blanks, no blank after the label", "  a* 0.1 0 0\r\nb*0 0.2 0\r\n\tc* 0 0 0.3 \r\n",
         true},
        {"lines after the third are ignored", "a* 0.1 0 0\nb* 0 0.2 0\nc* 0 0 0.3\nd* x\n", true},
        // refused, naming the line
        {"out of order", "b* 0 0.2 0\na* 0.1 0 0\nc* 0 0 0.3\n", false, 1},
        {"two vectors", "a* 0.1 0 0\nb* 0 0.2 0\n", false, 2},
        {"two numbers", "a* 0.1 0\nb* 0 0.2 0\nc* 0 0 0.3\n", false, 1},
        {"lower-case label", "A* 0.1 0 0\nb* 0 0.2 0\nc* 0 0 0.3\n", false, 1},
        {"text after the numbers", "a* 0.1 0 0\nb* 0 0.2 0\nc* 0 0 0.3 junk\n", false, 3},
        {"a flipped byte in the last number", "a* 0.1 0 0\nb* 0 0.2 0\nc* 0 0 0.)3\n", false, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UnitCellData data;
        EXPECT_EQ(data.read(writeFile(dir.path(), "u.uc", c.bytes)), c.ok);
        EXPECT_EQ(data.getBasis(), c.ok ? basis : QList<Vec3D>());
        EXPECT_EQ(data.refused().line, c.refusedLine);
    }
}

// Fixture for the window's load and save calls. Each test gets its own temporary directory, and
// the log length is noted before it starts, so that logLines() from that point returns just the
// lines the test caused.
class ShiftCellWindow : public SharedWindowTest<ShiftCellWindow>
{
protected:
    void SetUp() override { before = logSize(window->messageEdit); }

    QTemporaryDir dir;
    int before = 0;
};

TEST_F(ShiftCellWindow, LoadShiftFileTakesOverOnlyMatchingCounts)
{
    const QString path = writeFile(dir.path(), "s.sc", "  512.30  498.75\r\n   1    0.00    0.00\r\n   2 1234.50   -2.25\r\n");
    // Three frames against the two shifts of the file, so the load must be turned down. The values
    // set next differ from those in the file, which makes any partial takeover show.
    window->series.frameFiles = QStringList{"a", "b", "c"};
    window->shifts.beamCenterX = 1;
    window->shifts.beamCenterY = 2;
    window->shifts.shiftCorrections = {{7, 7}};
    EXPECT_EQ(window->loadShiftFile(path), 0);
    const QList<LogLine> lines = logLines(window->messageEdit, before);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].text, "ED shift data is not used because the ED shift data is from 2 frames, "
                             "while there are 3 frames in the current dataset.");
    EXPECT_EQ(lines[0].colour, QColor(0xFF0000));
    EXPECT_EQ(window->shifts.beamCenterX, 1);
    EXPECT_EQ(window->shifts.shiftCorrections, (QList<QPointF>{{7, 7}}));

    // With two frames the same file fits. A return of 1 means that it was used, and the values
    // must then reach the stored shifts, the centre boxes and the table together.
    window->series.frameFiles = QStringList{"a", "b"};
    EXPECT_EQ(window->loadShiftFile(path), 1);
    EXPECT_EQ(window->shifts.beamCenterX, 512.3);
    EXPECT_EQ(window->shifts.beamCenterY, 498.75);
    EXPECT_EQ(window->beamCenterXBox->value(), 512.3);
    EXPECT_EQ(window->beamCenterYBox->value(), 498.75);
    EXPECT_EQ(window->shifts.shiftCorrections, (QList<QPointF>{{0, 0}, {1234.5, -2.25}}));
    ASSERT_EQ(window->shiftTable->rowCount(), 2);
    // The table shows a thousands separator while the stored value stays a plain 1234.5, so cell
    // text is not in the form the shift file uses.
    EXPECT_EQ(window->shiftTable->item(1, 0)->text(), "1,234.50");
    EXPECT_EQ(window->shiftTable->item(1, 1)->text(), "-2.25");
    EXPECT_EQ(window->shiftTable->item(0, 0)->text(), "0.00");
    EXPECT_EQ(window->shiftTable->item(1, 0)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));

    // A missing file fails silently, a damaged one with a red line naming
    // its line; neither changes anything.
    const int logged = logSize(window->messageEdit);
    EXPECT_EQ(window->loadShiftFile(dir.path() + "/missing.sc"), 0);
    EXPECT_EQ(logSize(window->messageEdit), logged);
    const QString bad = writeFile(dir.path(), "bad.sc", "1 1\n1 0 0\n3 0 0\n");
    EXPECT_EQ(window->loadShiftFile(bad), 0);
    const QList<LogLine> refused = logLines(window->messageEdit, logged);
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused[0].text, bad + " is not used: line 3 gives the running number 3 where 2 is due.");
    EXPECT_EQ(refused[0].colour, QColor(0xFF0000));
    EXPECT_EQ(window->shiftTable->rowCount(), 2);

    // A short line between numbered ones is ignored, with a black line.
    const int before = logSize(window->messageEdit);
    // The line "7 7" has two values, so it is skipped and the numbering goes on with 2 as if it
    // were absent. The local variable above hides the fixture's member of the same name, so the
    // lines counted below come from this load alone.
    const QString shortLine = writeFile(dir.path(), "short.sc", "1 1\n1 0 0\n7 7\n2 0.5 0.5\n");
    EXPECT_EQ(window->loadShiftFile(shortLine), 1);
    const QList<LogLine> ignored = logLines(window->messageEdit, before);
    ASSERT_EQ(ignored.size(), 1);
    EXPECT_EQ(ignored[0].text, "1 line of " + shortLine
                                   + " is not a shift line (a running number and the shift's x and y) and was "
                                     "ignored: line 3 \"7 7\".");
    EXPECT_EQ(ignored[0].colour, QColor(Qt::black));
    EXPECT_EQ(window->shifts.shiftCorrections, (QList<QPointF>{{0, 0}, {0.5, 0.5}}));
}

TEST_F(ShiftCellWindow, ShiftRoundTrip)
{
    for (bool comma : {false, true}) {
        SCOPED_TRACE(comma ? "comma-decimal locale" : "C locale");
        // Held by a pointer declared inside the loop, so the comma locale lasts through both frame
        // counts of its pass and ends with it.
        std::unique_ptr<CommaDecimalLocale> locale;
        if (comma) {
            locale.reset(new CommaDecimalLocale);
            ASSERT_TRUE(locale->cActive()) << "the de_DE.UTF-8 locale is missing (package locales-all)";
        }
        for (int frames : {1, 4}) {
            QList<QPointF> shifts;
            QStringList files;
            for (int i = 0; i < frames; ++i) {
                // Multiples of 0.25 are exact in binary and fit in two decimals, so the values
                // read back can be compared with EXPECT_EQ. For i = 3 the shift is (3.75, -1.5).
                shifts << QPointF(i * 1.25, -i * 0.5);
                files << QString("f%1.mrc").arg(i);
            }
            // The list must have as many entries as there are shifts, otherwise the load below
            // would refuse its own saved file.
            window->series.frameFiles = files;
            window->shifts.beamCenterX = 1023.75;
            window->shifts.beamCenterY = 0.25;
            window->shifts.shiftCorrections = shifts;
            // Emptied first, so that the directory found after saving can have come from
            // saveShiftFile() alone.
            window->series.workingDir.clear();
            const QString path = dir.path() + QString("/r%1.sc").arg(frames);
            ASSERT_TRUE(window->saveShiftFile(path));
            EXPECT_EQ(window->series.workingDir, QDir(dir.path()).absolutePath());
            // Wiped between save and load; otherwise a load that did nothing would still pass the
            // checks below.
            window->shifts.beamCenterX = window->shifts.beamCenterY = 0;
            window->shifts.shiftCorrections.clear();
            ASSERT_EQ(window->loadShiftFile(path), 1) << frames << " frames";
            EXPECT_EQ(window->shifts.beamCenterX, 1023.75);
            EXPECT_EQ(window->shifts.beamCenterY, 0.25);
            EXPECT_EQ(window->shifts.shiftCorrections, shifts);
            EXPECT_EQ(window->shiftTable->rowCount(), frames);
        }
    }
}

TEST_F(ShiftCellWindow, UnitCellRoundTripAndRefusals)
{
    const QList<Vec3D> basis = {{0.0812345f, -0.0123457f, 0.0011111f},
                                {0.0034567f, 0.0656789f, -0.0200001f},
                                {-0.0010203f, 0.0304050f, 0.1234567f}};
    // Bytes of the first pass, which runs without the comma locale. The second pass compares its
    // file with them, so the order of the loop matters.
    QByteArray writtenInC;
    for (bool comma : {false, true}) {
        SCOPED_TRACE(comma ? "comma-decimal locale" : "C locale");
        std::unique_ptr<CommaDecimalLocale> locale;
        if (comma)
            locale.reset(new CommaDecimalLocale);
        window->cell.unitCellBasis = basis;
        window->series.workingDir.clear();
        const QString path = dir.path() + "/cell.uc";
        ASSERT_TRUE(window->saveUnitCellFile(path));
        EXPECT_EQ(window->series.workingDir, QDir(dir.path()).absolutePath());
        const QList<Vec3D> read = window->loadUnitCellFile(path);
        ASSERT_EQ(read.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // Eight decimals are kept.
            EXPECT_NEAR(read[i].x, basis[i].x, 5e-9);
            EXPECT_NEAR(read[i].y, basis[i].y, 5e-9);
            EXPECT_NEAR(read[i].z, basis[i].z, 5e-9);
        }
        if (comma)
            EXPECT_EQ(readFile(path), writtenInC) << "numbers never follow the locale";
        else
            writtenInC = readFile(path);
    }

    // Two vectors are no basis, so the save must fail before it creates a file. The full basis is
    // then put back so that the empty path is the sole reason for the next failure.
    const QString other = dir.path() + "/other.uc";
    window->cell.unitCellBasis = {{0.1f, 0, 0}, {0, 0.1f, 0}};
    EXPECT_FALSE(window->saveUnitCellFile(other));
    EXPECT_FALSE(QFile::exists(other));
    window->cell.unitCellBasis = basis;
    EXPECT_FALSE(window->saveUnitCellFile(QString()));
    EXPECT_TRUE(window->loadUnitCellFile(dir.path() + "/missing.uc").isEmpty());
}

// A save that breaks off midway must leave the earlier file as it was and no temporary file beside
// it. The old contents need not be valid, since they are compared and never loaded.
TEST_F(ShiftCellWindow, FailedWritesKeepTheOldFiles)
{
    const QString sc = writeFile(dir.path(), "old.sc", "old shifts\n");
    const QString uc = writeFile(dir.path(), "old.uc", "old cell\n");
    window->shifts.shiftCorrections.clear();
    // 500 lines of 22 bytes come to about 11000, far past the 64-byte limit. The three vector
    // lines of the cell file, 40 bytes each, exceed it too.
    for (int i = 0; i < 500; ++i)
        window->shifts.shiftCorrections << QPointF(i, i);
    window->cell.unitCellBasis = {{0.1f, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}};
    {
        // The limit is confined to this block, so it has ended before the files are read back. If
        // it were not active both saves could succeed, hence the check that follows.
        formats_test::FileSizeLimit limit(64);
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(window->saveShiftFile(sc));
        EXPECT_FALSE(window->saveUnitCellFile(uc));
    }
    EXPECT_EQ(readFile(sc), "old shifts\n");
    EXPECT_EQ(readFile(uc), "old cell\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"old.sc", "old.uc"}));
}
