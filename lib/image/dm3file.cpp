/*
 * Parses a DM3 tag tree from a file or from memory and turns its main image into floats. Dm3Source
 * hands out the bytes in order, and parseTagAt() with parseEntry() and parseDirectory() builds the
 * tree by recursion. Broken structure is thrown as a text pointer, which parseFrom() turns into
 * the failure message before passing it on. Dm3Reader then finds size, type and data by label in
 * imageLayout() and converts them in convert(). Structure numbers are read as big-endian, while
 * data values follow the byte order given in the header. The load functions at the end turn the
 * outcome into result codes.
 */
#include "image/dm3file.h"

#include "image/filestream.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>

namespace {

// Thrown as plain pointers, the type that parseFrom() and decode() catch. The text reaches the
// user only when neither truncation nor a more precise problem was noted.
const char *const kError = "Error";
const char *const kUnknownTag = "Unknown tag";
const char *const kBadInfoCount = "Error: size of infoarry  <= 0";

// Structure numbers are big-endian.
std::uint16_t be16(const unsigned char *p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t be32(const unsigned char *p)
{
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit
    // a signed int.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8)
        | std::uint32_t(p[3]);
}

// Data values: little-endian unless the file says otherwise.
template <typename U>
U loadData(const unsigned char *p, bool bigEndian)
{
    // Built by shifts, so neither the alignment of p nor the host's byte order matters: 01 00 00
    // 00 is 1 as little-endian and 16777216 as big-endian.
    U v = 0;
    if (bigEndian) {
        for (std::size_t i = 0; i < sizeof(U); ++i)
            v = static_cast<U>((v << 8) | p[i]);
    } else {
        for (std::size_t i = sizeof(U); i-- > 0;)
            v = static_cast<U>((v << 8) | p[i]);
    }
    return v;
}

std::uint32_t dataU32(const TagEntry *e, bool bigEndian)
{
    // The entry must hold at least four readable bytes; callers make sure of that with
    // asEntry(..., 4).
    return loadData<std::uint32_t>(e->data(), bigEndian);
}

const TagEntry *asEntry(const Tag *t, std::size_t minBytes)
{
    if (t == nullptr || !t->entry)
        return nullptr;
    // The cast is valid only after the test of the entry flag. With minBytes 0 data() is not
    // called, so a large entry can be looked up without loading it from the file.
    const TagEntry *e = static_cast<const TagEntry *>(t);
    return e->dataSize() >= minBytes && (minBytes == 0 || e->data() != nullptr) ? e : nullptr;
}

// Bytes of data that the info words of an entry announce (see the layout
// table of the format); counts are checked so the result never overflows.
std::int64_t entryDataBytes(const std::vector<int> &info)
{
    // The number of info words selects the layout, and parseEntry() guarantees at least one. One
    // word is a single value; three are an array of info[2] elements of type info[1].
    const std::int64_t n = static_cast<std::int64_t>(info.size());
    if (n == 1)
        return dm3TypeSize(info[0]);
    if (n == 3) {
        if (info[2] < 0)
            throw kUnknownTag;
        return std::int64_t(dm3TypeSize(info[1])) * info[2];
    }
    if (info[0] == 15) {
        // Structure: info[2] fields, field k of type info[4 + 2k].
        if (n < 3 || info[2] < 0 || 2 * std::int64_t(info[2]) + 3 > n)
            throw kUnknownTag;
        std::int64_t sum = 0;
        for (int k = 0; k < info[2]; ++k)
            sum += dm3TypeSize(info[4 + 2 * k]);
        return sum;
    }
    if (n >= 2 && info[0] == 20 && info[1] == 15) {
        // Array of structures: info[3] fields, field k of type info[5 + 2k],
        // info[n - 1] elements.
        if (n < 4 || info[3] < 0 || 2 * std::int64_t(info[3]) + 4 > n || info[n - 1] < 0)
            throw kUnknownTag;
        std::int64_t sum = 0;
        for (int k = 0; k < info[3]; ++k)
            sum += dm3TypeSize(info[5 + 2 * k]);
        const std::int64_t count = info[n - 1];
        if (sum > 0 && count > INT64_MAX / sum)
            throw kError;
        return sum * count;
    }
    throw kUnknownTag;
}

// The file gave fewer bytes than its size promised.
struct ShortRead
{
};

} // namespace

// The limit is inclusive: when parsing from a file, an entry of exactly this size is still copied
// and only a larger one stays in the file.
std::size_t dm3InlineDataBytes = 64 * 1024;

// Shared between the source and the entries whose data stay in the file, so the stream lives as
// long as one of them may still read from it.
class Dm3File
{
public:
    FileStream stream;

    // n bytes from byte offset; false when they cannot all be read.
    bool readAt(std::int64_t offset, void *out, std::size_t n)
    {
        if (n == 0)
            return true;
        void *piece = out;
        return stream.readPiecesAt(offset, &piece, n, 1) == n;
    }
};

// The bytes a tree is parsed from, read forward from a cursor: a buffer in
// memory (its entries point into it when it has an owner, and copy their
// data otherwise) or an open file (small entries copy their data, large ones
// leave them in the file).
class Dm3Source
{
public:
    Dm3Source(const unsigned char *bytes, std::int64_t size, std::shared_ptr<const unsigned char> owner)
        : m_bytes(bytes), m_size(size), m_owner(std::move(owner))
    {
    }
    // The cursor starts at 0 and has to match the stream's own position, so read() and takeData()
    // advance both together.
    Dm3Source(std::shared_ptr<Dm3File> file, std::int64_t size) : m_size(size), m_file(std::move(file)) {}

    std::int64_t position() const { return m_pos; }
    std::int64_t remaining() const { return m_size - m_pos; }
    std::int64_t size() const { return m_size; }

    // Whether n more bytes are there; when not, the file is taken to be cut
    // short.
    bool has(std::int64_t n)
    {
        if (n <= remaining())
            return true;
        // The flag stays set once raised, and parseFrom() reports it ahead of other problems.
        ranOut = true;
        return false;
    }

    bool ranOut = false;     // a structure needed more bytes than were left
    std::string problem;     // what else was wrong, when it was noted

    // The next n bytes (n <= remaining()) into out.
    void read(void *out, std::int64_t n)
    {
        if (n <= 0)
            return;
        if (m_file) {
            // ShortRead is not a text pointer, so it passes through the handler in parseFrom() and
            // is dealt with in Dm3Reader::open().
            if (m_file->stream.read(out, std::size_t(n)) != std::size_t(n))
                throw ShortRead();
        } else {
            std::memcpy(out, m_bytes + m_pos, std::size_t(n));
        }
        m_pos += n;
    }

    // Gives the entry its next n bytes (n <= remaining()) as data.
    void takeData(TagEntry &e, std::int64_t n)
    {
        const std::size_t size = std::size_t(n);
        if (!m_file) {
            e.setData(m_bytes + m_pos, size, m_owner);
        } else if (size <= dm3InlineDataBytes) {
            // At least one byte is allocated, so an empty entry still has a non-null data pointer.
            std::shared_ptr<unsigned char> copy(new unsigned char[size > 0 ? size : 1],
                                                std::default_delete<unsigned char[]>());
            if (size > 0 && m_file->stream.read(copy.get(), size) != size)
                throw ShortRead();
            e.setData(copy.get(), size, copy);
        } else {
            // Only the place is recorded. The stream must then skip the data, as the next tag is
            // read from where they end.
            e.setFileData(m_file, m_pos, size);
            if (!m_file->stream.seek(m_pos + n))
                throw ShortRead();
        }
        m_pos += n;
    }

private:
    const unsigned char *m_bytes = nullptr;
    std::int64_t m_pos = 0;
    std::int64_t m_size = 0;
    std::shared_ptr<const unsigned char> m_owner;
    std::shared_ptr<Dm3File> m_file;
};

namespace {

// Declared ahead because parseDirectory() and parseTagAt() call each other.
Tag *parseTagAt(Dm3Source &src, int depth);

TagEntry *parseEntry(Dm3Source &src, std::int64_t start, std::uint16_t labelLength, std::string &label)
{
    if (!src.has(8)) // delimiter and info count
        throw kError;
    unsigned char words[8];
    src.read(words, 8);
    const std::int32_t n = static_cast<std::int32_t>(be32(words + 4));
    if (n <= 0)
        throw kBadInfoCount;
    // Checked before the buffers are made, so a large false count fails here instead of asking for
    // memory beyond what the input could fill. The product is taken in 64 bits.
    if (!src.has(4 * std::int64_t(n)))
        throw kError;

    // Held by a unique_ptr until the return, because the size computation and the reads below can
    // throw.
    std::unique_ptr<TagEntry> e(new TagEntry);
    e->labelLength = labelLength;
    e->label.swap(label);
    e->infoCount = n;
    std::vector<unsigned char> raw(4 * std::size_t(n));
    src.read(raw.data(), std::int64_t(raw.size()));
    e->info.resize(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < e->info.size(); ++i)
        e->info[i] = static_cast<std::int32_t>(be32(raw.data() + 4 * i));

    const std::int64_t bytes = entryDataBytes(e->info);
    if (!src.has(bytes))
        throw kError;
    src.takeData(*e, bytes);
    // start is the offset of the tag's first byte, so the size includes its kind, its label and
    // the info words as well as the data.
    e->size = src.position() - start;
    return e.release();
}

TagDirectory *parseDirectory(Dm3Source &src, std::int64_t start, std::uint16_t labelLength, std::string &label,
                             int depth)
{
    if (!src.has(6)) // two flags and the child count
        throw kError;
    // Bounds the recursion, so deeply nested input cannot use up the stack. The reason is noted
    // first because kError alone would not tell it.
    if (depth >= dm3MaxTagDepth) {
        src.problem = "tags nested deeper than " + std::to_string(dm3MaxTagDepth);
        throw kError;
    }

    std::unique_ptr<TagDirectory> d(new TagDirectory);
    d->labelLength = labelLength;
    d->label.swap(label);
    unsigned char head[6];
    src.read(head, 6);
    d->sorted = head[0];
    d->open = head[1];
    d->childCount = be32(head + 2);
    // Every child takes at least 9 bytes, so this loop ends within the file.
    for (std::uint32_t i = 0; i < d->childCount; ++i) {
        // The count promised another tag, so a null child, which may be a mere end of input
        // elsewhere, is an error here.
        std::unique_ptr<Tag> child(parseTagAt(src, depth + 1));
        if (!child)
            throw kError;
        // Stored before it is released: if push_back() throws, the unique_ptr still frees the
        // child.
        d->children.push_back(child.get());
        child.release();
    }
    d->size = src.position() - start;
    return d.release();
}

// One tag from the cursor; null for fewer than 9 bytes or an unknown kind.
Tag *parseTagAt(Dm3Source &src, int depth)
{
    const std::int64_t start = src.position();
    // Nine bytes are the smallest tag: kind, label length and the six header bytes of a directory
    // with no label and no children.
    if (!src.has(9))
        return nullptr;
    unsigned char head[3];
    src.read(head, 3);
    const int kind = head[0];
    if (kind != 20 && kind != 21) {
        src.problem = "unknown tag type " + std::to_string(kind) + " at byte " + std::to_string(start);
        return nullptr;
    }
    const std::uint16_t labelLength = be16(head + 1);
    if (!src.has(labelLength))
        throw kError;
    std::string label(labelLength, '\0');
    src.read(&label[0], labelLength);
    if (kind == 21)
        return parseEntry(src, start, labelLength, label);
    return parseDirectory(src, start, labelLength, label, depth);
}

int decode(Dm3Reader &reader, CImgObj<float> *image, const std::function<int()> &parse,
           std::string *reason)
{
    // Starts as failure, so a parse that returns 0 or throws a text gives -1. Other exceptions
    // pass to the caller. The reason is written only when the result is not 1.
    int result = -1;
    try {
        if (parse() == 1)
            result = reader.readImage(image);
    } catch (const char *) {
        result = -1;
    }
    if (result != 1 && reason)
        *reason = reader.failure.empty() ? std::string("not a readable DM3 file") : reader.failure;
    return result;
}

} // namespace

std::string dm3DataTypeName(int dataType)
{
    // These numbers are image data types, a different numbering from the tag value types of
    // dm3TypeSize(): 2 is a 4-byte float here but a 2-byte value there.
    switch (dataType) {
    case 1: return "signed 16-bit integer";
    case 2: return "32-bit float";
    case 3: return "complex, two 32-bit floats";
    case 4: return "obsolete";
    case 5: return "packed complex";
    case 6: return "unsigned 8-bit integer";
    case 7: return "signed 32-bit integer";
    case 8: return "RGB colour";
    case 9: return "signed 8-bit integer";
    case 10: return "unsigned 16-bit integer";
    case 11: return "unsigned 32-bit integer";
    case 12: return "64-bit float";
    case 13: return "complex, two 64-bit floats";
    case 14: return "binary";
    case 23: return "RGBA colour";
    default: return "unknown";
    }
}

int dm3TypeSize(int type)
{
    switch (type) {
    case 2:
    case 4:
        return 2;
    case 3:
    case 5:
    case 6:
        return 4;
    case 7:
        return 8;
    case 8:
    case 9:
    case 10:
        return 1;
    // An unknown type counts as zero bytes, so its entry takes no data and parsing continues with
    // the byte that follows.
    default:
        return 0;
    }
}

void Tag::clear()
{
    label.clear();
    labelLength = 0;
    size = 0;
}

void TagDirectory::clear()
{
    // The directory owns its children, so pointers obtained from findTag() are no longer valid
    // after this.
    for (Tag *child : children)
        delete child;
    children.clear();
    Tag::clear();
}

Tag *TagDirectory::findTag(const std::string &wanted) const
{
    // Searches depth first and returns the first match. A label nested inside an earlier child is
    // therefore found before the same label on a later child of this directory.
    for (Tag *child : children) {
        if (child->label == wanted)
            return child;
        if (!child->entry) {
            if (Tag *found = static_cast<const TagDirectory *>(child)->findTag(wanted))
                return found;
        }
    }
    return nullptr;
}

void TagEntry::clear()
{
    m_owner.reset();
    m_data = nullptr;
    m_dataSize = 0;
    m_file.reset();
    m_fileOffset = 0;
    info.clear();
    infoCount = 0;
    Tag::clear();
}

void TagEntry::setData(const unsigned char *bytes, std::size_t n, const std::shared_ptr<const unsigned char> &owner)
{
    m_file.reset();
    if (owner) {
        // bytes may point anywhere inside the owner's buffer; the owner is kept only to hold that
        // buffer alive.
        m_owner = owner;
        m_data = bytes;
    } else {
        std::shared_ptr<unsigned char> copy(new unsigned char[n > 0 ? n : 1], std::default_delete<unsigned char[]>());
        if (n > 0)
            std::memcpy(copy.get(), bytes, n);
        m_owner = copy;
        m_data = copy.get();
    }
    m_dataSize = n;
}

void TagEntry::setFileData(const std::shared_ptr<Dm3File> &file, std::int64_t offset, std::size_t n)
{
    m_owner.reset();
    m_data = nullptr;
    m_file = file;
    m_fileOffset = offset;
    m_dataSize = n;
}

const unsigned char *TagEntry::data() const
{
    // Loads data left in the file on first use and keeps them, so later calls return the same
    // pointer. This changes the entry although the method is const, so threads sharing an entry
    // must take turns. A failed read keeps nothing, and the next call tries again.
    if (m_data == nullptr && m_file) {
        std::shared_ptr<unsigned char> copy(new unsigned char[m_dataSize > 0 ? m_dataSize : 1],
                                            std::default_delete<unsigned char[]>());
        if (!m_file->readAt(m_fileOffset, copy.get(), m_dataSize))
            return nullptr;
        m_owner = copy;
        m_data = copy.get();
    }
    return m_data;
}

bool TagEntry::copyData(std::size_t from, void *out, std::size_t n) const
{
    // Written with a subtraction because from + n could wrap around; the first test keeps the
    // difference from going below zero.
    if (from > m_dataSize || n > m_dataSize - from)
        return false;
    if (n == 0)
        return true;
    if (m_data != nullptr) {
        std::memcpy(out, m_data + from, n);
        return true;
    }
    // Reads just the requested range and does not keep it, unlike data(), so large pixel data can
    // be taken in blocks.
    return m_file && m_file->readAt(m_fileOffset + std::int64_t(from), out, n);
}

Tag *parseTag(const unsigned char *p, std::int64_t remaining)
{
    if (p == nullptr || remaining < 0)
        return nullptr;
    // Without an owner the entries copy their data, so the tag does not depend on p afterwards.
    // The caller owns the returned tag. Broken structure is thrown as a text, while too few bytes
    // or an unknown kind give null.
    Dm3Source src(p, remaining, nullptr);
    return parseTagAt(src, 0);
}

Dm3Reader::Dm3Reader()
{
    reset();
}

Dm3Reader::~Dm3Reader() = default;

void Dm3Reader::reset()
{
    failure.clear();
    m_root.clear();
    // Set after clear(), which empties the label too.
    m_root.label = "RootDirectory";
    m_root.labelLength = static_cast<std::uint16_t>(m_root.label.size());
    swap = 0;
    rootLength = byteOrder = rootTagCount = 0;
    rootSorted = rootOpen = 0;
}

int Dm3Reader::open(const std::wstring &path)
{
    reset();
    std::shared_ptr<Dm3File> file(new Dm3File);
    if (!file->stream.open(path, FileRead | FileBinary)) {
        failure = "the file cannot be opened";
        return 0;
    }
    const long size = file->stream.size();
    if (size < 0) {
        failure = "the file's size cannot be had";
        return 0;
    }
    Dm3Source src(file, size);
    try {
        parseFrom(src);
    } catch (const ShortRead &) {
        // The partly built tree is dropped first; the message has to follow because reset() clears
        // it.
        reset();
        failure = "the file cannot be read whole (" + std::to_string(size) + " bytes)";
        return 0;
    }
    return 1;
}

int Dm3Reader::parse(const unsigned char *bytes, std::size_t size)
{
    reset();
    if (bytes == nullptr && size > 0)
        return 0;
    // The entries copy their data, so bytes may be freed after the call. The overload for a
    // shared_ptr avoids the copies by letting the entries share the buffer.
    Dm3Source src(bytes, static_cast<std::int64_t>(size), nullptr);
    parseFrom(src);
    return 1;
}

int Dm3Reader::parse(const std::shared_ptr<const unsigned char> &bytes, std::size_t size)
{
    reset();
    if (!bytes && size > 0)
        return 0;
    Dm3Source src(bytes.get(), static_cast<std::int64_t>(size), bytes);
    parseFrom(src);
    return 1;
}

void Dm3Reader::parseFrom(Dm3Source &src)
{
    try {
        parseTree(src);
    } catch (const char *text) {
        // Running out of bytes is tested first, as it explains the errors that follow from it. The
        // exception is then thrown again, so callers learn of the failure even though the message
        // is already set.
        if (src.ranOut)
            failure = "truncated after " + std::to_string(src.size()) + " bytes";
        else if (!src.problem.empty())
            failure = src.problem;
        else
            failure = std::string("broken tag structure (") + text + ")";
        throw;
    }
}

void Dm3Reader::parseTree(Dm3Source &src)
{
    if (!src.has(18))
        throw kError;
    unsigned char header[18];
    src.read(header, 18);
    rootLength = be32(header + 4);
    byteOrder = be32(header + 8);
    // swap is passed on as the bigEndian argument: it describes the data values in the file, not
    // whether this host has to exchange bytes.
    swap = byteOrder != 1 ? 1 : 0;
    rootSorted = header[12];
    rootOpen = header[13];
    rootTagCount = be32(header + 14);

    for (std::uint32_t i = 0; i < rootTagCount; ++i) {
        // The root has no tag header of its own, so its children start at depth 1. Tags read
        // before an error stay in m_root until the next reset().
        std::unique_ptr<Tag> tag(parseTagAt(src, 1));
        if (!tag)
            throw kError;
        m_root.children.push_back(tag.get());
        tag.release();
    }
    m_root.sorted = rootSorted;
    m_root.open = rootOpen;
    m_root.childCount = rootTagCount;
    m_root.size = src.position() - 18;
}

TagDirectory *Dm3Reader::mainImageDirectory() const
{
    const Tag *list = m_root.findTag("ImageList");
    if (list == nullptr || list->entry)
        return nullptr;
    // A copy of the pointer list, so that removing the thumbnail below leaves the tree as it is.
    std::vector<Tag *> candidates = static_cast<const TagDirectory *>(list)->children;

    const Tag *thumbnails = m_root.findTag("Thumbnails");
    if (thumbnails != nullptr && !thumbnails->entry) {
        const TagEntry *index
            = asEntry(static_cast<const TagDirectory *>(thumbnails)->findTag("ImageIndex"), 4);
        if (index != nullptr) {
            // The thumbnail's entry is removed and the first image left is the main one: with two
            // images and index 0 the second is chosen. A missing or out-of-range index removes
            // nothing.
            const std::int32_t i = static_cast<std::int32_t>(dataU32(index, swap != 0));
            if (i >= 0 && std::size_t(i) < candidates.size())
                candidates.erase(candidates.begin() + i);
        }
    }
    if (candidates.empty() || candidates.front()->entry)
        return nullptr;
    return static_cast<TagDirectory *>(candidates.front());
}

std::uint32_t Dm3Reader::dimension(int index) const
{
    const TagDirectory *image = mainImageDirectory();
    if (image == nullptr)
        return 0;
    const Tag *dims = image->findTag("Dimensions");
    if (dims == nullptr || dims->entry)
        return 0;
    // Dimensions are taken by position, not by label: child 0 is the width and child 1 the height.
    // A missing value gives 0, which imageLayout() refuses.
    const std::vector<Tag *> &children = static_cast<const TagDirectory *>(dims)->children;
    if (children.size() <= std::size_t(index))
        return 0;
    const TagEntry *e = asEntry(children[std::size_t(index)], 4);
    return e != nullptr ? dataU32(e, swap != 0) : 0;
}

std::uint32_t Dm3Reader::width() const
{
    return dimension(0);
}

std::uint32_t Dm3Reader::height() const
{
    return dimension(1);
}

namespace {

// Bytes per pixel of the supported image data types; 0 for the others.
int pixelBytes(int dataType)
{
    // Complex, colour and other types give 0, which makes imageLayout() refuse them. A type added
    // here also needs a case in convertRange(), or its pixels would stay unset.
    switch (dataType) {
    case 6:
    case 9:
        return 1;
    case 1:
    case 10:
        return 2;
    case 2:
    case 7:
    case 11:
        return 4;
    case 12:
        return 8;
    default:
        return 0;
    }
}

// One stored element as the host sees it, byte-swapped when its byte order
// is not the host's.
template <typename U>
U hostValue(const unsigned char *p, bool swapBytes)
{
    U v;
    // Copied because p need not be aligned for U. The branches below expect an element of 2, 4 or
    // 8 bytes.
    std::memcpy(&v, p, sizeof(U));
    if (!swapBytes)
        return v;
    if constexpr (sizeof(U) == 2)
        return static_cast<U>(__builtin_bswap16(v));
    else if constexpr (sizeof(U) == 4)
        return static_cast<U>(__builtin_bswap32(v));
    else
        return static_cast<U>(__builtin_bswap64(v));
}

template <typename U, bool SwapBytes, typename F>
void convertPixelsAs(const unsigned char *src, std::size_t n, float *out, F toFloat)
{
    // SwapBytes is a template argument, so the choice is made at compile time and not for every
    // pixel.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = toFloat(hostValue<U>(src + i * sizeof(U), SwapBytes));
}

template <typename U, typename F>
void convertPixels(const unsigned char *src, std::size_t n, bool bigEndian, float *out, F toFloat)
{
    constexpr bool hostIsBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    if (bigEndian != hostIsBigEndian)
        convertPixelsAs<U, true>(src, n, out, toFloat);
    else
        convertPixelsAs<U, false>(src, n, out, toFloat);
}

} // namespace

bool Dm3Reader::imageLayout(ImageLayout &layout) const
{
    const TagDirectory *image = mainImageDirectory();
    if (image == nullptr) {
        failure = "no image in the file";
        return false;
    }
    layout.width = width();
    layout.height = height();
    if (layout.width == 0 || layout.height == 0) {
        failure = "the image has no size";
        return false;
    }
    const TagEntry *type = asEntry(image->findTag("DataType"), 4);
    // Asked for with minBytes 0, so the pixels are not read from the file just to learn their
    // size.
    const TagEntry *data = asEntry(image->findTag("Data"), 0);
    if (type == nullptr || data == nullptr) {
        failure = type == nullptr ? "the image has no data type" : "the image has no data";
        return false;
    }
    layout.dataType = static_cast<std::int32_t>(dataU32(type, swap != 0));
    const int bytes = pixelBytes(layout.dataType);
    if (bytes == 0) {
        failure = "unsupported DM3 data type " + std::to_string(layout.dataType) + " ("
                  + dm3DataTypeName(layout.dataType) + ")";
        return false;
    }
    // "Data" must hold width x height elements of the type.
    const std::uint64_t pixels = std::uint64_t(layout.width) * layout.height;
    // Divides instead of multiplying, as pixels times bytes could exceed 64 bits. The product of
    // two 32-bit sizes always fits. Data beyond the needed pixels are ignored.
    if (pixels > data->dataSize() / std::uint64_t(bytes)) {
        failure = "the image data hold " + std::to_string(data->dataSize()) + " bytes, "
                  + std::to_string(layout.width) + " x " + std::to_string(layout.height) + " pixels need "
                  + std::to_string(pixels * std::uint64_t(bytes));
        return false;
    }
    // Points into the tag tree, so the layout can be used only until the reader is reset or
    // destroyed.
    layout.data = data;
    return true;
}

namespace {

// n stored pixels of a supported data type to float.
void convertRange(int dataType, const unsigned char *src, std::size_t n, bool big, float *out)
{
    switch (dataType) {
    case 1:
        // Bytes are put in order as unsigned and only then taken as signed, so 0xFFFF becomes -1.
        convertPixels<std::uint16_t>(src, n, big, out, [](std::uint16_t v) { return float(std::int16_t(v)); });
        break;
    case 2:
        // With equal byte order the stored floats already have the form of the output, so a plain
        // copy is enough.
        if (!big && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
            std::memcpy(out, src, n * sizeof(float));
        } else {
            convertPixels<std::uint32_t>(src, n, big, out, [](std::uint32_t v) {
                float f;
                std::memcpy(&f, &v, sizeof f);
                return f;
            });
        }
        break;
    case 6:
        for (std::size_t i = 0; i < n; ++i)
            out[i] = float(src[i]);
        break;
    case 7:
        // A float holds whole numbers exactly only up to 2^24, so larger counts are rounded:
        // 16777217 becomes 16777216.
        convertPixels<std::uint32_t>(src, n, big, out, [](std::uint32_t v) { return float(std::int32_t(v)); });
        break;
    case 9:
        for (std::size_t i = 0; i < n; ++i)
            out[i] = float(static_cast<signed char>(src[i]));
        break;
    case 10:
        convertPixels<std::uint16_t>(src, n, big, out, [](std::uint16_t v) { return float(v); });
        break;
    case 11:
        convertPixels<std::uint32_t>(src, n, big, out, [](std::uint32_t v) { return float(v); });
        break;
    case 12:
        convertPixels<std::uint64_t>(src, n, big, out, [](std::uint64_t v) {
            double d;
            std::memcpy(&d, &v, sizeof d);
            return static_cast<float>(d);
        });
        break;
    default:
        break;
    }
}

} // namespace

bool Dm3Reader::convert(const ImageLayout &layout, float *out) const
{
    // The layout must come from imageLayout(), which checked that the data cover all pixels, and
    // out must have room for n floats.
    const std::size_t n = std::size_t(layout.width) * layout.height;
    const bool big = swap != 0;
    const TagEntry *data = layout.data;
    if (data->dataInMemory()) {
        convertRange(layout.dataType, data->data(), n, big, out);
        return true;
    }
    // Still in the file: little-endian floats go straight into out, anything
    // else a block at a time through a small buffer.
    const std::size_t bytes = std::size_t(pixelBytes(layout.dataType));
    if (layout.dataType == 2 && !big && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
        return data->copyData(0, out, n * sizeof(float));
    constexpr std::size_t blockPixels = 65536;
    std::vector<unsigned char> block(blockPixels * bytes);
    for (std::size_t start = 0; start < n; start += blockPixels) {
        // The last block is usually shorter: 100000 pixels are read as 65536 and then 34464. If a
        // block fails, out keeps the pixels converted so far.
        const std::size_t count = std::min(blockPixels, n - start);
        if (!data->copyData(start * bytes, block.data(), count * bytes))
            return false;
        convertRange(layout.dataType, block.data(), count, big, out + start);
    }
    return true;
}

int Dm3Reader::readImageData(float *out) const
{
    if (out == nullptr)
        return 0;
    ImageLayout layout;
    if (!imageLayout(layout))
        return 0;
    // On a failed read out may be partly filled; readImage() avoids this with a buffer of its own.
    return convert(layout, out) ? 1 : 0;
}

int Dm3Reader::readImage(CImgObj<float> *image) const
{
    if (image == nullptr)
        return -1;
    ImageLayout layout;
    if (!imageLayout(layout))
        return -1;
    // The image takes int sizes, and the pixel count must fit an int as well: 46340 x 46340
    // passes, 46341 x 46341 does not.
    if (layout.width > INT_MAX || layout.height > INT_MAX
        || std::uint64_t(layout.width) * layout.height > std::uint64_t(INT_MAX))
        return -1;
    // A new buffer, so that pixels which cannot be read leave the image as
    // it was.
    CImgObj<float> pixels;
    // Lack of memory returns 0, unlike the -1 for a file that cannot be used, so a caller can tell
    // them apart.
    if (!pixels.resize(int(layout.width), int(layout.height))) {
        failure = "not enough memory for the image";
        return 0;
    }
    if (!convert(layout, pixels.data())) {
        failure = "the image data cannot be read";
        return -1;
    }
    *image = std::move(pixels);
    return 1;
}

int loadDm3Image(CImgObj<float> *image, const std::wstring &path, std::string *reason)
{
    if (image == nullptr)
        return -1;
    try {
        Dm3Reader reader;
        // Parse errors are settled inside decode(), so what remains to be caught here is lack of
        // memory, reported as 0 without a reason. The tag tree is freed with the reader on return.
        return decode(reader, image, [&] { return reader.open(path); }, reason);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int loadDm3ImageFromMemory(CImgObj<float> *image, const unsigned char *bytes, std::size_t size,
                           std::string *reason)
{
    if (image == nullptr || (bytes == nullptr && size > 0))
        return -1;
    try {
        // The entries point into the caller's bytes, which outlive the reader.
        static const unsigned char none = 0;
        // This shared_ptr owns nothing yet is not null, so setData() treats it as an owner and
        // makes no copy. For an empty input it points to a static byte, and parsing then fails
        // because the header is missing.
        const std::shared_ptr<const unsigned char> view(std::shared_ptr<void>(), size > 0 ? bytes : &none);
        Dm3Reader reader;
        return decode(reader, image, [&] { return reader.parse(view, size); }, reason);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}
