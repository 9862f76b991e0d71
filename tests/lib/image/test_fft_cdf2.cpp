// The mixed-radix FFT.
#include "image/cdf2.h"
#include "image/fft2dplan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cwchar>
#include <random>
#include <vector>

namespace {

// A fixed seed makes each run with the same standard library repeat the same signal. Braced
// initialisation evaluates from left to right, so the real part is drawn before the imaginary
// part.
std::vector<COMPLEX> randomSignal(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<COMPLEX> v(static_cast<size_t>(n));
    for (COMPLEX &c : v)
        c = {dist(rng), dist(rng)};
    return v;
}

// Evaluates the definition of the forward transform, without scaling, in double precision. It
// takes n * n steps, which is fine for the lengths used here.
std::vector<std::complex<double>> directDft(const std::vector<COMPLEX> &x)
{
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0;
        for (size_t j = 0; j < n; ++j) {
            // Reducing j * k modulo n keeps the angle within one turn, where it loses less
            // precision. For n = 4 and j = k = 3 the product 9 becomes 1, a phase of -pi/2.
            const double phase = -2.0 * M_PI * double((j * k) % n) / double(n);
            sum += std::complex<double>(x[j].re, x[j].im) * std::polar(1.0, phase);
        }
        out[k] = sum;
    }
    return out;
}

} // namespace

TEST(CDF2, FactorizesInStageOrder)
{
    struct Case { int n; std::vector<int> stages; };
    // The order of the factors counts, since the vectors are compared as they stand. Factors may
    // be composite: 400 is 4 * 10 * 10, and 128 is 4 * 4 * 8, not 8 * 8 * 2. Large primes come
    // first, as in 43, 3, 4 for 516. Length 1 still has one stage, while 0 has none.
    const Case cases[] = {
        {1, {1}},           {400, {4, 10, 10}},      {16, {4, 4}},     {6, {2, 3}},
        {14, {7, 2}},       {2002, {13, 11, 7, 2}},  {128, {4, 4, 8}}, {7, {7}},
        {1000, {10, 10, 10}}, {516, {43, 3, 4}},     {3998, {1999, 2}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CDF2::factorize(c.n), c.stages) << c.n;
    EXPECT_TRUE(CDF2::factorize(0).empty());

    CDF2 engine;
    ASSERT_TRUE(engine.setupRadixTables(400));
    EXPECT_EQ(engine.plannedLength(), 400);
    EXPECT_EQ(engine.stageFactors(), (std::vector<int>{4, 10, 10}));
}

TEST(CDF2, RefusesPrimeFactorsBeyondTheWorkArrays)
{
    // The limit applies to the prime factors and not to the length: 1999 is accepted and the next
    // prime, 2003, is not, while 8002 fails because of its factor 4001.
    EXPECT_TRUE(CDF2::isSupportedLength(1999));
    EXPECT_FALSE(CDF2::isSupportedLength(2003)); // prime
    EXPECT_FALSE(CDF2::isSupportedLength(2 * 4001));
    EXPECT_FALSE(CDF2::isSupportedLength(0));

    CDF2 engine;
    std::vector<COMPLEX> in = randomSignal(2003, 1), out(2003, COMPLEX{9.0f, 9.0f});
    const std::vector<COMPLEX> before = in;
    // Direction 1 normally conjugates the input in place. The unchanged imaginary part shows that
    // the length is refused before that step.
    EXPECT_EQ(engine.fft(2003, in.data(), out.data(), 1), 0);
    EXPECT_EQ(in[5].im, before[5].im);
    EXPECT_EQ(out[5].re, 9.0f);

    std::vector<COMPLEX> image = randomSignal(2003 * 2, 2);
    const std::vector<COMPLEX> original = image;
    // The bad length is tried as width and as height. Both have to be checked before the first
    // pass, or the dimension that is supported would already have been transformed in place.
    EXPECT_EQ(engine.fft2d(2003, 2, image.data(), 0), 0);
    EXPECT_EQ(engine.fft2d(2, 2003, image.data(), 1), 0);
    for (size_t i = 0; i < image.size(); ++i)
        ASSERT_EQ(image[i].re, original[i].re);
}

TEST(CDF2, AgreesWithDirectDft)
{
    CDF2 engine;
    // One engine serves all the lengths, so its tables have to be rebuilt whenever the length
    // changes. The list mixes small radices with 49 = 7 * 7 and 143 = 11 * 13.
    for (int n : {2, 3, 4, 5, 7, 8, 10, 12, 16, 49, 60, 143, 400, 1000, 2002}) {
        std::vector<COMPLEX> in = randomSignal(n, unsigned(n));
        const auto expected = directDft(in);
        std::vector<COMPLEX> out(in.size());
        ASSERT_EQ(engine.fft(n, in.data(), out.data(), 0), 1);
        // The forward sums are not scaled and grow with n, so the allowed error does too: 0.002
        // for n = 1000.
        const double tolerance = 2e-6 * n;
        for (int k = 0; k < n; ++k) {
            ASSERT_NEAR(out[size_t(k)].re, expected[size_t(k)].real(), tolerance) << "n=" << n << " k=" << k;
            ASSERT_NEAR(out[size_t(k)].im, expected[size_t(k)].imag(), tolerance) << "n=" << n << " k=" << k;
        }
    }
}

TEST(CDF2, ImpulseConstantAndLengthOne)
{
    CDF2 engine;
    const int n = 12;
    std::vector<COMPLEX> in(n, COMPLEX{0.0f, 0.0f}), out(n);
    in[0] = {1.0f, 0.0f};
    engine.fft(n, in.data(), out.data(), 0);
    for (const COMPLEX &c : out) {
        EXPECT_NEAR(c.re, 1.0f, 1e-6);
        EXPECT_NEAR(c.im, 0.0f, 1e-6);
    }
    // A constant signal puts everything into bin 0: 12 * 2.5 = 30 and 12 * -1 = -12. The other
    // bins cancel to zero.
    std::fill(in.begin(), in.end(), COMPLEX{2.5f, -1.0f});
    engine.fft(n, in.data(), out.data(), 0);
    EXPECT_NEAR(out[0].re, 30.0f, 1e-4);
    EXPECT_NEAR(out[0].im, -12.0f, 1e-4);
    for (int k = 1; k < n; ++k) {
        EXPECT_NEAR(out[size_t(k)].re, 0.0f, 1e-5);
        EXPECT_NEAR(out[size_t(k)].im, 0.0f, 1e-5);
    }
    COMPLEX one{3.0f, 4.0f}, result{0, 0};
    EXPECT_EQ(engine.fft(1, &one, &result, 0), 1);
    EXPECT_EQ(result.re, 3.0f);
    EXPECT_EQ(result.im, 4.0f);
}

// Direction 1 is the inverse (divided by n) and conjugates the caller's
// input in place; any other direction value is the forward transform.
TEST(CDF2, ForwardThenInverseRestoresAndConjugatesInput)
{
    CDF2 engine;
    for (int n : {6, 12, 14, 100, 400, 2002}) {
        const std::vector<COMPLEX> original = randomSignal(n, unsigned(n + 1));
        std::vector<COMPLEX> in = original, spectrum(in.size()), back(in.size());
        engine.fft(n, in.data(), spectrum.data(), 7);
        // The inverse call below changes its input, so a copy is needed to check that the
        // imaginary parts were negated exactly.
        const std::vector<COMPLEX> spectrumCopy = spectrum;
        ASSERT_EQ(engine.fft(n, spectrum.data(), back.data(), 1), 1);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(back[size_t(i)].re, original[size_t(i)].re, 2e-6) << n;
            EXPECT_NEAR(back[size_t(i)].im, original[size_t(i)].im, 2e-6) << n;
            EXPECT_EQ(spectrum[size_t(i)].re, spectrumCopy[size_t(i)].re);
            EXPECT_EQ(spectrum[size_t(i)].im, -spectrumCopy[size_t(i)].im);
        }
    }
}

// fft2d: direction 0 forward, 1 inverse, anything else nothing; it gives
// the same transform as the FFTW plan.
TEST(CDF2, TwoDimensionalTransformMatchesThePlan)
{
    struct Case { int w, h; };
    for (const Case &c : {Case{12, 10}, Case{96, 96}, Case{20, 7}}) {
        const std::vector<COMPLEX> input = randomSignal(c.w * c.h, unsigned(c.w * c.h));
        std::vector<COMPLEX> mixed = input, reference = input;
        CDF2 engine;
        Fft2dPlan plan;
        ASSERT_EQ(engine.fft2d(c.w, c.h, mixed.data(), 0), 1);
        // The plan names its directions differently: -1 is forward here, while fft2d() refuses -1.
        ASSERT_EQ(plan.transform(reference.data(), c.w, c.h, -1), 1);
        for (size_t i = 0; i < input.size(); ++i) {
            ASSERT_NEAR(mixed[i].re, reference[i].re, 2e-4) << c.w << "x" << c.h;
            ASSERT_NEAR(mixed[i].im, reference[i].im, 2e-4) << c.w << "x" << c.h;
        }
        ASSERT_EQ(engine.fft2d(c.w, c.h, mixed.data(), 1), 1);
        for (size_t i = 0; i < input.size(); ++i) {
            // The inverse divides by the number of pixels, so the values are back near 1 and the
            // tolerance can be a hundred times tighter than for the unscaled spectrum.
            ASSERT_NEAR(mixed[i].re, input[i].re, 2e-6);
            ASSERT_NEAR(mixed[i].im, input[i].im, 2e-6);
        }
    }
    std::vector<COMPLEX> data = randomSignal(12 * 10, 3);
    const std::vector<COMPLEX> before = data;
    CDF2 engine;
    for (int direction : {2, -1}) {
        EXPECT_EQ(engine.fft2d(12, 10, data.data(), direction), 0);
        for (size_t i = 0; i < data.size(); ++i)
            ASSERT_EQ(data[i].re, before[i].re);
    }
    EXPECT_EQ(engine.fft2d(12, 10, nullptr, 0), 0);
}
