// The median of a list of values, as the verdicts and the searches over
// frames and reflections take it.
#ifndef TESRAP_FIT_MEDIAN_H
#define TESRAP_FIT_MEDIAN_H

#include <algorithm>
#include <cstddef>
#include <vector>

// The median of values (the mean of the middle two for an even count); 0
// for none.
inline double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2)
        return upper;
    return 0.5 * (upper + *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(mid)));
}

// The upper of the middle two for an even count, reordering the values in
// place (no copy: the values are a frame's samples); 0 for none.
template <typename T>
T upperMedianInPlace(std::vector<T> &values)
{
    if (values.empty())
        return T(0);
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

#endif
