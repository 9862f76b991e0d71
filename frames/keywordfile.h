// A keyword text file held as wide-character lines, with the three queries
// the project file is read by: the number after a keyword, a file entry
// (name and three numbers) and the block of lines between two keywords.
//
// A line matches a keyword when the keyword occurs anywhere in it,
// case-sensitively ("ENDFILELIST" matches "FILELIST"); an empty keyword
// matches every line.  Numbers are read in the classic locale.
#ifndef TESRAP_FRAMES_KEYWORDFILE_H
#define TESRAP_FRAMES_KEYWORDFILE_H

#include "image/filestream.h"

#include <string>
#include <utility>
#include <vector>

class KeywordFile
{
public:
    // Appends the usable lines of the file and returns the number of lines
    // read from it (0 when it cannot be opened or is empty).  Lines keep
    // their terminator; a physical line longer than 1023 bytes arrives in
    // pieces.  Empty lines and lines with '#' in the first column are read
    // but not kept.  Bytes become the characters of the same code.  Only a
    // regular file of at most limit bytes is read; refusal() says why
    // another is not.
    int load(const std::wstring &path, std::uint64_t limit = noFileSizeLimit);
    FileRefusal refusal() const { return m_refusal; }

    int lineCount() const { return int(m_lines.size()); }
    // A copy of line i; empty when i is out of range.
    std::wstring line(int i) const;
    // The number of line i in the file it was loaded from (from 1); lines
    // appended by hand count from the first line kept; 0 out of range.
    int lineNumber(int i) const;
    void appendLine(const std::wstring &line, int number = 0);
    void clear()
    {
        m_lines.clear();
        m_numbers.clear();
    }

    // The first line that matches the keyword and whose second
    // blank-separated word is a number gives value; false when none does
    // (value is then unchanged).  "nan", "inf" and numbers beyond the
    // range of a double count as numbers (not finite), so that a reader
    // can refuse them rather than look past them.  lineNumber, when given,
    // receives the number of the line in the file.
    bool readNumber(const std::wstring &keyword, double &value, int *lineNumber = nullptr) const;
    // Every line that matches the keyword and gives a number in second
    // place, as readNumber takes it: its line number and the number.
    std::vector<std::pair<int, double>> readNumbers(const std::wstring &keyword) const;
    // The first matching line that reads as a word, a name and three
    // numbers (as readNumber takes them); false when none does.
    bool readFileEntry(const std::wstring &keyword, std::wstring &name, double &first,
                       double &second, double &third, int *lineNumber = nullptr) const;
    // The lines after the first line matching startKeyword up to (not
    // including) the next line matching endKeyword.  False, block
    // unchanged, when there is no start line or no end line after it.
    bool extractBlock(KeywordFile &block, const std::wstring &startKeyword,
                      const std::wstring &endKeyword) const;

private:
    FileRefusal m_refusal = FileRefusal::None;
    std::vector<std::wstring> m_lines;
    std::vector<int> m_numbers;  // the file's line number of each of m_lines
};

#endif
