// SPDX-License-Identifier: GPL-3.0-or-later
// Host MIDI around blocks that render nothing, as a musician with a host meets
// it: notes played while the instrument is being changed (here a restore, held
// while it applies its records), controllers a host chases after a reset, and
// blocks the host bypasses. What is checked is what is heard.
#include "tests/processor/ProcessorRig.h"

#include "engine/MVoice.h"
#include "tests/support/AudioMeasures.h"
#include "tests/support/EngineLoadGate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace testsupport;

namespace
{
constexpr int blockSize = 64;
constexpr double rate = 44100.0;
using Message = juce::MidiMessage;

Message on (int key) { return Message::noteOn (1, key, static_cast<juce::uint8> (100)); }
Message off (int key) { return Message::noteOff (1, key); }
Message pedal (bool down) { return Message::controllerEvent (1, 64, down ? 127 : 0); }

/** A processor playing the kit instrument (tests/support/InstrumentFiles.h). */
struct KitRig
{
    LoadGate gate;   // before the processor: the restore it holds ends first
    ProcessorRig rig;
    std::string kit = rig.writeInstrument ("lib/kit.zub", kitInstrument ("Kit"));
    CKelvo* processor = nullptr;
    bool ready = false;

    KitRig()
    {
        rig.storeInstrumentsFolder (rig.folder.file ("lib"));
        processor = &rig.make();
        ready = rig.waitLoaded (kit);
        processor->prepareToPlay (rate, blockSize);
        gate.attach (processor->engine);
        renderLeft (*processor, 4, blockSize);
    }

    /** From now until endSilence() blocks render nothing: a restore of a state
        of the instrument (by default its state now) holds it while it applies
        its records. */
    bool beginSilence (std::vector<uint8_t> chunk = {})
    {
        if (chunk.empty())
            chunk = stateOf (*processor);
        gate.holdSettingsNoticeUntilOpened();
        restore (*processor, chunk);
        return pumpUntil ([this] { return gate.isHolding() && ! processor->editInstrument ([] (MInstrument&) {}); });
    }
    bool endSilence()
    {
        gate.open();
        return rig.waitIdle();
    }

    /** One block the host bypasses, with its MIDI. */
    void bypassedBlock (juce::MidiBuffer midi)
    {
        juce::AudioBuffer<float> out (32, blockSize);
        const juce::ScopedLock guard (processor->getCallbackLock());
        processor->processBlockBypassed (out, midi);
    }

    int activeVoices() const
    {
        int active = 0;
        for (int v = 0; v < processor->engine.getVoiceCount(); ++v)
            active += processor->engine.getVoice (v)->isActive() ? 1 : 0;
        return active;
    }
};

/** One block's MIDI: the messages in order, spread over its samples. */
juce::MidiBuffer spread (const std::vector<Message>& messages)
{
    juce::MidiBuffer midi;
    for (size_t i = 0; i < messages.size(); ++i)
        midi.addEvent (messages[i], static_cast<int> (i * blockSize / messages.size()));
    return midi;
}
} // namespace

TEST (ProcessorHostMidi, NotesThatBeganAndEndedWhileNoBlockRenderedStaySilent)
{
    // The instrument is being changed while the player goes on playing: every
    // block is silent and its MIDI waits. When blocks render again, a note whose
    // note-on and note-off both waited, and that no pedal holds then, starts
    // nothing: no hit, no voice, no release trigger. What a note does besides
    // sounding still happens (a key switch selects its articulation); a note
    // still held, or held by the pedal, sounds. With a few events waiting before
    // them, and with the list full (8,191 controller values before them).
    using Check = std::function<void (CKelvo&, const std::string&)>;
    struct Row
    {
        const char* label;
        std::vector<Message> during;
        bool sounds;
        Check check;
    };
    const Check articulationB = [] (CKelvo& p, const std::string& l) {
        EXPECT_TRUE (p.engine.isGroupActive (p.engine.getGroup (kitArticulationB))) << l;
        EXPECT_FALSE (p.engine.isGroupActive (p.engine.getGroup (kitArticulationA))) << l;
    };
    const std::vector<Row> rows = {
        { "a hit on a one-shot zone", { on (60), off (60) }, false, {} },
        { "a note of a looped zone", { on (62), off (62) }, false, {} },
        { "a note of a release trigger", { on (64), off (64) }, false, {} },
        { "struck twice, released once", { on (62), on (62), off (62) }, false, {} },
        { "the pedal pressed before and lifted after", { pedal (true), on (62), off (62), pedal (false) }, false, {} },
        { "a key switch", { on (25), off (25) }, false, articulationB },
        { "held by the pedal", { pedal (true), on (62), off (62) }, true, {} },
        { "still held", { on (62) }, true, {} },
    };
    for (const int fill : { 100, mlimits::maxQueuedEvents - 1 })
    {
        KitRig fixture;
        ASSERT_TRUE (fixture.ready) << fill;
        CKelvo& p = *fixture.processor;
        // Each row starts from the instrument as loaded: its restore brings back
        // the groups a key switch changed, and the row before ends every voice.
        const auto loaded = stateOf (p);
        std::vector<Message> fillerEvents;
        for (int i = 0; i < fill; ++i)
            fillerEvents.push_back (Message::controllerEvent (1, 20, i % 128));
        const auto filler = spread (fillerEvents);   // made once: a long buffer takes a while to build
        for (const auto& row : rows)
        {
            const std::string label = std::string (row.label) + ", " + std::to_string (fill) + " waiting before";
            renderLeft (p, 4, blockSize, midiOf ({ { pedal (false), 0 }, { Message::allSoundOff (1), 0 } }));
            ASSERT_EQ (fixture.activeVoices(), 0) << label;

            ASSERT_TRUE (fixture.beginSilence (loaded)) << label;
            const auto silent = renderLeft (p, 1, blockSize, filler);
            const auto silentToo = renderLeft (p, 1, blockSize, spread (row.during));
            ASSERT_TRUE (fixture.endSilence()) << label;
            EXPECT_EQ (peak (silent), 0.0f) << label;
            EXPECT_EQ (peak (silentToo), 0.0f) << label;

            const auto first = renderLeft (p, 1, blockSize);
            EXPECT_EQ (fixture.activeVoices(), row.sounds ? 1 : 0) << label;
            const auto after = renderLeft (p, 20, blockSize);
            if (row.sounds)
            {
                EXPECT_GT (peak (after), 0.1f) << label;
            }
            else
            {
                EXPECT_EQ (std::max (peak (first), peak (after)), 0.0f) << label;
            }
            EXPECT_EQ (p.engine.getControllerValue (20), (fill - 1) % 128) << label << ": the values that waited acted";
            if (row.check)
                row.check (p, label);
        }
    }
}

TEST (ProcessorHostMidi, AResetActsWhereItCameAndWhatFollowsKeepsItsValues)
{
    // A host chasing controllers at the transport's start sends, in one block,
    // reset all controllers and then the values: the sustain pedal down, the mod
    // wheel. The reset acts at its own place, so the values that follow stand:
    // a note played then and released half a second later is held by the pedal.
    // The same for a reset the window queues (as its knobs do) before its pedal.
    struct Row
    {
        const char* label;
        std::function<void (CKelvo&)> send;   // before the block that plays the note
        std::vector<Message> withNote;        // in that block, before the note
    };
    const auto reset = Message::controllerEvent (1, 121, 0);
    const std::vector<Row> rows = {
        { "the host's reset, pedal and mod wheel in one block", {}, { reset, pedal (true), Message::controllerEvent (1, 1, 100) } },
        { "the window's reset and pedal", [] (CKelvo& p) {
              p.engine.queueMidi (0xB0, 0, 121, 0, -1);
              p.engine.queueMidi (0xB0, 0, 64, 127, -1);
              p.engine.queueMidi (0xB0, 0, 1, 100, -1); },
          {} },
    };
    for (const auto& row : rows)
    {
        KitRig fixture;
        ASSERT_TRUE (fixture.ready) << row.label;
        CKelvo& p = *fixture.processor;
        if (row.send)
            row.send (p);
        auto messages = row.withNote;
        messages.push_back (on (62));
        renderLeft (p, 8, blockSize, spread (messages));
        const auto released = renderLeft (p, 350, blockSize, midiOf ({ { off (62), 0 } }));   // 0.5 s
        EXPECT_TRUE (p.engine.isSustainDown()) << row.label;
        EXPECT_EQ (p.engine.getControllerValue (1), 100) << row.label << ": the mod wheel";
        EXPECT_GT (peak (released, released.size() - 2048), 0.1f) << row.label << ": the pedal holds the note";
    }
}

TEST (ProcessorHostMidi, SilentAndBypassedBlocksKeepTimeAndABypassedBlockPlaysItsMidi)
{
    // A key is held for 248 ms, half of it while blocks render nothing (the
    // instrument being changed, or the host bypassing the plug-in), and released
    // in the last of those blocks. The release trigger's velocity falls over
    // 500 ms of holding: it sounds as loud as with every block rendered, also
    // when the host asked for a rate the engine refused. A looped note released
    // in a bypassed block ends.
    enum class Silence
    {
        none,
        changed,
        bypassed,
        bypassedAfterARefusedRate
    };
    constexpr int heldBlocks = 86, silentBlocks = 86;
    const auto play = [&] (Silence silence, int key, std::vector<float>& heard) {
        KitRig fixture;
        if (! fixture.ready)
            return false;
        CKelvo& p = *fixture.processor;
        // A rate no engine plays at (the engine keeps its own) is no clock either.
        if (silence == Silence::bypassedAfterARefusedRate)
            p.prepareToPlay (1.0, blockSize);
        renderLeft (p, heldBlocks, blockSize, midiOf ({ { on (key), 0 } }));
        if (silence == Silence::changed && ! fixture.beginSilence())
            return false;
        for (int b = 0; b < silentBlocks; ++b)
        {
            const auto midi = b == silentBlocks - 1 ? midiOf ({ { off (key), 0 } }) : juce::MidiBuffer();
            if (silence == Silence::bypassed || silence == Silence::bypassedAfterARefusedRate)
                fixture.bypassedBlock (midi);
            else
                renderLeft (p, 1, blockSize, midi);
        }
        if (silence == Silence::changed && ! fixture.endSilence())
            return false;
        heard = renderLeft (p, 700, blockSize);   // 1 s
        return true;
    };

    std::vector<float> reference;
    ASSERT_TRUE (play (Silence::none, 64, reference));
    const float released = peak (reference);
    ASSERT_GT (released, 0.01f) << "the release trigger sounds";
    struct Row
    {
        const char* label;
        Silence silence;
    };
    for (const Row& row : { Row { "the instrument being changed", Silence::changed }, Row { "bypassed", Silence::bypassed },
                            Row { "bypassed after the host asked for a rate the engine refuses", Silence::bypassedAfterARefusedRate } })
    {
        std::vector<float> heard;
        ASSERT_TRUE (play (row.silence, 64, heard)) << row.label;
        EXPECT_NEAR (peak (heard), released, released * 0.01f) << row.label << ": the release trigger's level";

        std::vector<float> looped;
        ASSERT_TRUE (play (row.silence, 62, looped)) << row.label;
        EXPECT_EQ (peak (looped, looped.size() / 2), 0.0f) << row.label << ": the looped note ended";
    }
}
