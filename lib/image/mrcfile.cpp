#include "image/mrcfile.h"

#include "image/filestream.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <sys/stat.h>
#include <unistd.h>

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ || __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__,
              "unknown byte order");
constexpr bool hostIsLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

std::int32_t le32(const unsigned char *p)
{
    return static_cast<std::int32_t>(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
                                     | (std::uint32_t(p[3]) << 24));
}

std::int32_t be32(const unsigned char *p)
{
    return static_cast<std::int32_t>((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16)
                                     | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]));
}

// The machine stamp of a file of big-endian numbers.
bool bigEndianStamp(const unsigned char *header)
{
    return header[212] == 0x11 && header[213] == 0x11;
}

// The header words the readers use.
struct HeaderWords
{
    std::int32_t nx, ny, nz, mode, nsymbt;
    bool bigEndian;
    explicit HeaderWords(const unsigned char *header) : bigEndian(bigEndianStamp(header))
    {
        auto word = [this, header](int offset) { return bigEndian ? be32(header + offset) : le32(header + offset); };
        nx = word(MrcHeader::nx);
        ny = word(MrcHeader::ny);
        nz = word(MrcHeader::nz);
        mode = word(MrcHeader::mode);
        nsymbt = word(MrcHeader::nsymbt);
    }
    // Whether the data's bytes are in the other order than the host's.
    bool swapped() const { return bigEndian == hostIsLittleEndian; }
};

void putLe32(char *p, std::uint32_t v)
{
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>((v >> 8) & 0xFF);
    p[2] = static_cast<char>((v >> 16) & 0xFF);
    p[3] = static_cast<char>((v >> 24) & 0xFF);
}

void putInt(char *header, int offset, std::int32_t v)
{
    putLe32(header + offset, static_cast<std::uint32_t>(v));
}

void putFloat(char *header, int offset, float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    putLe32(header + offset, bits);
}

// Bytes per pixel of the modes that are read; 0 for the others.
int modeBytes(std::int32_t mode)
{
    switch (mode) {
    case 0:
        return 1;
    case 1:
    case 6:
        return 2;
    case 2:
        return 4;
    default:
        return 0;
    }
}

// An element of a mode with its bytes in the other order.
template <typename U>
U byteSwapped(U v)
{
    if constexpr (sizeof(U) == 1) {
        return v;
    } else if constexpr (sizeof(U) == 2) {
        std::uint16_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits = __builtin_bswap16(bits);
        std::memcpy(&v, &bits, sizeof bits);
        return v;
    } else {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits = __builtin_bswap32(bits);
        std::memcpy(&v, &bits, sizeof bits);
        return v;
    }
}

// Raw bytes of a section are read a block of rows at a time, small enough to
// stay in cache while they are converted.
constexpr std::size_t blockBytes = 256 * 1024;

// 16-bit levels of a little-endian host widened to floats, eight at a time,
// and streamed past the cache: a frame is written once and read much later,
// so its lines need not be read into the cache before they are written.
// Returns how many leading elements of the row are left to the caller (the
// ones before the first 16-byte boundary of dst); dst from there on is done.
template <typename U>
std::size_t streamRow16(const unsigned char *row, float *dst, std::size_t n)
{
#if defined(__SSE2__)
    if constexpr (hostIsLittleEndian && sizeof(U) == 2) {
        std::size_t head = 0;
        while (head < n && (reinterpret_cast<std::uintptr_t>(dst + head) & 15) != 0)
            ++head;
        std::size_t x = head;
        const __m128i zero = _mm_setzero_si128();
        for (; x + 8 <= n; x += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x * 2));
            __m128i lo, hi;
            if constexpr (std::is_signed<U>::value) {
                lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
                hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
            } else {
                lo = _mm_unpacklo_epi16(v, zero);
                hi = _mm_unpackhi_epi16(v, zero);
            }
            _mm_stream_ps(dst + x, _mm_cvtepi32_ps(lo));
            _mm_stream_ps(dst + x + 4, _mm_cvtepi32_ps(hi));
        }
        for (; x < n; ++x) {
            U v;
            std::memcpy(&v, row + x * sizeof(U), sizeof(U));
            dst[x] = static_cast<float>(v);
        }
        return head;
    }
#endif
    (void)row;
    (void)dst;
    return n;
}

// Rows [first, first + count) of a section, as stored, into their image rows
// (row r of the file is image row ny - 1 - r), converted to float.
// swap: the stored bytes are in the other order than the host's.
template <typename U>
void convertRows(const unsigned char *src, int nx, int ny, int first, int count, float *out, bool swap)
{
    const std::size_t rowElements = static_cast<std::size_t>(nx);
    for (int k = 0; k < count; ++k) {
        const unsigned char *row = src + static_cast<std::size_t>(k) * rowElements * sizeof(U);
        float *dst = out + static_cast<std::size_t>(ny - 1 - (first + k)) * rowElements;
        const std::size_t left = swap ? rowElements : streamRow16<U>(row, dst, rowElements);
        for (std::size_t x = 0; x < left; ++x) {
            U v;
            std::memcpy(&v, row + x * sizeof(U), sizeof(U));
            dst[x] = static_cast<float>(swap ? byteSwapped(v) : v);
        }
    }
}

// Reads the section that starts at byte offset of the file into out (nx * ny
// floats, rows reversed), counting into *unusable (when given) the unusable
// values (countUnusableValues) of float data read straight; false when the
// file ends first.  Float data on a little-endian host go straight from the
// file into their image rows; other modes pass a block of rows at a time
// through the reused raw buffer, small enough to stay in cache while it is
// converted.
bool readSection(FileStream &fs, std::int64_t offset, std::int32_t mode, int bytes, int nx, int ny, bool swap,
                 unsigned char *block, std::vector<void *> &rows, float *out, std::int64_t *unusable)
{
    const std::size_t rowElements = static_cast<std::size_t>(nx);
    const std::size_t rowBytes = rowElements * static_cast<std::size_t>(bytes);
    if (mode == 2 && !swap) {
        rows.resize(static_cast<std::size_t>(ny));
        for (int r = 0; r < ny; ++r)
            rows[std::size_t(r)] = out + static_cast<std::size_t>(ny - 1 - r) * rowElements;
        // A block of rows at a time, its values looked at while they are
        // still in the cache.
        const std::size_t blockRows = std::max<std::size_t>(1, blockBytes / rowBytes);
        for (std::size_t first = 0; first < rows.size(); first += blockRows) {
            const std::size_t count = std::min(blockRows, rows.size() - first);
            if (fs.readPiecesAt(offset + std::int64_t(first * rowBytes), rows.data() + first, rowBytes, count) !=
                rowBytes * count)
                return false;
            if (unusable)
                *unusable += countUnusableValues(out + (rows.size() - first - count) * rowElements,
                                                 count * rowElements);
        }
        return true;
    }
    const int rowsPerBlock
        = static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(blockBytes / rowBytes, std::size_t(ny))));
    for (int first = 0; first < ny; first += rowsPerBlock) {
        const int count = std::min(rowsPerBlock, ny - first);
        const std::size_t want = rowBytes * static_cast<std::size_t>(count);
        void *piece = block;
        if (fs.readPiecesAt(offset, &piece, want, 1) != want)
            return false;
        offset += std::int64_t(want);
        switch (mode) {
        case 0:
            convertRows<std::int8_t>(block, nx, ny, first, count, out, swap);
            break;
        case 1:
            convertRows<std::int16_t>(block, nx, ny, first, count, out, swap);
            break;
        case 2:
            convertRows<float>(block, nx, ny, first, count, out, swap);
            break;
        case 6:
            convertRows<std::uint16_t>(block, nx, ny, first, count, out, swap);
            break;
        default:
            return false;
        }
    }
#if defined(__SSE2__)
    // The streamed stores are seen by every thread from here on.
    _mm_sfence();
#endif
    return true;
}

template <typename T>
struct MrcMode;
template <>
struct MrcMode<float>
{
    static constexpr int value = 2;
};
template <>
struct MrcMode<short>
{
    static constexpr int value = 1;
};
template <>
struct MrcMode<unsigned short>
{
    static constexpr int value = 6;
};

template <typename T>
void storeLittleEndian(char *dst, const T *src, std::size_t n)
{
    if constexpr (hostIsLittleEndian) {
        std::memcpy(dst, src, n * sizeof(T));
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            unsigned char b[sizeof(T)];
            std::memcpy(b, src + i, sizeof(T));
            for (std::size_t k = 0; k < sizeof(T); ++k)
                dst[i * sizeof(T) + k] = static_cast<char>(b[sizeof(T) - 1 - k]);
        }
    }
}

// The header words writeMrc sets, into a zeroed 1024-byte header.
void fillMrcHeader(char *header, int w, int h, int n, int mode)
{
    putInt(header, MrcHeader::nx, w);
    putInt(header, MrcHeader::ny, h);
    putInt(header, MrcHeader::nz, n);
    putInt(header, MrcHeader::mode, mode);
    // NXSTART, NYSTART, NZSTART stay 0.
    putInt(header, 28, w); // MX
    putInt(header, 32, h); // MY
    putInt(header, 36, n); // MZ
    putFloat(header, 40, static_cast<float>(w));
    putFloat(header, 44, static_cast<float>(h));
    putFloat(header, 48, static_cast<float>(n));
    // Cell angles stay 0.
    putInt(header, 64, 1); // MAPC
    putInt(header, 68, 2); // MAPR
    putInt(header, 72, 3); // MAPS
    // Statistics not computed: DMAX < DMIN, DMEAN below both and RMS < 0 mark
    // them as undetermined, so readers do not trust zeros.
    putFloat(header, 76, 0.0f);   // DMIN
    putFloat(header, 80, -1.0f);  // DMAX
    putFloat(header, 84, -2.0f);  // DMEAN
    putInt(header, 108, 20140);   // NVERSION
    std::memcpy(header + 208, "MAP ", 4);
    header[212] = 0x44;
    header[213] = 0x41;
    header[214] = 0x00;
    header[215] = 0x00;
    putFloat(header, 216, -1.0f); // RMS
}

template <typename T>
std::vector<char> buildBuffer(const std::vector<CImgObj<T> *> &images)
{
    std::vector<char> buffer;
    if (images.empty() || images.front() == nullptr)
        return buffer;
    const int w = images.front()->width();
    const int h = images.front()->height();
    if (w < 1 || h < 1)
        return buffer;
    for (const CImgObj<T> *image : images) {
        if (image == nullptr || image->data() == nullptr || image->width() != w || image->height() != h)
            return buffer;
    }
    if (images.size() > std::size_t(INT_MAX))
        return buffer;
    const int n = static_cast<int>(images.size());
    const std::size_t rowBytes = std::size_t(w) * sizeof(T);
    const std::size_t sectionBytes = rowBytes * std::size_t(h);

    buffer.assign(MrcHeader::size + sectionBytes * std::size_t(n), 0);
    fillMrcHeader(buffer.data(), w, h, n, MrcMode<T>::value);

    char *data = buffer.data() + MrcHeader::size;
    for (int i = 0; i < n; ++i) {
        const T *src = images[std::size_t(i)]->data();
        char *section = data + std::size_t(i) * sectionBytes;
        for (int r = 0; r < h; ++r)
            storeLittleEndian(section + std::size_t(r) * rowBytes, src + std::size_t(h - 1 - r) * std::size_t(w),
                              std::size_t(w));
    }
    return buffer;
}

template <typename T>
bool writeImages(const std::vector<CImgObj<T> *> &images, const std::wstring &path)
{
    if (images.empty())
        return false;
    const std::vector<char> buffer = buildBuffer(images);
    if (buffer.empty())
        return false;
    return writeFileWhole(buffer.data(), buffer.size(), path);
}

} // namespace

std::vector<char> buildMrcHeader(int width, int height, int sections, int mode)
{
    std::vector<char> header;
    if (width < 1 || height < 1 || sections < 1 || (mode != 1 && mode != 2 && mode != 6))
        return header;
    header.assign(MrcHeader::size, 0);
    fillMrcHeader(header.data(), width, height, sections, mode);
    return header;
}

int readMrc(const std::wstring &path, std::vector<CImgObj<float> *> &images, std::string *reason, MrcFileFacts *facts)
{
    MrcFileFacts ownFacts;
    MrcFileFacts &found = facts ? *facts : ownFacts;
    found = MrcFileFacts();
    auto fail = [reason](const std::string &text) {
        if (reason)
            *reason = text;
    };
    FileStream fs;
    if (!fs.open(path, FileRead | FileBinary)) {
        fail("the file cannot be opened");
        return 0;
    }
    const long fileSize = fs.size(); // also rewinds to byte 0
    unsigned char header[MrcHeader::size];
    if (fs.read(header, sizeof header) != sizeof header) {
        fs.close();
        fail("not an MRC header: the file ends after " + std::to_string(fileSize < 0 ? 0 : fileSize)
             + " bytes, within the 1024-byte header");
        return 0;
    }
    const HeaderWords words(header);
    const std::int32_t nx = words.nx, ny = words.ny, nz = words.nz, mode = words.mode, nsymbt = words.nsymbt;
    const int bytes = modeBytes(mode);
    const bool swap = words.swapped();
    found.bigEndian = words.bigEndian;
    found.mode = mode;

    // Everything that follows is checked against what the file holds; a
    // header that does not fit gives no image.
    std::int64_t sections = 0;
    std::int64_t sectionBytes = 0;
    if (bytes == 0) {
        fail("not an MRC header, or an unsupported MRC mode " + std::to_string(mode));
    } else if (nx < 1 || ny < 1 || nz < 1 || nsymbt < 0 || fileSize < 0) {
        fail("not an MRC header: sizes " + std::to_string(nx) + " x " + std::to_string(ny) + " x "
             + std::to_string(nz) + ", extended header " + std::to_string(nsymbt) + " bytes");
    } else {
        const std::int64_t pixels = std::int64_t(nx) * ny;
        const std::int64_t dataStart = MrcHeader::size + std::int64_t(nsymbt);
        if (pixels > std::int64_t(INT_MAX)) {
            fail("not an MRC header: sections of " + std::to_string(nx) + " x " + std::to_string(ny)
                 + " pixels are too large");
        } else if (dataStart > fileSize) {
            fail("truncated after " + std::to_string(fileSize) + " bytes, within the extended header");
        } else {
            sectionBytes = pixels * bytes;
            found.declaredSections = nz;
            found.dataBytes = fileSize - dataStart;
            // nz < 2^31 and sectionBytes < 2^33: no overflow
            found.declaredBytes = std::int64_t(nz) * sectionBytes;
            sections = (fileSize - dataStart) / sectionBytes;
            if (sections > nz)
                sections = nz;
            if (sections == 0)
                fail("truncated after " + std::to_string(fileSize) + " bytes: the first section needs "
                     + std::to_string(dataStart + sectionBytes));
        }
    }
    if (sections > 0) {
        // One raw block buffer and one list of row places, reused for every
        // section.
        const std::size_t rowBytes = std::size_t(nx) * std::size_t(bytes);
        const bool direct = mode == 2 && !swap;
        if (direct)
            found.unusableValues = 0;
        std::unique_ptr<unsigned char[]> block(
            direct ? nullptr : new unsigned char[std::max(rowBytes, std::min(blockBytes, std::size_t(sectionBytes)))]);
        std::vector<void *> rows;
        const std::int64_t dataStart = MrcHeader::size + std::int64_t(nsymbt);
        for (std::int64_t s = 0; s < sections; ++s) {
            std::unique_ptr<CImgObj<float>> image(new CImgObj<float>);
            // The size is known to be valid here, so only memory can be
            // missing; like every buffer of the reader, that is thrown.
            if (!image->resize(nx, ny))
                throw std::bad_alloc();
            if (!readSection(fs, dataStart + s * sectionBytes, mode, bytes, nx, ny, swap, block.get(), rows,
                             image->data(), direct ? &found.unusableValues : nullptr)) {
                if (s == 0)
                    fail("the first section cannot be read");
                break; // the file ended early: the rest cannot be complete either
            }
            images.push_back(image.get());
            image.release();
            ++found.sectionsRead;
        }
    }
    fs.close();
    return 1;
}

int readMrcFloatRows(const std::wstring &path, const std::function<bool(int width, int height, int &first, int &count)> &rowsOf,
                     CImgObj<float> &rows, int &width, int &height)
{
    if (!hostIsLittleEndian)
        return 0;
    FileStream fs;
    if (!fs.open(path, FileRead | FileBinary))
        return 0;
    const long fileSize = fs.size();
    unsigned char header[MrcHeader::size];
    if (fileSize < 0 || fs.read(header, sizeof header) != sizeof header)
        return 0;
    const HeaderWords words(header);
    const std::int32_t nx = words.nx, ny = words.ny, nz = words.nz, mode = words.mode, nsymbt = words.nsymbt;
    // The checks of readMrc: a section it reads, in a file that holds every
    // section its header declares, in the host's byte order.
    if (mode != 2 || nx < 1 || ny < 1 || nz < 1 || nsymbt < 0 || words.swapped())
        return 0;
    const std::int64_t pixels = std::int64_t(nx) * ny;
    const std::int64_t dataStart = MrcHeader::size + std::int64_t(nsymbt);
    if (pixels > std::int64_t(INT_MAX) || dataStart > fileSize || fileSize - dataStart < pixels * 4 * std::int64_t(nz))
        return 0;
    int first = 0, count = 0;
    if (!rowsOf(nx, ny, first, count) || first < 0 || count < 1 || count > ny - first)
        return 0;
    if (!rows.resize(nx, count))
        throw std::bad_alloc();
    // Image row y is row ny - 1 - y of the file: the file rows of the block
    // run from that of its last row up, into its rows from the last down.
    const std::size_t rowBytes = std::size_t(nx) * 4;
    std::vector<void *> places(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k)
        places[std::size_t(k)] = rows.data() + static_cast<std::size_t>(count - 1 - k) * std::size_t(nx);
    const std::int64_t start = dataStart + std::int64_t(ny - (first + count)) * std::int64_t(rowBytes);
    if (fs.readPiecesAt(start, places.data(), rowBytes, places.size()) != rowBytes * places.size())
        return 0;
    width = nx;
    height = ny;
    return 1;
}

std::vector<char> buildMrcBuffer(const std::vector<CImgObj<float> *> &images)
{
    return buildBuffer(images);
}

std::vector<char> buildMrcBuffer(const std::vector<CImgObj<short> *> &images)
{
    return buildBuffer(images);
}

std::vector<char> buildMrcBuffer(const std::vector<CImgObj<unsigned short> *> &images)
{
    return buildBuffer(images);
}

bool writeMrc(const std::vector<CImgObj<float> *> &images, const std::wstring &path)
{
    return writeImages(images, path);
}

bool writeMrc(const std::vector<CImgObj<short> *> &images, const std::wstring &path)
{
    return writeImages(images, path);
}

bool writeMrc(const std::vector<CImgObj<unsigned short> *> &images, const std::wstring &path)
{
    return writeImages(images, path);
}
