// Loading one 2048 x 2048 frame through the frame loader (the reader, the
// conversion to float and the hot-pixel repair) from DM3 and MRC files of
// 16-bit and 32-bit float pixels and from a 16-bit TIFF, against a plain
// fread of the same file's bytes in the same run.  The files sit in the
// page cache.
#include "frames/frameloading.h"
#include "image/imgobj.h"
#include "image/mrcfile.h"
#include "support/dm3writer.h"
#include "support/tiffwriter.h"

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int frameSide = 2048;

struct SeriesFrames
{
    QTemporaryDir dir;
    std::string dm3, mrc, tif, dm3Float, mrcFloat;
    std::vector<int> hotX, hotY;

    SeriesFrames()
    {
        // The baselines run with the allocator set as frame loading sets it.
        keepFrameBuffersForReuse();
        // A noisy 16-bit frame.
        std::vector<std::uint16_t> levels(std::size_t(frameSide) * frameSide);
        for (std::size_t i = 0; i < levels.size(); ++i)
            levels[i] = std::uint16_t((i * 2654435761u) >> 16);

        Dm3Image image;
        image.width = frameSide;
        image.height = frameSide;
        image.dataType = 10;  // unsigned 16-bit
        image.pixels.assign(levels.begin(), levels.end());
        Dm3Image thumbnail;
        thumbnail.width = 128;
        thumbnail.height = 128;
        thumbnail.dataType = 10;
        thumbnail.pixels.assign(128 * 128, 1.0);
        dm3 = dir.path().toStdString() + "/frame.dm3";
        if (!writeBytes(dm3, Dm3Writer(false).imageFile({thumbnail, image}, 0)))
            std::abort();

        CImgObj<unsigned short> frame;
        frame.setData(levels.data(), frameSide, frameSide);
        mrc = dir.path().toStdString() + "/frame.mrc";
        if (!writeMrc(std::vector<CImgObj<unsigned short> *>{&frame}, QString::fromStdString(mrc).toStdWString()))
            std::abort();

        // The same frame as 32-bit floats.
        image.dataType = 2;
        thumbnail.dataType = 2;
        dm3Float = dir.path().toStdString() + "/frame-float.dm3";
        if (!writeBytes(dm3Float, Dm3Writer(false).imageFile({thumbnail, image}, 0)))
            std::abort();
        CImgObj<float> floatFrame;
        floatFrame.setData(levels.data(), frameSide, frameSide);
        mrcFloat = dir.path().toStdString() + "/frame-float.mrc";
        if (!writeMrc(std::vector<CImgObj<float> *>{&floatFrame}, QString::fromStdString(mrcFloat).toStdWString()))
            std::abort();

        tif = dir.path().toStdString() + "/frame.tif";
        if (!writeBytes(tif, buildGrey16Tiff(frameSide, frameSide, levels)))
            std::abort();

        // A few dozen hot pixels, as a detector has them.
        for (int i = 0; i < 40; ++i) {
            hotX.push_back(17 + i * 47);
            hotY.push_back(29 + i * 41);
        }
    }
};

SeriesFrames &frames()
{
    static SeriesFrames f;
    return f;
}

// Second baseline for 16-bit files: the bytes read with one fread and widened to
// floats in one plain pass, the least a loader of such a file must do (its
// output is twice the file's bytes).
void readAndWidenBytes(benchmark::State &state, const std::string &path)
{
    const std::size_t size = fileSizeOf(path);
    const std::size_t pixels = std::size_t(frameSide) * frameSide;
    for (auto _ : state) {
        state.PauseTiming();
        evictCaches();
        state.ResumeTiming();
        std::unique_ptr<char[]> buffer = freadWhole(path, size);
        if (!buffer) {
            state.SkipWithError("short read");
            break;
        }
        // 2 * pixels bytes of the file taken as the levels (the pixels, give
        // or take a header): the same amount of work as the real conversion.
        const std::size_t start = (std::size_t(size) - 2 * pixels) & ~std::size_t(1);
        const std::uint16_t *levels = reinterpret_cast<const std::uint16_t *>(buffer.get() + start);
        std::unique_ptr<float[]> out(new float[pixels]);
        for (std::size_t i = 0; i < pixels; ++i)
            out[i] = float(levels[i]);
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
    }
}

void loadFrame(benchmark::State &state, const std::string &path)
{
    const SeriesFrames &f = frames();
    const QString file = QString::fromStdString(path);
    std::vector<CImgObj<float> *> images;
    for (auto _ : state) {
        state.PauseTiming();
        evictCaches();
        state.ResumeTiming();
        if (readFrameFile(file, f.hotX, f.hotY, images) != FrameLoadStatus::Loaded || images.size() != 1
            || images[0]->width() != frameSide) {
            state.SkipWithError("frame not loaded");
            break;
        }
        benchmark::DoNotOptimize(images[0]->data());
        delete images[0];
        images.clear();
    }
}

void BM_ReadBytesDm3(benchmark::State &state) { freadWholeBaseline(state, frames().dm3); }
void BM_ReadAndWidenDm3(benchmark::State &state) { readAndWidenBytes(state, frames().dm3); }
void BM_LoadFrameDm3(benchmark::State &state) { loadFrame(state, frames().dm3); }
void BM_ReadBytesMrc(benchmark::State &state) { freadWholeBaseline(state, frames().mrc); }
void BM_ReadAndWidenMrc(benchmark::State &state) { readAndWidenBytes(state, frames().mrc); }
void BM_LoadFrameMrc(benchmark::State &state) { loadFrame(state, frames().mrc); }
void BM_ReadBytesDm3Float(benchmark::State &state) { freadWholeBaseline(state, frames().dm3Float); }
void BM_LoadFrameDm3Float(benchmark::State &state) { loadFrame(state, frames().dm3Float); }
void BM_ReadBytesMrcFloat(benchmark::State &state) { freadWholeBaseline(state, frames().mrcFloat); }
void BM_LoadFrameMrcFloat(benchmark::State &state) { loadFrame(state, frames().mrcFloat); }
void BM_ReadBytesTiff16(benchmark::State &state) { freadWholeBaseline(state, frames().tif); }
void BM_ReadAndWidenTiff16(benchmark::State &state) { readAndWidenBytes(state, frames().tif); }
void BM_LoadFrameTiff16(benchmark::State &state) { loadFrame(state, frames().tif); }

} // namespace

BENCHMARK(BM_ReadBytesDm3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndWidenDm3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFrameDm3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBytesMrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndWidenMrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFrameMrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBytesDm3Float)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFrameDm3Float)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBytesMrcFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFrameMrcFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBytesTiff16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndWidenTiff16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFrameTiff16)->Unit(benchmark::kMillisecond);

namespace {

// The part of the TIFF load that is Qt's: decoding into a 16-bit picture.
void BM_DecodeTiff16WithQt(benchmark::State &state)
{
    const QString file = QString::fromStdString(frames().tif);
    for (auto _ : state) {
        QImage picture;
        if (!picture.load(file)) {
            state.SkipWithError("not loaded");
            break;
        }
        benchmark::DoNotOptimize(picture.constBits());
    }
}

// The part that is ours: the 16-bit picture to float grey values.
void BM_GreyFromTiff16Picture(benchmark::State &state)
{
    QImage picture;
    if (!picture.load(QString::fromStdString(frames().tif)))
        std::abort();
    for (auto _ : state) {
        CImgObj<float> grey;
        if (!rasterToGrey(picture, grey))
            std::abort();
        benchmark::DoNotOptimize(grey.data());
    }
}

} // namespace

BENCHMARK(BM_DecodeTiff16WithQt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GreyFromTiff16Picture)->Unit(benchmark::kMillisecond);
