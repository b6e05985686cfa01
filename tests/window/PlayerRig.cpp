// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/window/PlayerRig.h"

#include <stdexcept>

namespace windowtest
{
// Swaps the recorded list for an empty one under the lock, so an event arriving from another
// thread lands either in this batch or the next one, never in both and never in neither.
std::vector<RecordingListener::Event> RecordingListener::take()
{
    std::lock_guard<std::mutex> guard (lock);
    return std::exchange (events, {});
}

void RecordingListener::add (Event event)
{
    // The thread id is taken from the caller before locking, so it records the thread that sent
    // the event.
    event.thread = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard (lock);
    events.push_back (std::move (event));
}

PlayerRig::PlayerRig (bool withListener)
    : player (nullptr, withListener ? &listener : nullptr)
{
    // Message boxes are captured instead of shown. A title "Error" with the message "bad" is
    // stored as "Error: bad".
    player.showMessage = [this] (const juce::String& title, const juce::String& message)
    { messages.push_back (title + ": " + message); };
}

void PlayerRig::build (const std::string& layoutText, const std::vector<uint8_t>& backgroundFile,
                       juce::uint32 instrumentColour)
{
    // The layout text and background bytes are kept in members, so the pointer handed over in the
    // source still points into live storage after this call returns.
    text = layoutText;
    background = backgroundFile;
    CPlayerSource source;
    source.layoutXml = text;
    // An empty background file is passed as a null pointer with size 0.
    source.backgroundImage = background.empty() ? nullptr : background.data();
    source.backgroundImageSize = background.size();
    source.instrumentColour = instrumentColour;
    player.buildLayout (source);
}

juce::Component& PlayerRig::only() const
{
    // Throws instead of returning, so a test that finds two widgets stops with "expected a player
    // of one widget, found 2".
    if (player.getNumChildComponents() != 1)
        throw std::runtime_error ("expected a player of one widget, found "
                                  + std::to_string (player.getNumChildComponents()));
    return *player.getChildComponent (0);
}

std::string playerLayout (const std::string& children)
{
    // For example, playerLayout ("<knob/>") gives "<Player><knob/></Player>".
    return "<Player>" + children + "</Player>";
}
} // namespace windowtest
