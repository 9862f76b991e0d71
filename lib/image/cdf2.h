// Mixed-radix FFT for lengths that are not powers of two: a digit-reversal
// permutation followed by one in-place stage per factor of the length, with
// dedicated butterflies for 2, 3, 4, 5, 8 and 10 and a general one for odd
// factors. Same sign and scaling as Fft2dPlan: forward
// X(k) = sum x(j) exp(-2 pi i j k / n), unscaled; inverse with exp(+...) and
// divided by n (by w*h in 2D).
#pragma once

#include "image/imgobj.h"

#include <vector>

class CDF2
{
public:
    // Largest factor a length may have: the work arrays of one stage hold a
    // butterfly of this size. Longer prime factors are refused.
    static constexpr int kMaxFactor = 2000;
    static constexpr int kMaxFactors = 31;

    CDF2();

    // In-place 2D transform of the row-major w x h array, rows first, then
    // columns: direction 0 forward, 1 inverse, any other value does nothing.
    // Returns 1 when the transform was made, 0 when nothing was done (other
    // direction, bad size, a length with a factor above kMaxFactor, or no
    // memory for the column buffers); data is unchanged whenever 0 is
    // returned. Throws the wide string "Eorror in CDF2::fft2d\n" when the
    // row buffer cannot be allocated, data unchanged.
    int fft2d(int w, int h, COMPLEX *data, int direction);

    // 1D transform of n elements from in into out (distinct arrays):
    // direction 1 inverse, any other value forward. For the inverse the
    // input array is conjugated in place and left so. Returns 1, or 0 with
    // nothing touched for n < 1, null arrays or an unsupported length.
    int fft(int n, COMPLEX *in, COMPLEX *out, int direction);

    // Factors of n in stage order (the factor found last first); [1] for
    // n = 1, empty for n < 1.
    static std::vector<int> factorize(int n);

    // True when every factor of n fits the work arrays.
    static bool isSupportedLength(int n);

    // Factorizes n and fills the stage tables; false (plan unchanged) for an
    // unsupported length.
    bool setupRadixTables(int n);

    // Digit-reversal copy of n elements for the current plan.
    void permute(int n, const COMPLEX *in, COMPLEX *out) const;

    // trig[k] = exp(-2 pi i k / radix), k = 0 .. radix - 1.
    void setupTrigTable(int radix);

    // One stage of the current plan on y.
    void twiddleStage(int sofar, int radix, int remain, COMPLEX *y);

    // The current plan: the length it was made for (0 before the first) and
    // its factors in stage order.
    int plannedLength() const { return planLength; }
    std::vector<int> stageFactors() const;

private:
    struct DComplex
    {
        double re;
        double im;
    };

    void radix2(DComplex *z) const;
    void radix3(DComplex *z) const;
    void radix4(DComplex *z) const;
    void radix5(DComplex &a0, DComplex &a1, DComplex &a2, DComplex &a3, DComplex &a4) const;
    void radix8(DComplex *z) const;
    void radix10(DComplex *z) const;
    void oddRadix(int radix, DComplex *z);

    // Butterfly constants.
    double c31 = 0, c32 = 0;                          // size 3
    double c51 = 0, c52 = 0, c53 = 0, c54 = 0, c55 = 0; // size 5
    double c81 = 0;                                   // size 8
    double pi = 0;

    // Plan of the current length; index 1 .. factorCount, remain[0] = n.
    int planLength = 0;
    int factorCount = 0;
    std::vector<int> actual;
    std::vector<int> sofar;
    std::vector<int> remain;

    // Work arrays of one stage, allocated once by the constructor.
    std::vector<DComplex> twiddles;
    std::vector<DComplex> trig;
    std::vector<DComplex> gathered;
    std::vector<DComplex> pairSums;
    std::vector<DComplex> pairDiffs;
};
