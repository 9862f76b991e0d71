// MRC reader on arbitrary bytes: it must return 0 or 1, append only images
// of the header's size, and never read past what the file holds.
#include "fuzz_memfile.h"

#include "image/mrcfile.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static FuzzMemFile file;
    file.fill(data, size);

    std::vector<CImgObj<float> *> images;
    const int result = readMrc(file.path(), images);
    if (result != 0 && result != 1)
        std::abort();
    if (result == 0 && (size >= 1024 || !images.empty()))
        std::abort();
    if (!images.empty()) {
        std::int32_t nx, ny;
        std::memcpy(&nx, data, 4);
        std::memcpy(&ny, data + 4, 4);
        for (CImgObj<float> *image : images) {
            if (image->width() != nx || image->height() != ny)
                std::abort();
            // Touch every pixel, so a short buffer shows up under ASan.
            volatile float sum = 0;
            for (std::size_t i = 0, n = std::size_t(nx) * std::size_t(ny); i < n; ++i)
                sum = sum + image->data()[i];
            delete image;
        }
        // Each image needs a whole section of the data after the header.
        if (images.size() * std::size_t(nx) * std::size_t(ny) > size - 1024)
            std::abort();
    }
    return 0;
}
