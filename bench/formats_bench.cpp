// Reading one 2048 x 2048 frame from an MRC file (float, mode 2) and from a
// DM3 file (float, little- and big-endian data), against a plain fread of the
// same file's bytes in the same run.  The files sit in the page cache, so the
// figures compare the readers' own work with the cheapest way to get the
// bytes into memory.
#include "image/dm3file.h"
#include "image/mrcfile.h"
#include "support/dm3writer.h"

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int frameSide = 2048;

// Writes the test files once and owns them: destroying `dir` deletes the directory with all three
// files, so the paths are valid only as long as this object lives.
struct FrameFiles
{
    QTemporaryDir dir;
    std::string mrc;
    std::string dm3;
    std::string dm3Big;

    FrameFiles()
    {
        std::vector<float> pixels(std::size_t(frameSide) * frameSide);
        // A multiplicative scatter without a random generator. The odd factor makes any 65536
        // consecutive pixels take each value from 0 to 16383.75 once, in steps of 0.25 that a
        // float holds exactly; pixel 1, for example, gets 31153 * 0.25 = 7788.25.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = float((i * 2654435761u) % 65536u) * 0.25f;

        CImgObj<float> frame;
        frame.setData(pixels.data(), frameSide, frameSide);
        mrc = dir.path().toStdString() + "/frame.mrc";
        if (!writeMrc(std::vector<CImgObj<float> *>{&frame}, QString::fromStdString(mrc).toStdWString()))
            std::abort();

        Dm3Image image;
        image.width = frameSide;
        image.height = frameSide;
        image.dataType = 2;
        image.pixels.assign(pixels.begin(), pixels.end());
        // A small image stored ahead of the frame, so that the loader has to pick the right one of
        // two.
        Dm3Image thumbnail;
        thumbnail.width = 128;
        thumbnail.height = 128;
        thumbnail.dataType = 2;
        thumbnail.pixels.assign(128 * 128, 1.0);
        dm3 = dir.path().toStdString() + "/frame.dm3";
        dm3Big = dir.path().toStdString() + "/frame-big.dm3";
        if (!writeBytes(dm3, Dm3Writer(false).imageFile({thumbnail, image}, 0))
            || !writeBytes(dm3Big, Dm3Writer(true).imageFile({thumbnail, image}, 0)))
            std::abort();
    }
};

// The files are written on the first call and shared by later ones. The benchmarks call this
// before their timing loops, so the writing is not measured.
const FrameFiles &files()
{
    static FrameFiles f;
    return f;
}

std::wstring wide(const std::string &path)
{
    return QString::fromStdString(path).toStdWString();
}

void BM_FreadMrcFrame(benchmark::State &state)
{
    freadWholeBaseline(state, files().mrc);
}

void BM_ReadMrcFloatFrame(benchmark::State &state)
{
    const std::wstring path = wide(files().mrc);
    for (auto _ : state) {
        state.PauseTiming();
        // Done with the timer paused, so that the eviction does not count as reading time.
        evictCaches();
        state.ResumeTiming();
        std::vector<CImgObj<float> *> images;
        if (readMrc(path, images) != 1 || images.size() != 1)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(images.front()->data());
        // The caller owns the images readMrc hands back. Freeing them here, inside the timed part,
        // keeps 16 MiB per iteration from piling up.
        for (CImgObj<float> *image : images)
            delete image;
    }
    // The 1024-byte MRC header plus 2048 * 2048 * 4 bytes of pixels: 16778240 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * (1024 + std::int64_t(frameSide) * frameSide * 4));
}

void BM_FreadDm3Frame(benchmark::State &state)
{
    freadWholeBaseline(state, files().dm3);
}

void loadDm3(benchmark::State &state, const std::string &file)
{
    const std::wstring path = wide(file);
    for (auto _ : state) {
        state.PauseTiming();
        evictCaches();
        state.ResumeTiming();
        // New in each iteration, so that no pixel buffer is carried over from the previous load.
        CImgObj<float> image;
        // The width tells the frame (2048) from the thumbnail (128).
        if (loadDm3Image(&image, path) != 1 || image.width() != frameSide)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(image.data());
    }
}

void BM_LoadDm3FloatFrame(benchmark::State &state)
{
    loadDm3(state, files().dm3);
}

// Holds the same pixels as the little-endian file, so the difference between the two load times
// shows the cost of the byte order.
void BM_LoadDm3FloatFrameBigEndian(benchmark::State &state)
{
    loadDm3(state, files().dm3Big);
}

} // namespace

BENCHMARK(BM_FreadMrcFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMrcFloatFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreadDm3Frame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDm3FloatFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDm3FloatFrameBigEndian)->Unit(benchmark::kMillisecond);
