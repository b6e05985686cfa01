// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

/** What a file or folder chooser asks. */
struct CChooserRequest
{
    juce::String title;
    /** The folder (or file) it opens at; juce::File() for the system's choice. */
    juce::File start;
    /** Files shown, e.g. "*.zub"; empty shows every file. */
    juce::String pattern;
    /** Picks one existing folder instead of one existing file. */
    bool folder = false;
};

/** The chooser's answer: the chosen file or folder, or nothing when cancelled.
    Called once, on the message thread. */
using CChooserAnswer = std::function<void (std::optional<juce::File>)>;

/** The system's own file chooser (zenity or kdialog where there is one, the
    framework's dialog otherwise), opened without waiting for the user.

    The framework's zenity chooser passes its start folder to zenity by making
    it the process's working directory; the host's working directory is put
    back as soon as the chooser has started.

    Message thread. Deleting the object closes an open chooser without an answer. */
class CSystemChooser
{
public:
    CSystemChooser();
    ~CSystemChooser();

    /** Opens the chooser and returns at once. Where no display can be had, or
        while this object's chooser is already open, the answer is nothing, at once. */
    void open (const CChooserRequest& request, CChooserAnswer answer);
    bool isOpen() const { return chooser != nullptr; }

    /** A display is there to show dialogs on: without one the framework's dialogs
        would use a null display; and a plug-in opens no window on a screen its
        host was not given (the framework falls back to ":0" when DISPLAY is unset). */
    static bool canShowDialogs();

    /** The framework's message box, without icon, returning at once; nothing
        where no display can be had (the box would dereference a null display,
        and there is nobody to tell). */
    static void showMessageAsync (const juce::String& title, const juce::String& message);

private:
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CSystemChooser)
};
