#include "image/dm3file.h"

#include "image/filestream.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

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
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8)
        | std::uint32_t(p[3]);
}

// Data values: little-endian unless the file says otherwise.
template <typename U>
U loadData(const unsigned char *p, bool bigEndian)
{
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
    return loadData<std::uint32_t>(e->data(), bigEndian);
}

const TagEntry *asEntry(const Tag *t, std::size_t minBytes)
{
    if (t == nullptr || !t->entry)
        return nullptr;
    const TagEntry *e = static_cast<const TagEntry *>(t);
    return e->dataSize() >= minBytes ? e : nullptr;
}

// Bytes of data that the info words of an entry announce (see the layout
// table of the format); counts are checked so the result never overflows.
std::int64_t entryDataBytes(const std::vector<int> &info)
{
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

Tag *parseTagAt(const unsigned char *p, std::int64_t remaining,
                const std::shared_ptr<const unsigned char> &owner, int depth);

TagEntry *parseEntry(const unsigned char *p, std::int64_t remaining, std::uint16_t labelLength,
                     const std::shared_ptr<const unsigned char> &owner)
{
    std::int64_t pos = 3 + std::int64_t(labelLength);
    if (pos + 8 > remaining) // delimiter and info count
        throw kError;
    pos += 4;
    const std::int32_t n = static_cast<std::int32_t>(be32(p + pos));
    pos += 4;
    if (n <= 0)
        throw kBadInfoCount;
    if ((remaining - pos) / 4 < n)
        throw kError;

    std::unique_ptr<TagEntry> e(new TagEntry);
    e->labelLength = labelLength;
    e->label.assign(reinterpret_cast<const char *>(p + 3), labelLength);
    e->infoCount = n;
    e->info.resize(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i)
        e->info[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(be32(p + pos + 4 * std::int64_t(i)));
    pos += 4 * std::int64_t(n);

    const std::int64_t bytes = entryDataBytes(e->info);
    if (bytes > remaining - pos)
        throw kError;
    e->setData(p + pos, static_cast<std::size_t>(bytes), owner);
    e->size = pos + bytes;
    return e.release();
}

TagDirectory *parseDirectory(const unsigned char *p, std::int64_t remaining, std::uint16_t labelLength,
                             const std::shared_ptr<const unsigned char> &owner, int depth)
{
    std::int64_t pos = 3 + std::int64_t(labelLength);
    if (pos + 6 > remaining) // two flags and the child count
        throw kError;
    if (depth >= dm3MaxTagDepth)
        throw kError;

    std::unique_ptr<TagDirectory> d(new TagDirectory);
    d->labelLength = labelLength;
    d->label.assign(reinterpret_cast<const char *>(p + 3), labelLength);
    d->sorted = p[pos];
    d->open = p[pos + 1];
    d->childCount = be32(p + pos + 2);
    pos += 6;
    // Every child takes at least 9 bytes, so this loop ends within the file.
    for (std::uint32_t i = 0; i < d->childCount; ++i) {
        std::unique_ptr<Tag> child(parseTagAt(p + pos, remaining - pos, owner, depth + 1));
        if (!child)
            throw kError;
        pos += child->size;
        d->children.push_back(child.get());
        child.release();
    }
    d->size = pos;
    return d.release();
}

Tag *parseTagAt(const unsigned char *p, std::int64_t remaining,
                const std::shared_ptr<const unsigned char> &owner, int depth)
{
    if (p == nullptr || remaining < 9)
        return nullptr;
    const int kind = p[0];
    if (kind != 20 && kind != 21) {
        std::printf("Error: tagtype = %d\n", kind);
        return nullptr;
    }
    const std::uint16_t labelLength = be16(p + 1);
    if (3 + std::int64_t(labelLength) > remaining)
        throw kError;
    if (kind == 21)
        return parseEntry(p, remaining, labelLength, owner);
    return parseDirectory(p, remaining, labelLength, owner, depth);
}

// Reads a whole file into one buffer.
bool readWholeFile(const std::wstring &path, std::shared_ptr<const unsigned char> &buffer, std::size_t &size)
{
    FileStream fs;
    if (!fs.open(path, FileRead | FileBinary))
        return false;
    const long n = fs.size();
    if (n < 0)
        return false;
    // The first byte must be readable before the size is trusted: a folder
    // opens, reports a size of its own and then refuses to be read.
    unsigned char first = 0;
    if (n > 0 && fs.read(&first, 1) != 1)
        return false;
    size = static_cast<std::size_t>(n);
    // Not value-initialised: the read fills it.
    std::shared_ptr<unsigned char> bytes(new unsigned char[size > 0 ? size : 1],
                                         std::default_delete<unsigned char[]>());
    bytes.get()[0] = first;
    const bool ok = size == 0 || fs.read(bytes.get() + 1, size - 1) == size - 1;
    fs.close();
    buffer = bytes;
    return ok;
}

int decode(const std::shared_ptr<const unsigned char> &bytes, std::size_t size, CImgObj<float> *image)
{
    try {
        Dm3Reader reader;
        reader.parse(bytes, size);
        return reader.readImage(image);
    } catch (const char *) {
        return -1;
    }
}

} // namespace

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
    for (Tag *child : children)
        delete child;
    children.clear();
    Tag::clear();
}

Tag *TagDirectory::findTag(const std::string &wanted) const
{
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
    info.clear();
    infoCount = 0;
    Tag::clear();
}

void TagEntry::setData(const unsigned char *bytes, std::size_t n, const std::shared_ptr<const unsigned char> &owner)
{
    if (owner) {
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

Tag *parseTag(const unsigned char *p, std::int64_t remaining)
{
    return parseTagAt(p, remaining, nullptr, 0);
}

Dm3Reader::Dm3Reader()
{
    m_root.label = "RootDirectory";
    m_root.labelLength = static_cast<std::uint16_t>(m_root.label.size());
}

Dm3Reader::~Dm3Reader() = default;

int Dm3Reader::open(const std::wstring &path)
{
    m_root.clear();
    std::shared_ptr<const unsigned char> bytes;
    std::size_t size = 0;
    if (!readWholeFile(path, bytes, size))
        return 0;
    return parse(bytes, size);
}

int Dm3Reader::parse(const unsigned char *bytes, std::size_t size)
{
    std::shared_ptr<unsigned char> copy(new unsigned char[size > 0 ? size : 1], std::default_delete<unsigned char[]>());
    if (size > 0)
        std::memcpy(copy.get(), bytes, size);
    return parse(std::shared_ptr<const unsigned char>(copy), size);
}

int Dm3Reader::parse(const std::shared_ptr<const unsigned char> &bytes, std::size_t size)
{
    m_root.clear();
    m_root.label = "RootDirectory";
    m_root.labelLength = static_cast<std::uint16_t>(m_root.label.size());
    swap = 0;
    rootLength = byteOrder = rootTagCount = 0;
    rootSorted = rootOpen = 0;

    const unsigned char *p = bytes.get();
    const std::int64_t total = static_cast<std::int64_t>(size);
    if (p == nullptr || total < 18)
        throw kError;
    rootLength = be32(p + 4);
    byteOrder = be32(p + 8);
    swap = byteOrder != 1 ? 1 : 0;
    rootSorted = p[12];
    rootOpen = p[13];
    rootTagCount = be32(p + 14);

    std::int64_t pos = 18;
    for (std::uint32_t i = 0; i < rootTagCount; ++i) {
        std::unique_ptr<Tag> tag(parseTagAt(p + pos, total - pos, bytes, 1));
        if (!tag)
            throw kError;
        pos += tag->size;
        m_root.children.push_back(tag.get());
        tag.release();
    }
    m_root.sorted = rootSorted;
    m_root.open = rootOpen;
    m_root.childCount = rootTagCount;
    m_root.size = pos - 18;
    return 1;
}

TagDirectory *Dm3Reader::mainImageDirectory() const
{
    const Tag *list = m_root.findTag("ImageList");
    if (list == nullptr || list->entry)
        return nullptr;
    std::vector<Tag *> candidates = static_cast<const TagDirectory *>(list)->children;

    const Tag *thumbnails = m_root.findTag("Thumbnails");
    if (thumbnails != nullptr && !thumbnails->entry) {
        const TagEntry *index
            = asEntry(static_cast<const TagDirectory *>(thumbnails)->findTag("ImageIndex"), 4);
        if (index != nullptr) {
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

template <typename U, typename F>
void convertPixels(const unsigned char *src, std::size_t n, bool bigEndian, float *out, F toFloat)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = toFloat(loadData<U>(src + i * sizeof(U), bigEndian));
}

} // namespace

bool Dm3Reader::imageLayout(ImageLayout &layout) const
{
    const TagDirectory *image = mainImageDirectory();
    if (image == nullptr)
        return false;
    layout.width = width();
    layout.height = height();
    if (layout.width == 0 || layout.height == 0)
        return false;
    const TagEntry *type = asEntry(image->findTag("DataType"), 4);
    const TagEntry *data = asEntry(image->findTag("Data"), 0);
    if (type == nullptr || data == nullptr)
        return false;
    layout.dataType = static_cast<std::int32_t>(dataU32(type, swap != 0));
    const int bytes = pixelBytes(layout.dataType);
    if (bytes == 0)
        return false;
    // "Data" must hold width x height elements of the type.
    const std::uint64_t pixels = std::uint64_t(layout.width) * layout.height;
    if (pixels > data->dataSize() / std::uint64_t(bytes))
        return false;
    layout.data = data->data();
    return true;
}

void Dm3Reader::convert(const ImageLayout &layout, float *out) const
{
    const std::size_t n = std::size_t(layout.width) * layout.height;
    const bool big = swap != 0;
    const unsigned char *src = layout.data;
    switch (layout.dataType) {
    case 1:
        convertPixels<std::uint16_t>(src, n, big, out, [](std::uint16_t v) { return float(std::int16_t(v)); });
        break;
    case 2:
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

int Dm3Reader::readImageData(float *out) const
{
    if (out == nullptr)
        return 0;
    ImageLayout layout;
    if (!imageLayout(layout))
        return 0;
    convert(layout, out);
    return 1;
}

int Dm3Reader::readImage(CImgObj<float> *image) const
{
    if (image == nullptr)
        return -1;
    ImageLayout layout;
    if (!imageLayout(layout))
        return -1;
    if (layout.width > INT_MAX || layout.height > INT_MAX
        || std::uint64_t(layout.width) * layout.height > std::uint64_t(INT_MAX))
        return -1;
    if (!image->resize(int(layout.width), int(layout.height)))
        return 0;
    convert(layout, image->data());
    return 1;
}

int loadDm3Image(CImgObj<float> *image, const std::wstring &path)
{
    if (image == nullptr)
        return -1;
    try {
        std::shared_ptr<const unsigned char> bytes;
        std::size_t size = 0;
        if (!readWholeFile(path, bytes, size))
            return -1;
        return decode(bytes, size, image);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int loadDm3ImageFromMemory(CImgObj<float> *image, const unsigned char *bytes, std::size_t size)
{
    if (image == nullptr || (bytes == nullptr && size > 0))
        return -1;
    try {
        std::shared_ptr<unsigned char> copy(new unsigned char[size > 0 ? size : 1],
                                            std::default_delete<unsigned char[]>());
        if (size > 0)
            std::memcpy(copy.get(), bytes, size);
        return decode(copy, size, image);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}
