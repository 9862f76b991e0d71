// Image cross-correlation and the sub-pixel peak search.
#include "image/imagecorrelator.h"

#include "image/fft2dplan.h"
#include "image/imageops.h"
#include "support/throwntext.h"
#include "support/testimages.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// A smooth image: a few broad Gaussian blobs, periodic over the frame.
std::vector<float> smoothImage(int w, int h)
{
    // The blobs are summed into this buffer, so it has to start at zero.
    std::vector<float> img(static_cast<size_t>(w * h), 0.0f);
    // Each row holds a blob's centre as a fraction of the frame and then its height. On a 64 x 48
    // frame the first one sits at (19.2, 19.2) with height 1000.
    const double blobs[][3] = {{0.3, 0.4, 1000}, {0.7, 0.2, 600}, {0.55, 0.75, 800}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (const auto &b : blobs)
                for (int px = -1; px <= 1; ++px)
                    for (int py = -1; py <= 1; ++py) {
                        // Copies one frame away on every side keep the image continuous across its
                        // borders, as a circular shift needs. On 48 rows the blob at 0.75 is
                        // centred on row 36, and its py = -1 copy on row -12 also reaches the top
                        // rows.
                        const double dx = x - (b[0] + px) * w, dy = y - (b[1] + py) * h;
                        // Sigma is 3 pixels (2 * 9 = 2 sigma^2), so 3 pixels from its centre a
                        // blob has fallen to about 0.61 of its height.
                        img[size_t(y * w + x)] += float(b[2] * std::exp(-(dx * dx + dy * dy) / (2 * 9.0)));
                    }
    return img;
}

// Transforms a real image and then swaps quadrants so that zero frequency lies at (w/2, h/2), the
// layout the calls with centred = true are given. Both sizes must be even, because ShiftCenter
// throws on odd ones. The check is an EXPECT because ASSERT macros can't be used in a function
// that returns a value.
std::vector<COMPLEX> centredSpectrum(const std::vector<float> &img, int w, int h)
{
    std::vector<COMPLEX> c = toComplex(img);
    Fft2dPlan plan;
    EXPECT_EQ(plan.transform(c.data(), w, h, -1), 1);
    ShiftCenter(c.data(), w, h);
    return c;
}

// Result of one correlation. It owns the map; a null map means the correlation was refused, and
// the numbers then don't count.
struct Shift
{
    double dx = 0, dy = 0, peak = 0;
    std::unique_ptr<float[]> map;
};

// Wraps the raw array crossCorrelate returns in a unique_ptr, so it is freed with delete[].
// Callers check the map before reading it or trusting dx and dy, which stay 0 if the call fails
// and would look like a real zero shift.
Shift correlate(const std::vector<COMPLEX> &a, const std::vector<COMPLEX> &b, int w, int h,
                int method, bool centred)
{
    Shift s;
    s.map.reset(crossCorrelate(a.data(), b.data(), w, h, method, &s.peak, &s.dx, &s.dy, centred));
    return s;
}

} // namespace

TEST(CrossPower, MethodsWeightTheProduct)
{
    const COMPLEX a{1.0f, 2.0f}, b{3.0f, -1.0f};
    const COMPLEX plain = crossPowerPlain(a, b); // conj(a) b = 1 - 7i
    EXPECT_FLOAT_EQ(plain.re, 1.0f);
    EXPECT_FLOAT_EQ(plain.im, -7.0f);
    // |1 - 7i| is sqrt(50), about 7.07. The hybrid weight divides by the square root of that
    // modulus plus 10000, here about 10002.66.
    const float hybridScale = std::sqrt(std::sqrt(50.0f)) + 10000.0f;
    EXPECT_FLOAT_EQ(crossPowerHybrid(a, b).re, 1.0f / hybridScale);
    EXPECT_FLOAT_EQ(crossPowerHybrid(a, b).im, -7.0f / hybridScale);
    // The phase weight divides by the full modulus plus 1e8. For a product this small the offset
    // dominates, so the result is nearly the plain product scaled by 1e-8.
    const float phaseScale = std::sqrt(50.0f) + 1e8f;
    EXPECT_FLOAT_EQ(crossPowerPhase(a, b).re, 1.0f / phaseScale);
    EXPECT_FLOAT_EQ(crossPowerPhase(a, b).im, -7.0f / phaseScale);
}

TEST(CrossPower, PowerOfTwoTest)
{
    struct Case { int n; bool expected; };
    // INT_MIN has just one bit set, so counting bits is not enough and the sign matters too. 1 <<
    // 30 is the largest power of two an int holds, and 96 = 64 + 32 is an even number that must
    // still fail.
    for (const Case &c : {Case{0, false}, Case{-4, false}, Case{INT_MIN, false}, Case{1, true},
                          Case{2, true}, Case{3, false}, Case{64, true}, Case{96, false},
                          Case{1 << 30, true}, Case{INT_MAX, false}})
        EXPECT_EQ(isPowerOfTwo(c.n), c.expected) << c.n;
}

TEST(CrossCorrelate, UnknownMethodIsRefusedWithItsText)
{
    const int w = 16, h = 16;
    const std::vector<COMPLEX> a = toComplex(randomTexture(w, h, 1, 1000.0f));
    // The methods in use are 0, 1 and 2, so these are the nearest values outside on either side.
    for (int method : {3, -1}) {
        double peak = 7, dx = 7, dy = 7;
        // Capturing has to start before the call and ends with GetCapturedStdout, so each round of
        // the loop needs its own pair.
        testing::internal::CaptureStdout();
        float *map = crossCorrelate(a.data(), a.data(), w, h, method, &peak, &dx, &dy, false);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown correlation method.\n");
        EXPECT_EQ(map, nullptr);
        EXPECT_EQ(dx, 7.0);
    }
}

TEST(CrossCorrelate, SelfCorrelationPeaksAtZero)
{
    const int w = 64, h = 64;
    const std::vector<COMPLEX> spectrum = centredSpectrum(randomTexture(w, h, 2, 1000.0f), w, h);
    for (int method : {0, 1, 2}) {
        // With both inputs equal, conj(a) a is real and never negative, so all waves add in phase
        // at zero displacement, whichever method weights them.
        Shift s = correlate(spectrum, spectrum, w, h, method, true);
        ASSERT_TRUE(s.map);
        EXPECT_EQ(s.dx, 0.0);
        EXPECT_EQ(s.dy, 0.0);
        // The map is centred: zero displacement at (w/2, h/2), which holds
        // its maximum.
        EXPECT_EQ(s.peak, double(s.map[size_t(h / 2 * w + w / 2)]));
        EXPECT_GT(s.peak, 0.0);
    }
}

// Known circular shifts are recovered to 1/40 pixel with every method, on
// sizes the FFTW plan takes (powers of two) and sizes CDF2 takes, from
// images and from centred spectra, including peaks close to the borders.
TEST(CrossCorrelate, RecoversCircularShifts)
{
    struct Size { int w, h; };
    struct Move { int dx, dy; };
    const Size sizes[] = {{64, 64}, {96, 96}, {100, 60}, {128, 32}};
    // Each move stays below half of every frame, since a larger one would come back with the
    // opposite sign: 17 rows down on a height of 32 equals 15 rows up. On 128 x 32 the move (-12,
    // -13) puts the peak on row 16 - 13 = 3, close to the top border.
    const Move moves[] = {{3, -2}, {-1, 0}, {-5, 4}, {0, -3}, {7, 5}, {-12, -13}, {2, 1}};
    for (const Size &size : sizes) {
        const int w = size.w, h = size.h;
        const std::vector<float> a = randomTexture(w, h, unsigned(w + h), 1000.0f);
        const std::vector<COMPLEX> aImage = toComplex(a);
        const std::vector<COMPLEX> aSpectrum = centredSpectrum(a, w, h);
        for (const Move &m : moves) {
            std::vector<float> b = a;
            // circularShift works in place, hence the copy; a must stay unmoved as the reference
            // for every move.
            ASSERT_EQ(circularShift(b.data(), w, h, m.dx, m.dy), 1);
            const std::vector<COMPLEX> bImage = toComplex(b);
            const std::vector<COMPLEX> bSpectrum = centredSpectrum(b, w, h);
            for (int method : {0, 1, 2}) {
                for (bool centred : {false, true}) {
                    Shift s = centred ? correlate(aSpectrum, bSpectrum, w, h, method, true)
                                      : correlate(aImage, bImage, w, h, method, false);
                    ASSERT_TRUE(s.map);
                    EXPECT_NEAR(s.dx, m.dx, 1.0 / 40) << w << "x" << h << " method " << method
                                                      << (centred ? " spectra" : " images");
                    EXPECT_NEAR(s.dy, m.dy, 1.0 / 40) << w << "x" << h << " method " << method
                                                      << (centred ? " spectra" : " images");
                    // The centred map peaks at the displacement.
                    const int px = w / 2 + m.dx, py = h / 2 + m.dy;
                    EXPECT_FLOAT_EQ(s.map[size_t(py * w + px)], float(s.peak));
                }
            }
        }
    }
}

TEST(CrossCorrelate, LocatesSubpixelShifts)
{
    const int w = 64, h = 48;
    // Broad blobs hold almost nothing at the highest frequencies, so a shift by a fraction of a
    // pixel is well defined. The displacement is applied to the spectrum, which needs no
    // interpolation between pixels.
    const std::vector<float> a = smoothImage(w, h);
    const std::vector<COMPLEX> aSpectrum = centredSpectrum(a, w, h);
    struct Move { double dx, dy; };
    for (const Move &m : {Move{2.5, -1.25}, Move{-0.3, 0.6}, Move{10.1, 3.9}}) {
        std::vector<COMPLEX> bSpectrum = aSpectrum;
        ASSERT_EQ(fourierShift(bSpectrum.data(), w, h, m.dx, m.dy, true), 1);
        Shift s = correlate(aSpectrum, bSpectrum, w, h, 1, true);
        ASSERT_TRUE(s.map);
        EXPECT_NEAR(s.dx, m.dx, 1.0 / 40);
        EXPECT_NEAR(s.dy, m.dy, 1.0 / 40);
    }
}

// A maximum within five pixels of a border is searched with the map moved
// circularly so that the 10 x 10 patch holds it.
TEST(ImageCorrelator, PeakNearTheBordersIsStillLocated)
{
    const int w = 40, h = 30;
    // (mx, my) is where the maximum is placed, and (shiftX, shiftY) is how far the search is
    // expected to move the map. In these cases the shifts bring the maximum into columns 5 to w -
    // 6 = 34 and rows 5 to h - 6 = 24; column 39 needs -5 and row 28 needs -4.
    struct Case { int mx, my, shiftX, shiftY; };
    const Case cases[] = {
        {35, 12, -1, 0},  // column w - 5: map shifted by -1, patch at w - 10
        {39, 12, -5, 0},  // last column
        {2, 12, 3, 0},    // left border
        {20, 0, 0, 5},    // top row
        {20, 27, 0, -3},  // bottom rows
        {1, 28, 4, -4},   // corner
        {20, 15, 0, 0},   // interior: untouched map
    };
    for (const Case &c : cases) {
        std::vector<float> map(static_cast<size_t>(w * h), 1.0f);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                // Adding the size before the remainder keeps the index from going negative: for my
                // = 0 and dy = -1 the row is (0 - 1 + 30) % 30 = 29.
                const int x = (c.mx + dx + w) % w, y = (c.my + dy + h) % h;
                // The eight neighbours are equal, so the peak is symmetric and the sub-pixel
                // maximum must fall on the whole pixel.
                map[size_t(y * w + x)] = (dx == 0 && dy == 0) ? 100.0f : 50.0f;
            }
        // The search moves the caller's map in place and leaves it moved, so the comparison needs
        // a copy shifted by the same amount.
        std::vector<float> expectedMap = map;
        circularShift(expectedMap.data(), w, h, c.shiftX, c.shiftY);

        ImageCorrelator correlator;
        double peak = 0;
        float x = -1, y = -1;
        ASSERT_EQ(correlator.locatePeakSubpixel(map.data(), w, h, &peak, &x, &y), 1);
        EXPECT_EQ(peak, 100.0);
        // The position is given in the coordinates of the map as it was passed in, with the
        // circular move taken out again.
        EXPECT_NEAR(x, float(c.mx), 1e-5) << c.mx << "," << c.my;
        EXPECT_NEAR(y, float(c.my), 1e-5) << c.mx << "," << c.my;
        EXPECT_EQ(map, expectedMap) << c.mx << "," << c.my;
    }
}

TEST(ImageCorrelator, SmallMapsGiveTheIntegerMaximum)
{
    // 8 x 6 can't hold the 10 x 10 patch, so there is no refinement and the position stays whole.
    // The maximum is put in the last column, at index 4 * 8 + 7 = 39.
    std::vector<float> map(8 * 6, 0.0f);
    map[4 * 8 + 7] = 3.0f;
    ImageCorrelator correlator;
    double peak = 0;
    float x = 0, y = 0;
    EXPECT_EQ(correlator.locatePeakSubpixel(map.data(), 8, 6, &peak, &x, &y), 1);
    EXPECT_EQ(peak, 3.0);
    EXPECT_EQ(x, 7.0f);
    EXPECT_EQ(y, 4.0f);
    EXPECT_EQ(correlator.locatePeakSubpixel(nullptr, 8, 6, &peak, &x, &y), 0);
}

// Every method gives, element by element, exactly its method function; for
// even heights the rows below h/2 are the conjugate mirrors of those above.
TEST(ImageCorrelator, ProductSpectrumMirrorsEvenHeightsAndComputesOddOnes)
{
    using Fn = COMPLEX (*)(const COMPLEX &, const COMPLEX &);
    // The order must follow the method numbers 0, 1 and 2, because the loop index serves both
    // setMethod and this table.
    const Fn methods[] = {crossPowerPlain, crossPowerHybrid, crossPowerPhase};
    std::mt19937 rng(4);
    // Products of values this large can have a modulus above 1e8, so the offsets of the hybrid and
    // phase methods don't hide their weighting.
    std::uniform_real_distribution<float> dist(-3e4f, 3e4f);
    for (int method = 0; method < 3; ++method) {
        for (int h : {6, 5}) {
            const int w = 10;
            // Independent random values lack the symmetry that spectra of real images have. A
            // mirrored element therefore differs from one computed directly, and the test can tell
            // which way was taken.
            std::vector<COMPLEX> A(static_cast<size_t>(w * h)), B(A.size());
            for (size_t k = 0; k < A.size(); ++k) {
                A[k] = {dist(rng), dist(rng)};
                B[k] = {dist(rng), dist(rng)};
            }
            ImageCorrelator correlator;
            correlator.setMethod(method);
            std::unique_ptr<COMPLEX[]> X(correlator.productSpectrum(w, h, A.data(), B.data()));
            ASSERT_TRUE(X);
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) {
                    const size_t k = size_t(j * w + i);
                    COMPLEX expected = methods[method](A[k], B[k]);
                    // Mirroring goes through the centre (w/2, h/2): with w = 10 and h = 6, element
                    // (3, 4) takes the conjugate of (7, 2), index 27. Column 0 is computed
                    // directly, as its partner w - 0 would lie outside the row.
                    if (h % 2 == 0 && j > h / 2 && i > 0) {
                        const size_t mk = size_t((h - j) * w + (w - i));
                        expected = methods[method](A[mk], B[mk]);
                        expected.im = -expected.im;
                    }
                    EXPECT_EQ(X[k].re, expected.re) << i << "," << j << " h=" << h << " method " << method;
                    EXPECT_EQ(X[k].im, expected.im) << i << "," << j << " h=" << h << " method " << method;
                }
        }
    }
    ImageCorrelator correlator;
    EXPECT_EQ(correlator.productSpectrum(4, 4, nullptr, nullptr), nullptr);
}

// A transform that cannot be made gives no shift at all, rather than one
// computed from untransformed data.
TEST(CrossCorrelate, FailedTransformIsReported)
{
    const int w = 4006, h = 10; // 4006 = 2 * 2003: a factor CDF2 refuses
    const std::vector<COMPLEX> a = toComplex(randomTexture(w, h, 5, 1000.0f));
    // The values -7 show below that a failed call writes none of its outputs.
    double peak = -7, dx = -7, dy = -7;
    EXPECT_EQ(crossCorrelate(a.data(), a.data(), w, h, 1, &peak, &dx, &dy, false), nullptr);
    EXPECT_EQ(dx, -7.0);
    EXPECT_EQ(dy, -7.0);
    EXPECT_EQ(peak, -7.0);
    ImageCorrelator correlator;
    EXPECT_EQ(correlator.correlate(w, h, a.data(), a.data(), false, false), nullptr);
    // 16 x 16 is a size that can be transformed, so the null pointer alone causes this refusal.
    EXPECT_EQ(correlator.correlate(16, 16, nullptr, a.data(), true, false), nullptr);
}

TEST(CrossCorrelate, OddSizesThrowTheQuadrantSwapText)
{
    const std::wstring expected = L"ShiftCenter: Width and Height should both be even!";
    // One odd side is enough for the throw; the height is even here.
    const int w = 15, h = 12;
    const std::vector<COMPLEX> a = toComplex(randomTexture(w, h, 6, 1000.0f));
    // These can stay unset because both calls throw before anything reads them.
    double peak, dx, dy;
    EXPECT_EQ(thrownText([&] { crossCorrelate(a.data(), a.data(), w, h, 1, &peak, &dx, &dy, false); }),
              expected);
    EXPECT_EQ(thrownText([&] { crossCorrelate(a.data(), a.data(), w, h, 1, &peak, &dx, &dy, true); }),
              expected);
}

TEST(ImageCorrelator, KeptBuffersGiveWhatFreshOnesGiveAcrossSizesAndMethods)
{
    // One correlator, its buffers reused through sizes that grow, shrink
    // and come back, for every method, against a new correlator per call.
    struct Case
    {
        int w, h, method;
        bool centred;
    };
    // The first and last cases are the same, so whatever the sizes and methods between them leave
    // in the buffers must not show in the result.
    const Case cases[] = {{64, 64, 1, true}, {32, 48, 0, false}, {96, 64, 2, true}, {64, 64, 1, false},
                          {30, 30, 1, false}, {64, 64, 1, true}};
    ImageCorrelator kept;
    for (const Case &c : cases) {
        const std::vector<float> img = smoothImage(c.w, c.h);
        std::vector<float> moved(img.size());
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                moved[size_t(y * c.w + x)] = img[size_t(((y + c.h - 3) % c.h) * c.w + (x + c.w - 5) % c.w)];
        std::vector<COMPLEX> a = c.centred ? centredSpectrum(img, c.w, c.h) : toComplex(img);
        std::vector<COMPLEX> b = c.centred ? centredSpectrum(moved, c.w, c.h) : toComplex(moved);
        kept.setMethod(c.method);
        // This pointer belongs to the correlator and must not be freed here, whereas the array
        // from correlate below is owned by the caller.
        const COMPLEX *x = kept.correlateKept(c.w, c.h, a.data(), b.data(), true, c.centred);
        ASSERT_NE(x, nullptr) << c.w << "x" << c.h;
        ImageCorrelator fresh;
        fresh.setMethod(c.method);
        std::unique_ptr<COMPLEX[]> y(fresh.correlate(c.w, c.h, a.data(), b.data(), true, c.centred));
        ASSERT_NE(y, nullptr);
        for (int k = 0; k < c.w * c.h; ++k) {
            // Exact equality is asked for, since both correlators do the same arithmetic and any
            // difference would come from leftover buffer contents.
            ASSERT_EQ(x[k].re, y[k].re) << c.w << "x" << c.h << " element " << k;
            ASSERT_EQ(x[k].im, y[k].im) << c.w << "x" << c.h << " element " << k;
        }
        // and the free function, whose correlator is kept per thread
        const Shift s = correlate(a, b, c.w, c.h, c.method, c.centred);
        ASSERT_NE(s.map, nullptr);
        EXPECT_NEAR(s.dx, 5, 0.05) << c.w << "x" << c.h;
        EXPECT_NEAR(s.dy, 3, 0.05) << c.w << "x" << c.h;
    }
}
