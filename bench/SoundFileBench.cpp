// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a 10-second stereo 24-bit WAV file into 16-bit and float memory, the
// way a zone loads a whole sample (open, seek, read everything, close), next
// to a plain read() of the same file into memory. Throughput is counted in
// file bytes; the ratios to the plain read are printed at the end.
#include "bench/RecordingReporter.h"
#include "engine/MWaveFile.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WavWriter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace
{
// Both the WAV format and the sine use this rate, so the file holds 44,100 × 10 = 441,000 frames
// per channel.
constexpr int benchRate = 44100;
constexpr int benchSeconds = 10;

// The members start in the order they are declared, so folder must come before path, which names a
// file inside it; frames is set before the constructor body writes the file.
struct BenchFile
{
    testsupport::TempFolder folder;
    std::string path = folder.file ("ten-seconds.wav");
    uint64_t frames = uint64_t (benchRate) * benchSeconds;
    size_t bytes = 0;

    BenchFile()
    {
        const auto wav = testsupport::simpleWav (testsupport::wavFormat (2, 24, benchRate),
                                                 testsupport::sineSamples (frames, 2, 440.0, benchRate, 0.8, 24));
        wav.write (path);
        // This is the size of the whole encoded file, header included; the plain read fills
        // exactly this many bytes.
        bytes = wav.bytes().size();
    }
};

BenchFile& benchFile()
{
    // Built on first call and shared by all three benchmarks, so the file is written once, before
    // any timed loop starts.
    static BenchFile file;
    return file;
}

void plainRead (benchmark::State& state)
{
    BenchFile& file = benchFile();
    std::vector<uint8_t> memory (file.bytes);
    for (auto _ : state)
    {
        const int fd = ::open (file.path.c_str(), O_RDONLY);
        size_t done = 0;
        // read() may return fewer bytes than asked, so it is looped; end of file or an error (got
        // <= 0) ends the loop early and is reported as a short read.
        while (done < memory.size())
        {
            const ssize_t got = ::read (fd, memory.data() + done, memory.size() - done);
            if (got <= 0)
                break;
            done += static_cast<size_t> (got);
        }
        ::close (fd);
        if (done != memory.size())
            state.SkipWithError ("short read");
        benchmark::DoNotOptimize (memory.data());
    }
    // Counting file bytes rather than bytes in memory puts all three rates on one scale.
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (file.bytes));
}

template <typename Sample>
void waveRead (benchmark::State& state)
{
    BenchFile& file = benchFile();
    // Two interleaved channels: 441,000 frames need 882,000 samples.
    std::vector<Sample> memory (file.frames * 2);
    MWaveFile sound;
    for (auto _ : state)
    {
        // Each iteration opens, seeks, reads and closes, so the timing includes the cost of
        // opening and parsing the header.
        if (! sound.open (file.path, nullptr, 0))
            state.SkipWithError ("open failed");
        sound.seekFrame (0);
        int64_t read = 0;
        if constexpr (std::is_same_v<Sample, int16_t>)
            read = sound.readShortFrames (memory.data(), file.frames);
        else
            read = sound.readFloatFrames (memory.data(), file.frames);
        sound.close();
        if (read != static_cast<int64_t> (file.frames))
            state.SkipWithError ("short read");
        benchmark::DoNotOptimize (memory.data());
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (file.bytes));
}

BENCHMARK (plainRead)->Name ("PlainRead")->Unit (benchmark::kMillisecond);
BENCHMARK_TEMPLATE (waveRead, int16_t)->Name ("WaveFileTo16Bit")->Unit (benchmark::kMillisecond);
BENCHMARK_TEMPLATE (waveRead, float)->Name ("WaveFileToFloat")->Unit (benchmark::kMillisecond);

} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchsupport::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    const double plain = reporter.counter ("PlainRead", "bytes_per_second");
    // With no plain rate, no ratios are printed, which avoids dividing by zero; a ratio below 1
    // means slower than the plain read.
    if (plain > 0)
        for (const char* name : { "WaveFileTo16Bit", "WaveFileToFloat" })
            if (const double rate = reporter.counter (name, "bytes_per_second"); rate > 0)
                std::printf ("%s: %.0f MB/s, %.2f x the plain read (%.0f MB/s)\n", name, rate / 1e6, rate / plain, plain / 1e6);
    benchmark::Shutdown();
    return 0;
}
