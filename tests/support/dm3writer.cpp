/*
 * Builds DM3 files in memory from a tree of tags and writes the bytes to disk. The entry methods
 * encode values through putData in the writer's byte order, imageTag and imageFile assemble them
 * into the tree, and file puts the header before it. Tag headers, counts and info words stay
 * big-endian whatever that order is. As values are encoded when their tag is made, a tag belongs
 * in a file from a writer of the same byte order.
 */
#include "support/dm3writer.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

void putBe16(std::vector<unsigned char> &out, std::uint16_t v)
{
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v & 0xFF));
}

void putBe32(std::vector<unsigned char> &out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>((v >> shift) & 0xFF));
}

// Writes a tag and, for a directory, its children depth first. The data of an entry is copied as
// it stands, since its byte order was settled when the entry was made.
void appendTag(std::vector<unsigned char> &out, const Dm3Tag &tag)
{
    out.push_back(tag.entry ? 21 : 20);
    putBe16(out, static_cast<std::uint16_t>(tag.label.size()));
    out.insert(out.end(), tag.label.begin(), tag.label.end());
    if (tag.entry) {
        out.insert(out.end(), {'%', '%', '%', '%'});
        // The count is of info words, not bytes: 1 for a single number, 3 for an array (array
        // marker, element type, length).
        putBe32(out, static_cast<std::uint32_t>(tag.info.size()));
        for (std::int32_t word : tag.info)
            putBe32(out, static_cast<std::uint32_t>(word));
        out.insert(out.end(), tag.data.begin(), tag.data.end());
    } else {
        out.push_back(0); // sorted
        out.push_back(0); // open
        putBe32(out, static_cast<std::uint32_t>(tag.children.size()));
        for (const Dm3Tag &child : tag.children)
            appendTag(out, child);
    }
}

} // namespace

Dm3Tag Dm3Writer::directory(const std::string &label, std::vector<Dm3Tag> children)
{
    Dm3Tag t;
    t.entry = false;
    t.label = label;
    t.children = std::move(children);
    return t;
}

// Info and data are stored without a check that they agree, so the caller must keep them in step.
Dm3Tag Dm3Writer::rawEntry(const std::string &label, std::vector<std::int32_t> info, std::vector<unsigned char> data)
{
    Dm3Tag t;
    t.entry = true;
    t.label = label;
    t.info = std::move(info);
    t.data = std::move(data);
    return t;
}

// Writes the lowest bytes of bits, at most 8 of them. For 0x0102 in two bytes the shifts are 8 and
// 0 in big-endian order, giving 01 02, and 0 and 8 otherwise, giving 02 01.
void Dm3Writer::putData(std::vector<unsigned char> &out, std::uint64_t bits, int bytes) const
{
    for (int i = 0; i < bytes; ++i) {
        const int shift = m_bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
        out.push_back(static_cast<unsigned char>((bits >> shift) & 0xFF));
    }
}

Dm3Tag Dm3Writer::uint32Entry(const std::string &label, std::uint32_t value) const
{
    std::vector<unsigned char> data;
    putData(data, value, 4);
    return rawEntry(label, {UInt32}, data);
}

Dm3Tag Dm3Writer::int32Entry(const std::string &label, std::int32_t value) const
{
    std::vector<unsigned char> data;
    putData(data, static_cast<std::uint32_t>(value), 4);
    return rawEntry(label, {Int32}, data);
}

// The count is in elements and the bytes must already be in the file's byte order; neither is
// derived from the other here.
Dm3Tag Dm3Writer::arrayEntry(const std::string &label, std::int32_t elementType, std::int32_t count,
                             std::vector<unsigned char> bytes)
{
    return rawEntry(label, {Array, elementType, count}, std::move(bytes));
}

// Turns pixels into the bytes of the given data type and reports the matching element type for the
// array's info words. Values must fit the type: a fraction is cut off towards zero, and C++ leaves
// the conversion of a value out of range undefined.
std::vector<unsigned char> Dm3Writer::encodePixels(const std::vector<double> &pixels, std::int32_t dataType,
                                                   std::int32_t &elementType) const
{
    std::vector<unsigned char> out;
    for (double v : pixels) {
        switch (dataType) {
        case 1:
            // Going through the signed type first keeps negative counts: -2.7 becomes -2, stored
            // as the bits FFFE.
            putData(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)), 2);
            break;
        case 2: {
            const float f = static_cast<float>(v);
            std::uint32_t bits;
            // Copying the bytes takes the float's bit pattern, where a cast would convert its
            // value to an integer.
            std::memcpy(&bits, &f, 4);
            putData(out, bits, 4);
            break;
        }
        case 6:
            putData(out, static_cast<std::uint8_t>(v), 1);
            break;
        case 7:
            putData(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)), 4);
            break;
        case 9:
            putData(out, static_cast<std::uint8_t>(static_cast<std::int8_t>(v)), 1);
            break;
        case 10:
            putData(out, static_cast<std::uint16_t>(v), 2);
            break;
        case 11:
            putData(out, static_cast<std::uint32_t>(v), 4);
            break;
        case 12: {
            std::uint64_t bits;
            std::memcpy(&bits, &v, 8);
            putData(out, bits, 8);
            break;
        }
        default:
            // With at least one pixel, a type without a case stops here, before it can index the
            // table below.
            throw std::invalid_argument("Dm3Writer: no element type for this data type");
        }
    }
    static const std::int32_t elementTypes[13] = {0, Int16, Float32, 0, 0, 0, UInt8, Int32, 0, Int8, UInt16, UInt32, Float64};
    elementType = elementTypes[dataType];
    return out;
}

Dm3Tag Dm3Writer::imageTag(const Dm3Image &image) const
{
    Dm3Tag data;
    // Raw bytes win over pixels and go out unconverted, counted as 8-bit elements whatever the
    // image's data type says. With neither given, the array is empty.
    if (!image.rawData.empty() || image.pixels.empty()) {
        data = arrayEntry("Data", UInt8, static_cast<std::int32_t>(image.rawData.size()), image.rawData);
    } else {
        std::int32_t elementType = 0;
        std::vector<unsigned char> bytes = encodePixels(image.pixels, image.dataType, elementType);
        data = arrayEntry("Data", elementType, static_cast<std::int32_t>(image.pixels.size()), bytes);
    }
    // "Calibrations" holds a "Dimension" list: a near-miss of "Dimensions"
    // that the reader must not take.
    Dm3Tag calibrations = directory(
        "Calibrations",
        {directory("Dimension", {directory("", {uint32Entry("Origin", 7), uint32Entry("Scale", 9)}),
                                 directory("", {uint32Entry("Origin", 7), uint32Entry("Scale", 9)})})});
    // The order of the two unnamed entries tells width from height, so width must stay first.
    return directory("ImageData", {calibrations, data, int32Entry("DataType", image.dataType),
                                   directory("Dimensions", {uint32Entry("", image.width),
                                                            uint32Entry("", image.height)}),
                                   uint32Entry("PixelDepth", 4)});
}

std::vector<unsigned char> Dm3Writer::imageFile(const std::vector<Dm3Image> &images, std::int64_t thumbnailIndex) const
{
    std::vector<Dm3Tag> list;
    for (const Dm3Image &image : images)
        list.push_back(directory("", {imageTag(image), directory("ImageTags", {}),
                                      rawEntry("Name", {Array, UInt16, 0}, {})}));
    std::vector<Dm3Tag> root = {directory("DocumentObjectList", {}), directory("ImageList", list),
                                uint32Entry("InImageMode", 1)};
    // A negative index leaves the Thumbnails directory out; 0 is a real index and names the first
    // image of the list.
    if (thumbnailIndex >= 0)
        root.push_back(directory("Thumbnails", {directory("", {uint32Entry("ImageIndex",
                                                                           static_cast<std::uint32_t>(thumbnailIndex))})}));
    return file(root);
}

std::vector<unsigned char> Dm3Writer::tagBytes(const Dm3Tag &tag)
{
    std::vector<unsigned char> out;
    appendTag(out, tag);
    return out;
}

// A negative rootTagCount writes the true number of root tags; another value goes into the header
// as given, so a file can declare a count that differs from what it holds.
std::vector<unsigned char> Dm3Writer::file(const std::vector<Dm3Tag> &rootTags, std::int64_t rootTagCount) const
{
    std::vector<unsigned char> body;
    for (const Dm3Tag &tag : rootTags)
        appendTag(body, tag);
    std::vector<unsigned char> out;
    putBe32(out, 3); // version
    // The length leaves out 16 bytes of the whole file: a body of 100 bytes gives 110 here in a
    // file of 126.
    putBe32(out, static_cast<std::uint32_t>(body.size() + 2 + 8)); // root length
    // Tells the reader the byte order of the entry data: 0 for big-endian, 1 for little-endian.
    putBe32(out, m_bigEndian ? 0 : 1);
    out.push_back(1); // sorted
    out.push_back(0); // open
    putBe32(out, static_cast<std::uint32_t>(rootTagCount < 0 ? std::int64_t(rootTags.size()) : rootTagCount));
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), 8, 0); // the end mark of the camera software
    return out;
}

bool writeBytes(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    // An empty vector may have a null data pointer, so fwrite is not called for it and an empty
    // file counts as success.
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes first in the condition so that it runs even after a short write; it also
    // flushes the buffer, so a full disk may show only here.
    return std::fclose(f) == 0 && ok;
}
