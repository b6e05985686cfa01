// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the cabinet convolution, a 4274-sample response. Measured side by side
// in one run, one channel, one sample per call:
//   staged         fftconvolver::StagedConvolver (128 samples direct, FFT stages of
//                  64 and 256-sample blocks) on audiofft::R4Fft: what the cabinet runs;
//   stagedFftw     the same scheme with FFTW's real transform;
//   improvConv     fftconvolver::ImprovConv (head 128, tail 4096), the two-stage scheme
//                  whose head transforms a 256-point block at every call;
//   direct FIR     a plain time-domain dot product over the response;
//   JUCE           juce::dsp::Convolution, zero latency, prepared for one-sample blocks.
// Then the cabinet itself as the effects block runs it: two MAmpStage units (left
// and right) over the built-in response resampled to 48 kHz, one sample per call (CabinetPerSample)
// and in runs of 512 (CabinetRun512), in ns per sample per channel and in percent
// of one core at 48 kHz (goal: at most 1 %). The raw transform pair (forward +
// inverse, 256 points) of R4Fft and of FFTW is measured too, and the slowest
// single one-sample calls of the cabinet beside its mean (CabinetCallSpread):
// its transforms are spread over the samples, so no call does a whole block's
// work. Ratios are printed last.
#include "effects/MAmpStage.h"
#include "effects/convolution/ImprovConv.h"
#include "effects/convolution/StagedConvolver.h"
#include "resources/ImpulseResponse.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr std::size_t responseLength = 4274;
constexpr std::size_t headBlock = 128;
constexpr std::size_t tailBlock = 4096;
constexpr std::size_t firstBlock = 64;
constexpr std::size_t largestBlock = 256;
constexpr std::size_t cabinetRun = 512;
constexpr std::size_t samplesPerIteration = 4096;
constexpr double sampleRate = 48000.0;

std::vector<float> cabinetResponse()
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> h (responseLength);
    for (std::size_t n = 0; n < h.size(); ++n)
        h[n] = dist (rng) * static_cast<float> (std::exp (-double (n) / 700.0));
    h.back() = 1e-4f;   // keeps the full length through trimming
    return h;
}

std::vector<float> noise (std::size_t n)
{
    std::mt19937 rng (2);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

//==============================================================================
/** FFTW's real transforms behind the library's transform interface. FFTW's
    fastest plans work on interleaved spectra, and its split-array plans are tied
    to the distance between the two halves, so spectra pass through one
    interleaved scratch array on the way in and out. */
class FftwFft final : public audiofft::FFTAbstract
{
public:
    ~FftwFft() override { destroy(); }

    bool init (std::size_t newSize) override
    {
        if (newSize == size)
            return true;
        destroy();
        if (newSize == 0)
            return true;

        size = newSize;
        float* in = fftwf_alloc_real (size);
        spectrum = fftwf_alloc_complex (size / 2 + 1);
        const int n = static_cast<int> (size);
        forward = fftwf_plan_dft_r2c_1d (n, in, spectrum, FFTW_MEASURE);
        inverse = fftwf_plan_dft_c2r_1d (n, spectrum, in, FFTW_MEASURE);
        fftwf_free (in);
        return forward != nullptr && inverse != nullptr;
    }

    void fft (const float* data, float* re, float* im) override
    {
        fftwf_execute_dft_r2c (forward, const_cast<float*> (data), spectrum);
        for (std::size_t k = 0; k <= size / 2; ++k)
        {
            re[k] = spectrum[k][0];
            im[k] = spectrum[k][1];
        }
    }

    void ifft (float* data, const float* re, const float* im) override
    {
        for (std::size_t k = 0; k <= size / 2; ++k)
        {
            spectrum[k][0] = re[k];
            spectrum[k][1] = im[k];
        }
        spectrum[0][1] = 0.0f;
        spectrum[size / 2][1] = 0.0f;
        fftwf_execute_dft_c2r (inverse, spectrum, data);
        const float scale = 1.0f / static_cast<float> (size);
        for (std::size_t i = 0; i < size; ++i)
            data[i] *= scale;
    }

private:
    std::size_t size = 0;
    fftwf_complex* spectrum = nullptr;
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;

    void destroy()
    {
        if (forward != nullptr)
            fftwf_destroy_plan (forward);
        if (inverse != nullptr)
            fftwf_destroy_plan (inverse);
        if (spectrum != nullptr)
            fftwf_free (spectrum);
        forward = inverse = nullptr;
        spectrum = nullptr;
        size = 0;
    }
};

using v4f = float __attribute__ ((vector_size (16)));

v4f load4 (const float* p)
{
    v4f v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

/** A time-domain FIR over a doubled history, so each output is one contiguous dot product. */
class DirectFir
{
public:
    explicit DirectFir (const std::vector<float>& response)
        : taps (response), history (2 * response.size(), 0.0f)
    {
    }

    float processSample (float x)
    {
        const std::size_t m = taps.size();
        pos = pos == 0 ? m - 1 : pos - 1;
        history[pos] = history[pos + m] = x;
        // history[pos .. pos + m) runs from the newest sample back, in step with
        // the taps. Explicit four-float vectors with two accumulators, since the
        // compiler may not reorder a float sum by itself.
        const float* a = history.data() + pos;
        const float* b = taps.data();
        v4f acc0 {}, acc1 {};
        std::size_t i = 0;
        for (; i + 8 <= m; i += 8)
        {
            acc0 += load4 (a + i) * load4 (b + i);
            acc1 += load4 (a + i + 4) * load4 (b + i + 4);
        }
        const v4f acc = acc0 + acc1;
        float sum = (acc[0] + acc[1]) + (acc[2] + acc[3]);
        for (; i < m; ++i)
            sum += a[i] * b[i];
        return sum;
    }

private:
    std::vector<float> taps;
    std::vector<float> history;
    std::size_t pos = 0;
};

//==============================================================================
/** Each engine first runs a stretch of noise one sample at a time and must
    match the direct convolution in double, so a figure never comes from an
    engine that computes something else. */
template <class ProcessSample>
bool matchesDirectConvolution (ProcessSample&& processSample)
{
    static const std::vector<double> expected = [] {
        const auto h = cabinetResponse();
        const auto x = noise (6000);
        std::vector<double> y (x.size(), 0.0);
        for (std::size_t t = 0; t < x.size(); ++t)
            for (std::size_t tau = 0; tau <= t && tau < h.size(); ++tau)
                y[t] += double (h[tau]) * double (x[t - tau]);
        return y;
    }();
    auto x = noise (expected.size());
    double worst = 0.0, peak = 0.0;
    for (std::size_t t = 0; t < x.size(); ++t)
    {
        const float y = processSample (x[t]);
        worst = std::max (worst, std::abs (double (y) - expected[t]));
        peak = std::max (peak, std::abs (expected[t]));
    }
    return worst <= 1e-5 * peak;
}

/** Runs a convolver over noise one sample per call, after checking it against
    the direct convolution. */
template <class Convolver, class Init>
void oneSampleCalls (benchmark::State& state, Init&& init)
{
    const auto h = cabinetResponse();
    Convolver conv;
    Convolver check;
    if (! init (conv, h) || ! init (check, h))
    {
        state.SkipWithError ("init failed");
        return;
    }
    if (! matchesDirectConvolution ([&check] (float v) { check.process (&v, &v, 1); return v; }))
    {
        state.SkipWithError ("output differs from the direct convolution");
        return;
    }
    auto x = noise (samplesPerIteration);
    for (auto _ : state)
    {
        for (float& sample : x)
            conv.process (&sample, &sample, 1);
        benchmark::DoNotOptimize (x.data());
    }
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations() * samplesPerIteration));
}

template <class Transform>
void stagedScheme (benchmark::State& state)
{
    oneSampleCalls<fftconvolver::BasicStagedConvolver<Transform>> (state, [] (auto& conv, const std::vector<float>& h) {
        return conv.init (firstBlock, largestBlock, h.data(), h.size());
    });
}

void staged (benchmark::State& state) { stagedScheme<audiofft::R4Fft> (state); }
void stagedFftw (benchmark::State& state) { stagedScheme<FftwFft> (state); }

void improvConv (benchmark::State& state)
{
    oneSampleCalls<fftconvolver::ImprovConv> (state, [] (auto& conv, const std::vector<float>& h) {
        return conv.init (headBlock, tailBlock, h.data(), h.size());
    });
}

void directFir (benchmark::State& state)
{
    DirectFir fir (cabinetResponse());
    DirectFir check (cabinetResponse());
    if (! matchesDirectConvolution ([&check] (float v) { return check.processSample (v); }))
    {
        state.SkipWithError ("output differs from the direct convolution");
        return;
    }
    auto x = noise (samplesPerIteration);
    for (auto _ : state)
    {
        for (float& sample : x)
            sample = fir.processSample (sample);
        benchmark::DoNotOptimize (x.data());
    }
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations() * samplesPerIteration));
}

void juceConvolution (benchmark::State& state)
{
    const auto h = cabinetResponse();
    juce::AudioBuffer<float> ir (1, static_cast<int> (h.size()));
    ir.copyFrom (0, 0, h.data(), static_cast<int> (h.size()));

    juce::dsp::Convolution conv;   // zero latency, uniform partitions
    conv.loadImpulseResponse (std::move (ir), sampleRate, juce::dsp::Convolution::Stereo::no,
                              juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    // prepare installs the response loaded before it.
    conv.prepare ({ sampleRate, 1, 1 });
    if (conv.getCurrentIRSize() != static_cast<int> (h.size()))
    {
        state.SkipWithError ("impulse response not installed");
        return;
    }
    const auto processOne = [&conv] (float& sample) {
        float* channel = &sample;
        juce::dsp::AudioBlock<float> block (&channel, 1, 1);
        conv.process (juce::dsp::ProcessContextReplacing<float> (block));
    };
    if (! matchesDirectConvolution ([&processOne] (float v) { processOne (v); return v; }))
    {
        state.SkipWithError ("output differs from the direct convolution");
        return;
    }
    conv.reset();

    auto x = noise (samplesPerIteration);
    for (auto _ : state)
    {
        for (float& sample : x)
            processOne (sample);
        benchmark::DoNotOptimize (x.data());
    }
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations() * samplesPerIteration));
}

template <class Transform>
void transformPair (benchmark::State& state)
{
    constexpr std::size_t n = 2 * headBlock;
    Transform fft;
    fft.init (n);
    fftconvolver::Buffer<float> data (n), re (n / 2 + 1), im (n / 2 + 1);
    const auto x = noise (n);
    std::copy (x.begin(), x.end(), data.getData());
    for (auto _ : state)
    {
        fft.fft (data.getData(), re.getData(), im.getData());
        fft.ifft (data.getData(), re.getData(), im.getData());
        benchmark::DoNotOptimize (data.getData());
    }
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()));
}

void r4FftPair (benchmark::State& state) { transformPair<audiofft::R4Fft> (state); }
void fftwPair (benchmark::State& state) { transformPair<FftwFft> (state); }

//==============================================================================
/** The two cabinet units of the effects block at 48 kHz (the built-in response
    resampled to that rate, as the block builds it), checked first: a unit
    impulse must come out as 0.054 times that response. */
struct Cabinet
{
    MAmpStage left, right;

    Cabinet()
    {
        load (left);
        load (right);
    }

    static void load (MAmpStage& unit) { unit.loadImpulseResponse (sampleRate, MAmpStage::impulseResponseAt (sampleRate)); }

    static bool reproducesTheResponse()
    {
        MAmpStage unit;
        load (unit);
        const std::vector<float> response = MAmpStage::impulseResponseAt (sampleRate);
        for (std::size_t n = 0; n < response.size() + 256; ++n)
        {
            float x = n == 0 ? 1.0f : 0.0f;
            unit.processCabinet (x);
            const float expected = n < response.size() ? 0.054f * response[n] : 0.0f;
            if (std::abs (x - expected) > 1e-6f)
                return false;
        }
        return true;
    }
};

/** Per sample per channel, and the share of one core that two channels at 48 kHz take. */
void setCabinetCounters (benchmark::State& state, std::size_t samplesPerChannel)
{
    const double channelSamples = static_cast<double> (state.iterations()) * static_cast<double> (samplesPerChannel) * 2.0;
    state.SetItemsProcessed (static_cast<int64_t> (channelSamples));
    using C = benchmark::Counter;
    // Rate counters divide the time by the value: ns per channel-sample, and
    // time x 2 x 48000 x 100 / samples per channel (percent of a core).
    state.counters["ns_per_sample_per_channel"] = C (channelSamples * 1e-9, C::kIsRate | C::kInvert);
    state.counters["core_percent_48k"] = C (channelSamples / (2.0 * sampleRate * 100.0), C::kIsRate | C::kInvert);
}

/** Both cabinet units over noise, each call taking callLength samples of a channel. */
void cabinetInCalls (benchmark::State& state, std::size_t callLength)
{
    if (! Cabinet::reproducesTheResponse())
    {
        state.SkipWithError ("the cabinet does not reproduce its response");
        return;
    }
    Cabinet cabinet;
    auto left = noise (samplesPerIteration);
    auto right = noise (samplesPerIteration);
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < samplesPerIteration; i += callLength)
        {
            if (callLength == 1)
            {
                cabinet.left.processCabinet (left[i]);
                cabinet.right.processCabinet (right[i]);
            }
            else
            {
                cabinet.left.processCabinet (left.data() + i, callLength);
                cabinet.right.processCabinet (right.data() + i, callLength);
            }
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    setCabinetCounters (state, samplesPerIteration);
}

void cabinetPerSample (benchmark::State& state) { cabinetInCalls (state, 1); }
void cabinetRun512 (benchmark::State& state) { cabinetInCalls (state, cabinetRun); }

/** One cabinet unit, one sample per call, each call timed on its own: the
    mean, the 99.9th percentile and the slowest call, in ns. The clock reading
    adds a few tens of ns to every call. */
void cabinetCallSpread (benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    MAmpStage unit;
    Cabinet::load (unit);
    auto x = noise (48000);
    for (float& sample : x)   // warm: caches, pages and every stage's work once
        unit.processCabinet (sample);
    std::vector<double> calls (x.size());
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const auto start = Clock::now();
            unit.processCabinet (x[i]);
            calls[i] = std::chrono::duration<double, std::nano> (Clock::now() - start).count();
        }
        benchmark::DoNotOptimize (x.data());
    }
    double mean = 0.0;
    for (const double ns : calls)
        mean += ns;
    mean /= static_cast<double> (calls.size());
    std::sort (calls.begin(), calls.end());
    state.counters["mean_ns"] = mean;
    state.counters["p99_ns"] = calls[calls.size() * 99 / 100];
    state.counters["p999_ns"] = calls[calls.size() * 999 / 1000];
    state.counters["max_ns"] = calls.back();
}

//==============================================================================
/** Keeps each benchmark's nanoseconds per item (the median of its repetitions,
    or its single run) so the ratios can be printed after the table. */
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> nanosPerItem;
    std::map<std::string, double> callSpread;   // CabinetCallSpread's counters

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.run_name.function_name == "CabinetCallSpread")
                for (const auto& [key, counter] : run.counters)
                    callSpread[key] = counter.value;
            const auto items = run.counters.find ("items_per_second");
            if (items == run.counters.end() || items->second.value <= 0)
                continue;
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (single || median)
                nanosPerItem[run.run_name.function_name] = 1e9 / items->second.value;
        }
        ConsoleReporter::ReportRuns (runs);
    }
};
} // namespace

int main (int argc, char** argv)
{
    // Repetitions and their median keep the ratios steady on a busy machine.
    for (auto* b : { benchmark::RegisterBenchmark ("staged", staged),
                     benchmark::RegisterBenchmark ("stagedFftw", stagedFftw),
                     benchmark::RegisterBenchmark ("improvConv", improvConv),
                     benchmark::RegisterBenchmark ("directFir", directFir),
                     benchmark::RegisterBenchmark ("juceConvolution", juceConvolution),
                     benchmark::RegisterBenchmark ("r4FftPair256", r4FftPair),
                     benchmark::RegisterBenchmark ("fftwPair256", fftwPair),
                     benchmark::RegisterBenchmark ("CabinetPerSample", cabinetPerSample),
                     benchmark::RegisterBenchmark ("CabinetRun512", cabinetRun512) })
        b->Repetitions (5)->DisplayAggregatesOnly (true);

    benchmark::RegisterBenchmark ("CabinetCallSpread", cabinetCallSpread)->Iterations (1);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    const auto& t = reporter.nanosPerItem;
    const auto get = [&t] (const char* name) {
        const auto found = t.find (name);
        return found == t.end() ? 0.0 : found->second;
    };
    std::printf ("\nns per sample per channel (4274-sample response, one sample per call):\n");
    for (const char* name : { "staged", "stagedFftw", "improvConv", "directFir", "juceConvolution" })
        if (get (name) > 0)
            std::printf ("  %-16s %10.1f\n", name, get (name));
    if (get ("staged") > 0)
    {
        if (get ("stagedFftw") > 0)
            std::printf ("staged / same scheme on FFTW: %.2f\n", get ("staged") / get ("stagedFftw"));
        if (get ("improvConv") > 0)
            std::printf ("ImprovConv / staged:          %.1f\n", get ("improvConv") / get ("staged"));
        if (get ("directFir") > 0)
            std::printf ("direct FIR / staged:          %.1f\n", get ("directFir") / get ("staged"));
        if (get ("juceConvolution") > 0)
            std::printf ("JUCE / staged:                %.1f\n", get ("juceConvolution") / get ("staged"));
    }
    // One core at 48 kHz for two channels: 1e9 / (2 x 48000) ns per channel-sample.
    const double coreNs = 1e9 / (2.0 * sampleRate);
    for (const char* name : { "CabinetPerSample", "CabinetRun512" })
        if (get (name) > 0)
            std::printf ("%-17s %6.1f ns per sample per channel = %.2f %% of a core at 48 kHz (goal: at most 1 %%)\n",
                         name, get (name), 100.0 * get (name) / coreNs);
    if (reporter.callSpread.count ("p999_ns") != 0)
        std::printf ("cabinet, single one-sample calls: mean %.0f ns, 99th percentile %.0f ns, 99.9th %.0f ns, slowest %.0f ns\n",
                     reporter.callSpread["mean_ns"], reporter.callSpread["p99_ns"], reporter.callSpread["p999_ns"],
                     reporter.callSpread["max_ns"]);
    if (get ("r4FftPair256") > 0 && get ("fftwPair256") > 0)
        std::printf ("R4Fft / FFTW, 256-point forward + inverse: %.2f  (%.1f vs %.1f ns)\n",
                     get ("r4FftPair256") / get ("fftwPair256"), get ("r4FftPair256"), get ("fftwPair256"));
    return 0;
}
