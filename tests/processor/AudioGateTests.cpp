// SPDX-License-Identifier: GPL-3.0-or-later
// What the host's audio thread meets while the instrument is being changed: a
// rate that arrives while a restore waits for the block under way, MIDI of the
// blocks a restore silences, and offline blocks that meet a load.
#include "tests/processor/ProcessorRig.h"

#include "tests/support/AudioMeasures.h"
#include "tests/support/EngineLoadGate.h"
#include "tests/support/ProcessorSeam.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace testsupport;

namespace
{
/** A play head the processor asks at every block: once armed, the next block
    waits inside it (the audio thread mid-block) until released. */
class BlockingPlayHead : public juce::AudioPlayHead
{
public:
    void arm()
    {
        const std::lock_guard<std::mutex> guard (lock);
        armed = true;
        inside = false;
    }
    void release()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            armed = false;
        }
        changed.notify_all();
    }
    bool waitUntilInside()
    {
        std::unique_lock<std::mutex> guard (lock);
        return changed.wait_for (guard, std::chrono::seconds (10), [this] { return inside; });
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        std::unique_lock<std::mutex> guard (lock);
        if (armed)
        {
            inside = true;
            changed.notify_all();
            changed.wait_for (guard, std::chrono::seconds (10), [this] { return ! armed; });
        }
        return PositionInfo();
    }

private:
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    bool armed = false;
    mutable bool inside = false;
};

/** A processor playing the looped instrument, with a second one in its library. */
struct HeldNoteRig
{
    ProcessorRig rig;
    std::string held = rig.writeInstrument ("lib/a.zub", loopedInstrument ("Held"));
    std::string other = rig.writeInstrument ("lib/b.zub", loopedInstrument ("Other"));
    CKelvo* processor = nullptr;
    bool ready = false;

    explicit HeldNoteRig (double rate = 44100.0)
    {
        rig.storeInstrumentsFolder (rig.folder.file ("lib"));
        processor = &rig.make();
        ready = rig.waitLoaded (held);
        processor->prepareToPlay (rate, 64);
    }
};
} // namespace

TEST (ProcessorAudioGate, ARateThatMeetsARestoreReachesTheEngineBeforeTheNextNote)
{
    HeldNoteRig fixture;
    ASSERT_TRUE (fixture.ready);
    CKelvo& p = *fixture.processor;
    BlockingPlayHead head;
    p.setPlayHead (&head);
    const auto chunk = stateOf (p);

    // The audio thread is inside a block when the project's restore comes; the
    // restore holds the instrument and waits for that block; the host changes
    // the rate meanwhile, as it does while a project opens.
    head.arm();
    auto block = std::async (std::launch::async, [&p] { renderLeft (p, 1, 64); });
    ASSERT_TRUE (head.waitUntilInside());
    restore (p, chunk);
    ASSERT_TRUE (pumpUntil ([&p] { return ! p.editInstrument ([] (MInstrument&) {}); }, 10000));   // the restore holds it
    p.prepareToPlay (96000.0, 64);
    head.release();
    block.get();
    ASSERT_TRUE (fixture.rig.waitIdle());
    p.setPlayHead (nullptr);

    EXPECT_EQ (p.engine.getSampleRate(), 96000.0f);
    const auto note = renderLeft (p, 80, 64, midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 } }));
    EXPECT_NEAR (zeroCrossingFrequency (note, 96000.0, 1000), 441.0, 441.0 * 0.01);

    // The rate the host set last stays: a later program change brings back no older one.
    p.prepareToPlay (48000.0, 64);
    p.setCurrentProgram (1);
    ASSERT_TRUE (fixture.rig.waitLoaded (fixture.other));
    EXPECT_EQ (p.engine.getSampleRate(), 48000.0f);
}

TEST (ProcessorAudioGate, WhatTheRateShapesFollowsTheRateWhateverOrderItCameIn)
{
    // The instrument's 441 Hz note goes through its 220 Hz low-pass, its level
    // swung by a 20 Hz LFO. The host sets the rate before the instrument loads,
    // while it loads (the load applies the file's settings first), or after it
    // played: the note sounds alike at every rate.
    auto rated = loopedInstrument ("Rated");
    rated.settings.i32 (instrumentField::filterMode, 1)
        .f32 (instrumentField::filterCutoff, 200.0f / 19980.0f)
        .i32 (instrumentField::modSource, 0)   // the load's controller reset leaves the depth alone
        .i32 (instrumentField::lfoTarget, 2)
        .i32 (instrumentField::lfoShape, 0)
        .f32 (instrumentField::lfoDepth, 1.0f)
        .f32 (instrumentField::lfoRate, 20.0f);
    enum class When
    {
        beforeTheLoad,
        duringTheLoad,
        afterANote
    };
    const std::pair<When, const char*> orders[] = { { When::beforeTheLoad, "before the load" },
                                                    { When::duringTheLoad, "during the load" },
                                                    { When::afterANote, "after a note at 44.1 kHz" } };
    HeldNoteRig fixture;
    ASSERT_TRUE (fixture.ready);
    CKelvo& p = *fixture.processor;
    rated.write (fixture.other);
    LoadGate gate;
    gate.attach (p.engine);
    double referenceDb = 0.0;
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& [when, label] : orders)
        {
            // From the other instrument, at 44.1 kHz.
            p.setCurrentProgram (0);
            ASSERT_TRUE (fixture.rig.waitLoaded (fixture.held)) << label;
            p.prepareToPlay (44100.0, 512);

            if (when == When::beforeTheLoad)
                p.prepareToPlay (rate, 512);
            if (when == When::duringTheLoad)
                gate.holdUntilOpened();
            p.setCurrentProgram (1);
            if (when == When::duringTheLoad)
            {
                ASSERT_TRUE (pumpUntil ([&gate] { return gate.isHolding(); })) << label;
                p.prepareToPlay (rate, 512);
                gate.open();
            }
            ASSERT_TRUE (fixture.rig.waitLoaded (fixture.other)) << label;
            if (when == When::afterANote)
            {
                renderLeft (p, 4, 512, midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 } }));
                renderLeft (p, 4, 512, midiOf ({ { juce::MidiMessage::noteOff (1, 60), 0 } }));
                p.prepareToPlay (rate, 512);
            }

            const int blocks = static_cast<int> (0.2 * rate / 512.0) + 1;
            const auto note = renderLeft (p, blocks, 512, midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 } }));
            const auto settled = static_cast<size_t> (0.03 * rate);
            const double levelDb = 20.0 * std::log10 (peak (note, settled));
            const double lfoHz = levelSwingFrequency (note, rate, static_cast<size_t> (0.0025 * rate), settled);
            if (rate == 44100.0 && when == When::beforeTheLoad)
                referenceDb = levelDb;
            EXPECT_NEAR (levelDb, referenceDb, 0.5) << "filter level at " << rate << " Hz, rate set " << label;
            EXPECT_NEAR (lfoHz, 20.0, 0.6) << "LFO at " << rate << " Hz, rate set " << label;
        }
}

TEST (ProcessorAudioGate, EventsOfBlocksThatARestoreSilencesActWhenItEnds)
{
    struct Row
    {
        const char* label;
        std::vector<juce::MidiMessage> before;   // with the note-on
        juce::MidiMessage during;
        bool heldAfter;                          // the note still sounds 1.5 s later
        float bendRatioAfter;                    // the pitch-bend target then
    };
    const float twoSemitonesUp = std::pow (2.0f, 2.0f / 12.0f);
    const std::vector<Row> rows = {
        { "a note-off", {}, juce::MidiMessage::noteOff (1, 60), false, 1.0f },
        { "a sustain pedal lifted", { juce::MidiMessage::controllerEvent (1, 64, 127), juce::MidiMessage::noteOff (1, 60) },
          juce::MidiMessage::controllerEvent (1, 64, 0), false, 1.0f },
        { "a pitch bend", {}, juce::MidiMessage::pitchWheel (1, 16383), true, twoSemitonesUp },
    };
    for (const auto& row : rows)
    {
        HeldNoteRig fixture;
        ASSERT_TRUE (fixture.ready) << row.label;
        CKelvo& p = *fixture.processor;
        LoadGate gate;
        gate.attach (p.engine);
        const auto chunk = stateOf (p);

        auto first = midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 } });
        for (const auto& message : row.before)
            first.addEvent (message, 32);
        ASSERT_GT (peak (renderLeft (p, 8, 64, first)), 0.1f) << row.label;

        // The restore applies its records while this block comes.
        gate.holdSettingsNoticeUntilOpened();
        restore (p, chunk);
        ASSERT_TRUE (pumpUntil ([&gate] { return gate.isHolding(); })) << row.label;
        const auto during = renderLeft (p, 1, 64, midiOf ({ { row.during, 0 } }));
        gate.open();
        ASSERT_TRUE (fixture.rig.waitIdle()) << row.label;

        const auto after = renderLeft (p, 1100, 64);   // 1.6 s
        const float late = peak (after, after.size() - 4410);
        EXPECT_EQ (late > 0.1f, row.heldAfter) << row.label << ": " << late;
        EXPECT_NEAR (p.engine.getPitchRatioTarget(), row.bendRatioAfter, 1e-3f) << row.label;
        EXPECT_EQ (peak (during), 0.0f) << row.label;   // the block the restore met is silent
    }
}

TEST (ProcessorAudioGate, AnOfflineBlockThatMeetsALoadWaitsForIt)
{
    struct Row
    {
        const char* label;
        bool offline;
        bool loadFails;
        double pitch;   // of the block that met the load: 0 for silence
    };
    const std::vector<Row> rows = {
        { "offline, the load ends", true, false, 882.0 },   // the new instrument's
        { "offline, the load fails", true, true, 0.0 },      // nothing: the failure cleared the old one
        { "live", false, false, 0.0 },                       // silence while the load holds the instrument
    };
    for (const auto& row : rows)
    {
        HeldNoteRig fixture;
        ASSERT_TRUE (fixture.ready) << row.label;
        CKelvo& p = *fixture.processor;
        // The new instrument plays an octave above the one loaded.
        auto file = loopedInstrument ("Other");
        file.groups[0].zones[0].settings.i32 (zoneField::rootKey, 48);
        if (row.loadFails)
        {
            // Accepted at its head, cut short in its second group.
            file.groups.push_back (file.groups.front());
            auto bytes = file.bytes();
            bytes.resize (file.build().at ("group1.name"));
            writeFile (fixture.other, bytes);
        }
        else
        {
            file.write (fixture.other);
        }
        LoadGate gate;
        gate.attach (p.engine);
        p.setNonRealtime (row.offline);

        gate.holdUntilOpened();
        p.setCurrentProgram (1);
        ASSERT_TRUE (pumpUntil ([&gate] { return gate.isHolding(); })) << row.label;
        std::atomic<bool> returned { false };
        auto block = std::async (std::launch::async, [&] {
            auto left = renderLeft (p, 1, 512, midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 } }));
            returned = true;
            return left;
        });
        // The block has met the load once it waits at the gate (offline) or is over.
        ASSERT_TRUE (pumpUntil ([&] { return returned || CProcessorSeam::offlineBlockWaits (p); })) << row.label;
        if (! row.offline)
        {
            ASSERT_EQ (block.wait_for (std::chrono::seconds (10)), std::future_status::ready) << row.label;
        }
        const bool returnedWhileHeld = returned.load();
        gate.open();
        const auto left = block.get();
        ASSERT_TRUE (fixture.rig.waitIdle()) << row.label;

        if (! row.offline)
        {
            EXPECT_TRUE (returnedWhileHeld) << row.label;
        }
        if (row.pitch > 0.0)
        {
            EXPECT_NEAR (zeroCrossingFrequency (left, 44100.0, 64), row.pitch, row.pitch * 0.01) << row.label;
        }
        else
        {
            EXPECT_EQ (peak (left), 0.0f) << row.label;
        }
    }
}

TEST (ProcessorAudioGate, AnExportThatTheMessageThreadWaitsForNeverWaitsForTheMessageThread)
{
    // The window is open, so each load's end goes to the message thread. The host
    // starts an export during a load and waits for its audio thread on the
    // message thread without taking messages; the user chose yet another
    // instrument just before. The load that ends must not wait for the message
    // thread, or the next one never starts and the export never ends.
    ProcessorRig rig;
    const auto a = rig.writeInstrument ("lib/a.zub", loopedInstrument ("A"));
    rig.writeInstrument ("lib/b.zub", loopedInstrument ("B"));
    const auto c = rig.writeInstrument ("lib/c.zub", loopedInstrument ("C"));
    CKelvo& p = rig.makeWithEditor();
    p.scanInstruments (rig.folder.file ("lib"));
    ASSERT_TRUE (rig.waitLoaded (a));
    p.prepareToPlay (44100.0, 512);
    pumpFor (20);
    LoadGate gate;
    gate.attach (p.engine);
    p.setNonRealtime (true);

    gate.holdUntilOpened();
    p.setCurrentProgram (1);
    ASSERT_TRUE (pumpUntil ([&gate] { return gate.isHolding(); }));
    p.setCurrentProgram (2);   // waits behind the held load, which it cancels
    auto block = std::async (std::launch::async, [&] {
        return renderLeft (p, 1, 512, midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 } }));
    });
    ASSERT_TRUE (pumpUntil ([&] { return CProcessorSeam::offlineBlockWaits (p); }));
    gate.open();
    // This thread now waits for the export, taking no messages.
    const bool exported = block.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
    if (! exported)
        pumpUntil ([&] { return block.wait_for (std::chrono::seconds (0)) == std::future_status::ready; });
    ASSERT_TRUE (exported) << "the export waited for the message thread";
    EXPECT_GT (peak (block.get()), 0.1f);
    ASSERT_TRUE (rig.waitLoaded (c));
    EXPECT_EQ (p.engine.name, "C");
}
