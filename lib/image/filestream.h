// A small wrapper of the C runtime's file calls and a path splitter.
//
// The MRC and DM3 readers, the MRC writer and the keyword-file reader go
// through FileStream.  Paths are wide strings; on Linux they are encoded to
// UTF-8 for fopen.  Bytes read as text are widened one to one (byte 0xE9
// becomes U+00E9), whatever the C locale.
#ifndef TESRAP_IMAGE_FILESTREAM_H
#define TESRAP_IMAGE_FILESTREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Flags of FileStream::open: an access value in the low four bits combined
// with a form bit.
enum FileOpenFlag : unsigned {
    FileRead = 0,          // "r"
    FileWrite = 1,         // "w": create or truncate
    FileReadUpdate = 2,    // "r+": read and write an existing file
    FileWriteUpdate = 3,   // "w+": read and write, create or truncate
    FileAccessMask = 0x000F,
    FileText = 0x4000,     // "t"
    FileBinary = 0x8000,   // "b" (also the default when no form bit is set)
    FileFormMask = 0xF000
};

// Splits a path into directory, file name, base name and extension.
// Backslashes count as separators and are turned into "/".
class FilePath
{
public:
    FilePath();
    explicit FilePath(const std::wstring &path);

    void setPath(std::wstring path);

    std::wstring path() const { return m_path; }
    std::wstring fileName() const { return m_fileName; }
    std::wstring directory() const { return m_directory; }
    std::wstring baseName() const { return m_baseName; }
    std::wstring extension() const { return m_extension; }
    std::wstring separator() const { return m_separator; }

private:
    std::wstring m_path;
    std::wstring m_baseName;
    std::wstring m_extension;
    std::wstring m_fileName;
    std::wstring m_directory;
    std::wstring m_separator;
};

// Every save of the program writes a temporary file beside its target and
// renames it over the target when it is complete. The temporary file is
// named by the target's name, this marker, the process number, '-' and a
// counter (frame_0001.mrc.~tesrap-unfinished-save-4242-3), a name that no
// user gives a file: a save killed half-way leaves such a name, and only
// such names are ever swept away (frames/staletemporaries.h).
constexpr char saveTemporaryMarker[] = ".~tesrap-unfinished-save-";
// The name (without folder) of a new temporary file for the save of a file
// named fileName (both UTF-8), distinct from every other this process makes:
// fileName cut at a character's end where the whole would not fit into a
// file name of 255 bytes, followed by the marker, the process number and a
// counter.
std::string saveTemporaryName(const std::string &fileName);

// Writes size bytes to a temporary file beside path (saveTemporaryName)
// and renames it over path, so the file is written whole or not at all:
// false (path untouched, the temporary file removed) when the temporary
// file cannot be made, a write comes up short or the rename fails.
bool writeFileWhole(const char *data, std::size_t size, const std::wstring &path);

// Every reader of a file from outside (a project, a side file, a list of
// peaks or reflections, a frame) looks at what stands at its path here
// before it reads a byte, and reads only a regular file of a size its kind
// can have: a pipe opened for reading waits for a writer, a device reads
// without end, and a file far larger than its kind is not one of them.
enum class FileRefusal {
    None,        // a regular file within the limit: it may be read
    Missing,     // nothing at the path (or a link to nothing)
    Folder,      // a folder, not a file
    NotRegular,  // a pipe, a device or a socket
    TooLarge,    // more bytes than the limit
    Unreadable   // it cannot be opened or looked at
};
// No limit: for readers that take only the bytes their header declares.
constexpr std::uint64_t noFileSizeLimit = ~std::uint64_t(0);

class FileStream
{
public:
    // Longest piece readLine() returns, in bytes.
    static constexpr std::size_t maxLineBytes = 1023;

    FileStream();
    // Closes a file that is still open.
    ~FileStream();

    FileStream(const FileStream &) = delete;
    FileStream &operator=(const FileStream &) = delete;

    // Opens path with the given FileOpenFlag combination, closing a file
    // that is still open first.  False when the file cannot be opened, when
    // the flags hold an unknown access value or form bit, or when the path
    // cannot be encoded (an embedded NUL, an invalid code point).  A file
    // opened for reading (FileRead) is a regular file of at most readLimit
    // bytes (openRegularFileForReading); refusal() says why another is not
    // opened.
    bool open(const std::wstring &path, unsigned flags, std::uint64_t readLimit = noFileSizeLimit);
    // Why the last open() for reading refused its file (None after an open
    // that succeeded or that failed for another reason).
    FileRefusal refusal() const { return m_refusal; }
    // Flushes and closes the file and forgets its path; nothing when closed.
    void close();
    bool isOpen() const { return m_file != nullptr; }

    // Reads up to n bytes at the current position; the number read.
    std::size_t read(void *buf, std::size_t n);
    // Writes n bytes at the current position; the number written.
    std::size_t write(const void *buf, std::size_t n);
    // Moves the position to byte offset from the start; false when the file
    // is closed or the position cannot be set.
    bool seek(std::int64_t offset);
    // Reads `count` pieces of pieceBytes bytes each, one after another from
    // byte offset, into pieces[0], pieces[1], ...; the number of bytes read
    // (less than count * pieceBytes at the end of the file or on an error).
    // The stream's own position is not used, and where the platform allows
    // the bytes go straight into the pieces with few system calls.
    std::size_t readPiecesAt(std::int64_t offset, void *const *pieces, std::size_t pieceBytes, std::size_t count);
    // The size of the file in bytes; the next read starts at byte 0.
    // -1 when no file is open or the size cannot be found.
    long size();

    // Reads one line of at most maxLineBytes bytes with its line end kept
    // (a longer line comes back in pieces) and widens each byte to the wide
    // character of the same code.  A line ends at "\n"; in text mode also at
    // "\r" and "\r\n".  At the end of the file or on a read error line is
    // emptied and the result is false.
    bool readLine(std::wstring &line);

    // The parts of the path of the open file (empty when closed).  The file
    // name is rebuilt as base name + "." + extension and the full path as
    // directory + "/" + file name.
    std::wstring fullPath() const { return m_fullPath; }
    std::wstring fileName() const { return m_fileName; }
    std::wstring directory() const { return m_directory; }
    std::wstring baseName() const { return m_baseName; }
    std::wstring extension() const { return m_extension; }

    // The fopen mode of a flag combination ("rb", "wt", "r+b", ...); empty
    // for flags that open() refuses.
    static std::string modeString(unsigned flags);
    // UTF-8 form of a wide path; false for an embedded NUL or a value that is
    // not a Unicode scalar value.
    static bool encodePath(const std::wstring &path, std::string &utf8);

private:
    void clearPathParts();

    std::FILE *m_file = nullptr;
    bool m_textMode = false;
    FileRefusal m_refusal = FileRefusal::None;
    std::wstring m_fullPath;
    std::wstring m_fileName;
    std::wstring m_directory;
    std::wstring m_baseName;
    std::wstring m_extension;
};

// What stands at path (UTF-8, links followed), looked at without opening
// it (opening a device can do something); *size its size where it has one.
FileRefusal outsideFileRefusal(const std::string &path, std::uint64_t limit, std::uint64_t *size = nullptr);

// A descriptor of the regular file at path (UTF-8) of at most limit bytes,
// opened for reading and closed on exec; -1 for anything else, with *why
// the reason (and *size the size it has, where it has one). What is at
// path is looked at before it is opened, and once more on the descriptor,
// opened without waiting, in case it changed in between: a pipe opened for
// reading would wait for a writer. The descriptor reads blocking, as a
// regular file's reads never wait long.
int openRegularFileForReading(const std::string &path, std::uint64_t limit, FileRefusal *why = nullptr,
                              std::uint64_t *size = nullptr);

// The bytes of the file that openRegularFileForReading opens; false when it
// opens none, a read fails, or the file grows past limit while it is read.
bool readRegularFile(const std::string &path, std::size_t limit, std::string &bytes, FileRefusal *why = nullptr);

#endif // TESRAP_IMAGE_FILESTREAM_H
