// DM3 reader on arbitrary bytes: it must answer 1 with a complete image or
// -1 with the image left as it was, and never throw, crash or over-read.
// The file, the in-memory entry and the file with every entry's data left in
// it until used must agree.
#include "fuzz_memfile.h"

#include "image/dm3file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Unknown tag kinds are reported on standard output; keep the log quiet.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static FuzzMemFile file;
    file.fill(data, size);

    CImgObj<float> image;
    const float before[2] = {7.0f, -7.0f};
    if (image.setData(before, 2, 1) != 1)
        std::abort();
    const int result = loadDm3Image(&image, file.path());
    if (result == 1) {
        if (image.width() < 1 || image.height() < 1)
            std::abort();
        volatile float sum = 0;
        for (std::size_t i = 0, n = std::size_t(image.width()) * std::size_t(image.height()); i < n; ++i)
            sum = sum + image.data()[i];
    } else if (result == -1) {
        if (image.width() != 2 || image.height() != 1 || image.data()[0] != 7.0f || image.data()[1] != -7.0f)
            std::abort();
    } else if (result != 0) {
        std::abort();
    }

    // The in-memory entry agrees with the file, and so does the file when
    // every entry leaves its data there until it is used.
    CImgObj<float> again;
    if (loadDm3ImageFromMemory(&again, data, size) != result)
        std::abort();
    const std::size_t inlineBytes = dm3InlineDataBytes;
    dm3InlineDataBytes = 0;
    CImgObj<float> deferred;
    const int later = loadDm3Image(&deferred, file.path());
    dm3InlineDataBytes = inlineBytes;
    if (later != result)
        std::abort();
    if (result == 1) {
        const std::size_t bytes = sizeof(float) * std::size_t(image.width()) * std::size_t(image.height());
        if (again.width() != image.width() || again.height() != image.height()
            || deferred.width() != image.width() || deferred.height() != image.height()
            || std::memcmp(again.data(), image.data(), bytes) != 0
            || std::memcmp(deferred.data(), image.data(), bytes) != 0)
            std::abort();
    }
    return 0;
}
