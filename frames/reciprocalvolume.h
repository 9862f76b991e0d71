// A cubic voxel grid of reciprocal space filled from the frames of a
// rotation series: every pixel is put on the Ewald sphere of its frame,
// turned by the frame's tilt, and the voxel it falls in keeps the largest
// value that reached it. The grid is written as one MRC stack, slice by
// slice, without a second copy in memory.
#ifndef TESRAP_FRAMES_RECIPROCALVOLUME_H
#define TESRAP_FRAMES_RECIPROCALVOLUME_H

#include "crystal/matrix33.h"
#include "crystal/vec3d.h"
#include "image/imgobj.h"

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>

class ReciprocalVolume
{
public:
    ReciprocalVolume();
    ~ReciprocalVolume();
    ReciprocalVolume(const ReciprocalVolume &) = delete;
    ReciprocalVolume &operator=(const ReciprocalVolume &) = delete;

    void setWavelength(double wavelength) { this->wavelength = wavelength; }
    // Also the edge of a voxel (1/Angstrom).
    void setPixelSize(double size) { pixelSize = size; }
    // The in-plane angle of the rotation axis on the frames (degrees); set
    // before frames are added.
    void setRotationAxis(double degrees);
    // Threads that map the rows of one frame (at least 1). Each voxel keeps
    // the largest value, so the grid does not depend on the order in which
    // the rows arrive.
    void setThreadCount(int threads);

    // Frees the old grid and builds depth zeroed slices of width x height;
    // false, with no grid, when memory runs out.
    bool allocate(int width, int height, int depth);
    // Maps one frame, centre = its direct-beam position (pixels), tilt in
    // degrees; false only for a null or empty image.
    bool addFrame(const CImgObj<float> *image, const double centre[2], double tilt);
    // The point of the Ewald sphere on the ray from its centre (0, 0, 1/lambda)
    // through point.
    Vec3D projectOntoEwaldSphere(const Vec3D &point) const;

    // MODE 2 (the float voxels) or MODE 1 (each voxel scaled from min..max
    // onto 0..255). Written whole or not at all; false when there is no grid
    // or the file cannot be written, and when *stop turns true while the
    // slices are written (looked at before each slice; path is then left
    // as it was).
    bool save(const QString &path, const std::atomic<bool> *stop = nullptr) const;
    bool saveScaled(const QString &path, double min, double max, const std::atomic<bool> *stop = nullptr) const;
    void clear();

    const QList<CImgObj<float> *> &volumeSlices() const { return slices; }
    int threadCount() const { return threads; }

    // Bytes a volume of n^3 voxels takes while it is built and written.
    static std::uint64_t bytesNeeded(int n);

private:
    void mapRows(const CImgObj<float> &image, double cx, double cy, const Matrix33 &tiltRotation, int rowBegin,
                 int rowEnd);
    template <typename Row>
    bool writeSlices(const QString &path, int mode, int bytesPerVoxel, const std::atomic<bool> *stop, Row row) const;

    double wavelength = 0.0251;
    double pixelSize = 1.0;
    double rotationAxis = 0;
    Matrix33 axisRotation;
    QList<CImgObj<float> *> slices;
    int threads = 1;
};

// Memory the system can give this process now (bytes), 0 when it cannot
// tell.
std::uint64_t availableMemoryBytes();

#endif
