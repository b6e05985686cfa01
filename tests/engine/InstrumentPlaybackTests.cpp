// SPDX-License-Identifier: GPL-3.0-or-later
// Instruments written as files, loaded and played from queued MIDI: the right
// layer, zone, pitch, level and output pair, measured from the rendered audio,
// for external and embedded samples with and without disk streaming.
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MStreamThread.h"
#include "tests/support/EngineFixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WavWriter.h"
#include "tests/support/ZubWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace testsupport;

namespace
{
constexpr double rate = 44100.0;
constexpr int channels = 16;   // the main pair and seven auxiliary pairs
constexpr int auxPair = 2;     // the sustain group's pair: channels 4 and 5

struct Variant
{
    const char* label;
    bool embedded;
    bool streaming;
    bool sixteenBitPool;
    int32_t storedBytesPerSample;   // embedded data: 2 = 16-bit, 4 = float
};

const Variant variants[] = {
    { "ExternalStreamed16", false, true, true, 2 },
    { "ExternalInMemoryFloat", false, false, false, 2 },
    { "EmbeddedStreamedFloat", true, true, false, 4 },
    { "EmbeddedInMemory16", true, false, true, 2 },
    { "EmbeddedFloatDataStreamed16", true, true, true, 4 },
};

void PrintTo (const Variant& variant, std::ostream* out) { *out << variant.label; }

struct Sample
{
    std::string path;       // stored path
    uint64_t frames;
    int numChannels;
    double hz;
    double amplitude;
};

// Builds a zone record for sample s by chaining fields onto zoneRecord (s.frames): the root key,
// the key range, the velocity range and an ignoreVelocity flag of 1. Every zone in the instrument
// goes through this helper before any group-specific fields are added.
ZubRecord rangedZone (const Sample& s, int rootKey, int keyLow, int keyHigh, int velocityLow, int velocityHigh)
{
    return zoneRecord (s.frames)
        .i32 (zoneField::rootKey, rootKey)
        .i32 (zoneField::keyLow, keyLow)
        .i32 (zoneField::keyHigh, keyHigh)
        .i32 (zoneField::velocityHigh, velocityHigh)
        .i32 (zoneField::velocityLow, velocityLow)
        .i32 (zoneField::ignoreVelocity, 1);
}

/** Three groups:
    Layers   keys 36-59, root 48: velocity 1-63 a 220 Hz sine at -6 dB, 64-127 a 330 Hz sine;
    Robin    keys 60-71, root 60, round robin over 440 Hz (stereo) and 550 Hz zones;
    Sustain  keys 72-83, root 72, a quarter second of 441 Hz looped over whole
             periods, 10 ms release, routed to auxiliary pair 2. */
std::string writeInstrument (const TempFolder& folder, const Variant& v,
                             const std::function<void (ZubRecord&)>& editSettings = {})
{
    // One second of 220 Hz at 44100 frames; the -6 dB level is set on its zone further down.
    const Sample soft { "layers/soft.wav", 44100, 1, 220.0, 0.5 };
    // Stored with a backslash. The external variants write the WAV under the forward-slash path,
    // so the zone refers to a file that exists only under the converted separator.
    const Sample loud { "layers\\loud.wav", 44100, 1, 330.0, 0.5 };
    // The only stereo sample, 30000 frames long. Its right channel is measured in the round-robin
    // test.
    const Sample robinA { "robin/a.wav", 30000, 2, 440.0, 0.5 };
    const Sample robinB { "robin/b.wav", 30000, 1, 550.0, 0.5 };
    // 11025 frames is a quarter second at 44.1 kHz; 441 Hz gives a period of exactly 100 frames.
    const Sample held { "held.wav", 11025, 1, 441.0, 0.5 };

    // Settings follow the variant's streaming and sixteen-bit choices. editSettings runs after the
    // base record, so it can add fields or override them; the effects test uses it to switch
    // effects on.
    ZubFile file = playableFile (v.embedded);
    file.settings = instrumentRecord (v.streaming, v.sixteenBitPool, 16, 8192);
    if (editSettings)
        editSettings (file.settings);
    file.name = "Test Instrument";

    // Embedded variants store a sine block inside the file, encoded at the variant's stored bytes
    // per sample. External variants write a 16-bit WAV into the folder and refer to it by the
    // stored path. storedBytesPerSample is read only on the embedded branch.
    auto zone = [&] (const Sample& s, ZubRecord record) {
        if (v.embedded)
            return embeddedZone (s.path, sineBlock (s.frames, s.numChannels, s.hz, rate, s.amplitude, v.storedBytesPerSample), record);
        std::string local = s.path;
        std::replace (local.begin(), local.end(), '\\', '/');
        simpleWav (wavFormat (static_cast<uint16_t> (s.numChannels), 16), sineSamples (s.frames, s.numChannels, s.hz, rate, s.amplitude, 16))
            .write (folder.file (local));
        return externalZone (s.path, record);
    };
    // The subfolders must exist before the first zone() call writes WAVs into them. Embedded
    // variants write no sample files, so they need no folders.
    if (! v.embedded)
    {
        mkdir (folder.file ("layers").c_str(), 0755);
        mkdir (folder.file ("robin").c_str(), 0755);
    }

    // Two zones share keys 36-59 and differ only in velocity: 1-63 picks soft, 64-127 picks loud.
    // The test rows probe the 63/64 boundary.
    ZubGroup layers = playableGroup ("Layers");
    layers.settings.i32 (groupField::keyLow, 36).i32 (groupField::keyHigh, 59);
    layers.zones.push_back (zone (soft, rangedZone (soft, 48, 36, 59, 1, 63).f32 (zoneField::levelDb, -6.0f)));
    layers.zones.push_back (zone (loud, rangedZone (loud, 48, 36, 59, 64, 127)));

    ZubGroup robin = playableGroup ("Robin");
    // Both zones cover the same keys and every velocity, so only the group's play mode decides
    // which zone sounds.
    robin.settings.i32 (groupField::keyLow, 60).i32 (groupField::keyHigh, 71).i32 (groupField::playMode, 1);
    robin.zones.push_back (zone (robinA, rangedZone (robinA, 60, 60, 71, 0, 127)));
    robin.zones.push_back (zone (robinB, rangedZone (robinB, 60, 60, 71, 0, 127)));

    ZubGroup sustain = playableGroup ("Sustain");
    // Routes this group to channels 2 × auxPair and 2 × auxPair + 1, that is 4 and 5.
    sustain.settings.i32 (groupField::keyLow, 72).i32 (groupField::keyHigh, 83).i32 (groupField::outputPair, auxPair);
    // The loop spans 10000 frames, ends before the sample's 11025th frame, and joins at the same
    // phase. This keeps the level steady for the RMS checks.
    sustain.zones.push_back (zone (held, rangedZone (held, 72, 72, 83, 0, 127)
                                             .i32 (zoneField::loopMode, 2)
                                             .u64 (zoneField::loopStartFrame, 1000)
                                             .u64 (zoneField::loopEndFrame, 11000)   // 100 periods of 100 frames
                                             .f32 (zoneField::releaseMs, 10.0f)));

    // The group order fixes group indices 0, 1 and 2. SetUp checks that three groups loaded.
    file.groups = { layers, robin, sustain };
    const std::string path = folder.file ("instrument.zub");
    file.write (path);
    return path;
}

// Each test runs once for every entry in variants, each time with a fresh folder and instrument.
class InstrumentPlayback : public ::testing::TestWithParam<Variant>
{
protected:
    void SetUp() override
    {
        // A failed load ends the test here, so the playback checks never run on an empty
        // instrument.
        ASSERT_TRUE (instrument.loadFromFile (writeInstrument (folder, GetParam())));
        // Uses the rate the sines were written at, so a key played at its root sounds at the
        // written frequency.
        instrument.setSampleRate (static_cast<float> (rate));
        ASSERT_EQ (instrument.getGroupCount(), 3);
        // Confirms that the variant's streaming choice reached the built voice pool.
        ASSERT_EQ (instrument.isPoolStreaming(), GetParam().streaming);
    }

    /** Renders in 64-sample blocks, serving stream refills between blocks as
        the streaming thread would. */
    RenderedAudio play (double seconds)
    {
        RenderedAudio audio;
        audio.channels.resize (channels);
        // Truncated to whole samples. When samples is not a multiple of 64, the last block takes
        // the remainder.
        const int samples = static_cast<int> (seconds * rate);
        for (int done = 0; done < samples; done += 64)
        {
            renderMore (instrument, audio, std::min (64, samples - done), 64);
            // Refills are served synchronously after every block. Streamed variants therefore get
            // their data at the same point on every run.
            mstream::runSweepNow();
        }
        return audio;
    }

    void noteOn (uint8_t key, uint8_t velocity) { instrument.queueMidi (0x90, 0, key, velocity, 0); }
    void noteOff (uint8_t key) { instrument.queueMidi (0x80, 0, key, 0, 0); }

    // Converts seconds to a sample index, for example at (0.05) = 2205.
    static size_t at (double seconds) { return static_cast<size_t> (seconds * rate); }

    // Equal-tempered transposition, for example 330 Hz up 9 semitones = 330 × 2^0.75 ≈ 555.0 Hz.
    static double transposed (double hz, int semitones) { return hz * std::pow (2.0, semitones / 12.0); }

    TempFolder folder;
    MInstrument instrument;
};
} // namespace

TEST_P (InstrumentPlayback, VelocityChoosesTheLayerAndTheKeySetsThePitch)
{
    struct Row
    {
        uint8_t key;
        uint8_t velocity;
        double hz;
        float level;
    };
    // 0.5 × 10^(-6/20) ≈ 0.2506: the soft layer's amplitude after its -6 dB zone level.
    const float soft = 0.5f * std::pow (10.0f, -6.0f / 20.0f);
    // Key 40 lies 8 semitones below root 48 and key 59 is the top of the range. Velocities 63 and
    // 64 sit on either side of the layer split, and velocity 1 is the lowest of the soft layer.
    const Row rows[] = {
        { 48, 30, 220.0, soft },
        { 48, 100, 330.0, 0.5f },
        { 57, 100, transposed (330.0, 9), 0.5f },
        { 40, 63, transposed (220.0, -8), soft },
        { 40, 64, transposed (330.0, -8), 0.5f },
        { 59, 1, transposed (220.0, 11), soft },
    };
    for (const auto& row : rows)
    {
        noteOn (row.key, row.velocity);
        const auto audio = play (0.5);
        noteOff (row.key);
        // Renders and discards a short tail after the note-off, so the next row starts from a
        // released note.
        play (0.05);
        const std::string label = std::to_string (row.key) + "/" + std::to_string (row.velocity);
        // Measurement skips the first 0.05 s (2205 samples), so the note's onset does not skew the
        // pitch or the peak.
        EXPECT_NEAR (zeroCrossingFrequency (audio.left(), rate, at (0.05)), row.hz, 0.3) << label;
        EXPECT_NEAR (peak (audio.left(), at (0.05)), row.level, 0.01f) << label;
        EXPECT_NEAR (peak (audio.right(), at (0.05)), row.level, 0.01f) << label;
        // Layers has no output pair, so channels 2-15 must stay exactly zero.
        for (int c = 2; c < channels; ++c)
            EXPECT_EQ (peak (audio.channels[static_cast<size_t> (c)]), 0.0f) << label << " channel " << c;
    }
}

TEST_P (InstrumentPlayback, RoundRobinTakesTheZonesInTurn)
{
    // The first pick follows zone 0, so the turn starts with the second zone.
    const double expected[] = { 550.0, 440.0, 550.0, 440.0 };
    for (size_t i = 0; i < 4; ++i)
    {
        noteOn (60, 100);
        const auto audio = play (0.3);
        noteOff (60);
        play (0.05);
        EXPECT_NEAR (zeroCrossingFrequency (audio.left(), rate, at (0.02)), expected[i], 0.5) << "note " << i;
        // Read from the right channel: robinA is stereo and robinB mono, and both must reach 0.5
        // there.
        EXPECT_NEAR (peak (audio.right(), at (0.02)), 0.5f, 0.01f) << "note " << i;
    }
    // Another key of the group transposes the zone whose turn it is.
    noteOn (67, 100);
    const auto audio = play (0.3);
    EXPECT_NEAR (zeroCrossingFrequency (audio.left(), rate, at (0.02)), transposed (550.0, 7), 0.5);
}

TEST_P (InstrumentPlayback, LoopedZoneSustainsOnItsPairAndReleases)
{
    // Key 72 is the root and key 79 is 7 semitones above, which plays the loop faster.
    for (const uint8_t key : { uint8_t { 72 }, uint8_t { 79 } })
    {
        // Held four times as long as the sample: the loop keeps it sounding.
        noteOn (key, 90);
        // One second of hold against a quarter-second sample. Everything after the sample's end
        // comes from the loop.
        const auto held = play (1.0);
        noteOff (key);
        const auto released = play (0.2);

        // Key 79: 441 × 2^(7/12) ≈ 660.8 Hz.
        const double hz = transposed (441.0, key - 72);
        const std::string label = "key " + std::to_string (key);
        EXPECT_NEAR (zeroCrossingFrequency (held.left(), rate, at (0.5)), hz, 0.3) << label;
        // A sine of peak 0.5 has RMS 0.5 / √2 ≈ 0.354. The window 0.5-1.0 s lies wholly inside the
        // looped part.
        EXPECT_NEAR (rms (held.left(), at (0.5), at (1.0)), 0.5 / std::sqrt (2.0), 0.01) << label;
        // Compares the looped stretch with the sample's first pass, so a loop that lost level
        // would fail here.
        EXPECT_NEAR (rms (held.left(), at (0.3), at (0.5)), rms (held.left(), at (0.05), at (0.25)), 0.005) << label;

        // The auxiliary pair carries the same signal; no other pair does.
        EXPECT_EQ (held.channels[2 * auxPair], held.left()) << label;
        EXPECT_EQ (held.channels[2 * auxPair + 1], held.right()) << label;
        // Channels 4 and 5 (c / 2 == auxPair) must match the main peak; every other channel must
        // be exactly zero.
        for (int c = 2; c < channels; ++c)
            EXPECT_EQ (peak (held.channels[static_cast<size_t> (c)]), c / 2 == auxPair ? peak (held.left()) : 0.0f)
                << label << " channel " << c;

        // 10 ms of release: silent well within 0.2 s.
        EXPECT_LT (peak (released.left(), at (0.1)), 1e-4f) << label;
        EXPECT_LT (peak (released.channels[2 * auxPair], at (0.1)), 1e-4f) << label;
    }
}

TEST_P (InstrumentPlayback, GroupsPlayTogetherAndOnlyTheRoutedOneReachesItsPair)
{
    noteOn (48, 100);   // Layers, main pair only
    noteOn (72, 100);   // Sustain, main pair and pair 2
    const auto audio = play (0.5);
    // The pair holds only the sustain group; the main pair holds both.
    EXPECT_NEAR (zeroCrossingFrequency (audio.channels[2 * auxPair], rate, at (0.05)), 441.0, 0.3);
    EXPECT_NEAR (rms (audio.channels[2 * auxPair], at (0.1), at (0.5)), 0.5 / std::sqrt (2.0), 0.01);
    // The main pair is taken to be the exact sum of both groups. Subtracting the pair leaves the
    // Layers note alone.
    std::vector<float> layersOnly (audio.left().size());
    for (size_t i = 0; i < layersOnly.size(); ++i)
        layersOnly[i] = audio.left()[i] - audio.channels[2 * auxPair][i];
    // Key 48 at velocity 100 picks the loud layer at its root: 330 Hz at peak 0.5.
    EXPECT_NEAR (zeroCrossingFrequency (layersOnly, rate, at (0.05)), 330.0, 0.3);
    EXPECT_NEAR (peak (layersOnly, at (0.05)), 0.5f, 0.01f);
}

// The name generator uses each label, so results read as
// Variants/InstrumentPlayback.Test/ExternalStreamed16 and so on.
INSTANTIATE_TEST_SUITE_P (Variants, InstrumentPlayback, ::testing::ValuesIn (variants),
                          [] (const ::testing::TestParamInfo<Variant>& info) { return std::string (info.param.label); });

TEST (InstrumentPlaybackEffects, EachEffectChangesTheMainPairAndLeavesTheAuxiliaryPairs)
{
    // Only the first variant is used: external samples, streamed, 16-bit pool.
    const Variant& variant = variants[0];
    // Each render builds its own folder and instrument with the edited settings. It plays for 0.6
    // s in whole 64-sample blocks: 26460 / 64 rounds up to 414 blocks, 26496 samples.
    auto render = [&] (const std::function<void (ZubRecord&)>& edit) {
        TempFolder folder;
        MInstrument instrument;
        EXPECT_TRUE (instrument.loadFromFile (writeInstrument (folder, variant, edit)));
        instrument.setSampleRate (static_cast<float> (rate));
        instrument.queueMidi (0x90, 0, 72, 100, 0);   // the sustain group: main pair and pair 2
        instrument.queueMidi (0x90, 0, 48, 100, 0);   // the layers: main pair only
        RenderedAudio audio;
        audio.channels.resize (channels);
        for (int done = 0; done < static_cast<int> (rate * 0.6); done += 64)
        {
            renderMore (instrument, audio, 64, 64);
            mstream::runSweepNow();
        }
        return audio;
    };
    // RMS of the sample-by-sample difference. Both inputs come from the same render length, so the
    // sizes match.
    auto difference = [] (const std::vector<float>& a, const std::vector<float>& b) {
        std::vector<float> d (a.size());
        for (size_t i = 0; i < a.size(); ++i)
            d[i] = a[i] - b[i];
        return rms (d);
    };

    const RenderedAudio dry = render ({});
    // The dry sustain must actually reach pair 2 (about 0.354 RMS); otherwise the unchanged-pair
    // check below would pass on silence.
    ASSERT_GT (rms (dry.channels[2 * auxPair]), 0.3);

    struct Row
    {
        const char* effect;
        std::function<void (ZubRecord&)> edit;
    };
    // The last row sets only the reverb send, without reverbEnable, and still expects an audible
    // change.
    const std::vector<Row> rows = {
        { "distortion", [] (ZubRecord& r) { r.i32 (instrumentField::distortionEnable, 1); } },
        { "cabinet", [] (ZubRecord& r) { r.i32 (instrumentField::cabinetEnable, 1); } },
        { "delay", [] (ZubRecord& r) { r.i32 (instrumentField::delayEnable, 1).f32 (instrumentField::delayTime, 0.1f); } },
        { "chorus", [] (ZubRecord& r) { r.i32 (instrumentField::chorusEnable, 1); } },
        { "reverb", [] (ZubRecord& r) { r.i32 (instrumentField::reverbEnable, 1); } },
        { "reverb by its send alone", [] (ZubRecord& r) { r.f32 (instrumentField::reverbSend, 0.3f); } },
    };
    for (const auto& row : rows)
    {
        const RenderedAudio wet = render (row.edit);
        // The main pair must move by more than 0.01 RMS on each side.
        EXPECT_GT (difference (wet.left(), dry.left()), 0.01) << row.effect;
        EXPECT_GT (difference (wet.right(), dry.right()), 0.01) << row.effect;
        // Exact equality: the effects must leave every auxiliary channel bit-identical to the dry
        // render.
        for (int c = 2; c < channels; ++c)
            EXPECT_EQ (wet.channels[static_cast<size_t> (c)], dry.channels[static_cast<size_t> (c)]) << row.effect << " channel " << c;
    }
}
