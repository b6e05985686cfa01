// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/CAboutBox.h"

juce::String CAboutBox::messageFor (const juce::String& vendor, int engineVersion)
{
    return "Vendor: " + (vendor.isNotEmpty() ? vendor : juce::String (noInstrument)) + "\nEngine Version: "
         + juce::String (engineVersion) + "\n" + "Player Version: " + playerVersion;
}

CAboutBox::CAboutBox (const juce::String& title, const juce::String& messageToShow, juce::Colour background)
    : juce::AlertWindow (title, {}, juce::MessageBoxIconType::NoIcon), message (messageToShow)
{
    // The text is laid out in its colour when it is set, so the colours come first.
    setColour (backgroundColourId, background);
    setColour (textColourId, background.contrasting (1.0f));
    setMessage (message);
    addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
}

CAboutBox* CAboutBox::show (const juce::String& title, const juce::String& message, juce::uint32 instrumentArgb)
{
    auto* box = new CAboutBox (title, message, juce::Colour (instrumentArgb).withAlpha (static_cast<juce::uint8> (0xff)));
    // Modal without a loop of its own: the host's message thread goes on.
    box->enterModalState (true, nullptr, true);
    return box;
}
