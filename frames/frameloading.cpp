#include "frames/frameloading.h"

#include "image/dm3file.h"
#include "image/filestream.h"
#include "image/imgobj.h"
#include "image/mrcfile.h"
#include "image/spots.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

inline float greyOf(QRgb p)
{
    return float(19 * qRed(p) + 38 * qGreen(p) + 7 * qBlue(p));
}

// Grey value of every level of an 8-bit grey picture, taken from Qt's own
// conversion of that level to RGB32, so that reading such a picture level
// by level gives what converting it whole would give.
struct GreyLevelTable
{
    std::vector<float> grey;

    GreyLevelTable()
    {
        QImage ramp(16, 16, QImage::Format_Grayscale8);
        if (ramp.isNull())
            return;
        for (int y = 0; y < 16; ++y) {
            uchar *line = ramp.scanLine(y);
            for (int x = 0; x < 16; ++x)
                line[x] = uchar(y * 16 + x);
        }
        const QImage rgb = ramp.convertToFormat(QImage::Format_RGB32);
        if (rgb.isNull())
            return;
        grey.resize(256);
        for (int y = 0; y < 16; ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
            for (int x = 0; x < 16; ++x)
                grey[std::size_t(y * 16 + x)] = greyOf(line[x]);
        }
    }
};

const std::vector<float> &greyLevels8()
{
    static const GreyLevelTable table;
    return table.grey;
}

// Whether the table holds exactly 64 times every level, so that the levels
// can be converted arithmetically instead of looked up.
bool tableIsArithmetic(const std::vector<float> &levels)
{
    for (std::size_t v = 0; v < levels.size(); ++v) {
        if (levels[v] != float(64 * v))
            return false;
    }
    return levels.size() == 256;
}

bool arithmetic8()
{
    static const bool yes = tableIsArithmetic(greyLevels8());
    return yes;
}

template <typename Level>
void greyFromLevels(const QImage &picture, const std::vector<float> &levels, float *out)
{
    const int w = picture.width();
    for (int y = 0; y < picture.height(); ++y) {
        const Level *line = reinterpret_cast<const Level *>(picture.constScanLine(y));
        float *row = out + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x)
            row[x] = levels[line[x]];
    }
}

void greyFromGrey8(const QImage &picture, float *out)
{
    const int w = picture.width();
    for (int y = 0; y < picture.height(); ++y) {
        const uchar *line = picture.constScanLine(y);
        float *row = out + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x)
            row[x] = float(64 * int(line[x]));
    }
}

// A 16-bit grey picture is a detector's counts: each level is kept as it
// is, as MRC and DM3 frames keep theirs.
void greyFromGrey16(const QImage &picture, float *out)
{
    const int w = picture.width();
    for (int y = 0; y < picture.height(); ++y) {
        const quint16 *line = reinterpret_cast<const quint16 *>(picture.constScanLine(y));
        float *row = out + std::size_t(y) * std::size_t(w);
        int x = 0;
#if defined(__SSE2__)
        // A frame is written once and read much later: stream it past the
        // cache instead of reading every line of it in first.
        while (x < w && (reinterpret_cast<std::uintptr_t>(row + x) & 15) != 0) {
            row[x] = float(line[x]);
            ++x;
        }
        const __m128i zero = _mm_setzero_si128();
        for (; x + 8 <= w; x += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + x));
            _mm_stream_ps(row + x, _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero)));
            _mm_stream_ps(row + x + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero)));
        }
#endif
        for (; x < w; ++x)
            row[x] = float(line[x]);
    }
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

void greyFromRgb32(const QImage &rgb, float *out)
{
    const int w = rgb.width();
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        float *row = out + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x)
            row[x] = greyOf(line[x]);
    }
}

// Why an MRC frame that holds fewer sections than its header declares is
// not used.
QString mrcShortText(const MrcFileFacts &facts)
{
    return QStringLiteral("truncated: the header declares %1 section(s), %2 bytes of data, but the file holds %3 "
                          "bytes of data")
        .arg(facts.declaredSections)
        .arg(facts.declaredBytes)
        .arg(facts.dataBytes);
}

void freeAll(std::vector<CImgObj<float> *> &images)
{
    for (CImgObj<float> *image : images)
        delete image;
    images.clear();
}

} // namespace

bool isPossibleFrameSize(qint64 width, qint64 height)
{
    return width >= 1 && height >= 1 && width <= kLargestFrameSide && height <= kLargestFrameSide
           && width * height <= kLargestFramePixels;
}

bool rasterToGrey(const QImage &picture, CImgObj<float> &grey)
{
    if (!grey.resize(picture.width(), picture.height()))
        return false;
    switch (picture.format()) {
    case QImage::Format_RGB32:
        greyFromRgb32(picture, grey.data());
        return true;
    case QImage::Format_Grayscale8:
        if (arithmetic8()) {
            greyFromGrey8(picture, grey.data());
            return true;
        }
        if (greyLevels8().size() == 256) {
            greyFromLevels<uchar>(picture, greyLevels8(), grey.data());
            return true;
        }
        break;
    case QImage::Format_Grayscale16:
        greyFromGrey16(picture, grey.data());
        return true;
    default:
        break;
    }
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    if (rgb.isNull())
        return false;
    greyFromRgb32(rgb, grey.data());
    return true;
}

void keepFrameBuffersForReuse()
{
#if defined(__GLIBC__)
    static const bool done = [] {
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 << 20);
        mallopt(M_MXFAST, 0);
        return true;
    }();
    (void)done;
#endif
}

FrameLoadStatus readFrameFile(const QString &path, const std::vector<int> &hotX,
                              const std::vector<int> &hotY,
                              std::vector<CImgObj<float> *> &images, QString *error, FrameLoadNotes *notes)
{
    FrameLoadNotes ownNotes;
    FrameLoadNotes &noted = notes ? *notes : ownNotes;
    keepFrameBuffersForReuse();
    const QFileInfo info(path);
    const QString suffix = info.suffix().toLower();
    auto failed = [error](const QString &reason) {
        if (error)
            *error = reason;
        return FrameLoadStatus::Failed;
    };
    // Only a regular file is read (a pipe would wait for a writer, a
    // device read without end); its size is not bounded here, as each
    // format reads only the bytes its header declares, checked against the
    // file's size.
    switch (outsideFileRefusal(QFile::encodeName(path).toStdString(), noFileSizeLimit)) {
    case FileRefusal::None:
    case FileRefusal::TooLarge:
        break;
    case FileRefusal::Missing:
        return failed(QStringLiteral("the file does not exist"));
    case FileRefusal::Folder:
        return failed(QStringLiteral("a folder, not a file"));
    case FileRefusal::NotRegular:
        return failed(QStringLiteral("not a regular file (a pipe or a device)"));
    case FileRefusal::Unreadable:
        return failed(QStringLiteral("the file cannot be read"));
    }
    std::vector<CImgObj<float> *> sections;
    try {
        std::string reason;
        if (suffix == QLatin1String("dm3")) {
            std::unique_ptr<CImgObj<float>> image(new CImgObj<float>);
            if (loadDm3Image(image.get(), path.toStdWString(), &reason) != 1)
                return failed(QString::fromStdString(reason));
            zeroUnusablePixels(*image, noted);
            fixBadPixels(*image, hotX, hotY);
            images.push_back(image.get());
            image.release();
            return FrameLoadStatus::Loaded;
        }
        if (suffix == QLatin1String("mrc")) {
            MrcFileFacts facts;
            if (readMrc(path.toStdWString(), sections, &reason, &facts) != 1 || sections.empty()) {
                freeAll(sections);
                return failed(QString::fromStdString(reason));
            }
            if (facts.sectionsRead < facts.declaredSections) {
                freeAll(sections);
                return failed(mrcShortText(facts));
            }
            noted.extraBytes += std::max<qint64>(0, facts.dataBytes - facts.declaredBytes);
            noted.mrcMode = facts.mode;
            // (only float data can hold values that are not numbers; the
            // reader counts those it reads straight as they arrive)
            if (facts.mode == 2 && facts.unusableValues != 0) {
                for (CImgObj<float> *section : sections)
                    zeroUnusablePixels(*section, noted);
            }
            if (!sections.empty())
                fixBadPixels(*sections.front(), hotX, hotY);
            images.reserve(images.size() + sections.size());
            images.insert(images.end(), sections.begin(), sections.end());
            sections.clear();
            return FrameLoadStatus::Loaded;
        }
        QImageReader reader(path);
        // A picture's header alone gives its size, and a few bytes of
        // compressed data can claim any: a size no frame can have is
        // refused from the header, before anything is decoded or
        // allocated.
        const QSize declared = reader.size();
        if (declared.isValid() && !isPossibleFrameSize(declared.width(), declared.height()))
            return failed(QStringLiteral("the header declares %1\u00D7%2 pixels, more than a frame can have (at most "
                                         "%3 pixels, %4 a side); the picture is not read")
                              .arg(declared.width())
                              .arg(declared.height())
                              .arg(kLargestFramePixels)
                              .arg(kLargestFrameSide));
        QImage picture = reader.read();
        if (picture.isNull())
            return failed(reader.errorString());
        std::unique_ptr<CImgObj<float>> image(new CImgObj<float>);
        if (!rasterToGrey(picture, *image))
            throw std::bad_alloc();
        fixBadPixels(*image, hotX, hotY);
        images.push_back(image.get());
        image.release();
        return FrameLoadStatus::Loaded;
    } catch (const std::bad_alloc &e) {
        freeAll(sections);
        freeAll(images);
        if (error)
            *error = QString::fromLocal8Bit(e.what());
        return FrameLoadStatus::OutOfMemory;
    }
}

bool readFrameRows(const QString &path, const std::vector<int> &hotX, const std::vector<int> &hotY, int first,
                   int count, CImgObj<float> &rows, int &rowsFrom, int &width, int &height, FrameLoadNotes *notes)
{
    keepFrameBuffersForReuse();
    if (QFileInfo(path).suffix().toLower() != QLatin1String("mrc"))
        return false;
    // fixBadPixels repairs nothing when the lists differ in length.
    const bool repairs = hotX.size() == hotY.size();
    int from = first, to = first + count;
    auto rowsOf = [&](int w, int h, int &start, int &rowCount) {
        if (first < 0 || count < 1 || count > h - first)
            return false;
        // A hot pixel repaired within the rows reads the rows beside it;
        // those are needed too, with the hot pixels in them, until no
        // repair within the rows reads outside them.
        for (bool grown = repairs; grown;) {
            grown = false;
            for (std::size_t i = 0; i < hotX.size(); ++i) {
                const int x = hotX[i], y = hotY[i];
                if (x < 1 || x >= w - 1 || y < 1 || y >= h - 1 || y < from || y >= to)
                    continue;
                if (y - 1 < from) {
                    from = y - 1;
                    grown = true;
                }
                if (y + 2 > to) {
                    to = y + 2;
                    grown = true;
                }
            }
        }
        start = from;
        rowCount = to - from;
        return true;
    };
    try {
        if (readMrcFloatRows(path.toStdWString(), rowsOf, rows, width, height) != 1)
            return false;
        rowsFrom = from;
        FrameLoadNotes ownNotes;
        FrameLoadNotes &noted = notes ? *notes : ownNotes;
        noted.mrcMode = 2;  // the rows of float frames only
        FrameLoadNotes rowNotes;
        zeroUnusablePixels(rows, rowNotes);
        if (rowNotes.any()) {
            // The frame is named once, with what the whole of it holds (a
            // command that reads it whole later says nothing more): those
            // are counted in a read of the whole file, rare as such frames
            // are.
            std::vector<CImgObj<float> *> whole;
            FrameLoadNotes wholeNotes;
            if (readFrameFile(path, {}, {}, whole, nullptr, &wholeNotes) == FrameLoadStatus::Loaded && wholeNotes.any())
                rowNotes = wholeNotes;
            freeAll(whole);
        }
        noted.nonFinitePixels += rowNotes.nonFinitePixels;
        noted.hugePixels += rowNotes.hugePixels;
        noted.extraBytes += rowNotes.extraBytes;
        if (repairs) {
            // The same repairs in the same order on the rows read: every hot
            // pixel of them whose neighbours lie in them (the others are
            // never repaired in the frame either).
            std::vector<int> xs, ys;
            for (std::size_t i = 0; i < hotX.size(); ++i) {
                if (hotY[i] >= from && hotY[i] < to) {
                    xs.push_back(hotX[i]);
                    ys.push_back(hotY[i] - from);
                }
            }
            fixBadPixels(rows, xs, ys);
        }
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}
