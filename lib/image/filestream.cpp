/*
 * Opens, reads and saves files for the rest of the program, turning wide-character paths into
 * UTF-8 for the system calls. FileStream wraps one C stream: open() builds the mode, puts plain
 * reads through the regular-file check and keeps the path's parts, and the other methods work on
 * that stream until close(). Whole-file saving goes through a temporary in the target's folder
 * that is renamed over the target once complete. The free reading functions share one check of
 * kind and size, made on the path before opening and again on the open descriptor.
 */
#include "image/filestream.h"

#include <atomic>
#include <cerrno>
#include <climits>
#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>

// ---------------------------------------------------------------- FilePath

FilePath::FilePath() : m_separator(L"/") {}

FilePath::FilePath(const std::wstring &path) : m_separator(L"/")
{
    setPath(path);
}

// Splits at the last slash, then at the last dot of the file name alone, so a dot in a folder name
// never counts. "C:\data\a.b.txt" gives directory "C:/data", base name "a.b" and extension "txt";
// "run.1/frame" gives base name "frame" and an empty extension. The directory is kept without its
// closing slash and the extension without its dot.
void FilePath::setPath(std::wstring path)
{
    std::replace(path.begin(), path.end(), L'\\', L'/');
    m_path = path;

    const std::size_t slash = path.rfind(L'/');
    if (slash == std::wstring::npos) {
        m_directory.clear();
        m_fileName = path;
    } else {
        m_directory = path.substr(0, slash);
        m_fileName = path.substr(slash + 1);
    }

    const std::size_t dot = m_fileName.rfind(L'.');
    if (dot == std::wstring::npos) {
        m_baseName = m_fileName;
        m_extension.clear();
    } else {
        m_baseName = m_fileName.substr(0, dot);
        m_extension = m_fileName.substr(dot + 1);
    }
}

// -------------------------------------------------------------- FileStream

FileStream::FileStream() = default;

FileStream::~FileStream()
{
    close();
}

// Builds the fopen mode from the access value and the form bits. An empty string means the flags
// are not a known combination, which open() treats as failure. With no form bit the mode is
// binary, so a valid mode always ends in 't' or 'b', and open() relies on that last character.
std::string FileStream::modeString(unsigned flags)
{
    std::string mode;
    switch (flags & FileAccessMask) {
    case FileRead: mode = "r"; break;
    case FileWrite: mode = "w"; break;
    case FileReadUpdate: mode = "r+"; break;
    case FileWriteUpdate: mode = "w+"; break;
    default: return std::string();
    }
    switch (flags & FileFormMask) {
    case FileText: mode += 't'; break;
    case FileBinary:
    case 0: mode += 'b'; break;
    default: return std::string();
    }
    // Bits between the access value and the form bits are not defined.
    if ((flags & ~static_cast<unsigned>(FileAccessMask | FileFormMask)) != 0)
        return std::string();
    return mode;
}

// Returns false at the first character that has no UTF-8 form in a path; utf8 then holds just the
// part encoded before it, so callers must not use it after a failure.
bool FileStream::encodePath(const std::wstring &path, std::string &utf8)
{
    utf8.clear();
    utf8.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        std::uint32_t cp = static_cast<std::uint32_t>(path[i]);
        // Where wchar_t has 16 bits, a character beyond U+FFFF arrives as a surrogate pair and is
        // joined here. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra ++i
        // steps over the second half.
        if (sizeof(wchar_t) == 2) {
            cp &= 0xFFFFu;
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < path.size()) {
                const std::uint32_t low = static_cast<std::uint32_t>(path[i + 1]) & 0xFFFFu;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        // A zero would end the C string early and so name a different file. A surrogate still
        // present here had no partner, or came from a 32-bit wchar_t, and is not a character.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        // The lead byte tells the sequence length and each following byte carries six bits: U+00E9
        // becomes C3 A9, and U+20AC becomes E2 82 AC.
        if (cp < 0x80) {
            utf8 += static_cast<char>(cp);
        } else if (cp < 0x800) {
            utf8 += static_cast<char>(0xC0 | (cp >> 6));
            utf8 += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (cp >> 12));
            utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (cp >> 18));
            utf8 += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return true;
}

// Any earlier file is closed first, even if this call then fails. readLimit applies to plain
// reading alone, and m_refusal is filled in there; after another kind of failure it stays None.
bool FileStream::open(const std::wstring &path, unsigned flags, std::uint64_t readLimit)
{
    close();
    m_refusal = FileRefusal::None;
    std::string mode = modeString(flags);
    if (mode.empty())
        return false;
    std::string encoded;
    if (path.empty() || !encodePath(path, encoded))
        return false;
    // Text and binary files are the same on this platform; the text form only
    // changes how readLine() ends lines.
    const bool text = mode.back() == 't';
    // The 't' is this class's own mark and is replaced before fopen sees it: FileReadUpdate with
    // FileText goes from "r+t" to "r+b", while the text choice lives on in m_textMode.
    mode.back() = 'b';
    if ((flags & FileAccessMask) == FileRead) {
        // Only a regular file of a size its reader can take is read.
        const int fd = openRegularFileForReading(encoded, readLimit, &m_refusal);
        if (fd < 0)
            return false;
        // On success the stream owns the descriptor and fclose closes both; on failure it is still
        // ours to close.
        m_file = ::fdopen(fd, "rb");
        if (m_file == nullptr) {
            ::close(fd);
            return false;
        }
    } else {
        // An update of a pipe would wait for a writer for ever, and a
        // device or a folder holds no file data.
        struct stat status;
        if (mode[0] == 'r' && ::stat(encoded.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            return false;
        // (closed on exec: a program this one starts never holds its files)
#if defined(__linux__)
        mode += 'e';
#endif
        m_file = std::fopen(encoded.c_str(), mode.c_str());
        if (m_file == nullptr)
            return false;
    }
    m_textMode = text;

    const FilePath parts(path);
    m_directory = parts.directory();
    m_baseName = parts.baseName();
    m_extension = parts.extension();
    m_fileName = m_baseName + L"." + m_extension;
    m_fullPath = m_directory + L"/" + m_fileName;
    return true;
}

// May be called again on a closed stream. m_refusal is left alone, so the reason of a failed open
// outlasts the close.
void FileStream::close()
{
    if (m_file == nullptr)
        return;
    std::fflush(m_file);
    std::fclose(m_file);
    m_file = nullptr;
    m_textMode = false;
    clearPathParts();
}

void FileStream::clearPathParts()
{
    m_fullPath.clear();
    m_fileName.clear();
    m_directory.clear();
    m_baseName.clear();
    m_extension.clear();
}

std::size_t FileStream::read(void *buf, std::size_t n)
{
    if (m_file == nullptr || buf == nullptr || n == 0)
        return 0;
    return std::fread(buf, 1, n, m_file);
}

std::size_t FileStream::write(const void *buf, std::size_t n)
{
    if (m_file == nullptr || buf == nullptr || n == 0)
        return 0;
    return std::fwrite(buf, 1, n, m_file);
}

// Offsets count from the start of the file. fseek takes a long, so an offset beyond LONG_MAX is
// refused where long has 32 bits instead of being cut.
bool FileStream::seek(std::int64_t offset)
{
    if (m_file == nullptr || offset < 0 || offset > std::int64_t(LONG_MAX))
        return false;
    return std::fseek(m_file, static_cast<long>(offset), SEEK_SET) == 0;
}

// Fills count separate buffers of pieceBytes each from consecutive file data starting at offset.
// The result is the number of bytes read, which is below pieceBytes * count when the file ends
// early or a read fails.
std::size_t FileStream::readPiecesAt(std::int64_t offset, void *const *pieces, std::size_t pieceBytes,
                                     std::size_t count)
{
    if (m_file == nullptr || pieces == nullptr || offset < 0 || pieceBytes == 0 || count == 0)
        return 0;
    std::size_t done = 0; // bytes read so far
    const std::size_t total = pieceBytes * count;
#if defined(__unix__) || defined(__APPLE__)
    // Anything the stream buffered for writing must reach the file first.
    std::fflush(m_file);
    const int fd = ::fileno(m_file);
    while (done < total) {
        // A call may stop inside a piece, so the next one resumes there. With pieces of 100 bytes
        // and 250 done, piece is 2 and within is 50: the first entry covers the last 50 bytes of
        // piece 2 and later entries are whole pieces. Pieces beyond the 1024 entries wait for the
        // next round.
        const std::size_t piece = done / pieceBytes;
        const std::size_t within = done % pieceBytes;
        struct iovec iov[1024]; // the most one call takes on Linux
        int n = 0;
        for (std::size_t k = piece; k < count && n < 1024; ++k, ++n) {
            const std::size_t skip = k == piece ? within : 0;
            iov[n].iov_base = static_cast<char *>(pieces[k]) + skip;
            iov[n].iov_len = pieceBytes - skip;
        }
        const ssize_t got = ::preadv(fd, iov, n, static_cast<off_t>(offset + std::int64_t(done)));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file; without this exit the loop would never finish on a short
        // file.
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
#else
    if (!seek(offset))
        return 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t got = std::fread(pieces[k], 1, pieceBytes, m_file);
        done += got;
        if (got != pieceBytes)
            break;
    }
#endif
    return done;
}

// Finds the length by seeking to the end, then goes back to the start: the caller's position is
// lost, so ask before reading or seek again afterwards. -1 when nothing is open or the end cannot
// be reached.
long FileStream::size()
{
    if (m_file == nullptr)
        return -1;
    if (std::fseek(m_file, 0, SEEK_END) != 0)
        return -1;
    const long end = std::ftell(m_file);
    std::fseek(m_file, 0, SEEK_SET);
    return end;
}

// The line end stays in the result, so a blank line is "\n" and differs from the end of the file,
// which returns false. A line reaching maxLineBytes comes back in pieces over several calls.
bool FileStream::readLine(std::wstring &line)
{
    line.clear();
    if (m_file == nullptr)
        return false;
    while (line.size() < maxLineBytes) {
        const int c = std::fgetc(m_file);
        if (c == EOF)
            break;
        // One byte, one character: Latin-1 widening.
        line.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
        if (c == '\n')
            return true;
        // In text mode a lone '\r' ends a line too: "ab\rcd" gives "ab\r" and then "cd", where
        // binary mode returns it as one line. A '\n' right after belongs to the same line end;
        // another byte is pushed back for the next call.
        if (c == '\r' && m_textMode) {
            if (line.size() < maxLineBytes) {
                const int next = std::fgetc(m_file);
                if (next == '\n')
                    line.push_back(L'\n');
                else if (next != EOF)
                    std::ungetc(next, m_file);
            }
            return true;
        }
    }
    if (line.empty())
        return false;
    // Characters gathered before a read error are dropped, so a broken line is not taken for a
    // last line without a line end.
    if (std::ferror(m_file)) {
        line.clear();
        return false;
    }
    return true;
}

namespace {
// Atomic, so that threads saving at the same moment draw different numbers and hence different
// temporary names.
std::atomic<unsigned> temporaryCounter{0};

// The longest file name (without folder) the file systems take, in bytes.
const std::size_t fileNameBytesMax = 255;

// write() may take fewer bytes than asked, so the rest is offered again until none is left. A size
// of 0 succeeds without a call, which lets an empty file be saved.
bool writeAllBytes(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}
} // namespace

// Keeps the tail whole, since it makes the name unique, and shortens the file name instead. With a
// tail of 15 bytes, a name of 250 is cut to 240, or slightly less when byte 240 lies inside a
// character.
std::string saveTemporaryName(const std::string &fileName)
{
    const std::string tail = std::string(saveTemporaryMarker) + std::to_string(::getpid()) + "-"
        + std::to_string(temporaryCounter.fetch_add(1));
    std::size_t keep = fileName.size();
    if (keep + tail.size() > fileNameBytesMax) {
        keep = fileNameBytesMax - tail.size();
        // not inside a character: back to the start of a UTF-8 sequence
        while (keep > 0 && (static_cast<unsigned char>(fileName[keep]) & 0xC0) == 0x80)
            --keep;
    }
    return fileName.substr(0, keep) + tail;
}

// The target keeps its old content until the rename replaces it in one step, so a failed save
// leaves it as it was. The temporary is made in the target's folder because rename does not work
// across file systems.
bool writeFileWhole(const char *data, std::size_t size, const std::wstring &path)
{
    std::string target;
    if (path.empty() || !FileStream::encodePath(path, target))
        return false;
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty())
        return false;

    // A new file of our own; a name left by an earlier process of the same
    // number is passed over.
    std::string temporary;
    int fd = -1;
    // Each attempt draws a new counter value. O_EXCL makes open fail on an existing name, so
    // another save's file is never overwritten; an error other than EEXIST would not go away with
    // a new name.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = folder + saveTemporaryName(name);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool complete = writeAllBytes(fd, data, size);
    // The size on disk also catches data lost on the way.
    struct stat st;
    complete = complete && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size;
    // close() stands first so that it runs even when the data is already known to be incomplete;
    // it can also report a late write error.
    complete = ::close(fd) == 0 && complete;
    if (!complete || std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

namespace {

// The size is stored before it is compared with the limit, so a caller told TooLarge can still say
// how large the file is. A size equal to the limit is accepted.
FileRefusal refusalOf(const struct stat &status, std::uint64_t limit, std::uint64_t *size)
{
    if (S_ISDIR(status.st_mode))
        return FileRefusal::Folder;
    if (!S_ISREG(status.st_mode))
        return FileRefusal::NotRegular;
    if (size)
        *size = status.st_size < 0 ? 0 : std::uint64_t(status.st_size);
    if (status.st_size < 0 || std::uint64_t(status.st_size) > limit)
        return FileRefusal::TooLarge;
    return FileRefusal::None;
}

} // namespace

FileRefusal outsideFileRefusal(const std::string &path, std::uint64_t limit, std::uint64_t *size)
{
    if (size)
        *size = 0;
    struct stat status;
    if (path.empty())
        return FileRefusal::Missing;
    if (::stat(path.c_str(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FileRefusal::Missing : FileRefusal::Unreadable;
    return refusalOf(status, limit, size);
}

// Returns a descriptor the caller must close, or -1 with the reason in why. The check by path
// comes first so that a device or pipe is normally not opened at all.
int openRegularFileForReading(const std::string &path, std::uint64_t limit, FileRefusal *why, std::uint64_t *size)
{
    FileRefusal ownWhy;
    FileRefusal &refusal = why ? *why : ownWhy;
    refusal = outsideFileRefusal(path, limit, size);
    if (refusal != FileRefusal::None)
        return -1;
    // O_NONBLOCK keeps the open from waiting for a writer should the path have become a pipe since
    // the check, and O_NOCTTY keeps a terminal from becoming the controlling one. Blocking reads
    // are restored once the file is accepted.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        refusal = errno == ENOENT ? FileRefusal::Missing : FileRefusal::Unreadable;
        return -1;
    }
    struct stat status;
    // Checks the opened file itself, as the path may have come to name something else after the
    // first check.
    refusal = ::fstat(fd, &status) != 0 ? FileRefusal::Unreadable : refusalOf(status, limit, size);
    if (refusal != FileRefusal::None) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// bytes is untouched when the file cannot be opened, but may hold part of the data after a later
// failure. A read error returns false with why still None.
bool readRegularFile(const std::string &path, std::size_t limit, std::string &bytes, FileRefusal *why)
{
    const int fd = openRegularFileForReading(path, limit, why);
    if (fd < 0)
        return false;
    bytes.clear();
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        bytes.append(buffer, std::size_t(got));
        // (a file that grows while it is read is cut here, and refused)
        if (bytes.size() > limit) {
            if (why)
                *why = FileRefusal::TooLarge;
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}
