#include "benchsupport.h"

#include "app/application.h"

#include <QSettings>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>

void ensureApplication()
{
    static QTemporaryDir settingsDir;
    static int argc = 1;
    static char name[] = "tesrap_bench";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication::instance() != nullptr)
        return;
    qputenv("XDG_CONFIG_HOME", settingsDir.path().toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    Q_INIT_RESOURCE(tesrap);
    new Application(argc, argv);
}

std::size_t fileSizeOf(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return 0;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return size > 0 ? std::size_t(size) : 0;
}

std::unique_ptr<char[]> freadWhole(const std::string &path, std::size_t size)
{
    std::unique_ptr<char[]> buffer(new char[size]);
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return nullptr;
    const std::size_t n = std::fread(buffer.get(), 1, size, in);
    std::fclose(in);
    if (n != size)
        return nullptr;
    return buffer;
}

void freadWholeBaseline(benchmark::State &state, const std::string &path)
{
    const std::size_t size = fileSizeOf(path);
    for (auto _ : state) {
        std::unique_ptr<char[]> buffer = freadWhole(path, size);
        if (!buffer)
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(size));
}
