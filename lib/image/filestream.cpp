#include "image/filestream.h"

#include <algorithm>
#include <cstdint>

// ---------------------------------------------------------------- FilePath

FilePath::FilePath() : m_separator(L"/") {}

FilePath::FilePath(const std::wstring &path) : m_separator(L"/")
{
    setPath(path);
}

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

bool FileStream::encodePath(const std::wstring &path, std::string &utf8)
{
    utf8.clear();
    utf8.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        std::uint32_t cp = static_cast<std::uint32_t>(path[i]);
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
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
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

bool FileStream::open(const std::wstring &path, unsigned flags)
{
    close();
    std::string mode = modeString(flags);
    if (mode.empty())
        return false;
    std::string encoded;
    if (path.empty() || !encodePath(path, encoded))
        return false;
    // Text and binary files are the same on this platform; the text form only
    // changes how readLine() ends lines.
    const bool text = mode.back() == 't';
    mode.back() = 'b';
    m_file = std::fopen(encoded.c_str(), mode.c_str());
    if (m_file == nullptr)
        return false;
    m_textMode = text;

    const FilePath parts(path);
    m_directory = parts.directory();
    m_baseName = parts.baseName();
    m_extension = parts.extension();
    m_fileName = m_baseName + L"." + m_extension;
    m_fullPath = m_directory + L"/" + m_fileName;
    return true;
}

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
    if (std::ferror(m_file)) {
        line.clear();
        return false;
    }
    return true;
}
