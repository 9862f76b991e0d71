/*
 * Keeps the lines of a keyword text file together with their line numbers, in two vectors that
 * must grow and be replaced in step. Lookups scan the lines in order, pass over those without the
 * keyword, and parse the rest as a first word followed by fields. A matching line whose fields do
 * not parse is passed over, not reported. A block cut out of the file keeps the original line
 * numbers, so lookups in it still point into the file.
 */
#include "frames/keywordfile.h"

#include "image/filestream.h"

#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <locale>
#include <sstream>

namespace {

// The keyword may stand anywhere in the line, even inside a longer word, so a short keyword also
// matches lines meant for a longer one.
bool matches(const std::wstring &line, const std::wstring &keyword)
{
    return line.find(keyword) != std::wstring::npos;
}

// A stream over one line that reads numbers with a '.' decimal point.
struct LineStream : std::wistringstream
{
    explicit LineStream(const std::wstring &line) : std::wistringstream(line)
    {
        // A new stream takes the global locale; with a decimal comma there, "1.5" would be read as
        // 1.
        imbue(std::locale::classic());
    }
    // Hides the stream's own good(), which is also false at end of input and would reject a number
    // that ends the line.
    bool good() const { return !fail() && !bad(); }

    // The next number, as the stream reads it; failing that, a word that
    // reads whole as a number that is not finite ("nan", "inf", 1e400).
    LineStream &number(double &value)
    {
        // Makes chained calls stop at the first missing number, so one test after the chain covers
        // all of them.
        if (fail())
            return *this;
        const std::streampos before = tellg();
        *this >> value;
        if (!fail())
            return *this;
        // The failed read may have consumed characters, and a failed stream reads nothing more:
        // the state is cleared first, then the position restored.
        clear();
        seekg(before);
        std::wstring word;
        *this >> word;
        if (fail())
            return *this;
        std::string narrow;
        for (wchar_t c : word) {
            // Characters outside ASCII fail the read, because narrowing them to char could turn
            // them into other characters.
            if (c <= 0 || c > 0x7F) {
                setstate(std::ios::failbit);
                return *this;
            }
            narrow.push_back(char(c));
        }
        char *stop = nullptr;
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        const double v = strtod_l(narrow.c_str(), &stop, cLocale);
        // "inf" and "1e400" pass as infinity, while "abc" stops early and fails. A finite result
        // fails as well, since the stream has already refused that text.
        if (narrow.empty() || stop != narrow.c_str() + narrow.size() || std::isfinite(v)) {
            setstate(std::ios::failbit);
            return *this;
        }
        value = v;
        return *this;
    }
};

} // namespace

// Adds to the lines already held and returns the number of pieces read, comments included. An
// empty file also gives 0, so the refusal tells it from a failed open.
int KeywordFile::load(const std::wstring &path, std::uint64_t limit)
{
    FileStream stream;
    if (!stream.open(path, FileRead | FileText, limit)) {
        m_refusal = stream.refusal();
        return 0;
    }
    m_refusal = FileRefusal::None;
    // A first line read in two pieces makes count 2, but both pieces are stored under number 1.
    int count = 0;
    int number = 1;
    std::wstring line;
    while (stream.readLine(line)) {
        ++count;
        if (!line.empty() && line[0] != L'#') {
            m_lines.push_back(line);
            m_numbers.push_back(number);
        }
        // a piece of a long line does not end it
        if (!line.empty() && (line.back() == L'\n' || line.back() == L'\r'))
            ++number;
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

int KeywordFile::lineNumber(int i) const
{
    // 0 cannot be mistaken for a real line, as stored numbers start at 1.
    if (i < 0 || i >= lineCount())
        return 0;
    return m_numbers[std::size_t(i)];
}

void KeywordFile::appendLine(const std::wstring &line, int number)
{
    m_lines.push_back(line);
    // The size is taken after the push, so the first line appended without a number gets 1.
    m_numbers.push_back(number > 0 ? number : int(m_lines.size()));
}

// The first matching line that parses wins; without one, value and *lineNumber stay as they were.
// The number may be infinite or NaN, which the caller has to check.
bool KeywordFile::readNumber(const std::wstring &keyword, double &value, int *lineNumber) const
{
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const std::wstring &line = m_lines[i];
        if (!matches(line, keyword))
            continue;
        LineStream in(line);
        std::wstring word;
        double number = 0;
        in >> word;
        in.number(number);
        if (in.good()) {
            value = number;
            if (lineNumber)
                *lineNumber = m_numbers[i];
            return true;
        }
    }
    return false;
}

std::vector<std::pair<int, double>> KeywordFile::readNumbers(const std::wstring &keyword) const
{
    std::vector<std::pair<int, double>> found;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (!matches(m_lines[i], keyword))
            continue;
        LineStream in(m_lines[i]);
        std::wstring word;
        double number = 0;
        in >> word;
        in.number(number);
        if (in.good())
            found.emplace_back(m_numbers[i], number);
    }
    return found;
}

bool KeywordFile::readFileEntry(const std::wstring &keyword, std::wstring &name, double &first,
                                double &second, double &third, int *lineNumber) const
{
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const std::wstring &line = m_lines[i];
        if (!matches(line, keyword))
            continue;
        LineStream in(line);
        std::wstring word, file;
        // The name ends at white space, so a name containing a blank pushes its second half into
        // the first number and the line is usually passed over.
        double a = 0, b = 0, c = 0;
        in >> word >> file;
        in.number(a).number(b).number(c);
        if (in.good()) {
            if (lineNumber)
                *lineNumber = m_numbers[i];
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
    // Gathered aside so that block keeps its old contents when the end keyword never comes.
    std::vector<std::wstring> collected;
    std::vector<int> numbers;
    // The search for the end starts after the start line, so one keyword can serve as both;
    // neither marker line goes into the block.
    for (++i; i < m_lines.size(); ++i) {
        if (matches(m_lines[i], endKeyword)) {
            block.m_lines = std::move(collected);
            block.m_numbers = std::move(numbers);
            return true;
        }
        collected.push_back(m_lines[i]);
        numbers.push_back(m_numbers[i]);
    }
    return false;
}
