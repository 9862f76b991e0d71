// The reciprocal-space volume: where pixels land, the largest value per
// voxel whatever the order and the number of threads, and the MRC files read
// back by an independent reader (python3-mrcfile).
#include "frames/reciprocalvolume.h"

#include "crystal/peak3d.h"
#include "lib/image/formats_testutil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

using formats_test::PythonRun;
using formats_test::runPython;

namespace {

// Slices are indexed by z and stored row by row, so x runs fastest. The caller keeps x and y
// within the slice; they are not checked here.
float voxel(const ReciprocalVolume &v, int x, int y, int z)
{
    const CImgObj<float> *slice = v.volumeSlices().at(z);
    return slice->data()[y * slice->width() + x];
}

// The voxels that hold something, as (x, y, z).
QList<QVector<int>> filledVoxels(const ReciprocalVolume &v)
{
    // Zero is the mark of an empty voxel, so a pixel of value zero leaves no trace in this list.
    // Tests that count voxels therefore use non-zero pixels.
    QList<QVector<int>> filled;
    const int n = v.volumeSlices().size();
    for (int z = 0; z < n; ++z) {
        const CImgObj<float> *s = v.volumeSlices().at(z);
        for (int y = 0; y < s->height(); ++y)
            for (int x = 0; x < s->width(); ++x)
                if (s->data()[y * s->width() + x] != 0)
                    filled.append({x, y, z});
    }
    return filled;
}

// The caller takes ownership of the frame. The same seed gives the same pixels, and about one in
// twenty is negative, which the largest-value test relies on.
CImgObj<float> *randomFrame(int w, int h, unsigned seed)
{
    auto *image = new CImgObj<float>;
    image->resize(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-50.0f, 1000.0f);
    for (int i = 0; i < image->count(); ++i)
        image->data()[i] = value(rng);
    return image;
}

// Prepares a cubic grid of n voxels a side. It returns void because ASSERT_TRUE can only be used
// in such a function.
void setUp(ReciprocalVolume &v, int n, double axis)
{
    v.setWavelength(0.0251);
    v.setPixelSize(0.002);
    v.setRotationAxis(axis);
    ASSERT_TRUE(v.allocate(n, n, n));
}

} // namespace

// A tilt turns the frame about an axis through the direct beam, so the beam's own pixel must stay
// in the same voxel for each angle. Even and odd sizes are tried because the middle is rounded
// down: 10 and 11 both give 5.
TEST(ReciprocalVolume, TheDirectBeamLandsInTheMiddleVoxelForEveryTiltAndSize)
{
    for (int n : {10, 11, 64, 101}) {
        for (double tilt : {0.0, 17.5, -60.0}) {
            SCOPED_TRACE(QStringLiteral("N %1 tilt %2").arg(n).arg(tilt).toStdString());
            ReciprocalVolume v;
            setUp(v, n, 30.0);
            CImgObj<float> frame;
            ASSERT_TRUE(frame.resize(9, 7));
            frame.setZero();
            // Row 3, column 4 of a frame nine pixels wide, which is the centre given below as x =
            // 4, y = 3.
            frame.data()[3 * 9 + 4] = 500.0f;
            const double centre[2] = {4.0, 3.0};
            ASSERT_TRUE(v.addFrame(&frame, centre, tilt));
            const QList<QVector<int>> filled = filledVoxels(v);
            ASSERT_EQ(filled.size(), 1);
            // the lower corner of voxel n/2 (integer half): the middle voxel of an odd size
            EXPECT_EQ(filled.first(), (QVector<int>{n / 2, n / 2, n / 2}));
            EXPECT_EQ(voxel(v, n / 2, n / 2, n / 2), 500.0f);
        }
    }
}

TEST(ReciprocalVolume, TheCentreRowBendsTowardPlusZAndOutsidePixelsDrop)
{
    ReciprocalVolume v;
    setUp(v, 40, 0.0);
    CImgObj<float> frame;
    ASSERT_TRUE(frame.resize(201, 1));
    // Values start at 1 rather than 0, so that the first pixel would also show up as a filled
    // voxel.
    for (int i = 0; i < 201; ++i)
        frame.data()[i] = 1.0f + i;
    // The row reaches 100 pixels to either side of the centre while the grid reaches only about 20
    // voxels, so most pixels fall outside and must be dropped.
    const double centre[2] = {100.0, 0.0};
    ASSERT_TRUE(v.addFrame(&frame, centre, 0.0));
    const QList<QVector<int>> filled = filledVoxels(v);
    ASSERT_FALSE(filled.isEmpty());
    for (const QVector<int> &p : filled) {
        EXPECT_EQ(p[1], 20);
        EXPECT_GE(p[2], 20);
    }
    // 201 pixels about one voxel apart: only the 40 columns of the grid
    // keep any (the sphere pulls the points a little toward the centre)
    EXPECT_LE(filled.size(), 40);
    EXPECT_GE(filled.size(), 38);
    // Points on the sphere: the projection keeps their distance from its centre.
    const Vec3D e = v.projectOntoEwaldSphere(Vec3D(0.3f, -0.2f, 0.0f));
    // The sphere has radius 1 / 0.0251, about 39.84, and its centre on the z axis at that height,
    // so it passes through the origin. Left unprojected, the point would be about 0.0016 too far
    // from the centre, more than the tolerance of 0.001.
    const double r = 1.0 / 0.0251;
    EXPECT_NEAR(std::sqrt(e.x * e.x + e.y * e.y + (e.z - r) * (e.z - r)), r, 1e-3);
}

// Taking the larger value gives the same result in whatever order pixels arrive. One volume gets
// the frames first to last on one thread, the other last to first on seven, and the two must agree
// bit for bit.
TEST(ReciprocalVolume, EveryVoxelKeepsTheLargestValueWhateverTheOrderAndThreads)
{
    std::vector<std::unique_ptr<CImgObj<float>>> frames;
    for (unsigned s = 0; s < 6; ++s)
        frames.emplace_back(randomFrame(96, 80, s + 1));
    const double tilts[] = {-10.0, -5.5, 0.0, 0.5, 4.0, 12.0};
    // The centre lies between pixels, and the tilted frames all pass through the origin, so they
    // compete for the voxels around the middle.
    const double centre[2] = {47.3, 41.8};

    ReciprocalVolume forward, backward;
    setUp(forward, 48, 25.0);
    setUp(backward, 48, 25.0);
    forward.setThreadCount(1);
    backward.setThreadCount(7);
    EXPECT_EQ(backward.threadCount(), 7);
    for (int i = 0; i < 6; ++i)
        forward.addFrame(frames[std::size_t(i)].get(), centre, tilts[i]);
    for (int i = 5; i >= 0; --i)
        backward.addFrame(frames[std::size_t(i)].get(), centre, tilts[i]);
    int filled = 0;
    for (int z = 0; z < 48; ++z) {
        const CImgObj<float> *a = forward.volumeSlices().at(z);
        const CImgObj<float> *b = backward.volumeSlices().at(z);
        ASSERT_EQ(std::memcmp(a->data(), b->data(), sizeof(float) * std::size_t(a->count())), 0) << "slice " << z;
        for (int i = 0; i < a->count(); ++i) {
            // The frames hold values down to -50, but an untouched voxel is zero and only a larger
            // value replaces it, so negative pixels leave no mark.
            EXPECT_GE(a->data()[i], 0.0f);
            filled += a->data()[i] > 0;
        }
    }
    // Two empty grids would also compare equal; this makes sure the comparison covered real data.
    EXPECT_GT(filled, 1000);

    // Two frames on the same voxel: the larger value stays.
    ReciprocalVolume two;
    setUp(two, 10, 0.0);
    CImgObj<float> one;
    ASSERT_TRUE(one.resize(1, 1));
    const double here[2] = {0.0, 0.0};
    // The largest value comes second, so keeping the last would leave 120, keeping the first 70,
    // and adding up 440.
    for (float value : {70.0f, 250.0f, 120.0f}) {
        one.data()[0] = value;
        two.addFrame(&one, here, 0.0);
    }
    EXPECT_EQ(voxel(two, 5, 5, 5), 250.0f);
    EXPECT_FALSE(two.addFrame(nullptr, here, 0.0));
}

TEST(ReciprocalVolume, FilesAreReadBackByMrcfile)
{
    if (formats_test::pythonModuleMissing("mrcfile"))
        GTEST_SKIP() << "python3-mrcfile is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ReciprocalVolume v;
    setUp(v, 10, 0.0);
    // a few known voxels
    const struct { int x, y, z; float value; } marks[] = {{1, 2, 3, 7.5f}, {9, 0, 0, 300.0f}, {5, 5, 5, 128.0f}};
    // Writes straight into the volume's own slices, past addFrame; the first mark goes to index 2
    // * 10 + 1 = 21 of slice 3.
    for (const auto &m : marks)
        v.volumeSlices().at(m.z)->data()[m.y * 10 + m.x] = m.value;
    const QString raw = dir.filePath(QStringLiteral("raw.mrc"));
    const QString scaled = dir.filePath(QStringLiteral("scaled.mrc"));
    ASSERT_TRUE(v.save(raw));
    ASSERT_TRUE(v.saveScaled(scaled, 0.0, 255.0));
    // A 1024-byte header followed by two bytes per voxel, 3024 in total; the raw file has four
    // bytes per voxel and comes to 5024.
    EXPECT_EQ(QFileInfo(scaled).size(), 1024 + 10 * 10 * 10 * 2);
    EXPECT_EQ(QFileInfo(raw).size(), 1024 + 10 * 10 * 10 * 4);

    // data[z, row, x] with the rows of a section stored last row first
    const char *script = R"(
import sys, json, mrcfile
out = []
for path in sys.argv[1:]:
    assert mrcfile.validate(path, print_file=sys.stderr), path
    with mrcfile.open(path, permissive=False) as m:
        d = m.data
        out.append({'mode': int(m.header.mode), 'shape': list(d.shape),
                    'cell': [float(m.voxel_size.x), float(m.voxel_size.y), float(m.voxel_size.z)],
                    'marks': [float(d[3, 9 - 2, 1]), float(d[0, 9, 9]), float(d[5, 4, 5])],
                    'sum': float(d.astype('float64').sum())})
print(json.dumps(out))
)";
    // The script reports the files in argument order, so the raw one comes first in the array.
    const PythonRun run = runPython(QString::fromLatin1(script), {raw, scaled});
    EXPECT_PYTHON_OK(run);
    const QJsonArray files = QJsonDocument::fromJson(run.out).array();
    ASSERT_EQ(files.size(), 2);
    const QJsonObject r = files[0].toObject(), s = files[1].toObject();
    // In the MRC format, mode 2 is 32-bit float and mode 1 is signed 16-bit integer.
    EXPECT_EQ(r["mode"].toInt(), 2);
    EXPECT_EQ(s["mode"].toInt(), 1);
    for (const QJsonObject &f : {r, s}) {
        EXPECT_EQ(f["shape"].toArray(), (QJsonArray{10, 10, 10}));
        EXPECT_EQ(f["cell"].toArray(), (QJsonArray{1.0, 1.0, 1.0}));
    }
    EXPECT_EQ(r["marks"].toArray(), (QJsonArray{7.5, 300.0, 128.0}));
    // The sum of the whole volume shows that nothing but the three marks was written.
    EXPECT_DOUBLE_EQ(r["sum"].toDouble(), 7.5 + 300.0 + 128.0);
    // scaled from 0..255: 7.5 -> 7, 300 -> 255 (saturated), 128 -> 128
    EXPECT_EQ(s["marks"].toArray(), (QJsonArray{7.0, 255.0, 128.0}));
    EXPECT_DOUBLE_EQ(s["sum"].toDouble(), 7.0 + 255.0 + 128.0);
}

TEST(ReciprocalVolume, NoGridWritesNothingAndTheMemoryNeedIsTheGrid)
{
    QTemporaryDir dir;
    ReciprocalVolume v;
    EXPECT_FALSE(v.save(dir.filePath(QStringLiteral("none.mrc"))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("none.mrc"))));
    EXPECT_FALSE(v.allocate(0, 10, 10));
    // Casting the first factor makes the whole product 64-bit. The upper bound below leaves about
    // 35 million bytes above the 500 million of the voxels.
    EXPECT_GE(ReciprocalVolume::bytesNeeded(500), std::uint64_t(500) * 500 * 500 * 4);
    EXPECT_LT(ReciprocalVolume::bytesNeeded(500), std::uint64_t(510) * 1024 * 1024);
    // 2000 voxels a side need 32 billion bytes, a result that 32-bit arithmetic could not hold.
    EXPECT_GE(ReciprocalVolume::bytesNeeded(2000), std::uint64_t(32) * 1000 * 1000 * 1000);
    EXPECT_GT(availableMemoryBytes(), std::uint64_t(0));
}

// A save whose stop turns true while the slices are written ends at the
// next slice: the target is left as it was and no temporary file stays.
// The flag is turned by a thread that waits for the temporary to appear.
TEST(ReciprocalVolume, AStoppedSaveLeavesTheTargetAsItWas)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("volume.mrc"));
    {
        // The inner scope closes the file, so the old contents are on disk before a save is tried.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the volume before");
    }
    ReciprocalVolume volume;
    ASSERT_TRUE(volume.allocate(16, 16, 16));
    // Builds a new QDir on each call and so always sees the current directory contents; the
    // watching thread below calls it too.
    const auto temporaries = [&] {
        return QDir(dir.path()).entryList(QStringList{QStringLiteral("*.~tesrap-unfinished-save-*")},
                                          QDir::Files | QDir::Hidden);
    };
    for (bool scaled : {false, true}) {
        SCOPED_TRACE(scaled ? "scaled" : "raw");
        // Stop is already set before the call, so both kinds of save must refuse without touching
        // the target.
        std::atomic<bool> stop{true};
        EXPECT_FALSE(scaled ? volume.saveScaled(path, 0, 1, &stop) : volume.save(path, &stop));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("the volume before"));
        EXPECT_TRUE(temporaries().isEmpty());
    }
    // stopped half-way, from another thread
    ReciprocalVolume large;
    // 256 million bytes of voxels, to keep the save running long enough for the watcher, which
    // looks every 200 microseconds, to stop it midway.
    ASSERT_TRUE(large.allocate(400, 400, 400));
    // The second flag lets the watcher finish if it never sees a temporary file; otherwise its
    // loop would not end and join would hang.
    std::atomic<bool> stop{false}, returned{false};
    std::thread watch([&] {
        while (temporaries().isEmpty() && !returned)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        stop = true;
    });
    EXPECT_FALSE(large.save(path, &stop));
    // Must be set before the join, which waits for the watcher's loop to end.
    returned = true;
    watch.join();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("the volume before"));
    EXPECT_TRUE(temporaries().isEmpty());
    // and unstopped, written whole
    std::atomic<bool> go{false};
    // A stop flag that stays false must not hinder the save: the old text is replaced by a full
    // file of 1024 + 16384 = 17408 bytes.
    EXPECT_TRUE(volume.save(path, &go));
    EXPECT_EQ(QFileInfo(path).size(), 1024 + 16 * 16 * 16 * 4);
}
