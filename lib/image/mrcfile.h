// MRC image stacks: reading modes 0, 1, 2 and 6 into float images, writing
// float (mode 2), signed 16-bit (mode 1) and unsigned 16-bit (mode 6) stacks.
//
// Numbers are little-endian.  Each section is stored with its rows in the
// reverse order of the image's rows: the first row of a section in the file
// is the last row of the image, on reading and on writing alike.  Pixel data
// start after the 1024-byte header and the extended header whose length is
// the header word NSYMBT (byte 92); files written here have none.  Float
// sections are read from the file straight into their image rows.
#ifndef TESRAP_IMAGE_MRCFILE_H
#define TESRAP_IMAGE_MRCFILE_H

#include "image/imgobj.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Byte offsets of the header words used here.
namespace MrcHeader {
constexpr int size = 1024;
constexpr int nx = 0;
constexpr int ny = 4;
constexpr int nz = 8;
constexpr int mode = 12;
constexpr int nsymbt = 92;
}

// Reads every complete section of the file as a new float image and appends
// it to images (the caller owns them).  0 when the file cannot be opened or
// is shorter than its header; 1 otherwise, also when nothing was appended
// (an unsupported mode, a bad or oversized header, no complete section).
// When nothing is appended, *reason (when given) receives why, in a few
// words ("truncated after 5000 bytes: ...", "not an MRC header ...").
// Running out of memory throws std::bad_alloc, which is not caught here; the
// images appended until then stay in the list.
//
// A file whose machine stamp (bytes 212, 213) is 0x11 0x11 holds big-endian
// numbers, header and data alike; it is read byte-swapped.
//
// facts (when given) receives how the file compares with its header, for
// callers that hold a file to what its header declares.
struct MrcFileFacts
{
    std::int64_t declaredSections = 0;  // NZ, when the header is usable
    std::int64_t sectionsRead = 0;      // complete sections appended
    std::int64_t dataBytes = 0;         // bytes after the header and extended header
    std::int64_t declaredBytes = 0;     // NZ sections of NX x NY in the mode
    std::int32_t mode = -1;
    bool bigEndian = false;
    // Float data read straight into the sections: how many of the values
    // read are not finite or beyond +-kLargestPixelValue, counted as they
    // arrive; -1 when they were not counted (other data).
    std::int64_t unusableValues = -1;
};
int readMrc(const std::wstring &path, std::vector<CImgObj<float> *> &images, std::string *reason = nullptr,
            MrcFileFacts *facts = nullptr);

// Rows [first, first + count) of the first section of a float (mode 2) file
// on a little-endian host, as readMrc would give them, into rows (width x
// count), where rowsOf, told the section's width and height, chooses first
// and count (false: none wanted).  Only for a file readMrc reads at least
// one complete section of: 1 when the rows were read (width and height are
// the section's), 0 for anything else (another mode or host, a header or
// size readMrc refuses, rows outside the section, a short read), which
// leaves the reading of the whole file, and its reasons, to readMrc.
// Running out of memory throws std::bad_alloc.
int readMrcFloatRows(const std::wstring &path, const std::function<bool(int width, int height, int &first, int &count)> &rowsOf,
                     CImgObj<float> &rows, int &width, int &height);

// The complete file contents (header and data) for images of one size; empty
// for an empty list, a null or empty image, or images of different sizes.
std::vector<char> buildMrcBuffer(const std::vector<CImgObj<float> *> &images);
std::vector<char> buildMrcBuffer(const std::vector<CImgObj<short> *> &images);
std::vector<char> buildMrcBuffer(const std::vector<CImgObj<unsigned short> *> &images);

// The 1024-byte header writeMrc writes for `sections` sections of width x
// height in mode 1, 2 or 6, for writers that stream their sections (rows in
// the reverse order of the image's, as above); empty for other arguments.
std::vector<char> buildMrcHeader(int width, int height, int sections, int mode);

// Writes the images as one MRC stack (mode 2, 1 or 6 by element type).  The
// file is written whole or not at all: a temporary file in the same folder
// is filled and then renamed over path.  False for a list buildMrcBuffer
// refuses (nothing is touched), a file that cannot be created, or a short
// write (an existing file at path is left as it was).
bool writeMrc(const std::vector<CImgObj<float> *> &images, const std::wstring &path);
bool writeMrc(const std::vector<CImgObj<short> *> &images, const std::wstring &path);
bool writeMrc(const std::vector<CImgObj<unsigned short> *> &images, const std::wstring &path);

#endif // TESRAP_IMAGE_MRCFILE_H
