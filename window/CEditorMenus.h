// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

/** The window's instrument menu: the library's instruments, flat when they all
    lie in one folder, otherwise one sub-menu per folder. Built from a copy of
    the library, apart from acting on the choice, so the answer of a menu that
    stayed open while the library changed still names the file that was shown.
    Message thread. */
struct CInstrumentMenu
{
    /** What an item loads: its entry in the library the menu was built from. */
    struct Choice
    {
        int libraryIndex = -1;
        juce::String path;
    };

    /** paths: the library in library order; names: the display name of each (an
        entry without one shows an empty text); currentPath: the instrument to
        tick, compared exactly. Item ids are library index + 1. */
    static CInstrumentMenu build (const juce::StringArray& paths, const juce::StringArray& names, const juce::String& currentPath);

    /** A sub-menu's title: the folder's last path component without its
        extension (from its last dot, unless that dot starts the name). */
    static juce::String folderTitle (const juce::String& folderPath);

    /** The entry the menu's answer stands for; nothing for 0 (dismissed) or an
        id the menu does not hold. */
    std::optional<Choice> choiceFor (int menuResult) const;

    juce::PopupMenu menu;
    juce::StringArray paths;   // the library as built, by index
};

/** The window's group menu: one item per group in group order, the current one
    ticked. Message thread. */
struct CGroupMenu
{
    /** names: the text of each group's name, in group order, decoded from the
        stored bytes by the caller as the window's labels decode it;
        currentGroup: the index to tick, -1 for none. Item ids are index + 1. */
    static CGroupMenu build (const juce::StringArray& names, int currentGroup);

    /** The group index the menu's answer stands for; nothing for 0 or an id the
        menu does not hold. */
    std::optional<int> groupFor (int menuResult) const;

    juce::PopupMenu menu;
    int groupCount = 0;
};

namespace editormenu
{
/** Shows the menu at the mouse without waiting. The answer comes once, on the
    message thread, with the chosen id, or 0 when the menu was dismissed, but
    never after owner is deleted: the menu closes with it. An empty menu shows
    nothing and answers nothing. */
void showAsync (const juce::PopupMenu& menu, juce::Component& owner, std::function<void (int)> answer);
} // namespace editormenu
