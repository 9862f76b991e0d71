// The keyword reader under the project file, and the project file itself.
#include "frames/keywordfile.h"
#include "frames/vexafile.h"
#include "support/sidefiles_testutil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

using namespace sidefiles_test;

namespace {

// Builds a file in memory, without going through load(). Each literal carries its own line end, so
// a case can use \r\n or leave the terminator off the last line.
KeywordFile linesOf(std::initializer_list<const wchar_t *> lines)
{
    KeywordFile file;
    for (const wchar_t *l : lines)
        file.appendLine(l);
    return file;
}

// Copies the lines out through lineCount() and line(), terminators included, so that one
// comparison checks their number, order and text.
std::vector<std::wstring> allLines(const KeywordFile &file)
{
    std::vector<std::wstring> out;
    for (int i = 0; i < file.lineCount(); ++i)
        out.push_back(file.line(i));
    return out;
}

const QByteArray constants = "CCDPIXELSIZE 0.001\nWAVELENGTH 0.0251\nROTATIONAXIS 30.5\n";

} // namespace

TEST(KeywordFile, NumbersAfterAKeyword)
{
    // The number must be the second word of a matching line, and a line whose second word does not
    // parse is passed over: with "none", 0.02 and 0.03 the answer is 0.02. Parsing stops at the
    // first character that does not fit, so "0,0025" is found with the value 0. The value column
    // counts only where found is true.
    struct Case {
        const char *what;
        KeywordFile file;
        const wchar_t *keyword;
        bool found;
        double value;
    } cases[] = {
        {"plain", linesOf({L"WAVELENGTH 0.0251\n"}), L"WAVELENGTH", true, 0.0251},
        {"leading blanks", linesOf({L"  WAVELENGTH  0.0251\r\n"}), L"WAVELENGTH", true, 0.0251},
        {"case-sensitive", linesOf({L"wavelength 0.0251\n"}), L"WAVELENGTH", false, 0},
        {"second word must be the number", linesOf({L"X WAVELENGTH 0.0251\n"}), L"WAVELENGTH", false, 0},
        {"first parsable line wins", linesOf({L"WAVELENGTH none\n", L"WAVELENGTH 0.02\n", L"WAVELENGTH 0.03\n"}),
         L"WAVELENGTH", true, 0.02},
        {"exponent", linesOf({L"CCDPIXELSIZE 2.5e-3\n"}), L"CCDPIXELSIZE", true, 0.0025},
        {"decimal comma reads up to the comma", linesOf({L"CCDPIXELSIZE 0,0025\n"}), L"CCDPIXELSIZE", true, 0},
        {"'=' joined to the keyword", linesOf({L"WAVELENGTH=0.0251\n"}), L"WAVELENGTH", false, 0},
        {"'=' as a word", linesOf({L"WAVELENGTH = 0.0251\n"}), L"WAVELENGTH", false, 0},
        {"containment: a file name holding the keyword", linesOf({L"FILE WAVELENGTH.dm3 1 2 3\n"}),
         L"WAVELENGTH", false, 0},
        {"containment: ENDFILELIST holds FILELIST", linesOf({L"ENDFILELIST 7\n"}), L"FILELIST", true, 7},
        {"indented comment is a line, '#' its first word", linesOf({L" # WAVELENGTH 0.02\n"}), L"WAVELENGTH",
         false, 0},
        {"no terminator on the last line", linesOf({L"ROTATIONAXIS -12.5"}), L"ROTATIONAXIS", true, -12.5},
        {"empty keyword matches every line", linesOf({L"a b\n", L"x 4\n"}), L"", true, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // No case expects -99, so a reader that reports success without storing a number fails the
        // comparison. What the variable holds after a miss is left open.
        double value = -99;
        EXPECT_EQ(c.file.readNumber(c.keyword, value), c.found);
        if (c.found)
            EXPECT_DOUBLE_EQ(value, c.value);
    }
}

TEST(KeywordFile, FileEntries)
{
    // An entry needs the keyword, a name without blanks and three numbers; further words are
    // ignored. A blank inside the name shifts the words: in "my frame.dm3 1 2 3" the second part
    // of the name stands where the first number is expected, and the line is refused.
    struct Case {
        const wchar_t *line;
        bool found;
        const wchar_t *name;
        double a, b, c;
    } cases[] = {
        {L"FILE a.dm3 -30 0 -30\n", true, L"a.dm3", -30, 0, -30},
        {L"FILE a.dm3 -30 0\n", false, L"", 0, 0, 0},
        {L"FILE a.dm3 -30 0 -30 extra\n", true, L"a.dm3", -30, 0, -30},
        {L"  FILE sub/b.mrc 1.5e1 0.25 15.25\r\n", true, L"sub/b.mrc", 15, 0.25, 15.25},
        {L"FILE my frame.dm3 1 2 3\n", false, L"", 0, 0, 0},  // names hold no blanks
        {L"file a.dm3 1 2 3\n", false, L"", 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Narrows the wide line character by character for the trace, which works because the
        // lines in this table are plain ASCII.
        SCOPED_TRACE(std::string(c.line, c.line + wcslen(c.line)));
        KeywordFile file = linesOf({c.line});
        // A refused line must leave the caller's name untouched, so the name starts with a text
        // that no case expects from a successful read. The three numbers carry no such promise
        // here.
        std::wstring name = L"unchanged";
        double a = 0, b = 0, t = 0;
        EXPECT_EQ(file.readFileEntry(L"FILE", name, a, b, t), c.found);
        if (c.found) {
            EXPECT_EQ(name, c.name);
            EXPECT_DOUBLE_EQ(a, c.a);
            EXPECT_DOUBLE_EQ(b, c.b);
            EXPECT_DOUBLE_EQ(t, c.c);
        } else {
            EXPECT_EQ(name, L"unchanged");
        }
    }
}

TEST(KeywordFile, Blocks)
{
    // What the output block holds before the call. The cases without a complete block expect it
    // back unchanged.
    const std::vector<std::wstring> before = {L"old\n"};
    // The keywords are found by containment and neither of their lines goes into the block. An end
    // line counts only after the start, and a second start line inside the block is ordinary
    // content. Since ENDFILELIST contains FILELIST, a stray ENDFILELIST opens the list and the
    // next one closes it, which leaves only "FILE a". An empty end keyword is contained in the
    // very next line, so the block is empty.
    struct Case {
        const char *what;
        KeywordFile file;
        const wchar_t *start, *end;
        bool found;
        std::vector<std::wstring> block;
    } cases[] = {
        {"lines between", linesOf({L"A\n", L"START\n", L"x\n", L"START again\n", L"END\n", L"y\n"}), L"START", L"END",
         true, {L"x\n", L"START again\n"}},
        {"end right after start", linesOf({L"START\n", L"END\n"}), L"START", L"END", true, {}},
        {"no end after the start", linesOf({L"END\n", L"START\n", L"x\n"}), L"START", L"END", false, before},
        {"no start", linesOf({L"x\n", L"END\n"}), L"START", L"END", false, before},
        {"empty end keyword ends at once", linesOf({L"START\n", L"x\n"}), L"START", L"", true, {}},
        {"ENDFILELIST before FILELIST starts the list",
         linesOf({L"ENDFILELIST\n", L"FILE a 0 0 0\n", L"ENDFILELIST\n", L"FILE b 0 0 0\n"}), L"FILELIST",
         L"ENDFILELIST", true, {L"FILE a 0 0 0\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KeywordFile block;
        // With a line already in it, the block shows that success replaces the old content, even
        // by nothing, while failure keeps it.
        block.appendLine(L"old\n");
        EXPECT_EQ(c.file.extractBlock(block, c.start, c.end), c.found);
        EXPECT_EQ(allLines(block), c.block);
    }
}

TEST(KeywordFile, LoadKeepsTerminatorsAndDropsFirstColumnComments)
{
    QTemporaryDir dir;
    // Longer than one read piece: the 2000 characters come back as 1023 and 977, and only the
    // second piece carries the newline.
    const QByteArray longLine(2000, 'x');
    const QString path = writeFile(dir.path(), "k.vexa",
                                   "# comment\n\n  # kept\r\nA 1\rB 2\n" + longLine + "\nlast");
    KeywordFile file;
    // load() appends to the lines already held, so this one must stay in front. The return value
    // counts lines read, not lines kept: 8 are read and the first-column comment is dropped, and
    // the 7 kept with this one make 8 again by coincidence.
    file.appendLine(L"earlier\n");
    // Lines read: comment, blank, indented comment, A, B, two pieces, last.
    EXPECT_EQ(file.load(path.toStdWString()), 8);
    const std::vector<std::wstring> expected = {L"earlier\n", L"\n", L"  # kept\r\n", L"A 1\r", L"B 2\n",
                                                std::wstring(1023, L'x'), std::wstring(977, L'x') + L"\n",
                                                L"last"};
    EXPECT_EQ(allLines(file), expected);
    // An index outside the range gives an empty string. That cannot be mistaken for a blank line
    // in the middle of a file, which still holds its terminator.
    EXPECT_EQ(file.line(99), L"");
    EXPECT_EQ(file.line(-1), L"");

    KeywordFile blank;
    EXPECT_EQ(blank.load(writeFile(dir.path(), "blank.vexa", "\n").toStdWString()), 1);
    EXPECT_EQ(allLines(blank), std::vector<std::wstring>{L"\n"}) << "a blank line holds its terminator";
    // An empty file and a missing one both return 0, so a caller cannot tell them apart by the
    // count. VexaFile gives the same message for both.
    EXPECT_EQ(blank.load(writeFile(dir.path(), "empty.vexa", "").toStdWString()), 0);
    EXPECT_EQ(blank.load((dir.path() + "/missing.vexa").toStdWString()), 0);
}

TEST(VexaFile, ErrorsInTheOrderOfTheChecks)
{
    QTemporaryDir dir;
    const QString missing = dir.path() + "/missing.vexa";
    // Each case has to get past the earlier checks to reach its own. With all keywords missing,
    // CCDPIXELSIZE is the one named, and the file list is reported only once the three constants
    // are there. A number that overflows to infinity gets a message with its line, and a first
    // value of 0 is an error even if a good line follows.
    struct Case {
        const char *what;
        QByteArray bytes;  // empty with create false: no file
        bool create;
        QString error;
    } cases[] = {
        {"missing file", "", false, "Could not load file: " + missing},
        {"empty file", "", true, "Could not load file: " + missing},
        {"all required keywords missing", "FILELIST\nENDFILELIST\n", true,
         "Could not find keyword \"CCDPIXELSIZE\" in the input file."},
        {"wavelength in lower case", "CCDPIXELSIZE 0.001\nwavelength 0.0251\nROTATIONAXIS 1\nFILELIST\nENDFILELIST\n",
         true, "Could not find keyword \"WAVELENGTH\" in the input file."},
        {"no rotation axis", "CCDPIXELSIZE 0.001\nWAVELENGTH 0.0251\nFILELIST\nENDFILELIST\n", true,
         "Could not find keyword \"ROTATIONAXIS\" in the input file."},
        {"no file list", constants, true, "Could not find a file list in the input file."},
        {"file list never closed", constants + "FILELIST\nFILE a.dm3 0 0 0\n", true,
         "Could not find a file list in the input file."},
        {"zero pixel size", "CCDPIXELSIZE 0\n" + constants.mid(19) + "FILELIST\nENDFILELIST\n", true,
         "The value of keyword \"CCDPIXELSIZE\" in the input file is not a positive number."},
        {"negative wavelength", "CCDPIXELSIZE 0.001\nWAVELENGTH -0.0251\nROTATIONAXIS 1\nFILELIST\nENDFILELIST\n",
         true, "The value of keyword \"WAVELENGTH\" in the input file is not a positive number."},
        {"wavelength too large to hold", "CCDPIXELSIZE 0.001\nWAVELENGTH 1e999\nROTATIONAXIS 1\nFILELIST\nENDFILELIST\n",
         true, missing + " is not used: line 2 gives inf as WAVELENGTH, which is not a value it can have."},
        {"wavelength 0 with a good line after it: the first counts",
         "CCDPIXELSIZE 0.001\nWAVELENGTH 0\nWAVELENGTH 0.0251\nROTATIONAXIS 1\nFILELIST\nENDFILELIST\n", true,
         "The value of keyword \"WAVELENGTH\" in the input file is not a positive number."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one path because the expected messages contain it. Removing the file
        // first keeps the bytes of the previous case from standing in for a file that should be
        // missing.
        QFile::remove(missing);
        if (c.create)
            writeFile(dir.path(), "missing.vexa", c.bytes);
        // A new object for each case, so the error text can only come from this load.
        VexaFile vexa;
        EXPECT_FALSE(vexa.load(missing));
        EXPECT_EQ(vexa.getErrorText(), c.error);
    }
}

TEST(VexaFile, ConstantsAndFramesAsTheyStand)
{
    QTemporaryDir dir;
    // The list stands before the constants, and the optional keywords before the required ones, to
    // show that their order is free. The \r\n line ends must not reach the names or the numbers.
    const QByteArray text =
        "# project\r\n"
        "FILELIST\r\n"
        "FILE a.dm3 -30 0 -30\r\n"
        "FILE sub/c.mrc -29.8 0.2 -29.6 extra\r\n"
        "a note in the list\r\n"
        "FILE \xC3\xA9t\xC3\xA9.tif 1 2 3\r\n"   // UTF-8 name
        "FILE caf\xE9.tif 4 5 6\r\n"             // Latin-1 byte, not UTF-8
        "ENDFILELIST\r\n"
        "STRETCHINGAZIMUTH 12\r\n"
        "STRETCHINGAMP 0.5\r\n"
        "ROTATIONAXIS 30.5\r\n"
        "CCDPIXELSIZE 2.5e-3\r\n"
        "WAVELENGTH 0.0251\r\n";
    // Dots in both the folder and the file name: only the last suffix may be cut, so "run.1.vexa"
    // has the base name "run.1" and the folder keeps its ".v1".
    QDir(dir.path()).mkdir("series.v1");
    const QString path = writeFile(dir.path() + "/series.v1", "run.1.vexa", text);
    VexaFile vexa;
    ASSERT_TRUE(vexa.load(path)) << vexa.getErrorText().toStdString();
    const QString folder = QDir(dir.path()).absolutePath() + "/series.v1";
    EXPECT_EQ(vexa.getDirectory(), folder);
    EXPECT_EQ(vexa.getBaseName(), "run.1");
    EXPECT_DOUBLE_EQ(vexa.getCcdPixelSize(), 0.0025);
    EXPECT_DOUBLE_EQ(vexa.getWavelength(), 0.0251);
    EXPECT_DOUBLE_EQ(vexa.getRotationAxis(), 30.5);
    EXPECT_DOUBLE_EQ(vexa.getStretchingAmp(), 0.5);
    EXPECT_DOUBLE_EQ(vexa.getStretchingAzimuth(), 12);
    // Names are joined to the folder of the project file, with subfolders kept. The encoding is
    // chosen name by name, so the UTF-8 name and the Latin-1 name can stand in the same list.
    EXPECT_EQ(vexa.getFilePaths(),
              (QStringList{folder + "/a.dm3", folder + "/sub/c.mrc", folder + QString::fromUtf8("/\xC3\xA9t\xC3\xA9.tif"),
                           folder + QString::fromLatin1("/caf\xE9.tif")}));
    // The three tilt lists run parallel to the paths: entry i of each belongs to frame i, and the
    // skipped note leaves no gap. The overall tilt is the third number as written, not a sum: the
    // last frame has 4, 5 and 6, not 9.
    EXPECT_EQ(vexa.getStageTilts(), (QList<double>{-30, -29.8, 1, 4}));
    EXPECT_EQ(vexa.getBeamTilts(), (QList<double>{0, 0.2, 2, 5}));
    EXPECT_EQ(vexa.getOverallTilts(), (QList<double>{-30, -29.6, 3, 6}));
    // the note in the list is skipped, and named
    ASSERT_EQ(vexa.notes().size(), 1);
    EXPECT_EQ(vexa.notes().first().text,
              "1 line of the file list is not a frame line and was skipped: line 5 \"a note in the list\". A frame "
              "line is FILE, the frame's file name and its stage, beam and overall tilt.");
    EXPECT_FALSE(vexa.notes().first().red);
}

TEST(VexaFile, EmptyListOptionalKeywordsAndAFailedReload)
{
    QTemporaryDir dir;
    VexaFile vexa;
    ASSERT_TRUE(vexa.load(writeFile(dir.path(), "p.vexa", constants + "FILELIST\nFILE a.dm3 1 2 3\nENDFILELIST\n")));
    ASSERT_EQ(vexa.getFilePaths().size(), 1);

    // A failure after the constants keeps the lists of the earlier load.
    EXPECT_FALSE(vexa.load(writeFile(dir.path(), "q.vexa", constants)));
    EXPECT_EQ(vexa.getFilePaths().size(), 1);

    VexaFile empty;
    // A list without frames is a successful load with empty lists; only a list that is absent or
    // never closed is an error. The stretching keywords are optional and read as 0 when not given.
    ASSERT_TRUE(empty.load(writeFile(dir.path(), "e.vexa", constants + "FILELIST\nENDFILELIST\n")));
    EXPECT_TRUE(empty.getFilePaths().isEmpty());
    EXPECT_TRUE(empty.getOverallTilts().isEmpty());
    EXPECT_EQ(empty.getStretchingAmp(), 0);
    EXPECT_EQ(empty.getStretchingAzimuth(), 0);
}

TEST(VexaFile, FrameNamesDecodeAsUtf8OnlyWhenValid)
{
    // One bad sequence makes the whole name Latin-1, one character per byte; nothing is dropped or
    // replaced. Sequences that look like UTF-8 but are not allowed in it, such as an overlong form
    // or an encoded surrogate, count as bad too.
    struct Case {
        QByteArray bytes;
        QString name;
    } cases[] = {
        {"plain.dm3", "plain.dm3"},
        {"\xC3\xA9", QString::fromUtf8("\xC3\xA9")},
        {"\xE6\x97\xA5.mrc", QString::fromUtf8("\xE6\x97\xA5.mrc")},
        {"\xE9t\xE9", QString::fromLatin1("\xE9t\xE9")},        // Latin-1 bytes
        {"\xC3", QString::fromLatin1("\xC3")},                  // cut-off sequence
        {"\xC0\xAF", QString::fromLatin1("\xC0\xAF")},          // overlong '/'
        {"\xED\xA0\x80", QString::fromLatin1("\xED\xA0\x80")},  // encoded surrogate
        {"\xEF\xBB\xBFx", QString(QChar(0xFEFF)) + "x"},         // a leading BOM is kept
    };
    for (const Case &c : cases) {
        std::wstring wide;
        // decodeFrameName() takes one wide character per byte of the file. The cast to unsigned
        // char matters where char is signed: without it, byte E9 would be sign-extended instead of
        // becoming 0xE9.
        for (char b : c.bytes)
            wide.push_back(wchar_t(static_cast<unsigned char>(b)));
        EXPECT_EQ(VexaFile::decodeFrameName(wide), c.name) << c.bytes.toHex().toStdString();
    }
}

// What the reading passes over or takes as it stands is named, one note
// each; red where the series is not what the file's author meant.
TEST(VexaFile, NotesOnWhatTheReadingPassedOverOrTookAsItStands)
{
    QTemporaryDir dir;
    const QByteArray list = "FILELIST\nFILE a.mrc 0 0 0\nFILE b.mrc 1 0 1\nFILE c.mrc 2 0 2\nENDFILELIST\n";
    struct Note
    {
        QString text;
        bool red;
    };
    // Repeated keywords are compared by value, not by text: 0.001 and 1e-3 agree, so the note is
    // not red, while one differing WAVELENGTH makes it red. Repeated frames are compared by file,
    // so "./a.mrc" is a.mrc again, yet all three lines still count as frames. Lines outside the
    // first list never add to the frame count.
    struct Case
    {
        const char *what;
        QByteArray text;
        int frames;
        std::vector<Note> notes;
    } cases[] = {
        {"a plain project", constants + list, 3, {}},
        {"blank lines and an indented comment in the list",
         constants + "FILELIST\n   \nFILE a.mrc 0 0 0\n  # note\nENDFILELIST\n", 1, {}},
        {"a second FILELIST block",
         constants + list + "FILELIST\nFILE d.mrc 3 0 3\nFILE e.mrc 4 0 4\nFILE f.mrc 5 0 5\nENDFILELIST\n", 3,
         {{"Only the first file list (lines 4 to 8) is read: the FILELIST block at line 9 is not. 3 frame lines "
           "outside it were not read: line 10 \"FILE d.mrc 3 0 3\", line 11 \"FILE e.mrc 4 0 4\", line 12 \"FILE "
           "f.mrc 5 0 5\".",
           true}}},
        {"a frame line before the list", "FILE z.mrc 9 0 9\n" + constants + list, 3,
         {{"The file list is lines 5 to 9. 1 frame line outside it was not read: line 1 \"FILE z.mrc 9 0 9\".", true}}},
        {"an empty file list", constants + "FILELIST\nENDFILELIST\n", 0,
         {{"The file list (lines 4 to 5) holds no frame line: the series has no frame.", true}}},
        {"a frame listed twice", constants + "FILELIST\nFILE a.mrc 0 0 0\nFILE b.mrc 1 0 1\nFILE ./a.mrc 2 0 2\nENDFILELIST\n",
         3,
         {{"1 frame file is listed more than once in the file list: a.mrc on lines 5 and 7. Each of its lines is taken "
           "as a frame of its own.",
           true}}},
        {"CCDPIXELSIZE twice, the same", constants + "CCDPIXELSIZE 1e-3\n" + list, 3,
         {{"CCDPIXELSIZE is given on lines 1 and 4; the first, 0.001 on line 1, is used.", false}}},
        {"WAVELENGTH three times, not the same", constants + list + "WAVELENGTH 0.037\nWAVELENGTH 0.0251\n", 3,
         {{"WAVELENGTH is given on lines 2, 9 and 10; the first, 0.0251 on line 2, is used. The other lines give "
           "other values: keep the one that is meant.",
           true}}},
        {"a tilt of 400 degrees", constants + "FILELIST\nFILE a.mrc 0 0 0\nFILE b.mrc 400 0 400\nENDFILELIST\n", 2,
         {{"1 frame line gives a tilt beyond \u00B1180\u00B0, which no tilt series reaches: line 6 (stage tilt 400\u00B0, "
           "overall tilt 400\u00B0). They are used as they stand: check the FILE lines.",
           true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VexaFile vexa;
        ASSERT_TRUE(vexa.load(writeFile(dir.path(), "p.vexa", c.text))) << vexa.getErrorText().toStdString();
        EXPECT_EQ(vexa.getFilePaths().size(), c.frames);
        // Must stop the test on a mismatch, because the loop below uses the same index for both
        // lists.
        ASSERT_EQ(vexa.notes().size(), int(c.notes.size()));
        for (int i = 0; i < vexa.notes().size(); ++i) {
            EXPECT_EQ(vexa.notes().at(i).text, c.notes[std::size_t(i)].text);
            EXPECT_EQ(vexa.notes().at(i).red, c.notes[std::size_t(i)].red);
        }
    }
}
