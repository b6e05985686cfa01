// SPDX-License-Identifier: GPL-3.0-or-later
// The audio path: host MIDI into the engine's queue, the host tempo, the peak
// meters, reset and the bus layouts the processor accepts.
#include "tests/processor/ProcessorRig.h"

#include "engine/MVoice.h"
#include "tests/support/AudioMeasures.h"
#include "tests/support/EnginePlayer.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <optional>
#include <thread>

using namespace testsupport;

namespace
{
constexpr double rate = 44100.0;
constexpr int channels = 32;

/** A processor playing an instrument of two groups: the first on the main pair
    only, the second also on Aux 3, panned hard right. */
struct PlayingProcessor
{
    ProcessorRig rig;
    CKelvo* processor = nullptr;
    bool loaded = false;

    PlayingProcessor()
    {
        const auto file = embeddedInstrument ("Player", 2, [] (int index, ZubRecord& group) {
            group.i32 (groupField::active, 1);
            if (index == 1)
                group.i32 (groupField::outputPair, 3).f32 (groupField::pan, 1.0f);
        });
        const auto path = rig.writeInstrument ("lib/player.zub", file);
        rig.storeInstrumentsFolder (rig.folder.file ("lib"));
        processor = &rig.make();
        loaded = rig.waitLoaded (path);
        processor->prepareToPlay (rate, 256);
    }

    juce::AudioBuffer<float> process (juce::MidiBuffer midi, int samples = 256)
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        buffer.clear();
        processor->processBlock (buffer, midi);
        return buffer;
    }
};

float peakOf (const juce::AudioBuffer<float>& buffer, int channel, int from, int to)
{
    return buffer.getMagnitude (channel, from, to - from);
}

/** A play head that reports what the test sets. */
struct TestPlayHead : public juce::AudioPlayHead
{
    bool hasPosition = true;
    std::optional<double> bpm;
    std::optional<TimeSignature> signature;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        if (bpm)
            info.setBpm (*bpm);
        if (signature)
            info.setTimeSignature (*signature);
        return info;
    }
};
} // namespace

TEST (ProcessorAudio, QueuesEveryShortEventAndDropsSystemExclusive)
{
    ProcessorRig rig;
    CKelvo& p = rig.make();
    const uint8_t sysex[] = { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 };
    auto midi = midiOf ({ { juce::MidiMessage (sysex, sizeof (sysex)), 0 },
                          { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3 },
                          { juce::MidiMessage::programChange (1, 5), 4 },
                          { juce::MidiMessage::channelPressureChange (1, 20), 5 },
                          { juce::MidiMessage::controllerEvent (1, 7, 90), 6 } });
    // A block without samples renders nothing, so the queue shows what was handed over.
    juce::AudioBuffer<float> empty (channels, 0);
    p.processBlock (empty, midi);
    EXPECT_EQ (p.engine.getQueuedEventCount(), 4);
    EXPECT_TRUE (midi.isEmpty());   // the plug-in sends no MIDI
}

TEST (ProcessorAudio, NotesStartAtTheirSamplePosition)
{
    PlayingProcessor fixture;
    ASSERT_TRUE (fixture.loaded);
    const auto out = fixture.process (midiOf ({ { juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 100 } }));
    EXPECT_EQ (peakOf (out, 0, 0, 100), 0.0f);
    EXPECT_GT (peakOf (out, 0, 100, 256), 0.01f);
    EXPECT_GT (peakOf (out, 7, 100, 256), 0.01f);   // the second group's Aux 3 right
}

TEST (ProcessorAudio, TempoReachesTheEngineOnlyWhenItMoves)
{
    ProcessorRig rig;
    CKelvo& p = rig.make();
    p.prepareToPlay (rate, 64);
    TestPlayHead head;
    using Sig = juce::AudioPlayHead::TimeSignature;

    struct Step
    {
        const char* label;
        bool attachHead;
        bool hasPosition;
        std::optional<double> bpm;
        std::optional<Sig> signature;
        float tempo;
        int beats;
    };
    // Applied in order to one processor: each step starts from the last.
    const Step steps[] = {
        { "no play head", false, true, 140.0, Sig { 3, 4 }, 120.0f, 4 },
        { "same tempo", true, true, 120.0, Sig { 4, 4 }, 120.0f, 4 },
        { "0.05 BPM more", true, true, 120.05, Sig { 4, 4 }, 120.0f, 4 },
        { "exactly 0.1 BPM more", true, true, 120.1, Sig { 4, 4 }, 120.0f, 4 },
        { "0.2 BPM more", true, true, 120.2, Sig { 4, 4 }, 120.2f, 4 },
        { "6/8 alone", true, true, 120.2, Sig { 6, 8 }, 120.2f, 8 },
        { "no time signature", true, true, 100.0, std::nullopt, 100.0f, 4 },
        { "no tempo", true, true, std::nullopt, Sig { 3, 2 }, 120.0f, 2 },
        { "no position", true, false, 90.0, Sig { 4, 4 }, 120.0f, 2 },
    };
    for (const auto& step : steps)
    {
        head.hasPosition = step.hasPosition;
        head.bpm = step.bpm;
        head.signature = step.signature;
        p.setPlayHead (step.attachHead ? &head : nullptr);
        juce::AudioBuffer<float> buffer (channels, 64);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        EXPECT_NEAR (p.engine.getTempo(), step.tempo, 1e-4f) << step.label;
        EXPECT_EQ (p.engine.getBeatsPerBar(), step.beats) << step.label;
    }
    p.setPlayHead (nullptr);
}

TEST (ProcessorAudio, ASyncedDelayDivisionIsThatNoteAtTheHostsTempoInAnySignature)
{
    // A host's tempo counts quarter notes in every time signature: at 120 BPM a
    // quarter note lasts 0.5 s in 2/2, 3/4, 4/4, 6/8 and 7/8 alike. The delay
    // is all wet, so the output's onset after the note is the echo.
    PlayingProcessor fixture;
    ASSERT_TRUE (fixture.loaded);
    CKelvo& p = *fixture.processor;
    TestPlayHead head;
    head.bpm = 120.0;
    using Sig = juce::AudioPlayHead::TimeSignature;
    struct Row { const char* label; Sig signature; int32_t division; double seconds; };
    const Row rows[] = {
        { "1/4 in 2/2", Sig { 2, 2 }, 3, 0.5 }, { "1/4 in 3/4", Sig { 3, 4 }, 3, 0.5 }, { "1/4 in 4/4", Sig { 4, 4 }, 3, 0.5 },
        { "1/4 in 6/8", Sig { 6, 8 }, 3, 0.5 }, { "1/4 in 7/8", Sig { 7, 8 }, 3, 0.5 },
        { "1/8 in 6/8", Sig { 6, 8 }, 4, 0.25 }, { "1/2 in 2/2", Sig { 2, 2 }, 2, 1.0 },
    };
    p.engine.settings.delayEnable = 1;
    p.engine.settings.delayFeedback = 0.0f;
    p.engine.settings.delayMix = 1.0f;
    for (const Row& row : rows)
    {
        head.signature = row.signature;
        p.setPlayHead (&head);
        p.engine.settings.delayDivisionLeft = p.engine.settings.delayDivisionRight = row.division;
        p.engine.requestSettingsApply();
        // The tempo and the delay's switch settle, and the last row's note leaves
        // the longest time (1 s) behind.
        for (int block = 0; block < static_cast<int> (1.1 * rate / 256.0); ++block)
            fixture.process ({});

        std::vector<float> left;
        juce::MidiBuffer note = midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0 } });
        for (int block = 0; block < static_cast<int> ((2.0 * row.seconds + 0.2) * rate / 256.0); ++block)
        {
            const auto out = fixture.process (block == 0 ? note : juce::MidiBuffer());
            left.insert (left.end(), out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples());
        }
        fixture.process (midiOf ({ { juce::MidiMessage::noteOff (1, 60), 0 } }));
        const float loudest = testsupport::peak (left);
        ASSERT_GT (loudest, 0.01f) << row.label;
        const double echo = static_cast<double> (testsupport::firstAtLeast (left, 0.1f * loudest)) / rate;
        EXPECT_NEAR (echo, row.seconds, 0.001) << row.label << ": echo after " << echo << " s";
    }
    p.setPlayHead (nullptr);
}

TEST (ProcessorAudio, MetersHoldEachChannelsPeakAndBothSides)
{
    PlayingProcessor fixture;
    ASSERT_TRUE (fixture.loaded);
    CKelvo& p = *fixture.processor;

    const auto loud = fixture.process (midiOf ({ { juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 0 } }));
    float left = 0.0f, right = 0.0f;
    for (int channel = 0; channel < channels; ++channel)
    {
        const float peak = peakOf (loud, channel, 0, loud.getNumSamples());
        EXPECT_FLOAT_EQ (p.getMeterLevel (channel), peak) << "channel " << channel;
        (channel % 2 == 0 ? left : right) = std::max (channel % 2 == 0 ? left : right, peak);
    }
    EXPECT_GT (p.getMeterLevel (0), 0.01f);
    EXPECT_GT (p.getMeterLevel (7), 0.01f);
    EXPECT_EQ (p.getMeterLevel (6), 0.0f);   // panned away
    EXPECT_FLOAT_EQ (p.getMeterLevel (32), left);
    EXPECT_FLOAT_EQ (p.getMeterLevel (33), right);

    // Quieter blocks never lower a peak; only the window clears them.
    const float held = p.getMeterLevel (0);
    fixture.process (midiOf ({ { juce::MidiMessage::allNotesOff (1), 0 } }), 4096);
    EXPECT_FLOAT_EQ (p.getMeterLevel (0), held);
    EXPECT_FLOAT_EQ (p.takeMeterLevel (0), held);
    EXPECT_EQ (p.getMeterLevel (0), 0.0f);
    p.resetMeters();
    for (int i = 0; i < CKelvo::numMeters; ++i)
        EXPECT_EQ (p.getMeterLevel (i), 0.0f) << "meter " << i;

    for (int index : { 34, -1, 1000, -1000 })
    {
        EXPECT_EQ (p.getMeterLevel (index), 0.0f) << index;
        EXPECT_EQ (p.takeMeterLevel (index), 0.0f) << index;
    }
}

TEST (ProcessorAudio, OfflineRenderingPlaysButLeavesTheMetersStill)
{
    PlayingProcessor fixture;
    ASSERT_TRUE (fixture.loaded);
    CKelvo& p = *fixture.processor;
    p.setNonRealtime (true);
    const auto out = fixture.process (midiOf ({ { juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 0 } }));
    EXPECT_GT (peakOf (out, 0, 0, out.getNumSamples()), 0.01f);
    for (int i = 0; i < CKelvo::numMeters; ++i)
        EXPECT_EQ (p.getMeterLevel (i), 0.0f) << "meter " << i;
}

TEST (ProcessorAudio, AnExportWaitsForTheStreamWhereALiveBlockPlaysOn)
{
    // A streamed instrument with the shortest halves while the streaming thread
    // is held. Rendered offline, the blocks past the note's head wait for their
    // refills and, once the thread goes on, play the note whole; rendered live,
    // they never wait and count the refills that came too late.
    ProcessorRig rig;
    auto file = largeInstrument ("Streamer", 1, 20000);
    file.settings = instrumentRecord (true, true, 8, 256);
    // One key, so that its head lasts no longer than the blocks it was sized for.
    file.groups[0].zones[0].settings.i32 (zoneField::keyHigh, 60);
    const auto path = rig.writeInstrument ("lib/streamer.zub", file);
    rig.storeInstrumentsFolder (rig.folder.file ("lib"));
    CKelvo& p = rig.make();
    ASSERT_TRUE (rig.waitLoaded (path));
    p.prepareToPlay (rate, 1024);
    ASSERT_TRUE (p.engine.isPoolStreaming());
    const auto noteOn = [] { return midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0 } }); };
    // Blocks of 1024 samples reaching well past the head (the first block carries the MIDI).
    const auto blocks = [&p] (juce::MidiBuffer midi, int count) { return renderLeft (p, count, 1024, midi); };
    constexpr int blocksPastTheHead = 12;

    StreamThreadHold hold;
    p.setNonRealtime (true);
    ASSERT_TRUE (hold.hold());
    auto exported = std::async (std::launch::async, blocks, noteOn(), blocksPastTheHead);
    ASSERT_TRUE (waitFor ([&] { return p.engine.isWaitingForRefill() || exported.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 5000));
    EXPECT_NE (exported.wait_for (std::chrono::seconds (0)), std::future_status::ready) << "the export played past its refills";
    hold.release();
    const auto offline = exported.get();
    // The 441 Hz note sounds in every stretch of one period (100 samples).
    for (size_t from = 0; from + 100 <= offline.size(); from += 100)
        EXPECT_GT (*std::max_element (offline.begin() + static_cast<std::ptrdiff_t> (from), offline.begin() + static_cast<std::ptrdiff_t> (from + 100)), 0.2f)
            << "samples " << from << " on";
    EXPECT_EQ (p.engine.getLateRefillCount(), 0u);

    blocks (midiOf ({ { juce::MidiMessage::allSoundOff (1), 0 } }), 1);
    p.setNonRealtime (false);
    ASSERT_TRUE (hold.hold());
    auto live = std::async (std::launch::async, blocks, noteOn(), blocksPastTheHead);
    const bool ended = live.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
    hold.release();
    live.get();
    EXPECT_TRUE (ended) << "a live block waited for the stream";
    EXPECT_GT (p.engine.getLateRefillCount(), 0u);
}

TEST (ProcessorAudio, AHighNoteOfAStreamedInstrumentLoadedBeforeThePrepareCallStartsWhole)
{
    // The first instrument loads while the plug-in is made, before the host's
    // prepare call tells its largest block. A note three octaves above its
    // root in the first live block, with the shortest halves and the streaming
    // thread held: the head alone must carry the whole block.
    ProcessorRig rig;
    auto file = largeInstrument ("High", 1, 200000);
    file.settings = instrumentRecord (true, true, 8, 256);
    const auto path = rig.writeInstrument ("lib/high.zub", file);
    rig.storeInstrumentsFolder (rig.folder.file ("lib"));
    CKelvo& p = rig.make();
    ASSERT_TRUE (rig.waitLoaded (path));
    p.prepareToPlay (rate, 2048);
    ASSERT_TRUE (p.engine.isPoolStreaming());

    StreamThreadHold hold;
    ASSERT_TRUE (hold.hold());
    const auto left = renderLeft (p, 1, 2048, midiOf ({ { juce::MidiMessage::noteOn (1, 96, (juce::uint8) 127), 0 } }));
    hold.release();
    // A 3,528 Hz tone: every stretch of 25 samples (two periods) sounds.
    for (size_t from = 0; from + 25 <= left.size(); from += 25)
        ASSERT_GT (peak (left, from, from + 25), 0.05f) << "silent from sample " << from;
    EXPECT_EQ (p.engine.getLateRefillCount(), 0u);
}

TEST (ProcessorAudio, ResetReleasesSoundingVoicesWithoutCuttingThem)
{
    PlayingProcessor fixture;
    ASSERT_TRUE (fixture.loaded);
    CKelvo& p = *fixture.processor;
    fixture.process (midiOf ({ { juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 0 } }), 64);

    auto sounding = [&p] {
        int active = 0, releasing = 0;
        for (int i = 0; i < p.engine.getVoiceCount(); ++i)
            if (p.engine.getVoice (i)->isActive())
                ++active, releasing += p.engine.getVoice (i)->isReleasing() ? 1 : 0;
        return std::make_pair (active, releasing);
    };
    ASSERT_EQ (sounding(), std::make_pair (2, 0));   // one voice per group
    // The host resets from its own thread; the audio thread releases the voices
    // at the start of its next block, so no voice changes under a render.
    std::thread host ([&p] { p.reset(); });
    host.join();
    EXPECT_EQ (sounding(), std::make_pair (2, 0));
    fixture.process ({}, 1);
    EXPECT_EQ (sounding(), std::make_pair (2, 2));
    fixture.process ({}, 1024);
    EXPECT_EQ (sounding().first, 0);
}

TEST (ProcessorAudio, AcceptsAnyLayoutWithAStereoMainOutput)
{
    ProcessorRig rig;
    CKelvo& p = rig.make();
    using Set = juce::AudioChannelSet;
    struct Row
    {
        const char* label;
        juce::Array<Set> outputs;
        bool supported;
    };
    const Row rows[] = {
        { "sixteen stereo pairs", juce::Array<Set> (Set::stereo(), Set::stereo(), Set::stereo()), true },
        { "stereo main, mono aux", juce::Array<Set> (Set::stereo(), Set::mono()), true },
        { "stereo main, aux off", juce::Array<Set> (Set::stereo(), Set::disabled()), true },
        { "mono main", juce::Array<Set> (Set::mono(), Set::stereo()), false },
        { "5.1 main", juce::Array<Set> (Set::create5point1()), false },
        { "main off", juce::Array<Set> (Set::disabled(), Set::stereo()), false },
        { "no outputs", juce::Array<Set>(), false },
    };
    for (const auto& row : rows)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses = row.outputs;
        EXPECT_EQ (p.isBusesLayoutSupported (layout), row.supported) << row.label;
    }
}

TEST (ProcessorAudio, EchoesOnlyNotesControllersAndPitchBend)
{
    struct Row
    {
        uint8_t status;
        bool echoed;
    };
    const Row rows[] = { { 0x80, true }, { 0x9F, true }, { 0xA0, false }, { 0xB3, true }, { 0xC0, false },
                         { 0xD0, false }, { 0xE5, true }, { 0xF8, false }, { 0x40, false } };
    for (const auto& row : rows)
        EXPECT_EQ (CKelvo::isEchoedStatus (row.status), row.echoed) << std::hex << int (row.status);
}
