// SPDX-License-Identifier: GPL-3.0-or-later
// The module driven in the orders in which hosts call it while a project opens
// or an export starts, with the host's own audio thread rendering meanwhile: a
// restore followed at once by a rate change, a note-off in the first block
// after a restore, and an offline render started at once after a program
// change; and MIDI a host sends around them: hits played while a drum kit
// loads, a reset chased by the pedal in one block, a note released while the
// host bypasses the plug-in. What is checked is what a musician hears: the
// pitch, a note that ends, an export that is not silent, hits that do not
// burst out when the kit has loaded.
#include "tests/support/AudioMeasures.h"
#include "tests/support/InstrumentFiles.h"
#include "tests/support/SettingsFiles.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Waiting.h"
#include "tests/vsthost/AudioThread.h"
#include "tests/vsthost/VstHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef OSTREL_PLUGIN_MODULE
#error "the tests need the path of the built module"
#endif

namespace
{
#if OSTREL_SANITIZED
constexpr int roundsScale = 2;   // the sanitizer trees run many times slower
#else
constexpr int roundsScale = 1;
#endif

/** 128 keys of 22 velocity layers: 2816 zones, each of which a restore and a
    rate change go through. */
constexpr int keyboardLayers = 22;

/** A drum kit that takes a while to load: the many-zone instrument's zones
    made one-shot (each a tenth of a second of sine, played to its end whatever
    the key does). */
testsupport::ZubFile drumKit()
{
    auto file = testsupport::keyboardInstrument ("Kit", keyboardLayers);
    constexpr int32_t oneShot = 1;
    for (auto& zone : file.groups[0].zones)
        zone.settings.i32 (testsupport::zoneField::loopMode, oneShot);
    return file;
}

/** The home folder: a library of a small instrument (program 0), a large one
    (program 1, which takes a while to load; a note of it sounds for 24 s
    while its key is held) and a drum kit (program 2, likewise), and beside it
    the many-zone instrument a project names. Made before the module is
    loaded, which reads it. */
const testsupport::TempFolder& orderHome()
{
    static testsupport::TempFolder home;
    static const bool prepared = [] {
        const auto library = home.file ("library");
        std::filesystem::create_directories (library);
        testsupport::embeddedInstrument ("Small").write (library + "/a.zub");
        testsupport::largeInstrument ("Large", 16, uint64_t { 1 } << 20).write (library + "/b.zub");
        drumKit().write (library + "/c.zub");
        testsupport::keyboardInstrument ("Keyboard", keyboardLayers).write (home.file ("keyboard.zub"));
        testsupport::writeHomeSettings (home.path(), library);
        setenv ("HOME", home.path().c_str(), 1);
        return true;
    }();
    (void) prepared;
    return home;
}

/** A project that names an instrument and nothing else. */
std::vector<uint8_t> projectNaming (const std::string& path)
{
    std::vector<uint8_t> chunk (path.begin(), path.end());
    chunk.push_back (0);
    return chunk;
}

/** Waits until the plug-in holds the instrument at path whole (its state then
    carries the records after the path), and gives that state. */
bool waitForInstrument (vsthost::VstHost& host, const std::string& path, std::vector<uint8_t>* state = nullptr)
{
    return testsupport::waitFor ([&] {
        const auto chunk = host.getChunk();
        if (chunk.size() <= path.size() + 1 || std::string (chunk.begin(), chunk.begin() + static_cast<long> (path.size())) != path)
            return false;
        if (state != nullptr)
            *state = chunk;
        return true;
    }, 60000);
}

/** Loads the plug-in into host, the home folder made first, and starts it at
    44.1 kHz; false when the module does not load. */
bool started (vsthost::VstHost& host, int blockSize)
{
    orderHome();
    if (! host.load (OSTREL_PLUGIN_MODULE))
        return false;
    host.start (44100.0f, blockSize);
    return true;
}

/** A host with the many-zone instrument loaded from a project, at 44.1 kHz. */
struct KeyboardSession
{
    explicit KeyboardSession (int blockSize)
    {
        loaded = started (host, blockSize);
        if (! loaded)
            return;
        const auto path = orderHome().file ("keyboard.zub");
        host.setChunk (projectNaming (path));
        loaded = waitForInstrument (host, path, &state);
    }

    vsthost::VstHost host;
    bool loaded = false;
    std::vector<uint8_t> state;   // the project as the host saved it
};

constexpr float soundingLevel = 0.01f;

/** How long the helpers below keep trying, in the host's time: the audio
    thread renders as fast as it can, so a moment the plug-in spends silent
    (a restore, a rate change) passes in many blocks. */
constexpr auto patience = std::chrono::seconds (5);

bool withinPatience (std::chrono::steady_clock::time_point start) { return std::chrono::steady_clock::now() - start < patience; }

/** Presses key until it sounds (a block whose events the plug-in never
    played loses the note-on, and a restore under way silences the note: then
    it is pressed again); the level it sounds at, 0 when it never does. */
float pressUntilSounding (vsthost::AudioThread& audio, uint8_t key)
{
    float level = 0.0f;
    for (const auto start = std::chrono::steady_clock::now(); level <= soundingLevel && withinPatience (start);)
    {
        audio.queueMidi ({ { 0, { 0x90, key, 100 } } });
        level = testsupport::peak (audio.record (2048));
    }
    return level;
}

/** Plays key and gives frames of it that the plug-in played without falling
    silent for a moment (as it does while a restore is under way); empty when
    it never does. The key is released afterwards. */
std::vector<float> steadyTone (vsthost::AudioThread& audio, uint8_t key, int frames)
{
    std::vector<float> tone;
    if (pressUntilSounding (audio, key) > soundingLevel)
        for (const auto start = std::chrono::steady_clock::now(); tone.empty() && withinPatience (start);)
        {
            tone = audio.record (frames);
            // A tone crosses zero between two samples, never stays there.
            if (testsupport::longestRunBelow (tone, vsthost::AudioThread::silentLevel) > 16)
                tone.clear();
        }
    audio.queueMidi ({ { 0, { 0x80, key, 0 } } });
    return tone;
}

/** Ends whatever sounds (all sound off, again while it is not heard) and
    returns once a stretch of blocks the plug-in played is silent; false if
    none ever is. */
bool silenceEverything (vsthost::AudioThread& audio)
{
    for (const auto start = std::chrono::steady_clock::now(); withinPatience (start);)
    {
        audio.queueMidi ({ { 0, { 0xB0, 120, 0 } } });
        const long unplayed = audio.blocksNeverPlayed();
        const bool silent = testsupport::peak (audio.record (2048), 1024) < vsthost::AudioThread::silentLevel;
        if (silent && audio.blocksNeverPlayed() == unplayed)
            return true;
    }
    return false;
}

/** Plays key for the given seconds at the host's rate, rendered on this thread
    in blocks as a host does, then releases it and renders the release; the
    main left channel of the note's blocks. */
std::vector<float> playNote (vsthost::VstHost& host, uint8_t key, double seconds)
{
    constexpr int blockSize = 512;
    std::vector<float> tone;
    std::vector<std::vector<float>> outputs;
    host.sendMidi ({ { 0, { 0x90, key, 100 } } });
    while (tone.size() < static_cast<size_t> (seconds * host.sampleRate()))
    {
        host.process (outputs, blockSize);
        tone.insert (tone.end(), outputs[0].begin(), outputs[0].end());
    }
    host.sendMidi ({ { 0, { 0x80, key, 0 } } });
    for (int i = 0; i * blockSize < static_cast<int> (0.1 * host.sampleRate()); ++i)
        host.process (outputs, blockSize);
    return tone;
}

/** Something a listener hears of a held note that no rate may change, in a
    unit of its own: the instrument that plays it and how a tone of it is
    measured. */
struct HeardAlike
{
    const char* what;
    double tolerance;   // in the measure's unit
    testsupport::ZubFile instrument;
    std::function<double (const std::vector<float>& tone, double rate)> measure;
};

/** The looped 441 Hz note through a 220 Hz low-pass, its level swung by a
    20 Hz LFO (its depth left alone by the mod wheel). */
testsupport::ZubFile filteredAndSwung()
{
    using testsupport::instrumentField::filterCutoff;
    using testsupport::instrumentField::filterMode;
    using testsupport::instrumentField::lfoDepth;
    using testsupport::instrumentField::lfoRate;
    using testsupport::instrumentField::lfoShape;
    using testsupport::instrumentField::lfoTarget;
    using testsupport::instrumentField::modSource;
    auto file = testsupport::loopedInstrument ("Rated");
    file.settings.i32 (filterMode, 1).f32 (filterCutoff, 200.0f / 19980.0f).i32 (modSource, 0).i32 (lfoTarget, 2)
        .i32 (lfoShape, 0).f32 (lfoDepth, 1.0f).f32 (lfoRate, 20.0f);
    return file;
}

std::string listed (const std::vector<std::string>& items)
{
    std::ostringstream out;
    for (const auto& item : items)
        out << "\n  " << item;
    return out.str();
}
} // namespace

TEST (HostCallOrder, ARestoreFollowedAtOnceByARateChangePlaysInTuneAtTheNewRate)
{
    // A project opens on an instrument that already plays: the host restores
    // the state and at once changes the rate (48 and 96 kHz in turn): after a
    // gap of a few hundred microseconds at most, or as soon as the restore has
    // taken the instrument (the note held meanwhile falls silent). After every
    // round the instrument's 441 Hz note plays at 441 Hz at the new rate; a rate
    // left unapplied plays it 1.5 semitones sharp at 48 kHz or an octave off.
    constexpr int blockSize = 256;
    KeyboardSession session (blockSize);
    ASSERT_TRUE (session.loaded) << session.host.error();
    auto& host = session.host;
    vsthost::AudioThread audio (host, blockSize, false);

    const int rounds = 30 / roundsScale;
    constexpr int restoreUnderWay = -1;
    constexpr int gapsMicroseconds[] = { 0, restoreUnderWay, 100, 200, restoreUnderWay, 400 };
    std::vector<std::string> outOfTune;
    for (int round = 0; round < rounds; ++round)
    {
        const float rate = round % 2 == 0 ? 48000.0f : 96000.0f;
        const int gap = gapsMicroseconds[round % std::size (gapsMicroseconds)];
        // A note is held meanwhile.
        ASSERT_GT (pressUntilSounding (audio, 72), soundingLevel) << "round " << round << ": the held note never sounded";

        host.setChunk (session.state);
        bool underWay = false;
        if (gap == restoreUnderWay)
            underWay = audio.waitForSilence (2000);
        else if (gap > 0)
            std::this_thread::sleep_for (std::chrono::microseconds (gap));
        // As hosts do: the device stops, the plug-in is suspended, takes the rate
        // and the block size, and resumes, and the device goes on.
        audio.pause();
        host.restart (rate, blockSize);
        audio.resume();
        ASSERT_TRUE (silenceEverything (audio)) << "round " << round;

        const auto tone = steadyTone (audio, 60, 8192);
        const double hz = tone.empty() ? 0.0 : testsupport::zeroCrossingFrequency (tone, rate, 512);
        if (std::abs (hz / 441.0 - 1.0) > 0.01)
            outOfTune.push_back ("round " + std::to_string (round) + " (" + std::to_string (static_cast<int> (rate)) + " Hz, "
                                 + (gap == restoreUnderWay ? std::string (underWay ? "restore under way" : "no silence seen")
                                                           : "gap " + std::to_string (gap) + " us")
                                 + "): " + std::to_string (hz) + " Hz");
        audio.record (4096);   // the release
    }
    EXPECT_TRUE (outOfTune.empty()) << outOfTune.size() << " of " << rounds << " rounds play the 441 Hz note out of tune:"
                                    << listed (outOfTune);
}

TEST (HostCallOrder, ANotePlaysAlikeAtEveryRateTheHostSets)
{
    // A project opens at 44.1 kHz; the user then runs it at 96 kHz and at
    // 48 kHz (the host suspends the plug-in, sets the rate and resumes it). The
    // same note sounds the same at every rate.
    const auto settled = [] (double rate) { return static_cast<size_t> (0.05 * rate); };
    const std::vector<HeardAlike> rows = {
        { "level through the master filter (dB)", 1.0, filteredAndSwung(),
          [&] (const std::vector<float>& tone, double rate) { return 20.0 * std::log10 (testsupport::peak (tone, settled (rate))); } },
        { "LFO rate (Hz)", 0.6, filteredAndSwung(),
          [&] (const std::vector<float>& tone, double rate) {
              return testsupport::levelSwingFrequency (tone, rate, static_cast<size_t> (0.0025 * rate), settled (rate));
          } },
    };
    constexpr int blockSize = 512;
    vsthost::VstHost host;
    ASSERT_TRUE (started (host, blockSize)) << host.error();
    std::vector<std::string> unlike;
    for (size_t r = 0; r < rows.size(); ++r)
    {
        const auto& row = rows[r];
        const auto path = orderHome().file ("heard-alike-" + std::to_string (r) + ".zub");
        row.instrument.write (path);
        if (host.sampleRate() != 44100.0f)
            host.restart (44100.0f, blockSize);
        host.setChunk (projectNaming (path));
        ASSERT_TRUE (waitForInstrument (host, path)) << row.what;

        double atFirstRate = 0.0;
        for (const float rate : { 44100.0f, 96000.0f, 48000.0f })
        {
            if (rate != host.sampleRate())
                host.restart (rate, blockSize);
            const double measured = row.measure (playNote (host, 60, 0.35), rate);
            if (rate == 44100.0f)
                atFirstRate = measured;
            else if (! (std::abs (measured - atFirstRate) <= row.tolerance))
                unlike.push_back (std::string (row.what) + " at " + std::to_string (static_cast<int> (rate)) + " Hz: "
                                  + std::to_string (measured) + ", at 44100 Hz: " + std::to_string (atFirstRate));
        }
    }
    EXPECT_TRUE (unlike.empty()) << "the note sounds otherwise after a rate change:" << listed (unlike);
}

TEST (HostCallOrder, ANoteOffInTheFirstBlockAfterARestoreReleasesTheNote)
{
    // A looped note sounds, rendered in 64-frame blocks as fast as the plug-in
    // renders them; the host restores a state, and the key is released in the
    // first block after the restore has taken the instrument (the first block
    // it leaves silent). 1.5 s later the note has ended.
    constexpr int blockSize = 64;
    KeyboardSession session (blockSize);
    ASSERT_TRUE (session.loaded) << session.host.error();
    auto& host = session.host;
    vsthost::AudioThread audio (host, blockSize, false);

    const int rounds = 20 / roundsScale;
    std::vector<std::string> hanging;
    for (int round = 0; round < rounds; ++round)
    {
        const auto key = static_cast<uint8_t> (48 + round % 24);
        const float level = pressUntilSounding (audio, key);
        ASSERT_GT (level, soundingLevel) << "round " << round << ": the note never sounded";

        const long unplayedBefore = audio.blocksWithMidiNeverPlayed();
        host.setChunk (session.state);
        // A restore that never silences the instrument (or one that falls
        // between two blocks) gets the note-off a moment later.
        const bool underWay = audio.sendMidiAfterSilence ({ { 0, { 0x80, key, 0 } } }, std::chrono::milliseconds (200));
        const bool offNeverPlayed = audio.blocksWithMidiNeverPlayed() != unplayedBefore;

        // The next 1.6 s.
        const auto after = audio.record (static_cast<int> (1.6 * 44100));
        const float left = testsupport::peak (after, static_cast<size_t> (1.5 * 44100));
        if (left > level / 100.0f)
            hanging.push_back ("key " + std::to_string (key) + " at " + std::to_string (left) + " of " + std::to_string (level)
                               + (underWay ? ", released during the restore" : ", released in an ordinary block")
                               + (offNeverPlayed ? ", in a block the plug-in cleared without playing it" : ""));
        ASSERT_TRUE (silenceEverything (audio)) << "round " << round;
    }
    EXPECT_TRUE (hanging.empty()) << hanging.size() << " of " << rounds
                                  << " notes released in the block after a restore still sound 1.5 s later:" << listed (hanging);
}

TEST (HostCallOrder, AnOfflineRenderStartedAtOnceAfterChoosingALargeInstrumentSoundsFromItsFirstNote)
{
    // An export: the host processes offline and, right after the user chooses
    // the large instrument, renders from a thread of its own, the first note
    // in the first block. The chosen instrument plays that note from the first
    // block (or the one after) and holds it.
    constexpr int blockSize = 512;
    orderHome();
    vsthost::VstHost host;
    ASSERT_TRUE (host.load (OSTREL_PLUGIN_MODULE)) << host.error();
    host.setOfflineProcessing (true);
    host.start (44100.0f, blockSize);
    ASSERT_TRUE (waitForInstrument (host, orderHome().file ("library/a.zub")));

    vsthost::AudioThread render (host, blockSize, false, true);
    render.queueMidi ({ { 0, { 0x90, 60, 100 } } });
    render.startRecording();
    host.setProgram (1);
    render.resume();
    const auto exported = render.takeRecording (44100);

    const auto sounding = std::find_if (exported.begin(), exported.end(), [] (float v) { return std::abs (v) > soundingLevel; });
    EXPECT_LT (sounding - exported.begin(), 2 * blockSize) << "frames of silence before the first note (of " << exported.size() << ")";
    EXPECT_GT (testsupport::peak (exported, exported.size() - 4410), soundingLevel)
        << "the chosen instrument holds the first note to the end of the export's first second";
    EXPECT_TRUE (waitForInstrument (host, orderHome().file ("library/b.zub")));
}

TEST (HostCallOrder, HitsPlayedWhileADrumKitLoadsDoNotSoundWhenItHasLoaded)
{
    // The player keeps playing while a drum kit loads after a program change,
    // in real time: hits (pressed and released) played meanwhile do not burst
    // out together when the kit has loaded; a key held through the load sounds
    // then. The load is under way once a note of the instrument before falls
    // silent; the events count when the load was still under way after their
    // block. The load ends the notes played before its own start (all sound
    // off among the controllers it resets), a moment the host cannot see: the
    // held key is pressed again every few blocks until the kit has loaded.
    constexpr int blockSize = 64;
    vsthost::VstHost host;
    ASSERT_TRUE (started (host, blockSize)) << host.error();
    ASSERT_TRUE (waitForInstrument (host, orderHome().file ("library/a.zub")));
    vsthost::AudioThread audio (host, blockSize, true);
    const auto kit = orderHome().file ("library/c.zub");
    const auto loaded = [&] { return host.getChunk().size() > kit.size() + 1; };

    std::vector<vsthost::MidiMessage> hits;
    for (uint8_t key : { 38, 40, 42, 45 })
    {
        hits.push_back ({ static_cast<int> (hits.size()) * 8, { 0x90, key, 110 } });
        hits.push_back ({ static_cast<int> (hits.size()) * 8, { 0x80, key, 0 } });
    }
    for (const bool heldThrough : { false, true })
    {
        const std::string label = heldThrough ? "hits and a key held through the load" : "hits";
        bool duringTheLoad = false;
        for (int attempt = 0; attempt < 3 && ! duringTheLoad; ++attempt)
        {
            host.setProgram (1);
            ASSERT_TRUE (waitForInstrument (host, orderHome().file ("library/b.zub"))) << label;
            ASSERT_GT (pressUntilSounding (audio, 60), soundingLevel) << label;
            host.setProgram (2);
            ASSERT_TRUE (audio.waitForSilence (20000)) << label << ": the load never silenced the instrument before it";

            // Everything from the hits on, through the rest of the load and half a
            // second after it (a kit's hit lasts a tenth of a second), without a gap.
            const auto start = std::chrono::steady_clock::now();
            audio.startRecording();
            audio.sendMidiAfterSilence (hits, std::chrono::seconds (5));
            duringTheLoad = ! loaded();
            while (heldThrough && duringTheLoad)
            {
                audio.sendMidiAfterSilence ({ { 0, { 0x90, 72, 100 } } }, std::chrono::seconds (5));
                duringTheLoad = ! loaded();
                for (int block = 0; block < 32 && ! loaded(); ++block)
                    audio.waitForSilence (1);
                if (loaded())
                    break;
            }
            ASSERT_TRUE (waitForInstrument (host, kit)) << label;
            const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            const auto after = audio.takeRecording (static_cast<int> (2.0 * seconds * 44100.0) + 22050);
            if (! duringTheLoad)
                continue;   // the kit had loaded before an event went out: try again
            if (heldThrough)
            {
                EXPECT_GT (testsupport::peak (after), soundingLevel) << label << ": the held key";
            }
            else
            {
                EXPECT_LT (testsupport::peak (after), vsthost::AudioThread::silentLevel) << label;
            }
            audio.queueMidi ({ { 0, { 0x80, 72, 0 } }, { 0, { 0xB0, 120, 0 } } });
            audio.record (2048);
        }
        EXPECT_TRUE (duringTheLoad) << label << ": the kit always loaded before the events went out";
    }
}

TEST (HostCallOrder, AResetFollowedInOneBlockByThePedalLeavesThePedalDown)
{
    // A host chasing controllers at the transport's start sends reset all
    // controllers and then the sustain pedal down in one block. A note played
    // then and released is still held by the pedal half a second later.
    constexpr int blockSize = 256;
    vsthost::VstHost host;
    ASSERT_TRUE (started (host, blockSize)) << host.error();
    host.setProgram (1);
    ASSERT_TRUE (waitForInstrument (host, orderHome().file ("library/b.zub")));
    vsthost::AudioThread audio (host, blockSize, false);

    for (int round = 0; round < 2; ++round)
    {
        audio.queueMidi ({ { 0, { 0xB0, 121, 0 } }, { 1, { 0xB0, 64, 127 } }, { 2, { 0x90, 60, 100 } } });
        ASSERT_GT (testsupport::peak (audio.record (4096)), soundingLevel) << "round " << round << ": the note sounds";
        audio.queueMidi ({ { 0, { 0x80, 60, 0 } } });
        const auto after = audio.record (22050);
        EXPECT_GT (testsupport::peak (after, after.size() - 2048), soundingLevel) << "round " << round << ": the pedal holds the note";
        audio.queueMidi ({ { 0, { 0xB0, 64, 0 } } });
        ASSERT_TRUE (silenceEverything (audio)) << "round " << round;
    }
}

TEST (HostCallOrder, ANoteReleasedWhileTheHostBypassesThePlugInEnds)
{
    // A note sounds; the host bypasses the plug-in (its bypass call), the key
    // is released in a bypassed block, and the host takes the plug-in back. The
    // note has ended: nothing of it sounds a moment later.
    constexpr int blockSize = 256;
    vsthost::VstHost host;
    ASSERT_TRUE (started (host, blockSize)) << host.error();
    host.setProgram (1);
    ASSERT_TRUE (waitForInstrument (host, orderHome().file ("library/b.zub")));
    vsthost::AudioThread audio (host, blockSize, false);

    // The framework's wrapper keeps the switch in a plain flag that its audio
    // callback reads: the host sets it between two blocks.
    const auto bypass = [&] (bool on) {
        audio.pause();
        host.dispatch (effSetBypass, 0, on ? 1 : 0);
        audio.resume();
    };
    ASSERT_GT (pressUntilSounding (audio, 60), soundingLevel);
    bypass (true);
    EXPECT_LT (testsupport::peak (audio.record (4096), 2048), vsthost::AudioThread::silentLevel) << "bypassed: silent";
    audio.queueMidi ({ { 0, { 0x80, 60, 0 } } });
    audio.record (4096);
    bypass (false);
    const auto after = audio.record (22050);
    EXPECT_LT (testsupport::peak (after, 4096), vsthost::AudioThread::silentLevel) << "the note released while bypassed still sounds";
}
