// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: a player built from an instrument's layout and background image,
// as untrusted as an instrument file can make them. The bytes up to the first
// NUL are the layout; what follows is the background image file. Without a NUL
// a 1 x 1 background stands in, so most runs skip decoding the built-in panel.
#include "window/CPlayerGUI.h"
#include "window/CWindowLimits.h"
#include "window/LayoutText.h"
#include "tests/support/LayoutWriter.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace
{
std::vector<uint8_t> tinyBackground;

bool withinSide (const juce::Image& image)
{
    return ! image.isValid() || (image.getWidth() <= wlimits::maxImageSide && image.getHeight() <= wlimits::maxImageSide);
}

/** Depth and size of a parsed tree, walked without recursion. */
void measure (const juce::XmlElement& root, int& depth, int& nodes)
{
    depth = nodes = 0;
    std::vector<std::pair<const juce::XmlElement*, int>> open { { &root, 1 } };
    while (! open.empty())
    {
        const auto [element, level] = open.back();
        open.pop_back();
        depth = std::max (depth, level);
        ++nodes;
        for (auto* child : element->getChildIterator())
            open.emplace_back (child, level + 1);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The message manager and desktop live for the whole run; the player needs
    // them as it would in a host.
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (gui);
    tinyBackground = testsupport::pngFile (juce::Image (juce::Image::ARGB, 1, 1, true));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view bytes (reinterpret_cast<const char*> (data), size);
    const auto nul = bytes.find ('\0');
    CPlayerSource source;
    source.layoutXml = bytes.substr (0, nul);
    source.instrumentColour = size > 0 ? 0xff000000u | static_cast<juce::uint32> (data[0]) << 8 : 0;
    if (nul == std::string_view::npos)
    {
        source.backgroundImage = tinyBackground.data();
        source.backgroundImageSize = tinyBackground.size();
    }
    else
    {
        source.backgroundImage = data + nul + 1;
        source.backgroundImageSize = size - nul - 1;
    }

    int messages = 0;
    {
        CPlayerGUI player (nullptr, nullptr);
        player.showMessage = [&messages] (const juce::String& title, const juce::String& text)
        {
            if (title.isEmpty() || text.isEmpty())
                __builtin_trap();   // every box says what went wrong
            ++messages;
        };
        player.buildLayout (source);

        if (messages > 1 || player.getNumChildComponents() > wlimits::maxWidgetsPerLayout
            || player.images.size() > wlimits::maxImagesPerLayout || ! withinSide (player.background))
            __builtin_trap();
        if (player.getWidth() > wlimits::maxLayoutSide || player.getHeight() > wlimits::maxLayoutSide)
            __builtin_trap();
        for (const auto& image : player.images)
            if (! withinSide (image))
                __builtin_trap();
        for (auto* widget : player.getChildren())
        {
            const auto bounds = widget->getBounds();
            if (bounds.getWidth() > wlimits::maxLayoutSide || bounds.getHeight() > wlimits::maxLayoutSide
                || std::abs (bounds.getX()) > wlimits::maxLayoutSide || std::abs (bounds.getY()) > wlimits::maxLayoutSide)
                __builtin_trap();
        }

        // Painted small: every widget's paint runs on what the layout gave it.
        if (player.getWidth() > 0 && player.getHeight() > 0)
        {
            const float scale = std::min (1.0f, 128.0f / static_cast<float> (std::max (player.getWidth(), player.getHeight())));
            auto picture = player.createComponentSnapshot (player.getLocalBounds(), true, scale);
            juce::ignoreUnused (picture);
        }
    }

    // What the checks let through, the parser reads within the limits.
    if (layout::findUnsafeLayoutText (source.layoutXml).isEmpty())
    {
        if (auto root = juce::parseXML (layout::textFromBytes (source.layoutXml)))
        {
            int depth = 0, nodes = 0;
            measure (*root, depth, nodes);
            if (depth > wlimits::maxLayoutDepth || nodes > wlimits::maxLayoutNodes)
                __builtin_trap();
        }
    }
    return 0;
}
