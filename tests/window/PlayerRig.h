// SPDX-License-Identifier: GPL-3.0-or-later
// A player built from layout text, with a listener and a message box that
// record what reaches them.
#pragma once

#include "window/CPlayerGUI.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace windowtest
{
/** Records every event of the player's widgets, from any thread. */
class RecordingListener : public CPlayerGUI::Listener
{
public:
    struct Event
    {
        Event (std::string what, juce::Component* from = nullptr, bool final = false, int midiChannel = 0,
               int midiNote = 0, float noteVelocity = 0.0f)
            : kind (std::move (what)), widget (from), isFinal (final), channel (midiChannel), note (midiNote),
              velocity (noteVelocity)
        {
        }

        std::string kind;
        juce::Component* widget;
        bool isFinal;
        int channel, note;
        float velocity;
        std::thread::id thread;   // where the event arrived
    };

    void knobValueChanged (juce::Slider& knob) override { add ({ "knob", &knob }); }
    void buttonClicked (juce::Button& button) override { add ({ "click", &button }); }
    void buttonStateChanged (juce::Button& button) override { add ({ "state", &button }); }
    void comboBoxChanged (juce::ComboBox& comboBox) override { add ({ "combo", &comboBox }); }
    void faderValueChanged (RFader& fader, bool isFinal) override { add ({ "fader", &fader, isFinal }); }
    void labelMouseDown (juce::Label& label, const juce::MouseEvent&) override { add ({ "label down", &label }); }
    void labelDoubleClicked (juce::Label& label, const juce::MouseEvent&) override { add ({ "label double", &label }); }
    void keyboardNoteOn (int channel, int note, float velocity) override { add ({ "note on", nullptr, false, channel, note, velocity }); }
    void keyboardNoteOff (int channel, int note, float velocity) override { add ({ "note off", nullptr, false, channel, note, velocity }); }

    std::vector<Event> take();

private:
    void add (Event event);

    std::mutex lock;   // keyboard events arrive on whichever thread changed the state
    std::vector<Event> events;
};

/** A player, optionally with a recording listener, whose message boxes are
    recorded as "title: text". */
struct PlayerRig
{
    explicit PlayerRig (bool withListener = true);

    /** Builds from the text, with an optional background file and colour. */
    void build (const std::string& layoutText, const std::vector<uint8_t>& backgroundFile = {},
                juce::uint32 instrumentColour = 0);

    /** The only widget of the player; fails the test when there is not exactly one. */
    juce::Component& only() const;

    RecordingListener listener;
    CPlayerGUI player;
    std::vector<juce::String> messages;

private:
    std::string text;                 // the bytes the last build read
    std::vector<uint8_t> background;
};

/** "<Player>" + widgets + "</Player>". */
std::string playerLayout (const std::string& children);
} // namespace windowtest
