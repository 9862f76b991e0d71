/*
 * Computes discrete Fourier transforms by splitting a length into small factors and merging ever
 * longer sub-transforms. fft() makes a new plan when the length changes, permute() copies the
 * input in digit-reversed order to the output, and one twiddleStage() per factor then works on
 * that output in place. The plan tables and the work arrays are members that each call overwrites,
 * so one object serves one transform at a time. Butterflies run in double and are rounded to float
 * when a stage writes back. fft2d() applies fft() to the rows and then to the columns.
 */
#include "image/cdf2.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

CDF2::CDF2()
    : actual(size_t(kMaxFactors) + 2, 0),
      sofar(size_t(kMaxFactors) + 2, 0),
      remain(size_t(kMaxFactors) + 2, 0),
      twiddles(size_t(kMaxFactor)),
      trig(size_t(kMaxFactor)),
      gathered(size_t(kMaxFactor)),
      pairSums(size_t(kMaxFactor / 2)),
      pairDiffs(size_t(kMaxFactor / 2))
{
    // The size-3 and size-5 butterflies start from the sum of all inputs, so the cosine constants
    // already have 1 taken off: c31 = -0.5 - 1 = -1.5, and c51 = (0.309 - 0.809) / 2 - 1 = -1.25.
    pi = 4.0 * std::atan(1.0);
    const double u3 = 2.0 * pi / 3.0;
    c31 = std::cos(u3) - 1.0;
    c32 = std::sin(u3);
    const double u5 = 2.0 * pi / 5.0;
    c51 = (std::cos(u5) + std::cos(2.0 * u5)) / 2.0 - 1.0;
    c52 = (std::cos(u5) - std::cos(2.0 * u5)) / 2.0;
    c53 = -std::sin(u5);
    c54 = -(std::sin(u5) + std::sin(2.0 * u5));
    c55 = std::sin(u5) - std::sin(2.0 * u5);
    c81 = 1.0 / std::sqrt(2.0);
}

std::vector<int> CDF2::factorize(int n)
{
    std::vector<int> found;
    if (n < 1)
        return found;
    // The single factor 1 gives a plan with one stage that returns at once; the element is then
    // moved by the last line of permute().
    if (n == 1)
        return {1};

    int rest = n;
    // Large radices come first, so that a length is covered in few stages. Repeated division takes
    // 1024 as 8, 8, 8, 2, which the exchange below turns into 8, 8, 4, 4.
    static const int radices[] = {10, 8, 5, 4, 3, 2};
    for (int radix : radices) {
        if (rest == 1)
            break;
        while (rest % radix == 0) {
            found.push_back(radix);
            rest /= radix;
        }
    }
    // 8 * 2 is done faster as 4 * 4.
    if (!found.empty() && found.back() == 2) {
        for (size_t i = found.size() - 1; i-- > 0;) {
            if (found[i] == 8) {
                found[i] = 4;
                found.back() = 4;
                break;
            }
        }
    }
    if (rest > 1) {
        // Trial division of what is left, which no longer contains 2, 3 or 5. The bound shrinks
        // with rest, and its + 1 lets the root itself be tried: 49 still reaches k = 7. For 77, 7
        // is split off, the loop ends, and the prime 11 is added below.
        for (int k = 2; double(k) < std::sqrt(double(rest)) + 1.0; ++k) {
            while (rest % k == 0) {
                found.push_back(k);
                rest /= k;
            }
        }
        if (rest > 1)
            found.push_back(rest);
    }
    std::reverse(found.begin(), found.end());
    return found;
}

// The limit applies to single factors, not to the length: 4096 passes, while the prime 2003 and
// its multiples are refused.
bool CDF2::isSupportedLength(int n)
{
    if (n < 1)
        return false;
    const std::vector<int> factors = factorize(n);
    if (int(factors.size()) > kMaxFactors)
        return false;
    return std::all_of(factors.begin(), factors.end(), [](int f) { return f <= kMaxFactor; });
}

bool CDF2::setupRadixTables(int n)
{
    // Everything is checked before a member is written, so that a refused length leaves tables
    // that still match planLength.
    const std::vector<int> factors = factorize(n);
    if (factors.empty() || int(factors.size()) > kMaxFactors ||
        !std::all_of(factors.begin(), factors.end(), [](int f) { return f <= kMaxFactor; }))
        return false;

    factorCount = int(factors.size());
    std::fill(actual.begin(), actual.end(), 0);
    std::fill(sofar.begin(), sofar.end(), 0);
    std::fill(remain.begin(), remain.end(), 0);
    // For stage i, actual is its radix, sofar the product of the radices before it and remain that
    // of the radices after it, so sofar * actual * remain = n. For n = 12 the factors are 3, 4,
    // with sofar 1, 3 and remain 4, 1.
    for (int i = 1; i <= factorCount; ++i)
        actual[size_t(i)] = factors[size_t(i - 1)];
    remain[0] = n;
    sofar[1] = 1;
    remain[1] = n / actual[1];
    for (int i = 2; i <= factorCount; ++i) {
        sofar[size_t(i)] = sofar[size_t(i - 1)] * actual[size_t(i - 1)];
        remain[size_t(i)] = remain[size_t(i - 1)] / actual[size_t(i)];
    }
    planLength = n;
    return true;
}

std::vector<int> CDF2::stageFactors() const
{
    return std::vector<int>(actual.begin() + 1, actual.begin() + 1 + factorCount);
}

// Counts in mixed radix with the first stage's digit running fastest. A digit that is full is
// cleared, k gives back remain[j - 1] and moves on by the step of the next digit. For n = 6 with
// factors 2, 3 the input order is 0, 3, 1, 4, 2, 5. The arrays must differ, since in is read while
// out is written.
void CDF2::permute(int n, const COMPLEX *in, COMPLEX *out) const
{
    int count[kMaxFactors + 2] = {};
    long long k = 0;
    for (int i = 0; i < n - 1; ++i) {
        out[i] = in[k];
        k += remain[1];
        ++count[1];
        int j = 1;
        while (j <= factorCount && count[j] >= actual[size_t(j)]) {
            count[j] = 0;
            k = k - remain[size_t(j - 1)] + remain[size_t(j + 1)];
            ++j;
            ++count[j];
        }
    }
    out[n - 1] = in[n - 1];
}

void CDF2::setupTrigTable(int radix)
{
    trig[0] = {1.0, 0.0};
    if (radix < 2)
        return;
    // Each entry is the previous one times trig[1], so just one sine and one cosine are evaluated.
    // Only oddRadix() reads the table, and it needs the entries of its own radix.
    const double a = 2.0 * pi / double(radix);
    trig[1] = {std::cos(a), -std::sin(a)};
    for (int k = 2; k < radix; ++k) {
        const DComplex &p = trig[size_t(k - 1)];
        trig[size_t(k)] = {trig[1].re * p.re - trig[1].im * p.im,
                           trig[1].re * p.im + trig[1].im * p.re};
    }
}

// Merges r sub-transforms of length s into one of length s * r, in each of m groups. The inputs of
// a butterfly lie s elements apart. The offset d is the outer loop so that its twiddle factors are
// computed once and used for all groups.
void CDF2::twiddleStage(int s, int r, int m, COMPLEX *y)
{
    if (r < 2)
        return;
    setupTrigTable(r);
    const double omega = 2.0 * pi / (double(s) * double(r));
    const DComplex step = {std::cos(omega), -std::sin(omega)};
    DComplex t = {1.0, 0.0};
    DComplex *z = gathered.data();
    DComplex *tw = twiddles.data();
    const long long span = (long long)s * r;

    for (int d = 0; d < s; ++d) {
        // At offset 0 the twiddle factors are all 1, so the multiplication is left out.
        const bool twiddled = s > 1 && d > 0;
        if (s > 1) {
            // tw[b] is the b-th power of t, and t is exp(-2 pi i d / (s r)). With s = 2, r = 3 and
            // d = 1 the factors are 1, w and w squared for w = exp(-2 pi i / 6).
            tw[0] = {1.0, 0.0};
            tw[1] = t;
            for (int b = 2; b < r; ++b)
                tw[b] = {t.re * tw[b - 1].re - t.im * tw[b - 1].im,
                         t.re * tw[b - 1].im + t.im * tw[b - 1].re};
        }
        for (int g = 0; g < m; ++g) {
            COMPLEX *base = y + d + g * span;
            z[0] = {double(base[0].re), double(base[0].im)};
            for (int b = 1; b < r; ++b) {
                const COMPLEX &v = base[(long long)b * s];
                if (twiddled)
                    z[b] = {v.re * tw[b].re - v.im * tw[b].im, v.re * tw[b].im + v.im * tw[b].re};
                else
                    z[b] = {double(v.re), double(v.im)};
            }
            // factorize() yields 10, 8, 5, 4, 3, 2 or a prime above 5, so what reaches the default
            // case is odd, as oddRadix() requires.
            switch (r) {
            case 2: radix2(z); break;
            case 3: radix3(z); break;
            case 4: radix4(z); break;
            case 5: radix5(z[0], z[1], z[2], z[3], z[4]); break;
            case 8: radix8(z); break;
            case 10: radix10(z); break;
            default: oddRadix(r, z); break;
            }
            for (int b = 0; b < r; ++b) {
                COMPLEX &v = base[(long long)b * s];
                v.re = float(z[b].re);
                v.im = float(z[b].im);
            }
        }
        t = {t.re * step.re - t.im * step.im, t.re * step.im + t.im * step.re};
    }
}

void CDF2::radix2(DComplex *z) const
{
    const DComplex a = z[0], b = z[1];
    z[0] = {a.re + b.re, a.im + b.im};
    z[1] = {a.re - b.re, a.im - b.im};
}

void CDF2::radix3(DComplex *z) const
{
    const DComplex t = {z[1].re + z[2].re, z[1].im + z[2].im};
    const DComplex d = {z[1].re - z[2].re, z[1].im - z[2].im};
    const DComplex x0 = {z[0].re + t.re, z[0].im + t.im};
    // x0 already contains t once, so adding c31 * t leaves z[0] - 0.5 t, the cosine part shared by
    // outputs 1 and 2.
    const DComplex s = {x0.re + c31 * t.re, x0.im + c31 * t.im};
    // -i * c32 * d
    const DComplex m = {c32 * d.im, -c32 * d.re};
    z[0] = x0;
    z[1] = {s.re + m.re, s.im + m.im};
    z[2] = {s.re - m.re, s.im - m.im};
}

void CDF2::radix4(DComplex *z) const
{
    const DComplex a = {z[0].re + z[2].re, z[0].im + z[2].im};
    const DComplex b = {z[0].re - z[2].re, z[0].im - z[2].im};
    const DComplex c = {z[1].re + z[3].re, z[1].im + z[3].im};
    const DComplex d = {z[1].re - z[3].re, z[1].im - z[3].im};
    z[0] = {a.re + c.re, a.im + c.im};
    z[2] = {a.re - c.re, a.im - c.im};
    // b -/+ i d
    z[1] = {b.re + d.im, b.im - d.re};
    z[3] = {b.re - d.im, b.im + d.re};
}

// Five real constants replace the full table of products. s10 and s11 are the cosine parts of the
// output pairs 1, 4 and 2, 3; s12 and s13 are their sine parts, added for one output and
// subtracted for the other. All inputs are used up before a0 is written, so the results can
// replace them.
void CDF2::radix5(DComplex &a0, DComplex &a1, DComplex &a2, DComplex &a3, DComplex &a4) const
{
    const DComplex s1 = {a1.re + a4.re, a1.im + a4.im};
    const DComplex s2 = {a1.re - a4.re, a1.im - a4.im};
    const DComplex s3 = {a3.re + a2.re, a3.im + a2.im};
    const DComplex s4 = {a3.re - a2.re, a3.im - a2.im};
    const DComplex s5 = {s1.re + s3.re, s1.im + s3.im};
    const DComplex s6 = {s1.re - s3.re, s1.im - s3.im};
    const DComplex s7 = {s2.re + s4.re, s2.im + s4.im};
    const DComplex m0 = {a0.re + s5.re, a0.im + s5.im};
    const DComplex m1 = {c51 * s5.re, c51 * s5.im};
    const DComplex m2 = {c52 * s6.re, c52 * s6.im};
    // i * c * s
    const DComplex m3 = {-c53 * s7.im, c53 * s7.re};
    const DComplex m4 = {-c54 * s4.im, c54 * s4.re};
    const DComplex m5 = {-c55 * s2.im, c55 * s2.re};
    const DComplex s9 = {m0.re + m1.re, m0.im + m1.im};
    const DComplex s10 = {s9.re + m2.re, s9.im + m2.im};
    const DComplex s11 = {s9.re - m2.re, s9.im - m2.im};
    const DComplex s12 = {m3.re - m4.re, m3.im - m4.im};
    const DComplex s13 = {m3.re + m5.re, m3.im + m5.im};
    a0 = m0;
    a1 = {s10.re + s12.re, s10.im + s12.im};
    a4 = {s10.re - s12.re, s10.im - s12.im};
    a2 = {s11.re + s13.re, s11.im + s13.im};
    a3 = {s11.re - s13.re, s11.im - s13.im};
}

void CDF2::radix8(DComplex *z) const
{
    DComplex e[4] = {z[0], z[2], z[4], z[6]};
    DComplex o[4] = {z[1], z[3], z[5], z[7]};
    radix4(e);
    radix4(o);
    // o[k] *= exp(-2 pi i k / 8)
    const DComplex o1 = {c81 * (o[1].re + o[1].im), c81 * (o[1].im - o[1].re)};
    const DComplex o2 = {o[2].im, -o[2].re};
    const DComplex o3 = {c81 * (o[3].im - o[3].re), -c81 * (o[3].re + o[3].im)};
    const DComplex ot[4] = {o[0], o1, o2, o3};
    // The factor for k + 4 is minus the factor for k, so one product serves both outputs.
    for (int k = 0; k < 4; ++k) {
        z[k] = {e[k].re + ot[k].re, e[k].im + ot[k].im};
        z[k + 4] = {e[k].re - ot[k].re, e[k].im - ot[k].im};
    }
}

void CDF2::radix10(DComplex *z) const
{
    // 10 = 2 * 5 with coprime factors: the even elements and the odd ones
    // taken from index 5 on (5, 7, 9, 1, 3) give two size-5 transforms that
    // combine in pairs without twiddle factors.
    DComplex e[5] = {z[0], z[2], z[4], z[6], z[8]};
    DComplex o[5] = {z[5], z[7], z[9], z[1], z[3]};
    radix5(e[0], e[1], e[2], e[3], e[4]);
    radix5(o[0], o[1], o[2], o[3], o[4]);
    for (int q = 0; q < 5; ++q) {
        const DComplex plus = {e[q].re + o[q].re, e[q].im + o[q].im};
        const DComplex minus = {e[q].re - o[q].re, e[q].im - o[q].im};
        // The odd half carries the sign (-1)^k for output k, and q and q + 5 differ in parity.
        // Thus z[1] is the difference of the two transforms and z[6] their sum.
        if (q % 2 == 0) {
            z[q] = plus;
            z[q + 5] = minus;
        } else {
            z[q] = minus;
            z[q + 5] = plus;
        }
    }
}

// Pairs input b with r - b, whose cosines are equal and whose sines are opposite, so both loops
// run over half the radix. The pair sums and differences are stored first because z is overwritten
// as the outputs come. trig must have been set up for r.
void CDF2::oddRadix(int r, DComplex *z)
{
    const int half = (r - 1) / 2;
    const DComplex z0 = z[0];
    DComplex *sums = pairSums.data();
    DComplex *diffs = pairDiffs.data();
    DComplex x0 = z0;
    for (int b = 1; b <= half; ++b) {
        sums[b - 1] = {z[b].re + z[r - b].re, z[b].im + z[r - b].im};
        diffs[b - 1] = {z[b].re - z[r - b].re, z[b].im - z[r - b].im};
        x0.re += sums[b - 1].re;
        x0.im += sums[b - 1].im;
    }
    for (int k = 1; k <= half; ++k) {
        // A = sum cos * pair sum, B = sum sin * pair difference, with
        // trig[(b k) mod r] = (cos, -sin).
        DComplex a = {0.0, 0.0};
        DComplex bsum = {0.0, 0.0};
        int idx = 0;
        for (int b = 1; b <= half; ++b) {
            // idx follows b * k mod r by addition. One subtraction is enough because idx and k are
            // both below r: r = 7 and k = 3 gives 3, 6, 2.
            idx += k;
            if (idx >= r)
                idx -= r;
            const double c = trig[size_t(idx)].re;
            const double s = -trig[size_t(idx)].im;
            a.re += c * sums[b - 1].re;
            a.im += c * sums[b - 1].im;
            bsum.re += s * diffs[b - 1].re;
            bsum.im += s * diffs[b - 1].im;
        }
        // X[k] = z0 + A - iB, X[r - k] = z0 + A + iB
        z[k] = {z0.re + a.re + bsum.im, z0.im + a.im - bsum.re};
        z[r - k] = {z0.re + a.re - bsum.im, z0.im + a.im + bsum.re};
    }
    z[0] = x0;
}

int CDF2::fft(int n, COMPLEX *in, COMPLEX *out, int direction)
{
    if (n < 1 || !in || !out)
        return 0;
    if (n != planLength && !setupRadixTables(n))
        return 0;
    // The inverse uses the forward stages: conjugate the input, transform, then conjugate and
    // divide by n.
    const bool inverse = direction == 1;
    if (inverse)
        for (int i = 0; i < n; ++i)
            in[i].im = -in[i].im;
    permute(n, in, out);
    for (int i = 1; i <= factorCount; ++i)
        twiddleStage(sofar[size_t(i)], actual[size_t(i)], remain[size_t(i)], out);
    if (inverse) {
        const double scale = 1.0 / double(n);
        for (int i = 0; i < n; ++i) {
            out[i].re = float(double(out[i].re) * scale);
            out[i].im = float(-double(out[i].im) * scale);
        }
    }
    return 1;
}

int CDF2::fft2d(int w, int h, COMPLEX *data, int direction)
{
    if (direction != 0 && direction != 1)
        return 0;
    if (!data || w < 1 || h < 1 || !isSupportedLength(w) || !isSupportedLength(h))
        return 0;

    // Every buffer is obtained before data is touched, so a failure leaves
    // it as it was.
    const size_t count = size_t(w) * size_t(h);
    std::unique_ptr<COMPLEX[]> rows(new (std::nothrow) COMPLEX[count]);
    if (!rows)
        throw L"Eorror in CDF2::fft2d\n";
    std::unique_ptr<COMPLEX[]> columns(new (std::nothrow) COMPLEX[2 * size_t(h)]);
    if (!columns)
        return 0;
    // One allocation holds both the gathered column and its transform, since fft() needs two
    // distinct arrays.
    COMPLEX *column = columns.get();
    COMPLEX *result = columns.get() + h;

    // Both lengths were checked above, so the result of fft() needs no test here. An inverse
    // conjugates the rows of data as it goes, which does no harm because the column pass
    // overwrites them.
    for (int j = 0; j < h; ++j)
        fft(w, data + size_t(j) * size_t(w), rows.get() + size_t(j) * size_t(w), direction);
    // The row results all lie in rows, so columns can be written back to data without disturbing
    // those still to come. For an inverse the two passes divide by w and by h in turn.
    for (int i = 0; i < w; ++i) {
        for (int j = 0; j < h; ++j)
            column[j] = rows[size_t(j) * size_t(w) + size_t(i)];
        fft(h, column, result, direction);
        for (int j = 0; j < h; ++j)
            data[size_t(j) * size_t(w) + size_t(i)] = result[j];
    }
    return 1;
}
