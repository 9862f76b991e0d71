// Builds small baseline TIFF files for the tests and benchmarks: one
// uncompressed strip of 16-bit grey pixels, little-endian.
#ifndef TESRAP_TESTS_TIFFWRITER_H
#define TESRAP_TESTS_TIFFWRITER_H

#include <cstdint>
#include <vector>

// The bytes of a w x h TIFF whose pixels (row-major, w fastest) are the
// given 16-bit grey levels, 0 black.  Empty when the pixel count is wrong.
std::vector<unsigned char> buildGrey16Tiff(int w, int h, const std::vector<std::uint16_t> &pixels);

#endif
