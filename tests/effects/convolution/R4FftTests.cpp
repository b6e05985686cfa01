// SPDX-License-Identifier: GPL-3.0-or-later
#include "effects/convolution/R4Fft.h"
#include "tests/effects/convolution/ConvolutionReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

struct Spectrum
{
    std::vector<float> re, im;
    explicit Spectrum (std::size_t n) : re (n / 2 + 1), im (n / 2 + 1) {}
};

Spectrum forward (audiofft::R4Fft& fft, const std::vector<float>& x)
{
    Spectrum s (x.size());
    fft.fft (x.data(), s.re.data(), s.im.data());
    return s;
}

struct GoldenCase
{
    const char* label;
    std::function<double (std::size_t j, std::size_t n)> signal;
    std::function<std::complex<double> (std::size_t k, std::size_t n)> bin;
};

// Bin 1 is the Nyquist bin when n is 2: the cosine's two halves meet there and
// the sine vanishes, so those two rows carry that case.
const std::vector<GoldenCase> goldenCases {
    { "impulse",
      [] (std::size_t j, std::size_t) { return j == 0 ? 1.0 : 0.0; },
      [] (std::size_t, std::size_t) { return std::complex<double> (1.0, 0.0); } },
    { "constant",
      [] (std::size_t, std::size_t) { return 1.0; },
      [] (std::size_t k, std::size_t n) { return std::complex<double> (k == 0 ? double (n) : 0.0, 0.0); } },
    { "cosine",
      [] (std::size_t j, std::size_t n) { return std::cos (2.0 * pi * double (j) / double (n)); },
      [] (std::size_t k, std::size_t n) {
          return std::complex<double> (k == 1 ? (n == 2 ? 2.0 : double (n) / 2.0) : 0.0, 0.0);
      } },
    { "sine",
      [] (std::size_t j, std::size_t n) { return std::sin (2.0 * pi * double (j) / double (n)); },
      [] (std::size_t k, std::size_t n) {
          return std::complex<double> (0.0, k == 1 && n > 2 ? -double (n) / 2.0 : 0.0);
      } },
};

TEST (R4Fft, GoldenSpectraForEverySizeUpTo256)
{
    for (std::size_t n = 2; n <= 256; n *= 2)
    {
        audiofft::R4Fft fft;
        ASSERT_TRUE (fft.init (n));
        for (const auto& row : goldenCases)
        {
            std::vector<float> x (n);
            for (std::size_t j = 0; j < n; ++j)
                x[j] = static_cast<float> (row.signal (j, n));
            const Spectrum s = forward (fft, x);
            for (std::size_t k = 0; k <= n / 2; ++k)
            {
                const auto expected = row.bin (k, n);
                EXPECT_NEAR (s.re[k], expected.real(), 1e-5) << row.label << " n=" << n << " bin " << k;
                EXPECT_NEAR (s.im[k], expected.imag(), 1e-5) << row.label << " n=" << n << " bin " << k;
            }
        }
    }
}

class R4FftAgainstDft : public ::testing::TestWithParam<std::size_t> {};

// Random input against a long-double DFT. The transform runs in double, so the
// only visible error is the rounding of each bin to float: a few float ulps of
// the largest bin. The inverse of the forward transform returns the input.
TEST_P (R4FftAgainstDft, ForwardAndInverse)
{
    const std::size_t n = GetParam();
    audiofft::R4Fft fft;
    ASSERT_TRUE (fft.init (n));
    const auto x = convtest::randomSignal (n, static_cast<uint32_t> (n));

    Spectrum s = forward (fft, x);
    const auto reference = convtest::naiveDft (x);
    long double largest = 0, worst = 0;
    for (std::size_t k = 0; k <= n / 2; ++k)
    {
        largest = std::max (largest, std::abs (reference[k]));
        worst = std::max (worst, std::abs (std::complex<long double> (s.re[k], s.im[k]) - reference[k]));
    }
    const long double ulp = largest * std::numeric_limits<float>::epsilon();
    EXPECT_LE (worst, 4 * ulp) << "n=" << n;

    // The imaginary parts of the end bins are zero by definition and must not be read back.
    s.im[0] = 123.0f;
    s.im[n / 2] = -321.0f;
    std::vector<float> back (n, 0.0f);
    fft.ifft (back.data(), s.re.data(), s.im.data());
    double inverseError = 0;
    for (std::size_t i = 0; i < n; ++i)
        inverseError = std::max (inverseError, std::abs (double (back[i]) - double (x[i])));
    EXPECT_LE (inverseError, 1e-7) << "n=" << n;
}

std::vector<std::size_t> powersOfTwo (std::size_t from, std::size_t to)
{
    std::vector<std::size_t> sizes;
    for (std::size_t n = from; n <= to; n *= 2)
        sizes.push_back (n);
    return sizes;
}

INSTANTIATE_TEST_SUITE_P (Sizes, R4FftAgainstDft, ::testing::ValuesIn (powersOfTwo (2, 4096)),
                          [] (const auto& info) { return "N" + std::to_string (info.param); });

// Whatever the object went through before, init with a size gives the same
// transform as a fresh object: bit-identical spectra and inverse.
TEST (R4Fft, InitIsIdempotentAndIndependentOfHistory)
{
    constexpr std::size_t n = 256;
    const auto x = convtest::randomSignal (n, 7);

    audiofft::R4Fft fresh;
    ASSERT_TRUE (fresh.init (n));
    const Spectrum expected = forward (fresh, x);
    std::vector<float> expectedBack (n);
    fresh.ifft (expectedBack.data(), expected.re.data(), expected.im.data());

    const std::vector<std::pair<const char*, std::vector<std::size_t>>> histories {
        { "twice", { n, n } },
        { "emptied then again", { n, 0, n } },
        { "from a larger size", { 4096, n } },
        { "from a smaller size", { 8, n } },
        { "after a refused size", { 100, n } },
    };
    for (const auto& [label, sizes] : histories)
    {
        audiofft::R4Fft fft;
        for (const std::size_t size : sizes)
            fft.init (size);
        ASSERT_EQ (fft.getSize(), n) << label;
        const Spectrum s = forward (fft, x);
        EXPECT_EQ (s.re, expected.re) << label;
        EXPECT_EQ (s.im, expected.im) << label;
        std::vector<float> back (n);
        fft.ifft (back.data(), s.re.data(), s.im.data());
        EXPECT_EQ (back, expectedBack) << label;
    }
}

// Sizes it cannot transform are refused and leave an empty transform that
// touches nothing, so a caller that ignores the result cannot overrun its arrays.
TEST (R4Fft, RefusesSizesItCannotTransform)
{
    const std::vector<std::size_t> refused { 1, 3, 6, 100, 255, 257, audiofft::R4Fft::maxSize * 2 };
    for (const std::size_t size : refused)
    {
        audiofft::R4Fft fft;
        ASSERT_TRUE (fft.init (64));
        EXPECT_FALSE (fft.init (size)) << size;
        EXPECT_EQ (fft.getSize(), 0u) << size;

        std::vector<float> data (4, 1.0f), re (3, 2.0f), im (3, 3.0f);
        fft.fft (data.data(), re.data(), im.data());
        fft.ifft (data.data(), re.data(), im.data());
        EXPECT_EQ (data, std::vector<float> (4, 1.0f)) << size;
        EXPECT_EQ (re, std::vector<float> (3, 2.0f)) << size;
        EXPECT_EQ (im, std::vector<float> (3, 3.0f)) << size;
    }

    audiofft::R4Fft smallest;
    EXPECT_TRUE (smallest.init (2));
    EXPECT_TRUE (smallest.init (0));
    EXPECT_EQ (smallest.getSize(), 0u);
}
} // namespace
