/*
 * Supplies the benchmarks with fixed series specifications, a shared application object and a
 * timed plain read of a file. The baseline takes the file size once, then in each iteration sweeps
 * the caches with the clock paused and reads the file with it running. The sweep buffer gets its
 * size from the cache query on first use.
 */
#include "benchsupport.h"

#include "app/application.h"
#include "support/syntheticseries.h"

#include <QSettings>
#include <QTemporaryDir>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

SyntheticSeriesSpec chainSeriesSpec(int frames)
{
    SyntheticSeriesSpec spec;
    spec.baseName = QStringLiteral("chain");
    spec.width = spec.height = 1024;
    spec.beamCentre = QPointF(515.37, 506.82);
    spec.pixelSize = 0.0025;
    spec.a = 5.4;
    spec.b = 9.8;
    spec.c = 12.1;
    spec.beta = 103.5;
    spec.spaceGroup = 14;
    spec.tiltStart = -60.0;
    // With 400 frames the last one is at -60 + 399 x 0.3 = 59.7 degrees.
    spec.tiltStep = 0.3;
    spec.frameCount = frames;
    spec.hotPixelCount = 12;
    spec.seed = 3;
    return spec;
}

SyntheticSeriesSpec largeSeriesSpec()
{
    SyntheticSeriesSpec spec;
    spec.a = 24;
    spec.b = 28;
    spec.c = 33;
    spec.beta = 100;
    spec.width = spec.height = 2048;
    spec.beamCentre = QPointF(1024.5, 1020.25);
    spec.pixelSize = 0.0008;
    spec.excitationLimit = 0.0025;
    spec.frameCount = 400;
    spec.tiltStart = -50;
    spec.tiltStep = 0.25;
    spec.sweepLength = 10;
    return spec;
}

void ensureApplication()
{
    // Static, so the folder lasts for the run and is removed at exit.
    static QTemporaryDir settingsDir;
    static int argc = 1;
    static char name[] = "tesrap_bench";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication::instance() != nullptr)
        return;
    qputenv("XDG_CONFIG_HOME", settingsDir.path().toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    // Resources linked in from a static library are not registered by themselves, so this is done
    // before the Application is built.
    Q_INIT_RESOURCE(tesrap);
    new Application(argc, argv);
}

std::size_t lastLevelCacheBytes()
{
    long bytes = -1;
#ifdef _SC_LEVEL3_CACHE_SIZE
    bytes = sysconf(_SC_LEVEL3_CACHE_SIZE);
    // sysconf gives 0 or -1 for a size it does not know.
    if (bytes <= 0)
        bytes = sysconf(_SC_LEVEL2_CACHE_SIZE);
#endif
    if (bytes <= 0) {
        // The kernel's view: the largest cache of the first processor.
        for (int index = 0; index < 8; ++index) {
            std::FILE *f = std::fopen(
                ("/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/size").c_str(), "r");
            if (f == nullptr)
                break;
            long kib = 0;
            char unit = 0;
            // A size of "32768K" gives 32768 << 10 = 33554432 bytes, and "32M" gives the same
            // through the shift by 20. A number without a unit counts as KiB.
            if (std::fscanf(f, "%ld%c", &kib, &unit) >= 1)
                bytes = std::max(bytes, unit == 'M' ? kib << 20 : kib << 10);
            std::fclose(f);
        }
    }
    return bytes > 0 ? std::size_t(bytes) : std::size_t(32) << 20;
}

void evictCaches()
{
    // For a cache of 32 MiB this is 2 x 33554432 / 8 = 8388608 elements, allocated once and
    // reused.
    static std::vector<std::uint64_t> sweep(2 * lastLevelCacheBytes() / sizeof(std::uint64_t), 1);
    std::uint64_t sum = 0;
    for (std::uint64_t &v : sweep) {
        v += 1;
        sum += v;
    }
    // Without a use of the sum the compiler could drop the reads.
    benchmark::DoNotOptimize(sum);
    benchmark::ClobberMemory();
}

int processorsAvailable()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask respects limits such as taskset, which a plain count of cores would miss.
    // A failed query counts as one processor.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

std::size_t fileSizeOf(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return 0;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    // ftell gives -1 on failure; that, an empty file and one that cannot be opened all end as 0.
    return size > 0 ? std::size_t(size) : 0;
}

std::unique_ptr<char[]> freadWhole(const std::string &path, std::size_t size)
{
    // The buffer is not zeroed, so no extra pass over the memory enters the timed read.
    std::unique_ptr<char[]> buffer(new char[size]);
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return nullptr;
    const std::size_t n = std::fread(buffer.get(), 1, size, in);
    std::fclose(in);
    // Only a short read is detected; a file longer than size is read up to size.
    if (n != size)
        return nullptr;
    return buffer;
}

void freadWholeBaseline(benchmark::State &state, const std::string &path)
{
    const std::size_t size = fileSizeOf(path);
    for (auto _ : state) {
        state.PauseTiming();
        evictCaches();
        state.ResumeTiming();
        std::unique_ptr<char[]> buffer = freadWhole(path, size);
        if (!buffer)
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(size));
}
