// SPDX-License-Identifier: GPL-3.0-or-later
// The built module, loaded and driven the way a VST2 host does it.
#include "tests/support/AudioMeasures.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/InstrumentFiles.h"
#include "tests/support/SettingsFiles.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Waiting.h"
#include "tests/vsthost/VstHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>

#ifndef OSTREL_PLUGIN_MODULE
#error "the tests need the path of the built module"
#endif

using testsupport::waitFor;

namespace
{
// VST2 interface facts, written out here rather than taken from the headers the
// plug-in was built with, so a wrong value there shows.
constexpr int32_t effectMagic = 0x56737450;    // 'VstP'
constexpr intptr_t flagCanReplacing = 1 << 4;
constexpr intptr_t flagIsSynth = 1 << 8;
constexpr int pinIsActive = 1 << 0;
constexpr int pinIsStereo = 1 << 1;

// Instruments of the test library, in program order.
const char* const libraryNames[] = { "Alpha", "Beta" };

/** A home folder of the test's own, holding the plug-in's settings file (in
    the framework's properties-file XML), which names a library of two
    instruments. Made before the module is loaded, which reads it. */
const testsupport::TempFolder& testHome()
{
    static testsupport::TempFolder home;
    static const bool prepared = [] {
        const auto library = home.file ("library");
        std::filesystem::create_directories (library);
        testsupport::embeddedInstrument (libraryNames[0]).write (library + "/a.zub");
        testsupport::embeddedInstrument (libraryNames[1]).write (library + "/b.zub");
        testsupport::writeHomeSettings (home.path(), library);
        setenv ("HOME", home.path().c_str(), 1);
        return true;
    }();
    (void) prepared;
    return home;
}

vsthost::VstHost& sharedHost()
{
    testHome();
    // One plug-in instance per process, as a host with one track would have.
    static std::unique_ptr<vsthost::VstHost> host = [] {
        auto h = std::make_unique<vsthost::VstHost>();
        if (h->load (OSTREL_PLUGIN_MODULE))
            h->start (48000.0f, 256);
        return h;
    }();
    return *host;
}

// The state chunk: path and NUL, then the 592-byte settings record (volume at
// offset 48, reverb send at 76), the group count and current group, and the
// 580-byte group records.
constexpr size_t volumeAt = 48, reverbSendAt = 76, chunkFixedBytes = 600, groupRecordBytes = 580;

size_t pathBytes (const std::vector<uint8_t>& chunk)
{
    return static_cast<size_t> (std::find (chunk.begin(), chunk.end(), uint8_t { 0 }) - chunk.begin()) + 1;
}
} // namespace

TEST (VstModule, AnswersAsASynthWithSixteenStereoOutputs)
{
    auto& host = sharedHost();
    ASSERT_NE (host.effect(), nullptr) << host.error();
    AEffect* effect = host.effect();

    EXPECT_EQ (effect->magic, effectMagic);
    EXPECT_EQ (effect->numInputs, 0);
    EXPECT_EQ (effect->numOutputs, 32);
    EXPECT_NE (effect->flags & flagIsSynth, 0);
    EXPECT_NE (effect->flags & flagCanReplacing, 0);
    EXPECT_NE (effect->processReplacing, nullptr);
    EXPECT_TRUE (host.canDo ("receiveVstMidiEvent"));
    EXPECT_FALSE (host.canDo ("sendVstMidiEvent"));
    EXPECT_EQ (host.effectName(), "Ostrel_Pellmoor");
    EXPECT_EQ (host.vendorString(), "Ostrel DSP");
}

TEST (VstModule, OutputPinsArePairedAndLabelled)
{
    auto& host = sharedHost();
    ASSERT_NE (host.effect(), nullptr) << host.error();

    struct Row { int pin; const char* label; };
    const Row rows[] = { { 0, "Main L" }, { 1, "Main R" }, { 2, "Aux 1 L" }, { 3, "Aux 1 R" }, { 30, "Aux 15 L" }, { 31, "Aux 15 R" } };
    for (const auto& row : rows)
    {
        vsthost::PinInfo info;
        ASSERT_TRUE (host.outputProperties (row.pin, info)) << "pin " << row.pin;
        EXPECT_EQ (info.label, row.label) << "pin " << row.pin;
        EXPECT_NE (info.flags & pinIsActive, 0) << "pin " << row.pin;
        // The first pin of a pair carries the stereo flag; the host pairs it with the next.
        if (row.pin % 2 == 0)
            EXPECT_NE (info.flags & pinIsStereo, 0) << "pin " << row.pin;
    }
}

TEST (VstModule, ProcessesABlockWithANoteOnIntoFiniteAudio)
{
    auto& host = sharedHost();
    ASSERT_NE (host.effect(), nullptr) << host.error();

    host.sendMidi ({ { 0, { 0x90, 60, 100 } }, { 10, { 0xB0, 7, 127 } } });
    std::vector<std::vector<float>> outputs;
    host.process (outputs, 256);
    ASSERT_EQ (outputs.size(), 32u);
    for (size_t channel = 0; channel < outputs.size(); ++channel)
        for (float sample : outputs[channel])
            ASSERT_TRUE (std::isfinite (sample)) << "channel " << channel;

    host.sendMidi ({ { 0, { 0x80, 60, 0 } } });
    host.process (outputs, 256);
    for (const auto& channel : outputs)
        for (float sample : channel)
            ASSERT_TRUE (std::isfinite (sample));
}

TEST (VstModule, ExportsOnlyTheEntryPoints)
{
#if OSTREL_SANITIZED
    GTEST_SKIP() << "sanitizer instrumentation exports type information and its own markers; the Release tree checks the exports";
#endif
    const std::string command = std::string ("nm -D --defined-only '") + OSTREL_PLUGIN_MODULE + "'";
    std::unique_ptr<FILE, int (*) (FILE*)> pipe (popen (command.c_str(), "r"), pclose);
    ASSERT_NE (pipe, nullptr);

    std::set<std::string> exported;
    char line[1024];
    while (std::fgets (line, sizeof (line), pipe.get()) != nullptr)
    {
        char address[64], type[8], name[900];
        if (std::sscanf (line, "%63s %7s %899s", address, type, name) == 3)
        {
            const std::string symbolType = type;
            // Code and data symbols only; the linker's own markers do not count.
            if (symbolType == "T" || symbolType == "W" || symbolType == "D" || symbolType == "B"
                || symbolType == "R" || symbolType == "V" || symbolType == "i" || symbolType == "u")
                exported.insert (name);
        }
    }
    EXPECT_EQ (exported, (std::set<std::string> { "VSTPluginMain", "main" }));
}

TEST (VstModule, OffersNinetyThreeParameters)
{
    auto& host = sharedHost();
    ASSERT_NE (host.effect(), nullptr) << host.error();
    ASSERT_EQ (host.numParameters(), 93);
    struct Row { int index; const char* name; };
    for (const Row row : { Row { 0, "Gain" }, Row { 6, "Distortion Enable" }, Row { 23, "Group 1 Gain" }, Row { 92, "Group 10 Release" } })
        EXPECT_EQ (host.parameterName (row.index), row.name) << row.index;
}

TEST (VstModule, ProgramsAreTheLibrarysInstruments)
{
    auto& host = sharedHost();
    ASSERT_NE (host.effect(), nullptr) << host.error();
    ASSERT_EQ (host.numPrograms(), 2);
    EXPECT_EQ (host.programName (0), libraryNames[0]);
    EXPECT_EQ (host.programName (1), libraryNames[1]);
    EXPECT_EQ (host.programName (2), "<none>");
    EXPECT_EQ (host.currentProgram(), 0);
}

TEST (VstModule, StateChunkRoundTrip)
{
    auto& host = sharedHost();
    ASSERT_NE (host.effect(), nullptr) << host.error();
    const auto first = testHome().file ("library/a.zub");

    // The first instrument loads in the background; then the chunk describes it whole.
    std::vector<uint8_t> saved;
    ASSERT_TRUE (waitFor ([&] {
        saved = host.getChunk();
        return saved.size() == first.size() + 1 + chunkFixedBytes + groupRecordBytes;
    }));
    ASSERT_EQ (std::string (saved.begin(), saved.begin() + static_cast<long> (pathBytes (saved) - 1)), first);

    // The host restores a project in which the volume was -6 dB and (by a
    // corrupt project) the reverb send 0.5, which a restore never takes.
    auto project = saved;
    const float volume = -6.0f, send = 0.5f;
    std::memcpy (project.data() + pathBytes (project) + volumeAt, &volume, 4);
    std::memcpy (project.data() + pathBytes (project) + reverbSendAt, &send, 4);
    host.setChunk (project);

    auto expected = saved;
    std::memcpy (expected.data() + pathBytes (expected) + volumeAt, &volume, 4);
    EXPECT_TRUE (waitFor ([&] { return host.getChunk() == expected; }));
    std::vector<std::vector<float>> outputs;
    host.process (outputs, 256);   // still plays

    host.setChunk (saved);
    EXPECT_TRUE (waitFor ([&] { return host.getChunk() == saved; }));
}

namespace
{
/** The instruments of the library as the plug-in scanned them. */
std::string libraryFile (int program) { return testHome().file (std::string ("library/") + (program == 0 ? "a.zub" : "b.zub")); }

/** The chunk once the plug-in holds program's instrument whole. */
bool waitForProgram (vsthost::VstHost& host, int program, std::vector<uint8_t>* chunk = nullptr)
{
    const auto path = libraryFile (program);
    return waitFor ([&] {
        const auto now = host.getChunk();
        if (now.size() != path.size() + 1 + chunkFixedBytes + groupRecordBytes
            || std::string (now.begin(), now.begin() + static_cast<long> (path.size())) != path)
            return false;
        if (chunk != nullptr)
            *chunk = now;
        return true;
    });
}

float mainPeakWithANote (vsthost::VstHost& host)
{
    // A load queues its controller resets for "now"; after a pause without
    // blocks that is the end of the next block, and the queue keeps its order.
    std::vector<std::vector<float>> outputs;
    host.process (outputs, 256);
    host.sendMidi ({ { 0, { 0x90, 69, 127 } } });
    host.process (outputs, 256);
    float peak = 0.0f;
    for (float sample : outputs[0])
        peak = std::max (peak, std::fabs (sample));
    host.sendMidi ({ { 0, { 0x80, 69, 0 } } });
    host.process (outputs, 4096);
    return peak;
}
} // namespace

TEST (VstModule, SwitchingProgramsWhileALargeInstrumentLoadsReturnsAtOnce)
{
    auto& host = sharedHost();
    ASSERT_NE (host.effect(), nullptr) << host.error();
    // A large instrument outside the library, which a project restores by its
    // path: 32 zones share one stored sample of 4 MB, and each reads it into
    // memory of its own, so the load takes a while from a small file.
    const auto large = testHome().file ("large.zub");
    testsupport::largeInstrument ("Large", 32, uint64_t { 1 } << 21).write (large);
    std::vector<uint8_t> project (large.begin(), large.end());
    project.push_back (0);

    // A project of the first program, restored as a host opens it.
    host.setProgram (0);
    std::vector<uint8_t> firstProgram;
    ASSERT_TRUE (waitForProgram (host, 0, &firstProgram));

    std::vector<double> programMs, restoreMs;
    for (int round = 0; round < 12; ++round)
    {
        host.setChunk (project);
        // The large load is under way (the load thread takes a request at
        // once) and lasts far longer than this.
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        const bool restore = round % 3 == 2;
        const int program = restore ? 0 : round % 2;
        const auto start = std::chrono::steady_clock::now();
        if (restore)
            host.setChunk (firstProgram);
        else
            host.setProgram (program);
        (restore ? restoreMs : programMs).push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
        ASSERT_TRUE (waitForProgram (host, program)) << "round " << round;
    }
    for (auto* callMs : { &programMs, &restoreMs })
    {
        std::sort (callMs->begin(), callMs->end());
        std::printf ("%s during a large load: median %.3f ms, longest %.3f ms\n", callMs == &programMs ? "program change" : "state restore",
                     (*callMs)[callMs->size() / 2], callMs->back());
        EXPECT_LT ((*callMs)[callMs->size() / 2], 5.0);
    }
    EXPECT_EQ (host.currentProgram(), 0);

    // Undisturbed, the large instrument takes this long to load:
    const auto start = std::chrono::steady_clock::now();
    host.setChunk (project);
    // A loaded machine and the thread sanitizer make it many times slower.
    ASSERT_TRUE (waitFor ([&] { return host.getChunk().size() > project.size(); }, 60000));
    std::printf ("the large instrument alone loads in %.0f ms\n",
                 std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    host.setProgram (0);
    ASSERT_TRUE (waitForProgram (host, 0));
    std::remove (large.c_str());
}

TEST (VstModule, AProgramWhoseFileIsRefusedLeavesThePreviousOnePlaying)
{
    auto& host = sharedHost();
    ASSERT_NE (host.effect(), nullptr) << host.error();
    host.setProgram (0);
    std::vector<uint8_t> before;
    ASSERT_TRUE (waitForProgram (host, 0, &before));

    // The second instrument's file is damaged after the scan.
    const auto second = libraryFile (1);
    const auto intact = testsupport::readFile (second);
    auto damaged = intact;
    damaged[0] = 'X';
    testsupport::writeFile (second, damaged);

    host.setProgram (1);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_EQ (host.currentProgram(), 0);
    EXPECT_EQ (host.getChunk(), before);
    EXPECT_GT (mainPeakWithANote (host), 0.01f) << "the previous instrument still plays";

    testsupport::writeFile (second, intact);
}

TEST (VstModule, AProjectWhoseLibraryMovedIsSavedAgainUnchanged)
{
    auto& host = sharedHost();
    ASSERT_NE (host.effect(), nullptr) << host.error();
    host.setProgram (0);
    std::vector<uint8_t> saved;
    ASSERT_TRUE (waitForProgram (host, 0, &saved));
    const float volume = -6.0f;
    std::memcpy (saved.data() + pathBytes (saved) + volumeAt, &volume, 4);

    // Another project is open when the library goes elsewhere; then the saved
    // project comes back (twice, as some hosts send it).
    host.setProgram (1);
    ASSERT_TRUE (waitForProgram (host, 1));
    const auto library = testHome().file ("library");
    const auto elsewhere = testHome().file ("library.moved");
    std::filesystem::rename (library, elsewhere);
    host.setChunk (saved);
    host.setChunk (saved);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_EQ (host.getChunk(), saved) << "saving again loses nothing";
    EXPECT_GT (mainPeakWithANote (host), 0.01f) << "the instrument that played still plays";

    // With the library back, choosing the program loads it with the project's settings.
    std::filesystem::rename (elsewhere, library);
    host.setProgram (0);
    EXPECT_TRUE (waitFor ([&] { return host.getChunk() == saved; }));
    // The other tests find the library's first instrument as the file has it.
    host.setProgram (1);
    ASSERT_TRUE (waitForProgram (host, 1));
    host.setProgram (0);
    ASSERT_TRUE (waitForProgram (host, 0));
}

// ---------------------------------------------------------------------------
// The effects as a musician hears them through a host: each case opens a host of
// its own, on the test library's first instrument, and restores a project whose
// settings switch and set the effects. The hosts render as an export does, so
// the first block after a restore plays it (an export's block waits for it).

namespace
{
/** A host of its own at a rate, rendering offline, with the library's first
    instrument loaded. */
std::unique_ptr<vsthost::VstHost> hostAt (float rate)
{
    testHome();
    auto host = std::make_unique<vsthost::VstHost>();
    if (! host->load (OSTREL_PLUGIN_MODULE))
        return nullptr;
    host->setOfflineProcessing (true);
    host->start (rate, 256);
    if (! waitForProgram (*host, 0))
        return nullptr;
    return host;
}

/** Main left over a span of seconds, a note (MIDI 60, velocity 127) at its start
    when asked. */
std::vector<float> playFor (vsthost::VstHost& host, double seconds, bool note)
{
    std::vector<float> left;
    std::vector<std::vector<float>> outputs;
    const auto blocks = static_cast<int> (seconds * host.sampleRate() / 256.0);
    for (int block = 0; block < blocks; ++block)
    {
        if (note && block == 0)
            host.sendMidi ({ { 0, { 0x90, 60, 127 } } });
        if (note && block == 1)
            host.sendMidi ({ { 0, { 0x80, 60, 0 } } });
        host.process (outputs, 256);
        left.insert (left.end(), outputs[0].begin(), outputs[0].end());
    }
    return left;
}

/** Restores the project as it stands with the settings fields that configure
    writes (offsets of instrumentField); the next block plays it. Then renders
    silence until every line is through. */
bool restoreEffects (vsthost::VstHost& host, const std::function<void (testsupport::ZubRecord&)>& configure)
{
    const auto chunk = host.getChunk();
    const size_t at = pathBytes (chunk);
    testsupport::ZubRecord record (testsupport::instrumentField::recordSize);
    std::copy (chunk.begin() + static_cast<long> (at), chunk.begin() + static_cast<long> (at + record.bytes.size()), record.bytes.begin());
    configure (record);
    auto project = chunk;
    std::copy (record.bytes.begin(), record.bytes.end(), project.begin() + static_cast<long> (at));
    host.setChunk (project);
    playFor (host, 1.1, false);
    return host.getChunk() == project;
}

/** Seconds from a note to its first echo, with the delay all wet (-1: none). */
double echoAfter (vsthost::VstHost& host, double within)
{
    playFor (host, 1.1, false);   // whatever sounded before is through every line
    const auto left = playFor (host, within, true);
    const float loudest = testsupport::peak (left);
    const size_t at = loudest > 0.0f ? testsupport::firstAtLeast (left, 0.1f * loudest) : SIZE_MAX;
    return at == SIZE_MAX ? -1.0 : static_cast<double> (at) / host.sampleRate();
}

int parameterIndex (vsthost::VstHost& host, const std::string& name)
{
    for (int i = 0; i < host.numParameters(); ++i)
        if (host.parameterName (i) == name)
            return i;
    return -1;
}

void allWetDelay (testsupport::ZubRecord& r, float seconds, int32_t division)
{
    using namespace testsupport::instrumentField;
    r.i32 (delayEnable, 1).f32 (delayTime, seconds).i32 (delayDivisionLeft, division).i32 (delayDivisionRight, division)
        .f32 (delayFeedback, 0.0f).f32 (delayMix, 1.0f);
}
} // namespace

TEST (VstModuleEffects, ASyncedQuarterNoteDelayInSixEightEchoesAtTheQuarterNote)
{
    auto host = hostAt (48000.0f);
    ASSERT_NE (host, nullptr);
    host->setTempo (120.0, 6, 8);
    ASSERT_TRUE (restoreEffects (*host, [] (testsupport::ZubRecord& r) { allWetDelay (r, 0.1f, 3); }));
    const double echo = echoAfter (*host, 1.2);
    EXPECT_NEAR (echo, 0.5, 0.001) << "\"1/4\" at 120 BPM in 6/8 echoes after " << echo << " s";
}

TEST (VstModuleEffects, AReverbAtMixZeroLeavesTheDryLevelUnchanged)
{
    auto host = hostAt (48000.0f);
    ASSERT_NE (host, nullptr);
    using namespace testsupport::instrumentField;
    ASSERT_TRUE (restoreEffects (*host, [] (testsupport::ZubRecord& r) { r.i32 (reverbEnable, 0).f32 (reverbSend, 0.0f); }));
    playFor (*host, 0.2, false);
    const float dry = testsupport::peak (playFor (*host, 0.2, true));
    ASSERT_GT (dry, 0.01f);
    ASSERT_TRUE (restoreEffects (*host, [] (testsupport::ZubRecord& r) { r.i32 (reverbEnable, 1).f32 (reverbMix, 0.0f); }));
    playFor (*host, 0.2, false);
    const float withReverb = testsupport::peak (playFor (*host, 0.2, true));
    EXPECT_NEAR (testsupport::decibels (withReverb / dry), 0.0, 0.01) << "the dry sound through a reverb at mix 0, in dB";
}

TEST (VstModuleEffects, ADelaySwitchedOffAndOnAgainAfterSilenceStaysSilent)
{
    auto host = hostAt (48000.0f);
    ASSERT_NE (host, nullptr);
    using namespace testsupport::instrumentField;
    ASSERT_TRUE (restoreEffects (*host, [] (testsupport::ZubRecord& r) {
        r.i32 (delayEnable, 1).f32 (delayTime, 0.5f).i32 (delayDivisionLeft, 0).i32 (delayDivisionRight, 0)
            .f32 (delayFeedback, 0.5f).f32 (delayMix, 0.5f);
    }));
    const int enable = parameterIndex (*host, "Delay Enable");
    ASSERT_GE (enable, 0);
    playFor (*host, 0.2, false);
    ASSERT_GT (testsupport::peak (playFor (*host, 0.3, true)), 0.01f);
    host->setParameter (enable, 1.0f);   // what the host showed; a host sends only changes
    host->setParameter (enable, 0.0f);
    playFor (*host, 2.0, false);
    host->setParameter (enable, 1.0f);
    const float old = testsupport::peak (playFor (*host, 2.0, false));
    EXPECT_LE (old, 1.0e-6f) << "the echoes from before come back at " << testsupport::decibels (old) << " dBFS";
}

TEST (VstModuleEffects, ADelayKeepsItsTimeInSecondsAcrossRateChanges)
{
    auto host = hostAt (44100.0f);
    ASSERT_NE (host, nullptr);
    ASSERT_TRUE (restoreEffects (*host, [] (testsupport::ZubRecord& r) { allWetDelay (r, 0.25f, 0); }));
    for (const float rate : { 44100.0f, 96000.0f, 48000.0f })
    {
        if (rate != host->sampleRate())
            host->restart (rate, 256);
        const double echo = echoAfter (*host, 0.6);
        EXPECT_NEAR (echo, 0.25, 0.001) << "at " << rate << " Hz the echo comes after " << echo << " s";
    }
}

TEST (VstModuleEffects, AResumeAtTheSameRateLeavesTheChorusAsItWas)
{
    // Two hosts play the same notes through the same chorus, switched on by the
    // host's parameters in the same block; one suspends and resumes at its rate
    // half way. Once what the chorus held has passed (its lines start again from
    // silence), both sound the same: its sweep kept its rate and its place.
    auto steady = hostAt (48000.0f);
    auto resumed = hostAt (48000.0f);
    ASSERT_NE (steady, nullptr);
    ASSERT_NE (resumed, nullptr);
    for (auto* host : { steady.get(), resumed.get() })
    {
        ASSERT_GT (testsupport::peak (playFor (*host, 0.3, true)), 0.0f) << "the instrument plays";
        playFor (*host, 0.5, false);
        for (const char* name : { "Chorus Frequency", "Chorus Mod", "Chorus Mix", "Chorus Enable" })
        {
            const int index = parameterIndex (*host, name);
            ASSERT_GE (index, 0) << name;
            host->setParameter (index, 1.0f);
        }
    }
    std::vector<float> a, b;
    for (int note = 0; note < 24; ++note)
    {
        if (note == 12)
            resumed->restart (48000.0f, 256);
        const auto partA = playFor (*steady, 0.04, true);
        const auto partB = playFor (*resumed, 0.04, true);
        a.insert (a.end(), partA.begin(), partA.end());
        b.insert (b.end(), partB.begin(), partB.end());
    }
    ASSERT_GT (testsupport::peak (a), 0.01f);
    const size_t half = a.size() / 2;
    ASSERT_EQ (std::vector<float> (a.begin(), a.begin() + static_cast<long> (half)),
               std::vector<float> (b.begin(), b.begin() + static_cast<long> (half)))
        << "before the resume both play alike";
    const size_t settled = half + static_cast<size_t> (0.1 * 48000.0);
    const float difference = testsupport::largestDifference (a, b, settled);
    EXPECT_LE (difference, 1.0e-4f) << "after the resume the chorus differs by " << difference;
}

// ---------------------------------------------------------------------------
// Hosts with no display: a headless render server, a DAW started over ssh.
// Each case runs this program again, as a child with its own environment (no
// DISPLAY, its own HOME), because the module's framework connects to a display
// once per process.

namespace
{
constexpr const char* scenarioVariable = "OSTREL_VSTHOST_SCENARIO";

/** Child: loads the module, waits until a note sounds (the instrument has
    loaded), saves and restores the state, closes. Exit code 0 when all went. */
int runHeadlessScenario()
{
    vsthost::VstHost host;
    if (! host.load (OSTREL_PLUGIN_MODULE))
        return 10;
    host.start (48000.0f, 256);
    if (host.numPrograms() != 1)
        return 11;

    // The instrument loads in the background; its missing sample is searched
    // for and, with nobody to ask, given up; the sample that is there plays.
    bool audible = false;
    std::vector<std::vector<float>> outputs;
    for (int block = 0; block < 3000 && ! audible; ++block)
    {
        if (block % 20 == 0)
            host.sendMidi ({ { 0, { 0x90, 60, 100 } } });
        host.process (outputs, 256);
        for (float sample : outputs[0])
            audible = audible || sample != 0.0f;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    if (! audible)
        return 12;

    const auto chunk = host.getChunk();
    host.setChunk (chunk);
    host.process (outputs, 256);
    host.stop();
    return 0;   // the host's destructor closes the plug-in
}

} // namespace

TEST (VstModuleHeadless, AMissingSampleWithoutADisplayNeitherCrashesNorHangs)
{
    struct Row
    {
        const char* label;
        bool winePrefix;   // the home folder holds a Wine prefix whose drive z: is the whole disk
    };
    for (const Row row : { Row { "missing sample", false }, Row { "missing sample, home with a Wine prefix", true } })
    {
        testsupport::TempFolder root;
        const auto home = root.file ("home");
        const auto library = root.file ("library");
        // One sample there, one gone: the search for it walks the home folder,
        // finds nothing and would have to ask.
        testsupport::writeSampleWav (library + "/samples/present.wav");
        std::filesystem::create_directories (home);
        if (row.winePrefix)
        {
            std::filesystem::create_directories (home + "/.wine/dosdevices");
            std::filesystem::create_directory_symlink ("/", home + "/.wine/dosdevices/z:");
        }
        testsupport::externalInstrument ("Headless", { "samples/present.wav", "samples/gone.wav" }).write (library + "/m.zub");
        testsupport::writeHomeSettings (home, library);

        const auto result = testsupport::runThisProgram ({ "HOME=" + home, std::string (scenarioVariable) + "=headless" },
                                                         { "DISPLAY", "HOME" }, 120);
        ASSERT_TRUE (result.finished) << row.label << ": the host hung";
        ASSERT_TRUE (WIFEXITED (result.status)) << row.label << ": the host died of signal " << WTERMSIG (result.status);
        EXPECT_EQ (WEXITSTATUS (result.status), 0) << row.label;
    }
}

int main (int argc, char** argv)
{
    if (const char* scenario = std::getenv (scenarioVariable); scenario != nullptr && std::string (scenario) == "headless")
        return runHeadlessScenario();
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
