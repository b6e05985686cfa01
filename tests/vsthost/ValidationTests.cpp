// SPDX-License-Identifier: GPL-3.0-or-later
// The built module put through what a plug-in validator does to it, through our
// VST2 host: every common sample rate and block size with an instrument
// playing; automation of every parameter from a second thread while notes,
// controllers, program changes and state restores go on; clean output (no NaN,
// infinity or subnormal) and no allocation inside processing; and opening and
// closing it many times in one process without leaving threads, files or
// memory behind.
#include "tests/support/CountingAllocator.h"
#include "tests/support/SettingsFiles.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Waiting.h"
#include "tests/support/ZubWriter.h"
#include "tests/vsthost/VstHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef OSTREL_PLUGIN_MODULE
#error "the tests need the path of the built module"
#endif

using namespace testsupport;

namespace
{
constexpr int numOutputs = 32;
constexpr int numParameters = 93;
#if OSTREL_SANITIZED
constexpr float secondsFraction = 80.0f;
#else
constexpr float secondsFraction = 20.0f;
#endif

/** An instrument that keeps sounding: a looped sine in an Always group, a key
    switch group on note 36, a group that a controller switches in and that also
    plays on Aux 2, and every effect and the master filter on. */
ZubFile validationInstrument (const std::string& name, bool streaming)
{
    ZubFile file = playableFile (true);
    file.name = name;
    file.settings = instrumentRecord (streaming, true, 16, 2048);
    file.settings.i32 (instrumentField::filterMode, 1).f32 (instrumentField::filterCutoff, 0.6f)
        .i32 (instrumentField::distortionEnable, 1).i32 (instrumentField::cabinetEnable, 1)
        .i32 (instrumentField::delayEnable, 1).i32 (instrumentField::delayDivisionLeft, 3)
        .i32 (instrumentField::chorusEnable, 1).i32 (instrumentField::reverbEnable, 1);

    const auto block = sineBlock (44100, 2, 220.0, 44100.0, 0.3);
    auto zone = [] {
        return zoneRecord (44100).i32 (zoneField::loopMode, 2).u64 (zoneField::loopStartFrame, 2000)
            .u64 (zoneField::loopEndFrame, 40000).f32 (zoneField::releaseMs, 30.0f);
    };

    ZubGroup always = playableGroup ("Always");
    always.settings.i32 (groupField::active, 1);
    always.zones.push_back (embeddedZone ("sine.wav", block, zone()));
    file.groups.push_back (always);

    ZubGroup keySwitch = playableGroup ("Switch");
    keySwitch.settings.i32 (groupField::trigger, 2).i32 (groupField::keySwitchNote, 36);
    keySwitch.zones.push_back (sharingZone ("sine.wav", zone()));
    file.groups.push_back (keySwitch);

    ZubGroup byController = playableGroup ("Controller");
    byController.settings.i32 (groupField::trigger, 3).i32 (groupField::controller, 20).i32 (groupField::controllerLow, 64)
        .i32 (groupField::controllerHigh, 127).i32 (groupField::outputPair, 2);
    byController.zones.push_back (sharingZone ("sine.wav", zone()));
    file.groups.push_back (byController);
    return file;
}

/** The plug-in's settings file under a home folder of the test's own, naming a
    library of a streamed and an in-memory instrument. Made before the module is
    loaded, which reads it. */
const TempFolder& validationHome()
{
    static TempFolder home;
    static const bool prepared = [] {
        const auto library = home.file ("library");
        std::filesystem::create_directories (library);
        validationInstrument ("Streamed", true).write (library + "/a.zub");
        validationInstrument ("In memory", false).write (library + "/b.zub");
        writeHomeSettings (home.path(), library);
        setenv ("HOME", home.path().c_str(), 1);
        return true;
    }();
    (void) prepared;
    return home;
}

/** Once the instrument at path has loaded, the state chunk is whole: the path
    and its NUL, the settings record, the group count and current group, and the
    three group records. While a load is on its way it holds only the path. */
bool waitForInstrument (vsthost::VstHost& host, const std::string& path)
{
    constexpr size_t recordsBytes = 592 + 4 + 4 + 3 * 580;
    return waitFor ([&] {
        const auto chunk = host.getChunk();
        return chunk.size() == path.size() + 1 + recordsBytes
            && std::string (chunk.begin(), chunk.begin() + static_cast<long> (path.size())) == path;
    });
}

/** Output channels, and what a validator checks in them. */
struct Outputs
{
    explicit Outputs (int blockSize) : samples (numOutputs, std::vector<float> (static_cast<size_t> (blockSize)))
    {
        for (auto& channel : samples)
            pointers.push_back (channel.data());
    }

    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;
    long notFinite = 0, subnormal = 0;
    float peak = 0.0f;

    void inspect (int numSamples)
    {
        for (const auto& channel : samples)
            for (int i = 0; i < numSamples; ++i)
            {
                const float v = channel[static_cast<size_t> (i)];
                if (! std::isfinite (v))
                    ++notFinite;
                else if (std::fpclassify (v) == FP_SUBNORMAL)
                    ++subnormal;
                else
                    peak = std::max (peak, std::abs (v));
            }
    }
};

/** A block's worth of playing: chords, key switches, the controllers that move
    settings, group scales, groups and effects, pitch bend, and note-offs. */
std::vector<vsthost::MidiMessage> playing (int step, int blockSize)
{
    static constexpr uint8_t controllers[] = { 1, 7, 10, 11, 20, 64, 72, 73, 74, 75, 76, 91, 8 };
    std::vector<vsthost::MidiMessage> events;
    const auto at = [&] (int i) { return std::min (i, blockSize - 1); };
    // Upper half of each controller's range: the instrument stays audible.
    const auto value = static_cast<uint8_t> (64 + (step * 37) % 64);
    events.push_back ({ at (0), { 0xB0, controllers[step % 13], value } });
    if (step % 4 == 0)
    {
        events.push_back ({ at (1), { 0x90, static_cast<uint8_t> (48 + step % 24), 100 } });
        events.push_back ({ at (2), { 0x90, static_cast<uint8_t> (55 + step % 24), 90 } });
    }
    if (step % 4 == 2)
    {
        events.push_back ({ at (3), { 0x80, static_cast<uint8_t> (48 + (step - 2) % 24), 0 } });
        events.push_back ({ at (3), { 0xE0, 0, value } });
    }
    if (step % 16 == 5)
        events.push_back ({ at (0), { 0x90, 36, 64 } });   // the key switch
    // Sustain and the mod wheel never stay at rest.
    if (step % 7 == 0)
        events.push_back ({ at (4), { 0xB0, 64, static_cast<uint8_t> (step % 2 == 0 ? 127 : 0) } });
    return events;
}

/** Allocations of one processing call. The framework's VST2 wrapper builds an
    audio buffer over the host's channels for every block, and for 32 channels
    that buffer allocates its array of channel pointers (its own room holds 32,
    and it needs one more); nothing else may allocate. A block during a load,
    with processing suspended, allocates nothing at all. */
constexpr long frameworkAllocationsPerBlock = 1;

struct ProcessingAllocations
{
    long blocks = 0, beyondTheFramework = 0, counted = 0;

    void process (vsthost::VstHost& host, const Outputs& outputs, int numSamples)
    {
        long made = 0;
        {
            const AllocationCount counted;
            host.processInto (outputs.pointers.data(), numSamples);
            made = counted.count();
        }
        ++blocks;
        counted += made;
        if (made > frameworkAllocationsPerBlock)
            ++beyondTheFramework;
    }

    void check (const char* label) const
    {
        if (! allocationCountingAvailable())
            return;
        // The framework's array shows that the count reaches into the module.
        EXPECT_GT (counted, 0) << label;
        EXPECT_EQ (beyondTheFramework, 0) << label << ": blocks that allocated, of " << blocks;
    }
};

std::string firstInstrument() { return validationHome().file ("library/a.zub"); }

int countEntries (const char* folder)
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator (folder))
        ++n;
    return n;
}
} // namespace

TEST (HostValidation, EveryRateAndBlockSizePlaysCleanlyWithoutAllocating)
{
    validationHome();
    vsthost::VstHost host;
    ASSERT_TRUE (host.load (OSTREL_PLUGIN_MODULE)) << host.error();
    host.start (44100.0f, 512);
    ASSERT_TRUE (waitForInstrument (host, firstInstrument()));

    ProcessingAllocations allocations;
    for (const float rate : { 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f })
        for (const int blockSize : { 1, 17, 64, 512, 4096 })
        {
            const std::string label = std::to_string (static_cast<int> (rate)) + " Hz, blocks of " + std::to_string (blockSize);
            host.restart (rate, blockSize);
            Outputs outputs (blockSize);
            // A twentieth of a second (an eightieth in the sanitizer trees, which
            // run ten times slower), and at least two blocks; notes change about
            // every 64 samples whatever the block size.
            const int total = std::max (2 * blockSize, static_cast<int> (rate / secondsFraction));
            const int blocksPerStep = std::max (1, 64 / blockSize);
            for (int done = 0, block = 0; done < total; done += blockSize, ++block)
            {
                if (block % blocksPerStep == 0)
                    host.sendMidi (playing (block / blocksPerStep, blockSize));
                allocations.process (host, outputs, blockSize);
                outputs.inspect (blockSize);
            }
            host.sendMidi ({ { 0, { 0xB0, 123, 0 } } });
            EXPECT_EQ (outputs.notFinite, 0) << label;
            EXPECT_EQ (outputs.subnormal, 0) << label;
            EXPECT_GT (outputs.peak, 0.001f) << label << ": the instrument played";
        }
    allocations.check ("every rate and block size");
}

TEST (HostValidation, AutomationProgramsAndStateWhileAudioRuns)
{
    // The host automates all 93 parameters from one thread and switches programs
    // and saves and restores the state from another, while the audio thread
    // plays notes and controllers.
    validationHome();
    vsthost::VstHost host;
    ASSERT_TRUE (host.load (OSTREL_PLUGIN_MODULE)) << host.error();
    host.start (48000.0f, 256);
    ASSERT_TRUE (waitForInstrument (host, firstInstrument()));
    ASSERT_EQ (host.numParameters(), numParameters);

    std::atomic<bool> stop { false };
    std::atomic<long> parameterChanges { 0 }, programSwitches { 0 }, restores { 0 };
    std::thread automation ([&] {
        std::mt19937 random (17);
        while (! stop.load())
        {
            for (int index = 0; index < numParameters; ++index)
                host.setParameter (index, static_cast<float> (random() % 1001) / 1000.0f);
            parameterChanges += numParameters;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });
    std::thread programs ([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            host.dispatch (effSetProgram, 0, i % 2);
            ++programSwitches;
            std::this_thread::sleep_for (std::chrono::milliseconds (30));
            const auto saved = host.getChunk();
            if (! saved.empty())
            {
                host.setChunk (saved);
                ++restores;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (30));
        }
    });

    Outputs outputs (256);
    ProcessingAllocations allocations;
    // A second and a half and 200 blocks at least; on a loaded machine, where the
    // loads the other thread asks for keep the audio suspended for longer, until
    // it has played (for 20 s at most).
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::milliseconds (1500), latest = start + std::chrono::seconds (20);
    int block = 0;
    for (; std::chrono::steady_clock::now() < until || block < 200 || (outputs.peak == 0.0f && std::chrono::steady_clock::now() < latest); ++block)
    {
        host.sendMidi (playing (block, 256));
        allocations.process (host, outputs, 256);
        outputs.inspect (256);
        // Roughly the pace of a real audio device, so the other threads get their turns.
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
    stop = true;
    automation.join();
    programs.join();

    EXPECT_EQ (outputs.notFinite, 0);
    EXPECT_EQ (outputs.subnormal, 0);
    // Random gains and cutoffs may keep it very quiet, but it plays.
    EXPECT_GT (outputs.peak, 0.0f);
    EXPECT_GT (parameterChanges.load(), 10 * numParameters);
    EXPECT_GT (programSwitches.load(), 4);
    EXPECT_GT (restores.load(), 4);
    allocations.check ("automation, programs and state");

    // Still a working instrument afterwards.
    host.dispatch (effSetProgram, 0, 0);
    EXPECT_TRUE (waitForInstrument (host, firstInstrument()));
}

TEST (HostValidation, OpeningAndClosingFiftyTimesLeavesNothingBehind)
{
    validationHome();
    auto cycle = [] {
        vsthost::VstHost host;
        ASSERT_TRUE (host.load (OSTREL_PLUGIN_MODULE)) << host.error();
        host.start (48000.0f, 512);
        host.sendMidi ({ { 0, { 0x90, 60, 100 } } });
        std::vector<std::vector<float>> outputs;
        for (int i = 0; i < 4; ++i)
            host.process (outputs, 512);
    };
    auto threads = [] { return countEntries ("/proc/self/task"); };
    auto files = [] { return countEntries ("/proc/self/fd"); };
    auto heapBytes = [] { return static_cast<long> (mallinfo2().uordblks); };

    // The first instances set up what lives as long as the process (the
    // framework's singletons, fonts, the loaded module's own statics).
    for (int i = 0; i < 3; ++i)
        cycle();
    // Threads of a closed instance end on their own schedule; give them a moment.
    const int baseThreads = threads();
    waitFor ([&] { return threads() == baseThreads; }, 2000);
    const int threadsBefore = threads(), filesBefore = files();

    // Fifty instances. The C library's and the framework's caches (thread
    // stacks and their TLS, message queues) grow by a few tens of kilobytes over
    // the first ones and then settle; over the second half the heap stays within
    // 64 KB. Each instance allocates megabytes (voices, stream halves, samples,
    // 64 KB of zone table per group), so an instrument, a group or a voice pool
    // left behind per instance shows many times over.
    long heapHalfWay = 0;
    for (int i = 0; i < 50; ++i)
    {
        cycle();
        if (i == 24)
            heapHalfWay = heapBytes();
    }

    waitFor ([&] { return threads() <= threadsBefore && files() <= filesBefore; }, 5000);
    EXPECT_EQ (threads(), threadsBefore);
    EXPECT_EQ (files(), filesBefore);
    if (allocationCountingAvailable())
        EXPECT_LT (heapBytes() - heapHalfWay, 64 * 1024) << "bytes still allocated after 25 more instances";
}
