/*
 * Checks how paths are split and encoded, how open flags map to C mode strings, and how FileStream
 * reads, writes, seeks and fails. Tests that need a file run in a temporary folder of their own.
 * Input files are written with plain C stdio, so reading is tested against bytes FileStream did
 * not produce; files written by FileStream are read back the same way. That happens after the
 * stream is closed, since buffered bytes may not have reached the file before.
 */
#include "image/filestream.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A new fixture object is built for each test, so each gets an empty folder, which QTemporaryDir
// removes again on destruction. If the folder can't be created, the fatal assertion in SetUp keeps
// the test body from running.
class FileStreamTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The wide path of a file in the temporary folder.
    std::wstring path(const std::wstring &name) const
    {
        return dir.path().toStdWString() + L"/" + name;
    }

    // Writes raw bytes through the C runtime, bypassing FileStream.
    void writeBytes(const std::wstring &name, const std::string &bytes) const
    {
        // The assertions require a function returning void, and a failed one leaves only this
        // helper, not the calling test. The name is encoded with FileStream's own encodePath, so
        // these tests rely on it as well.
        std::string utf8;
        ASSERT_TRUE(FileStream::encodePath(path(name), utf8));
        std::FILE *f = std::fopen(utf8.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }

    std::string readBytes(const std::string &utf8Path) const
    {
        std::string bytes;
        // A file that can't be opened gives an empty string, the same result as an empty file.
        std::FILE *f = std::fopen(utf8Path.c_str(), "rb");
        if (f == nullptr)
            return bytes;
        char buf[256];
        std::size_t n;
        // Appending by count keeps NUL bytes, and the loop stops when a read delivers nothing.
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            bytes.append(buf, n);
        std::fclose(f);
        return bytes;
    }

    std::vector<std::wstring> readAllLines(const std::wstring &name, unsigned flags) const
    {
        std::vector<std::wstring> lines;
        FileStream fs;
        EXPECT_TRUE(fs.open(path(name), flags));
        std::wstring line;
        // The end of the file shows as false with the line emptied, which the check after the loop
        // confirms. A final line without a line end still returns true and is collected.
        while (fs.readLine(line))
            lines.push_back(line);
        EXPECT_TRUE(line.empty());
        return lines;
    }

    QTemporaryDir dir;
};

} // namespace

TEST(FilePath, Splits)
{
    struct Case { const wchar_t *path, *dir, *file, *base, *ext; };
    // Backslashes turn into forward slashes, and the extension starts after the last dot of the
    // file name: a.b.c splits into a.b and c, while the dot in the folder run.2 doesn't count. A
    // trailing dot stays in the file name but gives an empty extension.
    const Case cases[] = {
        {L"D:\\data\\run1\\frame_001.mrc", L"D:/data/run1", L"frame_001.mrc", L"frame_001", L"mrc"},
        {L"/home/u/a.b.c", L"/home/u", L"a.b.c", L"a.b", L"c"},
        {L"frames/noext", L"frames", L"noext", L"noext", L""},
        {L"plain.vexa", L"", L"plain.vexa", L"plain", L"vexa"},
        {L"some/folder/", L"some/folder", L"", L"", L""},
        {L"run.2/name", L"run.2", L"name", L"name", L""},
        {L"x/trailing.", L"x", L"trailing.", L"trailing", L""},
        {L"", L"", L"", L"", L""},
    };
    for (const Case &c : cases) {
        FilePath p;
        p.setPath(c.path);
        EXPECT_EQ(p.directory(), c.dir) << c.path;
        EXPECT_EQ(p.fileName(), c.file) << c.path;
        EXPECT_EQ(p.baseName(), c.base) << c.path;
        EXPECT_EQ(p.extension(), c.ext) << c.path;
        EXPECT_EQ(p.separator(), L"/");
    }
}

TEST(FileStreamFlags, ModeStrings)
{
    struct Case { unsigned flags; const char *mode; };
    // Without a text or binary bit the mode is binary, so 0x0000 and 0x8000 agree. Bit 0x0001
    // selects writing and 0x0002 adds update, which makes 0x4003 "w+t". Text and binary together,
    // 0xC000, are refused, and a refusal is an empty string.
    const Case cases[] = {
        {0x0000, "rb"}, {0x8000, "rb"}, {0x4000, "rt"}, {0x8001, "wb"},
        {0x0002, "r+b"}, {0x4003, "w+t"}, {FileWrite | FileText, "wt"},
        // Not used by the program; refused.
        {0x0004, ""}, {0x800F, ""}, {0xC000, ""}, {0x1000, ""}, {0x8100, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FileStream::modeString(c.flags), c.mode) << std::hex << c.flags;
}

TEST(FileStreamPaths, EncodesUtf8)
{
    std::string out;
    // The three characters take two, three and four bytes in UTF-8, so each longer form is covered
    // once.
    ASSERT_TRUE(FileStream::encodePath(L"a/\u00E9\u4E2D\U0001F600", out));
    EXPECT_EQ(out, "a/\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    // The explicit length keeps the NUL inside the string; built from the literal alone it would
    // end after "ab". The other two refusals are a lone surrogate and a value just above the last
    // Unicode code point, 0x10FFFF.
    EXPECT_FALSE(FileStream::encodePath(std::wstring(L"ab\0cd", 5), out));
    EXPECT_FALSE(FileStream::encodePath(std::wstring(1, static_cast<wchar_t>(0xD800)), out));
    EXPECT_FALSE(FileStream::encodePath(std::wstring(1, static_cast<wchar_t>(0x110000)), out));
}

TEST_F(FileStreamTest, NonAsciiPathIsUtf8OnDisk)
{
    const std::wstring name = L"caf\u00E9_\u00C5\u4E2D.mrc";
    {
        FileStream fs;
        ASSERT_TRUE(fs.open(path(name), 0x8001));
        EXPECT_EQ(fs.write("MRC!", 4), 4u);
        EXPECT_EQ(fs.extension(), L"mrc");
        EXPECT_EQ(fs.baseName(), L"caf\u00E9_\u00C5\u4E2D");
        EXPECT_EQ(fs.fullPath(), path(name));
        fs.close();
        EXPECT_FALSE(fs.isOpen());
        EXPECT_TRUE(fs.fullPath().empty());
        EXPECT_TRUE(fs.baseName().empty());
    }
    // The expected name is spelled out in bytes instead of passing through encodePath, so an
    // encoding error can't cancel itself out.
    const std::string onDisk = dir.path().toStdString() + "/caf\xC3\xA9_\xC3\x85\xE4\xB8\xAD.mrc";
    EXPECT_EQ(readBytes(onDisk), "MRC!");
}

TEST_F(FileStreamTest, OpenFailuresReturnFalse)
{
    FileStream fs;
    EXPECT_FALSE(fs.open(path(L"missing.mrc"), 0x8000));
    EXPECT_FALSE(fs.open(path(L"missing.mrc"), 0x0002));  // "r+" needs an existing file
    EXPECT_FALSE(fs.open(path(L"no/such/folder/out.mrc"), 0x8001));
    EXPECT_FALSE(fs.open(L"", 0x8000));
    // The flags contain 0x0004, which has no mode string, so the open fails before a file is
    // involved.
    EXPECT_FALSE(fs.open(path(L"refused.bin"), 0x0005));
    EXPECT_FALSE(fs.isOpen());
    EXPECT_TRUE(fs.fullPath().empty());
    char c;
    EXPECT_EQ(fs.read(&c, 1), 0u);
    EXPECT_EQ(fs.size(), -1);

    // An embedded NUL would otherwise open (and here create) "cut".
    EXPECT_FALSE(fs.open(path(std::wstring(L"cut\0.mrc", 8)), 0x8001));
    // The file "cut" must not exist afterwards, which shows that the refused open did not create
    // it under the shortened name.
    std::string utf8;
    ASSERT_TRUE(FileStream::encodePath(path(L"cut"), utf8));
    EXPECT_EQ(std::fopen(utf8.c_str(), "rb"), nullptr);
}

TEST_F(FileStreamTest, RecordsPathPartsOfAnOpenFile)
{
    writeBytes(L"noext", "x");
    FileStream fs;
    ASSERT_TRUE(fs.open(path(L"noext"), 0));
    // An open file without an extension reports its name with a dot added, and the full path
    // follows. FilePath gives plain "noext" for the same name.
    EXPECT_EQ(fs.fileName(), L"noext.");
    EXPECT_EQ(fs.fullPath(), path(L"noext."));
    EXPECT_EQ(fs.directory(), dir.path().toStdWString());

    // A second open closes the first file and records the new one.
    writeBytes(L"b.pk", "y");
    ASSERT_TRUE(fs.open(path(L"b.pk"), 0x4000));
    EXPECT_EQ(fs.fileName(), L"b.pk");
    char c = 0;
    EXPECT_EQ(fs.read(&c, 1), 1u);
    EXPECT_EQ(c, 'y');
}

TEST_F(FileStreamTest, SizeRewindsToStart)
{
    std::string bytes(1000, '\0');
    // The pattern repeats after 251 bytes, not 256, so data shifted by a power of two doesn't
    // match by accident.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    writeBytes(L"data.bin", bytes);
    FileStream fs;
    ASSERT_TRUE(fs.open(path(L"data.bin"), 0x8000));
    char buf[100];
    ASSERT_EQ(fs.read(buf, 100), 100u);
    // Asking for the size moves the position back to the start: the next byte read is the first
    // one, not number 100. After it 999 of the 1000 bytes are left, which is what the large read
    // returns.
    EXPECT_EQ(fs.size(), 1000);
    ASSERT_EQ(fs.read(buf, 1), 1u);
    EXPECT_EQ(buf[0], bytes[0]);
    // A short read reports what it got.
    std::vector<char> big(5000);
    EXPECT_EQ(fs.read(big.data(), big.size()), 999u);
}

TEST_F(FileStreamTest, DestructorClosesAndFlushes)
{
    {
        FileStream fs;
        ASSERT_TRUE(fs.open(path(L"left-open.bin"), 0x8001));
        fs.write("abc", 3);
    }
    std::string utf8;
    ASSERT_TRUE(FileStream::encodePath(path(L"left-open.bin"), utf8));
    EXPECT_EQ(readBytes(utf8), "abc");
}

TEST_F(FileStreamTest, LongLinesComeInPieces)
{
    // A piece holds at most 1023 characters. The 3000 letters split into 1023 + 1023 + 954, and
    // the line end stays with the last piece, so a piece without one may be continued by the next.
    writeBytes(L"long.txt", std::string(3000, 'k') + "\nend");
    const std::vector<std::wstring> lines = readAllLines(L"long.txt", 0x4000);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::wstring(1023, L'k'));
    EXPECT_EQ(lines[1], std::wstring(1023, L'k'));
    EXPECT_EQ(lines[2], std::wstring(954, L'k') + L"\n");
    EXPECT_EQ(lines[3], L"end");  // the last line needs no line end
}

TEST_F(FileStreamTest, BytesWidenOneToOneInAnyLocale)
{
    std::string bytes = "caf\xE9 \xC3\xA9\n";
    // The second line holds the 128 byte values from 0x80 to 0xFF and a line feed, hence 129
    // characters. In the first line the bytes C3 A9 must stay two characters and not become a
    // single one.
    for (int b = 0x80; b <= 0xFF; ++b)
        bytes += static_cast<char>(b);
    bytes += "\n";
    writeBytes(L"latin1.txt", bytes);

    // A UTF-8 C locale must not make us decode UTF-8 (or fail on 0x80+).
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    for (const char *loc : {"C", "C.UTF-8"}) {
        // A null result means that the system lacks this locale and the current one is unchanged,
        // so the case is skipped.
        if (std::setlocale(LC_CTYPE, loc) == nullptr)
            continue;
        const std::vector<std::wstring> lines = readAllLines(L"latin1.txt", 0x4000);
        ASSERT_EQ(lines.size(), 2u) << loc;
        EXPECT_EQ(lines[0], L"caf\u00E9 \u00C3\u00A9\n") << loc;
        ASSERT_EQ(lines[1].size(), 129u) << loc;
        for (int b = 0x80; b <= 0xFF; ++b)
            EXPECT_EQ(static_cast<int>(lines[1][b - 0x80]), b) << loc;
    }
    // The locale belongs to the whole process, so it is put back for the tests that follow. It was
    // saved as a string because later setlocale calls may overwrite the text the returned pointer
    // refers to.
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST_F(FileStreamTest, LineEnds)
{
    writeBytes(L"ends.txt", "a\r\nb\rc\nd\r\r\ne");
    struct Case { unsigned flags; std::vector<std::wstring> lines; };
    // The sequence d CR CR LF tells the rules apart. In text mode the first CR ends the line with
    // d, as no LF follows it directly, and CR LF then forms a line of its own. In binary mode all
    // of it up to the LF is one line.
    const Case cases[] = {
        // Text mode ends lines at LF, CR LF and CR, keeping the end as found.
        {0x4000, {L"a\r\n", L"b\r", L"c\n", L"d\r", L"\r\n", L"e"}},
        // Binary mode ends lines at LF only.
        {0x8000, {L"a\r\n", L"b\rc\n", L"d\r\r\n", L"e"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(readAllLines(L"ends.txt", c.flags), c.lines) << std::hex << c.flags;
}

TEST_F(FileStreamTest, EmptyFileHasNoLines)
{
    writeBytes(L"empty.txt", "");
    EXPECT_TRUE(readAllLines(L"empty.txt", 0x4000).empty());
    FileStream closed;
    std::wstring line = L"stale";
    // Reading from a stream that was never opened also clears the caller's string, so no stale
    // line remains.
    EXPECT_FALSE(closed.readLine(line));
    EXPECT_TRUE(line.empty());
}

TEST_F(FileStreamTest, PiecesAtAnOffsetAndSeek)
{
    // 200 pieces of 3 bytes, more than one system call takes at once.
    std::string bytes(700, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    writeBytes(L"data.bin", bytes);
    FileStream fs;
    ASSERT_TRUE(fs.open(path(L"data.bin"), FileRead | FileBinary));
    char first[10];
    ASSERT_EQ(fs.read(first, sizeof first), sizeof first);

    // Pieces land in the order given, from the offset, whatever was read before.
    std::vector<std::string> pieces(200, std::string(3, '\0'));
    // The pointers go in reverse, so places[k] refers to pieces[199 - k] and data filled in memory
    // order would be noticed. They point into the strings' own storage: pieces must not be resized
    // while places is in use.
    std::vector<void *> places;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
        places.push_back(&(*it)[0]);
    // 200 pieces of 3 bytes from offset 50 end at 650, inside the 700 bytes of the file, so the
    // full 600 are expected.
    ASSERT_EQ(fs.readPiecesAt(50, places.data(), 3, places.size()), 600u);
    for (std::size_t k = 0; k < 200; ++k)
        ASSERT_EQ(pieces[199 - k], bytes.substr(50 + 3 * k, 3)) << "piece " << k;
    // The stream's own position is where it was.
    char next;
    ASSERT_EQ(fs.read(&next, 1), 1u);
    EXPECT_EQ(next, bytes[10]);

    // Past the end: what there is.
    EXPECT_EQ(fs.readPiecesAt(650, places.data(), 3, 20), 50u);
    // An offset exactly at the end and a negative one both give 0 bytes.
    EXPECT_EQ(fs.readPiecesAt(700, places.data(), 3, 1), 0u);
    EXPECT_EQ(fs.readPiecesAt(-1, places.data(), 3, 1), 0u);

    // From 690 ten bytes remain, so a read asking for 20 returns 10. A negative position is
    // refused, and so is any seek once the stream is closed.
    ASSERT_TRUE(fs.seek(690));
    char tail[20];
    EXPECT_EQ(fs.read(tail, sizeof tail), 10u);
    EXPECT_EQ(std::string(tail, 10), bytes.substr(690));
    EXPECT_FALSE(fs.seek(-5));
    fs.close();
    EXPECT_FALSE(fs.seek(0));
    EXPECT_EQ(fs.readPiecesAt(0, places.data(), 3, 1), 0u);
}

// Files are opened closed-on-exec, for reading and writing: a program this
// one starts (the FFT measuring program) never inherits a frame file.
TEST_F(FileStreamTest, FilesAreClosedOnExec)
{
    writeBytes(L"frame.mrc", "x");
    std::string utf8;
    ASSERT_TRUE(FileStream::encodePath(path(L"frame.mrc"), utf8));
    for (unsigned flags : {unsigned(FileRead | FileBinary), unsigned(FileWriteUpdate | FileBinary)}) {
        SCOPED_TRACE(flags);
        FileStream fs;
        ASSERT_TRUE(fs.open(path(L"frame.mrc"), flags));
        // (the descriptor of the file, found among this process's)
        int found = -1;
        // Descriptors 0 to 2 are the standard streams, so the search starts at 3 and ends at the
        // first match.
        for (int fd = 3; fd < 1024 && found < 0; ++fd) {
            char link[4096];
            const std::string entry = "/proc/self/fd/" + std::to_string(fd);
            // readlink adds no terminating NUL and returns -1 for a descriptor that isn't open, so
            // the text is built from the returned length. The kernel reports the resolved path;
            // the comparison needs a temporary folder whose path contains no symbolic links.
            const ssize_t n = ::readlink(entry.c_str(), link, sizeof link - 1);
            if (n > 0 && std::string(link, std::size_t(n)) == utf8)
                found = fd;
        }
        ASSERT_GE(found, 0);
        EXPECT_NE(::fcntl(found, F_GETFD) & FD_CLOEXEC, 0);
    }
}
