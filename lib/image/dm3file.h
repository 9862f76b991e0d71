// Reading DM3 frames: the file is a tree of labelled tags in which the image
// is one entry among many.  The whole file is read into memory, parsed into a
// tag tree, the main image (the one that is not the thumbnail) is looked up
// and its pixels are converted to a float image.
//
// Structure numbers are big-endian; data values follow the byte order given
// in the file header (1: little-endian, anything else: big-endian).
//
// Every count, length and offset in the file is checked against the bytes
// that remain, in 64-bit arithmetic, before it is used; malformed structure
// is thrown as a plain character string ("Error", "Unknown tag",
// "Error: size of infoarry  <= 0") and loadDm3Image() turns those into -1.
//
// A file is parsed as it is read.  The data of an entry larger than
// dm3InlineDataBytes (the pixels of an image) stay in the file until they are
// used, and the pixels of the main image are then read from the file straight
// into the image.
#ifndef TESRAP_IMAGE_DM3FILE_H
#define TESRAP_IMAGE_DM3FILE_H

#include "image/imgobj.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Size in bytes of one element of a DM3 tag type code (2/4: 16-bit, 3/5/6:
// 32-bit, 7: 64-bit, 8/9/10: 8-bit); 0 for every other code.
int dm3TypeSize(int type);

// The name of a DM3 image data type code ("32-bit float", "RGB colour",
// "unknown" for codes the format does not define).
std::string dm3DataTypeName(int dataType);

// Deepest nesting of tag directories accepted; real files stay far below.
constexpr int dm3MaxTagDepth = 128;

// Entries of a file with more data bytes than this keep them in the file
// until they are used (64 KiB; tests lower it to see both ways).
extern std::size_t dm3InlineDataBytes;

// An open DM3 file shared by the entries whose data are still in it, and
// the bytes a tree is parsed from (a file or a buffer).
class Dm3File;
class Dm3Source;

class Tag
{
public:
    explicit Tag(bool isEntry) : entry(isEntry) {}
    virtual ~Tag() = default;
    Tag(const Tag &) = delete;
    Tag &operator=(const Tag &) = delete;

    // Empties the label and zeroes its length and the size.
    virtual void clear();

    bool entry;                    // true for an entry, false for a directory
    std::uint16_t labelLength = 0;
    std::string label;
    std::int64_t size = 0;         // bytes in the file, header included
};

class TagDirectory : public Tag
{
public:
    TagDirectory() : Tag(false) {}
    ~TagDirectory() override { clear(); }

    // Deletes every child and empties the list.
    void clear() override;

    // The first tag labelled exactly `label` in a depth-first walk below this
    // directory, in child order; null when there is none.
    Tag *findTag(const std::string &label) const;

    std::uint8_t sorted = 0;
    std::uint8_t open = 0;
    std::uint32_t childCount = 0;
    std::vector<Tag *> children; // owned
};

class TagEntry : public Tag
{
public:
    TagEntry() : Tag(true) {}
    ~TagEntry() override { clear(); }

    // Frees the data and empties the info words.
    void clear() override;

    // The data bytes.  Bytes still in the file are read on first use; null
    // when that fails (the file changed since it was parsed).
    const unsigned char *data() const;
    std::size_t dataSize() const { return m_dataSize; }
    // Copies n data bytes from byte `from` of the data into out, straight
    // from the file when they are still there; false when they cannot be had.
    bool copyData(std::size_t from, void *out, std::size_t n) const;
    // True when the bytes are in memory.
    bool dataInMemory() const { return m_data != nullptr; }

    // Points the entry at `size` bytes kept alive by `owner`; with a null
    // owner the bytes are copied into a buffer of the entry's own.
    void setData(const unsigned char *bytes, std::size_t size,
                 const std::shared_ptr<const unsigned char> &owner);
    // The entry's `size` bytes are at byte offset of the file.
    void setFileData(const std::shared_ptr<Dm3File> &file, std::int64_t offset, std::size_t size);

    std::int32_t infoCount = 0;
    std::vector<int> info;

private:
    mutable std::shared_ptr<const unsigned char> m_owner;
    mutable const unsigned char *m_data = nullptr;
    std::size_t m_dataSize = 0;
    std::shared_ptr<Dm3File> m_file;
    std::int64_t m_fileOffset = 0;
};

// One tag and its subtree from p; `remaining` is the number of bytes from p to
// the end of the file.  A new tag owned by the caller, or null for an invalid
// tag (fewer than 9 bytes, an unknown kind).  Malformed structure inside the
// tag is thrown as a character string.  The entries copy their data bytes.
Tag *parseTag(const unsigned char *p, std::int64_t remaining);

class Dm3Reader
{
public:
    Dm3Reader();
    ~Dm3Reader();
    Dm3Reader(const Dm3Reader &) = delete;
    Dm3Reader &operator=(const Dm3Reader &) = delete;

    // Clears the tree, reads the file and parses it.  1 on success, 0 when
    // the file cannot be opened or not all its bytes can be read.  Malformed
    // structure is thrown as a character string.  The file stays open while
    // entries of the tree keep data in it.
    int open(const std::wstring &path);
    // The same on bytes already in memory (copied); 1 on success.
    int parse(const unsigned char *bytes, std::size_t size);
    // Parses `size` bytes that `bytes` keeps alive; the entries of the tree
    // point into that buffer instead of copying it.
    int parse(const std::shared_ptr<const unsigned char> &bytes, std::size_t size);

    // The image that is not the thumbnail; null when there is none.
    TagDirectory *mainImageDirectory() const;
    // Size of the main image from its "Dimensions"; 0 when unknown.
    std::uint32_t width() const;
    std::uint32_t height() const;
    // Converts the main image's pixels to float into out, which must hold
    // width() * height() values.  1 on success, 0 when something is missing,
    // the data type is not supported or "Data" is too short.
    int readImageData(float *out) const;

    const TagDirectory &root() const { return m_root; }

    // Why the last open, parse or image read failed, in a few words
    // ("truncated after 5000 bytes", "unsupported DM3 data type 3 (...)").
    mutable std::string failure;

    int swap = 0;                  // 1 when data values are big-endian
    std::uint32_t rootLength = 0;
    std::uint32_t byteOrder = 0;
    std::uint8_t rootSorted = 0;
    std::uint8_t rootOpen = 0;
    std::uint32_t rootTagCount = 0;

    // Checks everything readImageData() needs and resizes image to the main
    // image's size before converting straight into it: 1, -1 (unusable, image
    // unchanged) or 0 (no pixel buffer).
    int readImage(CImgObj<float> *image) const;

private:
    struct ImageLayout
    {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        int dataType = 0;
        const TagEntry *data = nullptr;
    };
    // Everything readImageData() needs, checked; false when unusable.
    bool imageLayout(ImageLayout &layout) const;
    // False when pixels still in the file cannot be read.
    bool convert(const ImageLayout &layout, float *out) const;
    std::uint32_t dimension(int index) const;
    void reset();
    void parseFrom(Dm3Source &source);
    void parseTree(Dm3Source &source);

    TagDirectory m_root;
};

// Reads the main image of a DM3 file into image (resized to its size).
// 1 on success; -1 when the file cannot be read, is malformed, has no usable
// main image or an unsupported data type (image unchanged); 0 when the
// pixel buffer cannot be allocated.  On failure *reason (when given)
// receives why, in a few words.  Nothing is printed.
int loadDm3Image(CImgObj<float> *image, const std::wstring &path, std::string *reason = nullptr);

// The same for the bytes of a whole file already in memory.
int loadDm3ImageFromMemory(CImgObj<float> *image, const unsigned char *bytes, std::size_t size,
                           std::string *reason = nullptr);

#endif // TESRAP_IMAGE_DM3FILE_H
