// Small image fixtures shared by the FFT and correlation tests.
#ifndef TESRAP_TESTS_SUPPORT_TESTIMAGES_H
#define TESRAP_TESTS_SUPPORT_TESTIMAGES_H

#include "image/imgobj.h"

#include <random>
#include <vector>

// w × h values drawn uniformly from [0, maxValue) with the given seed.
inline std::vector<float> randomTexture(int w, int h, unsigned seed, float maxValue)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(0.0f, maxValue);
    std::vector<float> img(static_cast<size_t>(w * h));
    for (float &v : img)
        v = dist(rng);
    return img;
}

// The image as complex values with zero imaginary parts.
inline std::vector<COMPLEX> toComplex(const std::vector<float> &img)
{
    std::vector<COMPLEX> c(img.size());
    for (size_t i = 0; i < img.size(); ++i)
        c[i] = {img[i], 0.0f};
    return c;
}

#endif
