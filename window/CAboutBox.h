// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The plug-in's about box: who made the instrument and the engine's and the
    player's versions, in the instrument's colour, with "OK" (Return) and
    "Cancel" (Escape). It opens without waiting for the user and deletes itself
    when closed. Message thread. */
class CAboutBox : public juce::AlertWindow
{
public:
    static constexpr const char* playerVersion = "2.10.0";
    static constexpr const char* noInstrument = "No instrument loaded";

    /** "Vendor: " and the vendor (noInstrument when vendor is empty), then the
        engine version and the player version, one per line. */
    static juce::String messageFor (const juce::String& vendor, int engineVersion);

    /** Opens a box titled title; its background is the instrument colour made
        opaque, its text black or white, whichever stands out on it. The box
        deletes itself when closed; whoever keeps the pointer keeps it safe. */
    static CAboutBox* show (const juce::String& title, const juce::String& message, juce::uint32 instrumentArgb);

    /** The text the box shows. */
    const juce::String message;

private:
    CAboutBox (const juce::String& title, const juce::String& messageToShow, juce::Colour background);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CAboutBox)
};
