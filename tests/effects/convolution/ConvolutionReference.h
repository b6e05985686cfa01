// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Slow, obviously correct references for the FFT and convolution tests, and
// the call-length patterns the convolvers are driven with.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace convtest
{
inline std::vector<float> randomSignal (std::size_t n, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

/** Random samples whose last one is far above the trim threshold, so the
    response keeps its full length. */
inline std::vector<float> randomResponse (std::size_t n, uint32_t seed)
{
    auto h = randomSignal (n, seed);
    if (! h.empty())
        h.back() = 0.5f;
    return h;
}

/** The DFT with the e^(-2 pi i jk/n) kernel, in long double, bins 0 .. n/2. */
inline std::vector<std::complex<long double>> naiveDft (const std::vector<float>& x)
{
    const std::size_t n = x.size();
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<long double> c (n), s (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        c[i] = std::cos (2.0L * pi * static_cast<long double> (i) / static_cast<long double> (n));
        s[i] = std::sin (2.0L * pi * static_cast<long double> (i) / static_cast<long double> (n));
    }
    std::vector<std::complex<long double>> out (n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k)
    {
        long double re = 0, im = 0;
        for (std::size_t j = 0; j < n; ++j)
        {
            const std::size_t p = (j * k) % n;
            re += static_cast<long double> (x[j]) * c[p];
            im -= static_cast<long double> (x[j]) * s[p];
        }
        out[k] = { re, im };
    }
    return out;
}

/** y[t] = sum of h[tau] x[t - tau], in double, for t < outLength (x is zero past its end). */
inline std::vector<double> directConvolution (const std::vector<float>& x, const std::vector<float>& h,
                                              std::size_t outLength)
{
    std::vector<double> y (outLength, 0.0);
    for (std::size_t t = 0; t < outLength; ++t)
    {
        double sum = 0.0;
        const std::size_t last = std::min (t + 1, h.size());
        for (std::size_t tau = 0; tau < last; ++tau)
            if (t - tau < x.size())
                sum += static_cast<double> (h[tau]) * static_cast<double> (x[t - tau]);
        y[t] = sum;
    }
    return y;
}

/** One response, one input and the direct convolution of the two, shared by
    every test and call pattern of that response length (the reference is the
    slow part). The input runs past the end of the response, or for long ones
    well into the far stages (12000 samples), and 1000 samples beyond. */
struct DirectCase
{
    std::vector<float> response, input;
    std::vector<double> expected;
};

inline const DirectCase& directCase (std::size_t responseLength)
{
    static std::map<std::size_t, DirectCase> cache;
    auto found = cache.find (responseLength);
    if (found != cache.end())
        return found->second;

    const std::size_t outLength = responseLength <= 256 ? 3000 : std::min<std::size_t> (responseLength, 12000) + 1000;
    DirectCase c;
    c.response = randomResponse (responseLength, static_cast<uint32_t> (responseLength));
    c.input = randomSignal (outLength, static_cast<uint32_t> (responseLength + 1));
    c.expected = directConvolution (c.input, c.response, outLength);
    return cache.emplace (responseLength, std::move (c)).first->second;
}

/** max |y - ref| / max |ref|. */
inline double relativeError (const std::vector<float>& y, const std::vector<double>& ref)
{
    double worst = 0.0, peak = 0.0;
    for (std::size_t i = 0; i < ref.size(); ++i)
    {
        worst = std::max (worst, std::abs (static_cast<double> (y[i]) - ref[i]));
        peak = std::max (peak, std::abs (ref[i]));
    }
    return peak > 0.0 ? worst / peak : worst;
}

enum class Calls { ones, sevens, headBlocks, thousands, random };

inline std::string callsName (Calls calls)
{
    switch (calls)
    {
        case Calls::ones: return "Calls1";
        case Calls::sevens: return "Calls7";
        case Calls::headBlocks: return "Calls128";
        case Calls::thousands: return "Calls1000";
        case Calls::random: return "CallsRandom";
    }
    return "?";
}

/** Call lengths adding up to `total`. */
inline std::vector<std::size_t> callLengths (Calls calls, std::size_t total, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<std::size_t> dist (1, 300);
    std::vector<std::size_t> lengths;
    for (std::size_t done = 0; done < total;)
    {
        std::size_t n = 1;
        switch (calls)
        {
            case Calls::ones: n = 1; break;
            case Calls::sevens: n = 7; break;
            case Calls::headBlocks: n = 128; break;
            case Calls::thousands: n = 1000; break;
            case Calls::random: n = dist (rng); break;
        }
        n = std::min (n, total - done);
        lengths.push_back (n);
        done += n;
    }
    return lengths;
}

/** Runs x through the engine in calls of the given lengths, either from x into a
    separate output (pre-filled with junk the engine must not read) or in place. */
template <class Engine>
std::vector<float> runCalls (Engine& engine, const std::vector<float>& x,
                             const std::vector<std::size_t>& lengths, bool inPlace)
{
    std::vector<float> y;
    if (inPlace)
        y = x;
    else
        y.assign (x.size(), 12345.0f);

    std::size_t pos = 0;
    for (const std::size_t n : lengths)
    {
        engine.process (inPlace ? y.data() + pos : x.data() + pos, y.data() + pos, n);
        pos += n;
    }
    return y;
}
} // namespace convtest
