// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of one voice for one sample (MVoice::renderFrame, called per sample as
// the render loop calls it), for each interpolation kernel, with the zones in
// memory and streamed from disk, at 64 and 256 sounding voices. Every voice
// plays a sample of its own (several seconds, looped), so the voices together
// read far more than the caches hold, as an instrument's voices do. Streamed
// voices have their refills served between blocks, outside the timed region,
// as the streaming thread would do beside the audio.
//
// Benchmarks are named Voice/<kernel>/<memory|streamed>/<voices> and export
// the counter ns_per_voice_sample. The reference, Voice/bare/memory/<voices>,
// is a bare four-point voice over the same samples: Catmull-Rom read of a
// stereo frame, one gain, a step and its loop, nothing else. At the end: the
// goals beside what was measured (the cubic voice from memory, streamed/memory
// and 256/64 voices) and how far each voice from memory is from the bare one.
#include "engine/MDSVoice.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MStreamThread.h"
#include "engine/MMath.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"
#include "bench/RecordingReporter.h"
#include "tests/support/EngineFixtures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int blockSize = 64;
constexpr double rate = 44100.0;
// Three seconds of 16-bit stereo per voice: 64 voices read about 34 MB.
constexpr double sampleSeconds = 3.0;

// Goals for the closing table.
constexpr double cubicMemoryGoalNs = 12.0;
constexpr double streamedPerMemoryGoal = 1.3;
constexpr double voicesRatioGoal = 1.2;

const char* const kernelNames[] = { "linear", "cubic", "optimal" };

std::string benchName (int kernel, bool streaming, int voices)
{
    return std::string ("Voice/") + kernelNames[kernel] + (streaming ? "/streamed/" : "/memory/") + std::to_string (voices);
}

/** An instrument with one looped zone per voice, each its own sample. */
struct VoiceRig
{
    testsupport::TempFolder folder;
    MInstrument instrument;
    std::vector<MZone*> zones;
    bool streaming;
    int voices;

    VoiceRig (int voiceCount, bool streams) : streaming (streams), voices (voiceCount)
    {
        testsupport::setPool (instrument, voices, streaming, true, 44100);
        instrument.setSampleRate (static_cast<float> (rate));
        MGroup* group = instrument.getGroup (0);
        const auto frames = static_cast<uint64_t> (rate * sampleSeconds);
        for (int v = 0; v < voices; ++v)
        {
            MZone* zone = testsupport::addWavZone (
                instrument, *group, folder, "tone" + std::to_string (v) + ".wav", testsupport::wavFormat (2, 16),
                testsupport::sineSamples (frames, 2, 110.0 + 3.0 * v, rate, 0.5, 16), [frames] (MZoneSettings& s) {
                    s.loopMode = MZoneLoopMode::Loop;
                    s.loopStartFrame = 1000;
                    s.loopEndFrame = frames - 1000;
                });
            zones.push_back (zone);
        }
    }

    bool start (int kernel)
    {
        instrument.settings.interpolation = kernel;
        for (int v = 0; v < voices; ++v)
        {
            MVoice* voice = instrument.getVoice (v);
            voice->silence();
            // Notes off the root key: every read position is fractional.
            if (zones[static_cast<size_t> (v)] == nullptr
                || ! voice->startNote (zones[static_cast<size_t> (v)], static_cast<uint8_t> (61 + v % 11), 100, 0))
                return false;
        }
        mstream::runSweepNow();
        return true;
    }
};

// One rig at a time: the benchmarks are registered so that those sharing a
// rig run one after another.
std::unique_ptr<VoiceRig> currentRig;

VoiceRig& rigFor (int voices, bool streaming)
{
    if (! currentRig || currentRig->voices != voices || currentRig->streaming != streaming)
    {
        currentRig.reset();
        currentRig = std::make_unique<VoiceRig> (voices, streaming);
    }
    return *currentRig;
}

void countVoiceSamples (benchmark::State& state, int voices);

void voiceRender (benchmark::State& state, int kernel, bool streaming, int voices)
{
    VoiceRig& rig = rigFor (voices, streaming);
    if (! rig.start (kernel))
    {
        state.SkipWithError ("a voice did not start");
        return;
    }
    std::vector<MVoice*> pool;
    for (int v = 0; v < voices; ++v)
        pool.push_back (rig.instrument.getVoice (v));

    float sum = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
            for (MVoice* voice : pool)
            {
                float l = 0.0f, r = 0.0f;
                voice->renderFrame (l, r);
                sum += l + r;
            }
        if (streaming)
        {
            state.PauseTiming();
            mstream::runSweepNow();
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize (sum);
    for (MVoice* voice : pool)
        if (! voice->isActive())
            state.SkipWithError ("a voice stopped sounding");
    countVoiceSamples (state, voices);
}

void countVoiceSamples (benchmark::State& state, int voices)
{
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * voices * blockSize);
    // The inverse of a rate of voice-samples per nanosecond: nanoseconds per
    // voice-sample (the console shows it with an "s" all the same).
    state.counters["ns_per_voice_sample"] = benchmark::Counter (
        static_cast<double> (state.iterations()) * voices * blockSize * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The least a four-point voice does per sample, on the memory rig's samples.
struct BareVoice
{
    const int16_t* data = nullptr;
    double position = 1.0;
    double increment = 1.0;
    double loopStart = 0.0;
    double loopEnd = 0.0;
    float gain = 0.5f;
};

void bareVoices (benchmark::State& state, int voices)
{
    VoiceRig& rig = rigFor (voices, false);
    std::vector<BareVoice> pool;
    for (int v = 0; v < voices; ++v)
    {
        const MZone* zone = rig.zones[static_cast<size_t> (v)];
        if (zone == nullptr || zone->getShortSamples() == nullptr || zone->isMono())
        {
            state.SkipWithError ("no 16-bit stereo sample in memory");
            return;
        }
        BareVoice voice;
        voice.data = zone->getShortSamples();
        voice.increment = static_cast<double> (semitonesToRatio (static_cast<float> (1 + v % 11)));
        voice.loopStart = static_cast<double> (zone->settings.loopStartFrame);
        voice.loopEnd = static_cast<double> (zone->settings.loopEndFrame);
        pool.push_back (voice);
    }

    float sum = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
            for (BareVoice& voice : pool)
            {
                const auto whole = static_cast<int64_t> (voice.position);
                const float f = static_cast<float> (voice.position - static_cast<double> (whole));
                const int16_t* p = voice.data + 2 * (whole - 1);
                constexpr float scale = 1.0f / 32768.0f;
                const float l = interpolate4<1> (f, p[0] * scale, p[2] * scale, p[4] * scale, p[6] * scale);
                const float r = interpolate4<1> (f, p[1] * scale, p[3] * scale, p[5] * scale, p[7] * scale);
                sum += l * voice.gain + r * voice.gain;
                voice.position += voice.increment;
                if (voice.position >= voice.loopEnd)
                    voice.position -= voice.loopEnd - voice.loopStart;
            }
    }
    benchmark::DoNotOptimize (sum);
    countVoiceSamples (state, voices);
}

void printRatio (const char* label, const double* over, const double* under, double goal)
{
    if (over == nullptr || under == nullptr)
        return;
    const double ratio = *over / *under;
    std::printf ("%-44s %8.2f   goal <= %.2f  %s\n", label, ratio, goal, ratio <= goal ? "met" : "NOT met");
}
} // namespace

int main (int argc, char** argv)
{
    // Voices outermost, then memory/streamed: consecutive benchmarks share a rig.
    std::vector<std::string> names;
    for (int voices : { 64, 256 })
    {
        names.push_back ("Voice/bare/memory/" + std::to_string (voices));
        benchmark::RegisterBenchmark (names.back().c_str(), bareVoices, voices)->Unit (benchmark::kMicrosecond);
        for (bool streaming : { false, true })
            for (int kernel = 0; kernel < 3; ++kernel)
            {
                names.push_back (benchName (kernel, streaming, voices));
                benchmark::RegisterBenchmark (names.back().c_str(), voiceRender, kernel, streaming, voices)
                    ->Unit (benchmark::kMicrosecond);
            }
    }

    benchmark::Initialize (&argc, argv);
    benchsupport::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    currentRig.reset();

    // Nanoseconds per voice-sample of the benchmarks that ran.
    std::map<std::string, double> measured;
    for (const std::string& name : names)
        if (const double value = reporter.counter (name, "ns_per_voice_sample"); value > 0.0)
            measured[name] = value;
    const auto find = [&measured] (const std::string& name) -> const double* {
        const auto it = measured.find (name);
        return it != measured.end() ? &it->second : nullptr;
    };

    std::printf ("\nns per voice-sample       memory   streamed   streamed/memory\n");
    for (int voices : { 64, 256 })
        for (int kernel = 0; kernel < 3; ++kernel)
        {
            const double* memory = find (benchName (kernel, false, voices));
            const double* streamed = find (benchName (kernel, true, voices));
            if (memory != nullptr && streamed != nullptr)
                std::printf ("%3d voices %-8s %10.2f %10.2f %12.2f\n", voices, kernelNames[kernel], *memory, *streamed,
                             *streamed / *memory);
        }

    std::printf ("\nvoice from memory / bare four-point voice\n");
    for (int voices : { 64, 256 })
        if (const double* bare = find ("Voice/bare/memory/" + std::to_string (voices)))
            for (int kernel = 0; kernel < 3; ++kernel)
                if (const double* memory = find (benchName (kernel, false, voices)))
                    std::printf ("%3d voices %-8s %8.2f ns, bare %6.2f ns: %5.2f\n", voices, kernelNames[kernel], *memory, *bare,
                                 *memory / *bare);

    std::printf ("\nGoals\n");
    if (const double* cubic = find (benchName (1, false, 64)))
        std::printf ("%-44s %8.2f   goal <= %.2f  %s\n", "cubic, memory, 64 voices (ns per voice-sample)", *cubic,
                     cubicMemoryGoalNs, *cubic <= cubicMemoryGoalNs ? "met" : "NOT met");
    for (int voices : { 64, 256 })
        for (int kernel = 0; kernel < 3; ++kernel)
        {
            const std::string label = std::string ("streamed/memory, ") + kernelNames[kernel] + ", " + std::to_string (voices) + " voices";
            printRatio (label.c_str(), find (benchName (kernel, true, voices)), find (benchName (kernel, false, voices)),
                        streamedPerMemoryGoal);
        }
    for (bool streaming : { false, true })
        for (int kernel = 0; kernel < 3; ++kernel)
        {
            const std::string label = std::string ("256/64 voices, ") + kernelNames[kernel] + (streaming ? ", streamed" : ", memory");
            printRatio (label.c_str(), find (benchName (kernel, streaming, 256)), find (benchName (kernel, streaming, 64)),
                        voicesRatioGoal);
        }
    benchmark::Shutdown();
    return 0;
}
