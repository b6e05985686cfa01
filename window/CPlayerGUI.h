// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "window/CKnob.h"
#include "window/CPlayerKeyboard.h"
#include "window/RFader.h"
#include "window/RLevelMeter.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class MInstrument;

/** What a player is built from: the instrument's layout bytes, its background
    image file and its colour. The bytes are borrowed: they must stay unchanged
    while a build reads them. */
struct CPlayerSource
{
    std::string_view layoutXml;
    const uint8_t* backgroundImage = nullptr;   // an image file; none: the built-in background
    size_t backgroundImageSize = 0;
    juce::uint32 instrumentColour = 0;          // ARGB

    /** The engine's current layout, background and colour, borrowed from it. */
    static CPlayerSource of (const MInstrument& engine);
};

/** The same, copied out of the engine: a build parses and decodes for up to a
    second, and the engine's bytes may be read only while the processor's guard
    is held, which loads, restores and saves must not wait for so long. Copying
    takes a moment (a memory copy of at most the layout's limit and the
    background file); the build then reads only the copy, which it holds besides
    its own memory. The layout is kept up to its first NUL and no further than
    one byte past the longest layout a player reads, which is all a build looks
    at. Any thread; owns its bytes. */
struct CPlayerSourceCopy
{
    std::string layoutXml;
    std::vector<uint8_t> backgroundImage;       // empty: the built-in background
    juce::uint32 instrumentColour = 0;          // ARGB

    /** Copies the engine's layout, background and colour. */
    static CPlayerSourceCopy of (const MInstrument& engine);
    /** The copy as a source to build from, valid while the copy lives unchanged. */
    CPlayerSource view() const;
};

/** The component that fills the player window: the instrument's background under
    the widgets its layout names (labels, keyboards, knobs, combo boxes, buttons,
    faders, level and VU meters), which it owns in typed lists, in layout order.
    Each build replaces every widget, so nobody keeps a widget pointer across a
    build; the lists are where to find them.

    Threads: the message thread only. The host's notes reach keyboardState on the
    message thread too: the processor queues them and the editor feeds them in.
    The player takes no lock of its own: whoever builds it guarantees that no
    load replaces the bytes a build reads (the editor builds from a copy). */
class CPlayerGUI : public juce::Component
{
public:
    /** What the player's widgets report. The editor implements it; every call comes
        on the message thread unless it says otherwise. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** A knob (CKnob or plain rotary slider) changed its value. */
        virtual void knobValueChanged (juce::Slider& knob) = 0;
        /** A button was clicked (its toggle state already changed if it toggles). */
        virtual void buttonClicked (juce::Button& button) = 0;
        /** A button went to normal, over or down. */
        virtual void buttonStateChanged (juce::Button& button) = 0;
        virtual void comboBoxChanged (juce::ComboBox& comboBox) = 0;
        /** isFinal: false while the thumb is dragged, true for every other change. */
        virtual void faderValueChanged (RFader& fader, bool isFinal) = 0;
        /** A press on a label (labels open menus); not for presses on its children. */
        virtual void labelMouseDown (juce::Label& label, const juce::MouseEvent& event) = 0;
        virtual void labelDoubleClicked (juce::Label& label, const juce::MouseEvent& event) = 0;
        /** A key of keyboardState went down or up. Comes on the thread that changed
            the state, which is the message thread both for keys played in the
            window and for the host's notes, which the processor echoes through
            its queue and the editor feeds in. */
        virtual void keyboardNoteOn (int midiChannel, int note, float velocity) = 0;
        virtual void keyboardNoteOff (int midiChannel, int note, float velocity) = 0;
    };

    /** engine: read by buildLayout(), may be null (the player is then built from a
        CPlayerSource; the editor passes none, as it builds from copies it takes
        under the processor's guard). listener: told of every widget event, may be
        null; it must outlive the player. */
    CPlayerGUI (const MInstrument* engine, Listener* listener);
    ~CPlayerGUI() override;

    /** Rebuilds the player from a copy of the engine's instrument; nothing without
        an engine. The engine must not change while the copy is taken. */
    void buildLayout();
    /** Lets go of the keys its keyboards hold (their note-offs reach the
        listener), discards every widget and image, then builds the player from the source:
        background, size, website, images and widgets, the popup-menu highlight
        colours. A layout that is unsafe or does not parse, or whose root is no
        "Player" element, leaves the player without widgets (showing the new
        background) and shows a message box. */
    void buildLayout (const CPlayerSource& source);

    /** Makes, attaches and lists the widget of one layout element; null for a tag
        of no widget, or when the player already holds as many widgets as a layout
        may make. The attributes are not applied here (buildLayout does that). */
    juce::Component* createWidget (const juce::XmlElement& element);
    /** The first layout image stored under the index; a null image when none is. */
    juce::Image getImageByIndex (int index) const;
    /** Drops from images every image that no knob, button, meter or fader names. */
    void releaseUnusedImages();
    /** Deletes every widget and empties the lists and images. The widgets must no
        longer be children (buildLayout removes them first). */
    void clearWidgets();
    /** Gives the combo box the items of its control function. */
    static void fillComboItems (juce::ComboBox& comboBox, const juce::XmlElement& element);

    void paint (juce::Graphics&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override {}

    /** Shows one message box: title, then text. Message thread. By default the
        framework's asynchronous box (it returns at once); tests replace it. */
    std::function<void (const juce::String& title, const juce::String& message)> showMessage;

    static constexpr const char* formatErrorTitle = "Layout XML Format Error";
    static constexpr const char* noPlayerTitle = "Tolvek Sampler Player";
    static constexpr const char* noPlayerMessage = "No Player Node found";
    /** Fill colour before the first build. */
    static constexpr juce::uint32 neutralArgb = 0xffd3d3d3;
    static constexpr int defaultWidth = 600;
    static constexpr int defaultHeight = 250;

    // Read directly by the editor; each build replaces them.
    /** Note state of every keyboard of the layout; the editor feeds the host's notes in. */
    juce::MidiKeyboardState keyboardState;
    juce::OwnedArray<CPlayerKeyboard> keyboards;
    juce::OwnedArray<juce::Label> labels;
    juce::OwnedArray<juce::Slider> knobs;        // CKnob, or plain rotary sliders
    juce::OwnedArray<juce::ComboBox> comboBoxes;
    juce::OwnedArray<juce::Button> buttons;      // juce::ImageButton or juce::TextButton
    juce::OwnedArray<RFader> faders;
    juce::OwnedArray<RLevelMeter> meters;        // RLevelMeter and RVUMeter
    /** Layout images; each holds its index text in its property "path". */
    juce::Array<juce::Image> images;
    juce::Image background;
    /** The root's "website": what a button with control function 11 opens. */
    juce::String website;
    /** The instrument colour the last build took; the player's fill. */
    juce::Colour instrumentColour { neutralArgb };

private:
    class WidgetEvents;
    /** The built-in images a build needs, each decoded at most once per build and
        shared by every widget of that build. */
    struct BuiltInImages
    {
        juce::Image button, faderThumb, meter, vuStrip;
    };

    int getNumWidgets() const;
    juce::Image builtInImage (juce::Image BuiltInImages::*which, juce::Image (*decode)());
    void readImages (const juce::XmlElement& imagesElement);
    void setPopupMenuColours (juce::Colour colour);

    const MInstrument* engine;
    Listener* listener;
    std::unique_ptr<WidgetEvents> events;   // outlives the widgets that call it
    BuiltInImages builtIns;
    int64_t pixelsLeft = 0;                 // of this build's image budget

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPlayerGUI)
};
