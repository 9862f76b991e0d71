// Builds small DM3 files for the tests: the tag tree of an image list with its
// thumbnail index, in either data byte order, and any hand-made tag on top.
#ifndef TESRAP_TESTS_DM3WRITER_H
#define TESRAP_TESTS_DM3WRITER_H

#include <cstdint>
#include <string>
#include <vector>

// One tag to be written: a directory (children) or an entry (info words and
// data bytes, the bytes already in the file's data byte order).
struct Dm3Tag
{
    bool entry = false;
    std::string label;
    std::vector<Dm3Tag> children;
    std::vector<std::int32_t> info;
    std::vector<unsigned char> data;
};

// One image of an image list.  Pixels are given as numbers and stored as the
// element type of dataType; for a data type the writer does not know (complex,
// RGB, ...) rawData is stored as it stands, in an array of bytes.
struct Dm3Image
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t dataType = 2;
    std::vector<double> pixels;
    std::vector<unsigned char> rawData;
};

class Dm3Writer
{
public:
    // Element type codes of the tag layout.
    enum Type : std::int32_t {
        Int16 = 2, Int32 = 3, UInt16 = 4, UInt32 = 5, Float32 = 6, Float64 = 7,
        Bool8 = 8, Int8 = 9, UInt8 = 10, Struct = 15, String = 18, Array = 20
    };

    // bigEndianData: data values big-endian (byte order word 0) instead of
    // little-endian (1).
    explicit Dm3Writer(bool bigEndianData = false) : m_bigEndian(bigEndianData) {}

    static Dm3Tag directory(const std::string &label, std::vector<Dm3Tag> children);
    static Dm3Tag rawEntry(const std::string &label, std::vector<std::int32_t> info,
                           std::vector<unsigned char> data);
    Dm3Tag uint32Entry(const std::string &label, std::uint32_t value) const;
    Dm3Tag int32Entry(const std::string &label, std::int32_t value) const;
    // An array of count elements of elementType whose bytes are given.
    static Dm3Tag arrayEntry(const std::string &label, std::int32_t elementType, std::int32_t count,
                             std::vector<unsigned char> bytes);

    // The "ImageData" of an image in the layout the camera software uses.
    Dm3Tag imageTag(const Dm3Image &image) const;
    // A whole file: "ImageList" with the images in order and, when
    // thumbnailIndex >= 0, "Thumbnails" naming that image by "ImageIndex"
    // (stored as an unsigned 32-bit value).
    std::vector<unsigned char> imageFile(const std::vector<Dm3Image> &images, std::int64_t thumbnailIndex) const;

    // The bytes of a file with these root tags.  rootTagCount < 0 writes the
    // true count.
    std::vector<unsigned char> file(const std::vector<Dm3Tag> &rootTags, std::int64_t rootTagCount = -1) const;
    // The bytes of one tag (kind, label, body).
    static std::vector<unsigned char> tagBytes(const Dm3Tag &tag);

    // Pixel values as the element type that stores dataType, in this
    // writer's byte order; the element type code through elementType.
    std::vector<unsigned char> encodePixels(const std::vector<double> &pixels, std::int32_t dataType,
                                            std::int32_t &elementType) const;

    bool bigEndianData() const { return m_bigEndian; }

private:
    void putData(std::vector<unsigned char> &out, std::uint64_t bits, int bytes) const;
    bool m_bigEndian;
};

// Writes bytes to path; false on any error.
bool writeBytes(const std::string &path, const std::vector<unsigned char> &bytes);

#endif // TESRAP_TESTS_DM3WRITER_H
