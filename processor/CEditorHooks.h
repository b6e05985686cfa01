// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

/** What the processor tells its player window. The window registers itself with
    CKelvo::setEditorHooks while it exists. Every call arrives on the message
    thread, whichever thread the news came from: the audio thread only raises
    flags and fills a lock-free queue, the streaming and load threads post, and
    the message thread delivers (CKelvo::deliverEditorNotices). So neither the
    audio thread nor the streaming thread ever waits for the window, nor for the
    framework's editor lock. */
class CEditorHooks
{
public:
    virtual ~CEditorHooks() = default;

    /** Settings, groups or parameters changed: show them again. */
    virtual void refresh() = 0;

    /** A load was accepted: colour the loading overlay (ARGB) and start its
        one-second timer. */
    virtual void loadingStarted (uint32_t colour) = 0;

    /** The load reached this fraction (0..1). */
    virtual void loadingProgress (float fraction) = 0;

    /** A load job started (true) or ended (false): the wait cursor. */
    virtual void loadingBusy (bool busy) = 0;

    /** A load ended: hide the overlay and, after a success, rebuild the player. */
    virtual void loadFinished (bool success) = 0;

    /** A note, controller or pitch-bend event the host played, for the keyboard
        and the note buttons; its time stamp is its sample position in its block. */
    virtual void midiEchoed (const juce::MidiMessage& message) = 0;
};
