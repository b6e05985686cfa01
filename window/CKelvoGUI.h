// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "processor/CEditorHooks.h"
#include "window/CInstrumentChoosers.h"
#include "window/CLoadingComponent.h"
#include "window/CNoteInput.h"
#include "window/CPlayerGUI.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class CKelvo;
class MGroup;
class MInstrument;

/** The dB conversions of the level controls, for a range of lo to hi dB: a
    position 0..1 to dB, and back. */
float valueFromNormalised (float x, float lo, float hi);
float normalisedFromValue (float v, float lo, float hi);

/** The plug-in's window: a shell around the player built from the instrument's
    layout, the loading overlay and, while the library is empty, an overlay that
    asks for an instruments folder. It listens to every widget of the player and
    binds each to what its properties name ("2" the control function, "9" the
    groups), writing the engine's records directly, never through the host's
    parameters.

    Threads: the message thread only. The processor's news (loads, progress,
    change notices, and the host's MIDI, which the audio thread leaves in the
    processor's echo queue) reaches it through CEditorHooks, on the message
    thread as well, so no other thread ever holds a pointer to it.

    Every read and write of the engine goes through the processor's guard
    (CKelvo::editInstrument), which lets the window in only while no load or
    restore holds the instrument; the window never waits for it. An edit that
    finds the instrument busy is dropped, and the widgets are shown again from the
    engine at the next tick once it is free. Group pointers are only ever used
    inside the guard. Each entry (a widget's event, a refresh, a command) takes
    the guard once and hands the instrument down; nothing slow runs under it: a
    player is built from a copy taken under it. */
class CKelvoGUI : public juce::AudioProcessorEditor,
                  public CPlayerGUI::Listener,
                  public CEditorHooks,
                  public juce::AsyncUpdater,
                  public juce::MultiTimer
{
public:
    explicit CKelvoGUI (CKelvo& processor);
    ~CKelvoGUI() override;

    // Timers: the editor's tick (meters, and the processor's news that waits for
    // it) and the one-shot delay before the loading overlay shows.
    static constexpr int meterTimerId = 1;
    static constexpr int loadingTimerId = 2;
    static constexpr int meterIntervalMs = 50;
    static constexpr int loadingDelayMs = 1000;

    static constexpr int initialWidth = 600;
    static constexpr int initialHeight = 250;
    static constexpr juce::uint32 neutralArgb = 0xffd3d3d3;
    static constexpr const char* noInstrumentsText = "Cannot find any instruments.";
    static constexpr const char* chooseFolderText = "Choose folder...";
    static constexpr int chooseFolderWidth = 150;
    static constexpr int chooseFolderHeight = 30;
    /** The text of the empty-library overlay leaves this much below it for the button. */
    static constexpr int noInstrumentsTextMargin = 60;

    //==========================================================================
    // What the processor's news does (message thread)

    /** A load succeeded: the player is rebuilt from a copy of the engine's layout,
        background and colour (taken under the guard, parsed and decoded outside
        it), the editor takes its size, every widget shows the engine, the size is
        fixed and the tick restarts. Nothing without a player; when the instrument
        is busy, again at the next tick. */
    void instrumentLoaded();
    void setLoadingColour (juce::Colour colour);
    /** Non-zero: restarts the overlay's delay with that interval. Zero: shows the
        overlay at once when the processor is loading. */
    void startLoadingTimer (int milliseconds);
    /** Hides the loading overlay (it stays a child) and stops its delay. */
    void hideLoadingOverlay();
    /** The overlay's bar shows the fraction (0..1). */
    void setLoadingProgress (float fraction);

    // CEditorHooks
    void refresh() override;
    void loadingStarted (uint32_t colour) override;
    void loadingProgress (float fraction) override;
    void loadingBusy (bool busy) override;
    void loadFinished (bool success) override;
    void midiEchoed (const juce::MidiMessage& message) override;

    //==========================================================================
    // Bindings of knobs, faders and meters

    /** The groups a widget's mask names, in group order; the current group when it
        names none; empty without a current group. Use inside the guard only. */
    juce::Array<MGroup*> getGroupsForWidget (const juce::String& groupMask);
    /** The first of those, or null. Use inside the guard only. */
    MGroup* getFirstGroupForWidget (const juce::String& groupMask);
    /** Makes group index the only active group and the current group; an index
        outside the groups does nothing. */
    void selectGroup (int index);

    /** The position (0..1) that shows what the control function is bound to; 0 for
        anything unbound, and for controllers (refreshKnobsAndFaders shows those). */
    double getNormalisedValue (MGroup* group, const juce::var& controlFunction);
    /** The double-click position of the control function, -1 for none. */
    static double getDefaultNormalisedValue (const juce::var& controlFunction);
    /** Writes a position through the binding: a settings field (then applySettings
        where it applies), every listed group's field (then its zones), the pitch
        bend, or a controller event. Anything else writes nothing. */
    void applyNormalisedValue (const juce::Array<MGroup*>& groups, const juce::var& controlFunction, double x);

    void sliderValueChanged (juce::Slider& knob);
    void faderValueChanged (RFader& fader, bool isFinal) override;
    /** Every knob and fader from the engine, without notifications. */
    void refreshKnobsAndFaders();
    /** The tick's meter work: every meter takes its channel's peak, then all the
        processor's peaks are cleared. */
    void updateMeters();

    //==========================================================================
    // Combo boxes, buttons, labels

    void comboBoxChanged (juce::ComboBox& comboBox) override;
    void buttonClicked (juce::Button& button) override;
    void buttonStateChanged (juce::Button& button) override;
    void refreshComboBoxes();
    void refreshButtons();
    void refreshInstrumentLabels();
    void refreshGroupLabels();
    /** Knobs and faders, combo boxes, buttons, instrument and group labels. Nothing
        without a player; when the instrument is busy, again at the next tick. */
    void refreshAllWidgets();

    //==========================================================================
    // Commands of the menus, dialogs and links; the labels and buttons that ask
    // for them are wired here.

    void showInstrumentMenu();
    void showGroupMenu();
    /** The "Load Instrument" chooser (a button's command). */
    void chooseInstrumentFile();
    /** The "Open Instrument" chooser (a double click on the instrument's name). */
    void openInstrumentFile();
    /** The "Choose folder..." button of the empty-library overlay. */
    void chooseInstrumentFolder();
    void showAboutBox();
    /** Opens a plain http, https or mailto address in the user's browser;
        anything else opens nothing (weblink::open). */
    void openWebAddress (const juce::String& address);

    //==========================================================================
    // Notes

    /** The player's keyboard state: the keys the window shows. */
    juce::MidiKeyboardState& getKeyboardState() { return player->keyboardState; }
    /** Note buttons of the event's note show it; controller and pitch-bend knobs
        take its value. Any thread; shown on the message thread. */
    void postNoteButtonMessage (const juce::MidiMessage& message) { noteInput->postNoteButtonMessage (message); }

    //==========================================================================
    // juce::AsyncUpdater: the full refresh, unless a load is on.
    void handleAsyncUpdate() override;
    // juce::MultiTimer
    void timerCallback (int timerId) override;
    // juce::Component
    void paint (juce::Graphics& g) override;
    void parentHierarchyChanged() override;
    /** Host MIDI is echoed to the window only while it is visible. */
    void visibilityChanged() override;

    // CPlayerGUI::Listener (the rest is above)
    void knobValueChanged (juce::Slider& knob) override { sliderValueChanged (knob); }
    void labelMouseDown (juce::Label& label, const juce::MouseEvent& event) override;
    void labelDoubleClicked (juce::Label& label, const juce::MouseEvent& event) override;
    void keyboardNoteOn (int midiChannel, int note, float velocity) override;
    void keyboardNoteOff (int midiChannel, int note, float velocity) override;

    CPlayerGUI* getPlayer() const { return player.get(); }
    CLoadingComponent* getLoadingComponent() const { return loadingComponent.get(); }
    /** The empty-library overlay, null unless the library was empty at opening. */
    juce::Component* getNoInstrumentsOverlay() const { return noInstrumentsOverlay.get(); }

private:
    class NoInstrumentsOverlay;

    /** Runs work on the engine through the processor's guard; false, and the
        widgets shown again at the next tick, when a load or restore holds it. */
    bool withEngine (const std::function<void (MInstrument&)>& work);

    /** A knob's or fader's new position, written through its binding. */
    void applyWidgetValue (const juce::Component& widget, double x);
    // What the refreshes show, on the instrument their entry took the guard for.
    void showKnobsAndFaders (MInstrument& engine);
    void showComboBoxes (MInstrument& engine);
    void showButtons (MInstrument& engine);
    void showInstrumentLabels (const MInstrument& engine);
    void showGroupLabels (MInstrument& engine);
    void showLoadingOverlay();
    void loadingDelayExpired();
    void tick();
    /** Opening after a failed load, once the constructor has returned. */
    void retryFailedLoad();

    CKelvo& owner;
    std::unique_ptr<CPlayerGUI> player;
    /** Notes of the player's keyboard and note buttons, and host MIDI shown on them. */
    std::unique_ptr<CNoteInput> noteInput;
    /** The file and folder choosers; an open one closes with the window. */
    std::unique_ptr<CInstrumentChoosers> choosers;
    std::unique_ptr<CLoadingComponent> loadingComponent;
    std::unique_ptr<juce::Component> noInstrumentsOverlay;

    /** The desktop window a host's wrapper shows the window in, noted while the
        window is inside it. */
    juce::Component::SafePointer<juce::Component> hostDesktopWindow;

    // Work the tick takes up again: a refresh or a rebuild that met a busy instrument.
    bool refreshWanted = false;
    bool rebuildWanted = false;
    bool showsWaitCursor = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKelvoGUI)
};
