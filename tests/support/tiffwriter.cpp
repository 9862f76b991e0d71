/*
 * Lays out a complete TIFF in memory: an 8-byte header, the pixels, then one directory of ten
 * entries. buildGrey16Tiff fixes the data and directory offsets first, because the header and the
 * entries quote them, and then appends strictly in that order through the little-endian helpers.
 */
#include "tiffwriter.h"

namespace {

void put16(std::vector<unsigned char> &out, std::uint32_t v)
{
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

// The low half goes first, so 0x01020304 is stored as 04 03 02 01.
void put32(std::vector<unsigned char> &out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One IFD entry of a single SHORT (type 3) or LONG (type 4) value.
void entry(std::vector<unsigned char> &out, std::uint16_t tag, std::uint16_t type, std::uint32_t value)
{
    put16(out, tag);
    put16(out, type);
    put32(out, 1);
    // A SHORT fills the first two bytes of the four-byte value field; the zero pads the entry to
    // its fixed 12 bytes.
    if (type == 3) {
        put16(out, value);
        put16(out, 0);
    } else {
        put32(out, value);
    }
}

} // namespace

std::vector<unsigned char> buildGrey16Tiff(int w, int h, const std::vector<std::uint16_t> &pixels)
{
    std::vector<unsigned char> out;
    // Signs are tested before the conversion to size_t, where a negative side would become huge.
    if (w <= 0 || h <= 0 || pixels.size() != std::size_t(w) * std::size_t(h))
        return out;
    const std::uint32_t dataBytes = std::uint32_t(pixels.size() * 2);
    const std::uint32_t dataOffset = 8;
    // A 3 x 2 image has 12 data bytes, so its directory starts at 8 + 12 = 20.
    const std::uint32_t ifdOffset = dataOffset + dataBytes + (dataBytes & 1);
    out.reserve(ifdOffset + 2 + 10 * 12 + 4);
    for (unsigned char c : {'I', 'I', '*', '\0'})  // little-endian, 42
        out.push_back(c);
    put32(out, ifdOffset);
    for (std::uint16_t v : pixels)
        put16(out, v);
    if (dataBytes & 1)
        out.push_back(0);
    put16(out, 10);  // entries, in ascending tag order
    entry(out, 256, 4, std::uint32_t(w));  // ImageWidth
    entry(out, 257, 4, std::uint32_t(h));  // ImageLength
    entry(out, 258, 3, 16);                // BitsPerSample
    entry(out, 259, 3, 1);                 // Compression: none
    entry(out, 262, 3, 1);                 // PhotometricInterpretation: BlackIsZero
    entry(out, 273, 4, dataOffset);        // StripOffsets
    entry(out, 277, 3, 1);                 // SamplesPerPixel
    entry(out, 278, 4, std::uint32_t(h));  // RowsPerStrip
    entry(out, 279, 4, dataBytes);         // StripByteCounts
    entry(out, 284, 3, 1);                 // PlanarConfiguration: chunky
    put32(out, 0);                         // no further IFD
    return out;
}
