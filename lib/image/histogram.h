// Fixed-bin histogram of a float array with two percentile levels, and the
// display scaling of float frames to 8-bit grey values built on it.
//
// Frames may hold NaN and infinite values (MRC and DM3 files can carry
// them): they are left out of the histogram; NaN is displayed as 0 and an
// infinite value saturates (+Inf to the top of the output range).
//
// Large frames are shared among a few threads (image/sharedpass.h); the
// results are the same as those of one thread, bit for bit.
#ifndef TESRAP_IMAGE_HISTOGRAM_H
#define TESRAP_IMAGE_HISTOGRAM_H

#include <cstdint>
#include <vector>

class Histogram
{
public:
    Histogram();
    ~Histogram();

    // False when min >= max (or either is NaN) or bins < 1; else stores the
    // range and makes bins zero counts.
    bool initialize(double max, double min, int bins);

    // Counts the finite values of data[0..n-1] into bins bins between their
    // smallest and largest finite value.  Bin i holds the values x with
    // trunc((x - min)*(bins - 1)/(max - min)) = i, so the last bin holds only
    // the values equal to max.  total is the number of values counted.  False
    // when bins < 1, n < 1, data is null or no value is finite.
    bool fill(const float *data, int n, int bins);

    // The white level: the value below which all but the fraction tail of the
    // values lie, to bin resolution (upper edge of the bin, bin width
    // (max - min)/bins).  One bin above max when tail <= 0.
    double upperLevel(double tail) const;
    // The black level: the same counted from the top; min when tail <= 0.
    double lowerLevel(double tail) const;

    int bins = 0;
    std::vector<std::int32_t> counts;
    double min = 0.0;
    double max = 0.0;
    int total = 0;
};

// The black and white levels that cut off the fractions lowTail and highTail
// of the pixels, each rounded to single precision.  When both fall into one
// bin, that bin's values are histogrammed again over their own range (and so
// on) until the levels differ or the bin's values are all equal; otherwise
// they are those of the one histogram.  False, with *low and *high
// unchanged, when no histogram can be built.
bool percentileLimits(const float *in, int n, float lowTail, float highTail, int bins, double *low,
                      double *high);

// Maps n float pixels to outMin..outMax (clamped to 0..255) between the
// percentile levels of their histogram with the given bins.
void scaleToDisplayByPercentile(const float *in, unsigned char *out, int n, float lowTail,
                                float highTail, int bins, float outMin, float outMax);

// Maps n float pixels linearly from low..high to outMin..outMax (clamped to
// 0..255), truncating and saturating: out = trunc((x - low)*scale + outMin)
// with scale = (outMax - outMin)/(high - low) in single precision, 0 when
// high == low.  high < low inverts the mapping.  Infinite pixels saturate
// like the values beyond the levels (+Inf to outMax, -Inf to outMin, the
// other way round when inverted; outMin when high == low); NaN pixels
// become 0.
void scaleToDisplayByRange(const float *in, unsigned char *out, int n, float low, float high,
                           float outMin, float outMax);

#endif // TESRAP_IMAGE_HISTOGRAM_H
