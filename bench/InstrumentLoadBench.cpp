// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a large instrument of external WAV samples (500 zones of 10 s stereo
// 16-bit, about 880 MB) with disk streaming on and off, next to plain reads of
// the same bytes measured in the same run:
//   - streaming: the load against opening every WAV and reading only its
//     stream head (its first 44100 frames), which is all a streamed load needs;
//     resident memory against the heads plus the voices' stream halves;
//   - in memory: the load's throughput against reading every file whole.
// The sample files are written once into a temporary folder under /tmp, read
// once before any timing (so every figure is measured with a warm page cache)
// and removed at the end. With little free space the zone count shrinks.
#include "bench/RecordingReporter.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WavWriter.h"
#include "tests/support/ZubWriter.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int benchRate = 44100;
constexpr int sampleSeconds = 10;
constexpr uint64_t sampleFrames = uint64_t (benchRate) * sampleSeconds;
constexpr int wantedZones = 500;
constexpr int zonesPerGroup = 50;
constexpr int headFrames = 44100;       // the stream frames the instrument asks for
constexpr int polyphony = 32;
constexpr uint64_t frameBytes = 4;      // stereo 16-bit

struct Fixture
{
    testsupport::TempFolder folder;
    int zones = wantedZones;
    size_t fileBytes = 0;
    size_t dataOffset = 0;
    std::vector<std::string> samples;
    std::string streamed = folder.file ("streamed.zub");
    std::string inMemory = folder.file ("in-memory.zub");

    Fixture()
    {
        const auto wav = testsupport::simpleWav (testsupport::wavFormat (2, 16, benchRate),
                                                 testsupport::sineSamples (sampleFrames, 2, 440.0, benchRate, 0.5, 16))
                             .bytes();
        fileBytes = wav.size();
        dataOffset = fileBytes - sampleFrames * frameBytes;

        // Leave a quarter of the free space untouched.
        struct statvfs space {};
        if (statvfs (folder.path().c_str(), &space) == 0)
        {
            const double free = static_cast<double> (space.f_bavail) * static_cast<double> (space.f_frsize);
            const int fit = static_cast<int> (free * 0.75 / static_cast<double> (fileBytes));
            if (fit < zones)
            {
                zones = std::max (fit / zonesPerGroup * zonesPerGroup, zonesPerGroup);
                std::printf ("note: %.1f GB free under %s; scaled down to %d zones\n", free / 1e9,
                             folder.path().c_str(), zones);
            }
        }

        for (int z = 0; z < zones; ++z)
        {
            samples.push_back (folder.file ("s" + std::to_string (z) + ".wav"));
            testsupport::writeFile (samples.back(), wav);
        }
        writeInstrument (streamed, true);
        writeInstrument (inMemory, false);

        // Warm the page cache: every figure below is a warm one.
        std::vector<char> sink (1 << 20);
        for (const auto& path : samples)
        {
            std::ifstream in (path, std::ios::binary);
            while (in.read (sink.data(), static_cast<std::streamsize> (sink.size())))
            {
            }
        }
    }

    void writeInstrument (const std::string& path, bool streaming) const
    {
        testsupport::ZubFile file = testsupport::playableFile();
        file.settings = testsupport::instrumentRecord (streaming, true, polyphony, headFrames);
        for (int g = 0; g * zonesPerGroup < zones; ++g)
        {
            testsupport::ZubGroup group = testsupport::playableGroup ("Group " + std::to_string (g));
            for (int z = g * zonesPerGroup; z < std::min (zones, (g + 1) * zonesPerGroup); ++z)
                group.zones.push_back (testsupport::externalZone ("s" + std::to_string (z) + ".wav",
                                                                  testsupport::zoneRecord (sampleFrames)
                                                                      .i32 (testsupport::zoneField::keyLow, z % 128)
                                                                      .i32 (testsupport::zoneField::keyHigh, z % 128)));
            file.groups.push_back (group);
        }
        file.write (path);
    }

    double totalBytes() const { return static_cast<double> (fileBytes) * zones; }
    double headBytes() const { return static_cast<double> (headFrames * frameBytes) * zones; }
    double halfBytes() const { return 2.0 * polyphony * headFrames * frameBytes; }
};

Fixture* fixture = nullptr;

double residentBytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stod (line.substr (6)) * 1024.0;
    return 0.0;
}

bool readAt (int fd, uint8_t* into, size_t bytes, off_t offset)
{
    size_t done = 0;
    while (done < bytes)
    {
        const ssize_t got = ::pread (fd, into + done, bytes - done, offset + static_cast<off_t> (done));
        if (got <= 0)
            return false;
        done += static_cast<size_t> (got);
    }
    return true;
}

/** Every timed pass starts from a heap that holds no free memory of earlier
    passes, so fresh memory is really fresh (the kernel hands it out page by
    page) for the loads and the references alike. */
void trimHeap (benchmark::State& state)
{
    state.PauseTiming();
    malloc_trim (0);
    state.ResumeTiming();
}

/** Reference: open every WAV and read its header and first headFrames frames,
    as a streamed load must at least do. With fresh memory (allocated in the
    timed loop, as a load must allocate its heads) or into memory allocated
    once and reused. */
void readHeadsOnly (benchmark::State& state, bool freshMemory)
{
    const size_t bytes = fixture->dataOffset + headFrames * frameBytes;
    const auto zones = static_cast<size_t> (fixture->zones);
    std::vector<std::unique_ptr<uint8_t[]>> heads (zones);
    if (! freshMemory)
        for (auto& head : heads)
            head.reset (new uint8_t[bytes]());
    for (auto _ : state)
    {
        trimHeap (state);
        for (size_t z = 0; z < zones; ++z)
        {
            if (freshMemory)
                heads[z].reset (new uint8_t[bytes]);
            const int fd = ::open (fixture->samples[z].c_str(), O_RDONLY);
            if (fd < 0 || ! readAt (fd, heads[z].get(), bytes, 0))
                state.SkipWithError ("read failed");
            ::close (fd);
        }
        benchmark::DoNotOptimize (heads.data());
        if (freshMemory)
            for (auto& head : heads)
                head.reset();
    }
}

/** Reference: every file read whole, into fresh or reused memory as above. */
void readWholeFiles (benchmark::State& state, bool freshMemory)
{
    const size_t bytes = fixture->fileBytes;
    const auto zones = static_cast<size_t> (fixture->zones);
    std::vector<std::unique_ptr<uint8_t[]>> memory (zones);
    if (! freshMemory)
        for (auto& file : memory)
            file.reset (new uint8_t[bytes]());
    for (auto _ : state)
    {
        trimHeap (state);
        for (size_t z = 0; z < zones; ++z)
        {
            if (freshMemory)
                memory[z].reset (new uint8_t[bytes]);
            const int fd = ::open (fixture->samples[z].c_str(), O_RDONLY);
            if (fd < 0 || ! readAt (fd, memory[z].get(), bytes, 0))
                state.SkipWithError ("read failed");
            ::close (fd);
        }
        benchmark::DoNotOptimize (memory.data());
        if (freshMemory)
            for (auto& file : memory)
                file.reset();
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations() * fixture->totalBytes()));
}

/** The load, from a fresh instrument; resident memory is measured after the
    load, against the process before the instrument existed. */
void loadInstrument (benchmark::State& state, bool streaming)
{
    const std::string& path = streaming ? fixture->streamed : fixture->inMemory;
    double grown = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        malloc_trim (0);
        const double before = residentBytes();
        auto instrument = std::make_unique<MInstrument>();
        state.ResumeTiming();

        if (! instrument->loadFromFile (path))
            state.SkipWithError ("load failed");

        state.PauseTiming();
        grown = residentBytes() - before;
        int zones = 0;
        for (int g = 0; g < instrument->getGroupCount(); ++g)
            zones += instrument->getGroup (g)->getZoneCount();
        if (zones != fixture->zones)
            state.SkipWithError ("zones missing");
        instrument.reset();
        state.ResumeTiming();
    }
    state.counters["residentMB"] = grown / 1e6;
    if (! streaming)
        state.SetBytesProcessed (static_cast<int64_t> (state.iterations() * fixture->totalBytes()));
}

BENCHMARK_CAPTURE (loadInstrument, streaming, true)->Name ("LoadStreamed")->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK_CAPTURE (readHeadsOnly, fresh, true)->Name ("ReadHeads")->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK_CAPTURE (readHeadsOnly, reused, false)->Name ("ReadHeadsReused")->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK_CAPTURE (loadInstrument, inMemory, false)->Name ("LoadInMemory")->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (readWholeFiles, fresh, true)->Name ("ReadWholeFiles")->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (readWholeFiles, reused, false)->Name ("ReadWholeFilesReused")->Unit (benchmark::kMillisecond)->Iterations (3);

} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    auto owned = std::make_unique<Fixture>();
    fixture = owned.get();
    std::printf ("%d zones of %d s stereo 16-bit, %.0f MB of WAV files; page cache warm\n", fixture->zones,
                 sampleSeconds, fixture->totalBytes() / 1e6);

    benchsupport::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    // In seconds: the benchmarks report milliseconds.
    auto time = [&] (const char* name) { return reporter.time (name) / 1e3; };
    if (time ("LoadStreamed") > 0 && time ("ReadHeads") > 0)
    {
        std::printf ("streamed load: %.0f ms, %.2f x reading the heads alone into fresh memory (%.0f ms); goal at most 2\n",
                     time ("LoadStreamed") * 1e3, time ("LoadStreamed") / time ("ReadHeads"), time ("ReadHeads") * 1e3);
        if (time ("ReadHeadsReused") > 0)
            std::printf ("streamed load: %.2f x reading the heads into reused memory (%.0f ms)\n",
                         time ("LoadStreamed") / time ("ReadHeadsReused"), time ("ReadHeadsReused") * 1e3);
        const double expected = (fixture->headBytes() + fixture->halfBytes()) / 1e6;
        const double measured = reporter.counter ("LoadStreamed", "residentMB");
        std::printf ("streamed load: %.1f MB resident, %.2f x heads plus voice halves (%.1f MB); goal within 20%%\n",
                     measured, measured / expected, expected);
    }
    auto rate = [&] (const char* name) { return time (name) > 0 ? fixture->totalBytes() / time (name) / 1e6 : 0.0; };
    if (rate ("LoadInMemory") > 0 && rate ("ReadWholeFiles") > 0)
    {
        std::printf ("in-memory load: %.0f MB/s, %.2f x reading the files into fresh memory (%.0f MB/s); goal at least 0.5\n",
                     rate ("LoadInMemory"), rate ("LoadInMemory") / rate ("ReadWholeFiles"), rate ("ReadWholeFiles"));
        if (rate ("ReadWholeFilesReused") > 0)
            std::printf ("in-memory load: %.2f x reading the files into reused memory (%.0f MB/s)\n",
                         rate ("LoadInMemory") / rate ("ReadWholeFilesReused"), rate ("ReadWholeFilesReused"));
        std::printf ("in-memory load: %.1f MB resident for %.1f MB of sample data\n", reporter.counter ("LoadInMemory", "residentMB"),
                     static_cast<double> (sampleFrames * frameBytes) * fixture->zones / 1e6);
    }
    benchmark::Shutdown();
    owned.reset();
    return 0;
}
