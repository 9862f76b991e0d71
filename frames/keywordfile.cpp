#include "frames/keywordfile.h"

#include "image/filestream.h"

#include <locale>
#include <sstream>

namespace {

bool matches(const std::wstring &line, const std::wstring &keyword)
{
    return line.find(keyword) != std::wstring::npos;
}

// A stream over one line that reads numbers with a '.' decimal point.
struct LineStream : std::wistringstream
{
    explicit LineStream(const std::wstring &line) : std::wistringstream(line)
    {
        imbue(std::locale::classic());
    }
    bool good() const { return !fail() && !bad(); }
};

} // namespace

int KeywordFile::load(const std::wstring &path)
{
    FileStream stream;
    if (!stream.open(path, FileRead | FileText))
        return 0;
    int count = 0;
    std::wstring line;
    while (stream.readLine(line)) {
        ++count;
        if (!line.empty() && line[0] != L'#')
            m_lines.push_back(line);
    }
    stream.close();
    return count;
}

std::wstring KeywordFile::line(int i) const
{
    if (i < 0 || i >= lineCount())
        return std::wstring();
    return m_lines[std::size_t(i)];
}

bool KeywordFile::readNumber(const std::wstring &keyword, double &value) const
{
    for (const std::wstring &line : m_lines) {
        if (!matches(line, keyword))
            continue;
        LineStream in(line);
        std::wstring word;
        double number = 0;
        in >> word >> number;
        if (in.good()) {
            value = number;
            return true;
        }
    }
    return false;
}

bool KeywordFile::readFileEntry(const std::wstring &keyword, std::wstring &name, double &first,
                                double &second, double &third) const
{
    for (const std::wstring &line : m_lines) {
        if (!matches(line, keyword))
            continue;
        LineStream in(line);
        std::wstring word, file;
        double a = 0, b = 0, c = 0;
        in >> word >> file >> a >> b >> c;
        if (in.good()) {
            name = file;
            first = a;
            second = b;
            third = c;
            return true;
        }
    }
    return false;
}

bool KeywordFile::extractBlock(KeywordFile &block, const std::wstring &startKeyword,
                               const std::wstring &endKeyword) const
{
    std::size_t i = 0;
    while (i < m_lines.size() && !matches(m_lines[i], startKeyword))
        ++i;
    if (i == m_lines.size())
        return false;
    std::vector<std::wstring> collected;
    for (++i; i < m_lines.size(); ++i) {
        if (matches(m_lines[i], endKeyword)) {
            block.m_lines = std::move(collected);
            return true;
        }
        collected.push_back(m_lines[i]);
    }
    return false;
}
