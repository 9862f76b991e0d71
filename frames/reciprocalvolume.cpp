#include "frames/reciprocalvolume.h"

#include "crystal/peak3d.h"
#include "frames/sidefileio.h"
#include "image/histogram.h"
#include "image/mrcfile.h"

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <unistd.h>
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the volume writer stores the host's floats as they are");

namespace {

// voxel := max(voxel, value) for value > 0, safe against other threads doing
// the same. Non-negative floats order as their bit patterns do, so the
// comparison runs on the integers.
inline void keepLarger(float *voxel, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    auto *cell = reinterpret_cast<std::uint32_t *>(voxel);
    std::uint32_t old = __atomic_load_n(cell, __ATOMIC_RELAXED);
    while (bits > old) {
        if (__atomic_compare_exchange_n(cell, &old, bits, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            return;
    }
}

} // namespace

ReciprocalVolume::ReciprocalVolume() : axisRotation(rotationAboutZ(0.0)) {}

ReciprocalVolume::~ReciprocalVolume()
{
    clear();
}

void ReciprocalVolume::setRotationAxis(double degrees)
{
    rotationAxis = degrees;
    axisRotation = rotationAboutZ(degrees);
}

void ReciprocalVolume::setThreadCount(int count)
{
    threads = std::max(1, count);
}

void ReciprocalVolume::clear()
{
    qDeleteAll(slices);
    slices.clear();
}

bool ReciprocalVolume::allocate(int width, int height, int depth)
{
    clear();
    if (width < 1 || height < 1 || depth < 1)
        return false;
    try {
        slices.reserve(depth);
        for (int z = 0; z < depth; ++z) {
            auto *slice = new CImgObj<float>;
            if (!slice->resize(width, height)) {
                delete slice;
                throw std::bad_alloc();
            }
            slice->setZero();
            slices.append(slice);
        }
    } catch (const std::exception &e) {
        qDebug() << e.what();
        clear();
        return false;
    }
    return true;
}

std::uint64_t ReciprocalVolume::bytesNeeded(int n)
{
    const std::uint64_t side = n > 0 ? std::uint64_t(n) : 0;
    // The grid, plus the row buffers of the writer and a slice's worth of
    // slack for the list and the allocator.
    return side * side * side * sizeof(float) + side * side * sizeof(float) + side * 4 * sizeof(float);
}

Vec3D ReciprocalVolume::projectOntoEwaldSphere(const Vec3D &p) const
{
    // In double precision: with the sphere's centre rounded to single
    // precision, the direct beam itself would land a hair below the origin.
    const double radius = 1.0 / wavelength;
    const double dz = p.z - radius;
    const double length = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + dz * dz);
    if (!(length > 0))
        return p;
    const double ratio = (length - radius) / length;
    return Vec3D(static_cast<float>(p.x - p.x * ratio), static_cast<float>(p.y - p.y * ratio),
                 static_cast<float>(p.z - dz * ratio));
}

void ReciprocalVolume::mapRows(const CImgObj<float> &image, double cx, double cy, const Matrix33 &tilt, int rowBegin,
                               int rowEnd)
{
    const int w = slices.first()->width();
    const int h = slices.first()->height();
    const int n = slices.size();
    // The origin lies at the lower corner of voxel (w/2, h/2, n/2), integer
    // halves: for an odd size that is the middle voxel.
    const double ox = w / 2, oy = h / 2, oz = n / 2;
    const double radius = 1.0 / wavelength;
    const double radius2 = radius * radius;
    // The tilt with the voxel size folded in: voxel coordinates straight
    // from the point on the sphere.
    double t[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            t[r][c] = tilt.m[r][c] / pixelSize;
    // The rotation about z keeps the frame's plane: r.z = 0.
    const auto &a = axisRotation.m;
    const int width = image.width();
    for (int j = rowBegin; j < rowEnd; ++j) {
        const float *row = image.data() + std::size_t(j) * std::size_t(width);
        const double py = (j - cy) * pixelSize;
        const double bx = a[0][1] * py, by = a[1][1] * py;
        for (int i = 0; i < width; ++i) {
            const float value = row[i];
            if (!(value > 0))  // the grid starts at 0: nothing smaller shows, NaN never does
                continue;
            const double px = (i - cx) * pixelSize;
            const double rx = a[0][0] * px + bx;
            const double ry = a[1][0] * px + by;
            // e = c + (r - c) R / |r - c|, the sphere's centre c = (0, 0, R);
            // the direct beam (r = 0) is the origin exactly.
            const double k = radius / std::sqrt(rx * rx + ry * ry + radius2);
            const double ex = rx * k, ey = ry * k, ez = radius - radius * k;
            const double vx = t[0][0] * ex + t[0][1] * ey + t[0][2] * ez + ox;
            const double vy = t[1][0] * ex + t[1][1] * ey + t[1][2] * ez + oy;
            const double vz = t[2][0] * ex + t[2][1] * ey + t[2][2] * ez + oz;
            // Points below the grid drop rather than join its first voxel;
            // written so that NaN (a zero pixel size or wavelength) drops too.
            if (!(vx >= 0 && vx < w && vy >= 0 && vy < h && vz >= 0 && vz < n))
                continue;
            CImgObj<float> *slice = slices[static_cast<int>(vz)];
            keepLarger(slice->data() + std::size_t(static_cast<int>(vy)) * std::size_t(w) + std::size_t(static_cast<int>(vx)),
                       value);
        }
    }
}

bool ReciprocalVolume::addFrame(const CImgObj<float> *image, const double centre[2], double tilt)
{
    if (image == nullptr || image->isEmpty())
        return false;
    if (slices.isEmpty())
        return true;
    const Matrix33 tiltRotation = rotationAboutX(tilt);
    const int rows = image->height();
    const int count = std::min(threads, std::max(1, rows / 16));
    if (count <= 1) {
        mapRows(*image, centre[0], centre[1], tiltRotation, 0, rows);
        return true;
    }
    std::vector<std::thread> workers;
    workers.reserve(std::size_t(count - 1));
    const int block = (rows + count - 1) / count;
    for (int k = 1; k < count; ++k) {
        const int begin = std::min(rows, k * block);
        const int end = std::min(rows, begin + block);
        workers.emplace_back([this, image, centre, &tiltRotation, begin, end] {
            mapRows(*image, centre[0], centre[1], tiltRotation, begin, end);
        });
    }
    mapRows(*image, centre[0], centre[1], tiltRotation, 0, std::min(rows, block));
    for (std::thread &worker : workers)
        worker.join();
    return true;
}

template <typename Row>
bool ReciprocalVolume::writeSlices(const QString &path, int mode, int bytesPerVoxel, const std::atomic<bool> *stop,
                                   Row row) const
{
    if (slices.isEmpty())
        return false;
    const int w = slices.first()->width();
    const int h = slices.first()->height();
    const std::vector<char> header = buildMrcHeader(w, h, slices.size(), mode);
    if (header.empty())
        return false;
    WholeFileWriter file(path);
    if (!file.open())
        return false;
    bool ok = file.write(header.data(), qint64(header.size()));
    std::vector<char> bytes(std::size_t(w) * std::size_t(bytesPerVoxel));
    const qint64 rowBytes = qint64(bytes.size());
    // Each slice is one section, its rows in the reverse order of the grid's.
    for (int z = 0; ok && z < slices.size(); ++z) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            ok = false;
            break;
        }
        const CImgObj<float> *slice = slices[z];
        for (int r = h - 1; ok && r >= 0; --r) {
            const char *out = row(slice->data() + std::size_t(r) * std::size_t(w), w, bytes.data());
            ok = file.write(out, rowBytes);
        }
    }
    if (!ok) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool ReciprocalVolume::save(const QString &path, const std::atomic<bool> *stop) const
{
    return writeSlices(path, 2, int(sizeof(float)), stop, [](const float *voxels, int, char *) {
        return reinterpret_cast<const char *>(voxels);
    });
}

bool ReciprocalVolume::saveScaled(const QString &path, double min, double max, const std::atomic<bool> *stop) const
{
    const int w = slices.isEmpty() ? 0 : slices.first()->width();
    std::vector<unsigned char> grey(std::size_t(std::max(0, w)));
    return writeSlices(path, 1, int(sizeof(std::int16_t)), stop, [&grey, min, max](const float *voxels, int n, char *bytes) {
        scaleToDisplayByRange(voxels, grey.data(), n, float(min), float(max), 0.0f, 255.0f);
        for (int i = 0; i < n; ++i) {
            const std::int16_t v = grey[std::size_t(i)];
            std::memcpy(bytes + 2 * std::size_t(i), &v, sizeof v);
        }
        return static_cast<const char *>(bytes);
    });
}

std::uint64_t availableMemoryBytes()
{
#if defined(__linux__)
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = meminfo.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("MemAvailable:")) {
                const QList<QByteArray> parts = line.simplified().split(' ');
                bool ok = false;
                const qulonglong kb = parts.value(1).toULongLong(&ok);
                if (ok)
                    return std::uint64_t(kb) * 1024u;
            }
        }
    }
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        return std::uint64_t(pages) * std::uint64_t(pageSize);
#endif
    return 0;
}
