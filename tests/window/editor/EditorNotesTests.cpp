// SPDX-License-Identifier: GPL-3.0-or-later
// Notes in the open window of a real processor: host MIDI moves the keyboard,
// the note buttons and the controller and bend knobs of a visible window and
// sounds once; keys and note buttons played in the window reach the engine.
#include "engine/MVoice.h"
#include "tests/window/WindowTestSupport.h"
#include "tests/window/editor/EditorRig.h"

namespace
{
using namespace editortest;
using namespace testsupport;

std::string notesLayout()
{
    return "<player width=\"400\" height=\"160\">"
           "<button 8=\"n60a\" 2=\"10\" 10=\"60\" x=\"0\" y=\"0\" width=\"40\" height=\"20\"/>"
           "<button 8=\"n60b\" 2=\"10\" 10=\"60\" x=\"50\" y=\"0\" width=\"40\" height=\"20\"/>"
           "<button 8=\"latch60\" 2=\"10\" 10=\"60\" 3=\"1\" x=\"100\" y=\"0\" width=\"40\" height=\"20\"/>"
           "<button 8=\"n61\" 2=\"10\" 10=\"61\" x=\"150\" y=\"0\" width=\"40\" height=\"20\"/>"
           "<knob 8=\"k207\" 2=\"207\" x=\"200\" y=\"0\"/><knob 8=\"k9\" 2=\"9\" x=\"250\" y=\"0\"/>"
           "<knob 8=\"k208\" 2=\"208\" x=\"300\" y=\"0\"/>"
           "<keyboard 2=\"3\" x=\"0\" y=\"60\" width=\"400\" height=\"80\" 4=\"36,95\"/></player>";
}

/** A loaded instrument of one group with the notes layout, its window open. */
class EditorNotes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto path = rig.addInstrument ("notes.zub", instrumentWithLayout ("Notes", 1, notesLayout()));
        processor = &rig.make();
        ASSERT_TRUE (rig.waitLoaded (path));
        processor->prepareToPlay (44100.0, 256);
        renderPeak (*processor, 1);   // the controller resets the load queued
        rig.open();
        ASSERT_EQ (engine().getQueuedEventCount(), 0);
    }

    MInstrument& engine() { return processor->engine; }
    CPlayerGUI& player() { return rig.player(); }

    /** One block of the host's events, rendered as a host does. */
    void play (const std::vector<juce::MidiMessage>& events)
    {
        juce::MidiBuffer midi;
        int position = 0;
        for (const auto& event : events)
            midi.addEvent (event, position++);
        juce::AudioBuffer<float> buffer (2 * CKelvo::numOutputPairs, 256);
        renderAsHost (*processor, buffer, midi);
    }

    /** Voices sounding the note and not yet released. */
    int voicesOn (int note)
    {
        int count = 0;

        for (int v = 0; v < engine().getVoiceCount(); ++v)
            if (engine().getVoice (v)->isActive() && ! engine().getVoice (v)->isReleasing() && engine().getVoice (v)->getNote() == note)
                ++count;
        return count;
    }

    /** Longer than the window's tick, which takes the echoed events. */
    static void tick() { pumpFor (3 * CKelvoGUI::meterIntervalMs); }

    EditorRig rig;
    CKelvo* processor = nullptr;
};
} // namespace

TEST_F (EditorNotes, HostMidiMovesAVisibleWindowAndSoundsOnce)
{
    rig.editor().setVisible (true);
    for (auto* knob : player().knobs)
        knob->setValue (0.25, juce::dontSendNotification);

    play ({ juce::MidiMessage::noteOn (3, 60, (juce::uint8) 90), juce::MidiMessage::controllerEvent (1, 7, 64) });
    EXPECT_EQ (voicesOn (60), 1);
    tick();

    EXPECT_TRUE (player().keyboardState.isNoteOn (3, 60));
    EXPECT_EQ (tagged (player().buttons, "n60a")->getState(), juce::Button::buttonDown);
    EXPECT_EQ (tagged (player().buttons, "n60b")->getState(), juce::Button::buttonDown);
    EXPECT_EQ (tagged (player().buttons, "latch60")->getState(), juce::Button::buttonDown);
    EXPECT_EQ (tagged (player().buttons, "n61")->getState(), juce::Button::buttonNormal);
    // The refresh that follows the controller's notice shows it as well, in its
    // own rounding.
    EXPECT_NEAR (tagged (player().knobs, "k207")->getValue(), 64.0 / 127.0, 1e-3);
    play ({ juce::MidiMessage::pitchWheel (1, 12288) });
    tick();
    EXPECT_NEAR (tagged (player().knobs, "k9")->getValue(), 12288.0 / 16383.0, 1e-6);

    // Neither the keyboard nor the buttons sent the note again.
    EXPECT_EQ (engine().getQueuedEventCount(), 0);
    play ({});
    EXPECT_EQ (voicesOn (60), 1);

    play ({ juce::MidiMessage::noteOff (3, 60) });
    tick();
    EXPECT_FALSE (player().keyboardState.isNoteOn (3, 60));
    EXPECT_EQ (tagged (player().buttons, "n60a")->getState(), juce::Button::buttonNormal);
    EXPECT_EQ (engine().getQueuedEventCount(), 0);
}

TEST_F (EditorNotes, AHiddenWindowGetsNothing)
{
    rig.editor().setVisible (true);
    rig.editor().setVisible (false);
    play ({ juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), juce::MidiMessage::pitchWheel (1, 16383) });
    tick();
    EXPECT_FALSE (player().keyboardState.isNoteOn (1, 60));
    EXPECT_EQ (tagged (player().buttons, "n60a")->getState(), juce::Button::buttonNormal);
    EXPECT_EQ (voicesOn (60), 1);   // the engine plays it all the same
}

TEST_F (EditorNotes, KeysPlayedInTheWindowSound)
{
    // The keyboard plays on its channel, 3; a key at half velocity.
    player().keyboardState.noteOn (3, 64, 0.5f);
    EXPECT_EQ (engine().getQueuedEventCount(), 1);
    play ({});
    EXPECT_EQ (voicesOn (64), 1);
    player().keyboardState.noteOff (3, 64, 0.0f);
    play ({});
    EXPECT_EQ (voicesOn (64), 0);

    // A change of the keyboard state from another thread plays nothing.
    std::thread other ([this] { player().keyboardState.noteOn (3, 65, 1.0f); });
    other.join();
    EXPECT_EQ (engine().getQueuedEventCount(), 0);
}

TEST_F (EditorNotes, NoteButtonsPlayOnceAndShowTheKey)
{
    auto* button = tagged (player().buttons, "n60a");
    button->setState (juce::Button::buttonDown);
    EXPECT_EQ (engine().getQueuedEventCount(), 1);
    EXPECT_TRUE (player().keyboardState.isNoteOn (1, 60));
    pumpFor (20);
    EXPECT_EQ (tagged (player().buttons, "n60b")->getState(), juce::Button::buttonDown);
    play ({});
    EXPECT_EQ (voicesOn (60), 1);

    button->setState (juce::Button::buttonNormal);
    EXPECT_EQ (engine().getQueuedEventCount(), 1);
    EXPECT_FALSE (player().keyboardState.isNoteOn (1, 60));
    play ({});
    EXPECT_EQ (voicesOn (60), 0);

    // A layout rebuilt while a button is held sends the button's note-off.
    button->setState (juce::Button::buttonDown);
    play ({});
    ASSERT_EQ (voicesOn (60), 1);
    rig.editor().instrumentLoaded();
    play ({});
    EXPECT_EQ (voicesOn (60), 0);
}

TEST_F (EditorNotes, AKeyHeldWithTheMouseWhileThePlayerIsRebuiltIsLetGo)
{
    // The player is rebuilt (a load ended) while the user holds a key of the
    // on-screen keyboard down with the mouse: the keyboard goes, and no mouse
    // release ever reaches it.
    OSTREL_REQUIRE_DISPLAY();
    // Shown on the screen, where a key takes the mouse.
    rig.editor().addToDesktop (0);
    rig.editor().setVisible (true);
    ASSERT_EQ (player().keyboards.size(), 1);
    auto& keyboard = *player().keyboards[0];
    const auto onKey = keyboard.getRectangleForKey (64).getCentre();
    keyboard.mouseDown (windowtest::mouseEvent (keyboard, onKey, onKey));
    EXPECT_EQ (engine().getQueuedEventCount(), 1);
    play ({});
    ASSERT_EQ (voicesOn (64), 1);

    rig.editor().instrumentLoaded();
    play ({});
    EXPECT_EQ (voicesOn (64), 0) << "the key's note never ended";
    EXPECT_FALSE (player().keyboardState.isNoteOn (3, 64));
    rig.editor().removeFromDesktop();
}
