// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "window/CSystemChooser.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

/** The window's file choosers: "Open Instrument" (a double click on the
    instrument name; remembers its folder), "Load Instrument" (a button; always
    starts in the plug-in's folder) and "Locate instrument folder" (the empty
    library's "Choose folder..." button). None waits for the user: what a choice
    does happens when the answer comes. Message thread. */
class CInstrumentChoosers
{
public:
    /** What the choices do; both are called on the message thread. */
    struct Actions
    {
        /** Loads the instrument file at the full path. */
        std::function<void (const juce::String& path)> loadInstrument;
        /** Makes the folder the whole library and scans it. */
        std::function<void (const juce::String& folder)> scanFolder;
    };

    /** The settings key of the folder "Open Instrument" starts in. */
    static constexpr const char* openFolderKey = "load instrument";

    /** settings: where the "Open Instrument" folder is kept; pluginFolder: the
        folder of the plug-in's module file; profileFolder: where the folder
        chooser starts (juce::File() for the system's choice). */
    CInstrumentChoosers (std::shared_ptr<juce::PropertiesFile> settings, juce::File pluginFolder, juce::File profileFolder,
                         Actions actions);

    /** "Open Instrument": starts in the folder last opened from, else the
        plug-in's; a chosen file is loaded and its folder remembered. */
    void openInstrument();
    /** "Load Instrument": starts in the plug-in's folder; a chosen file is
        loaded; nothing is remembered. */
    void loadInstrument();
    /** "Locate instrument folder": a chosen folder that exists becomes the
        library. */
    void chooseInstrumentFolder();
    /** The system's chooser is open (it takes one question at a time). */
    bool isOpen() const { return systemChooser.isOpen(); }

    /** Asks the user; by default the system's chooser. Tests replace it. The
        answer must not come after this object is deleted. */
    std::function<void (const CChooserRequest&, CChooserAnswer)> choose;

    static constexpr const char* openTitle = "Open Instrument";
    static constexpr const char* loadTitle = "Load Instrument";
    static constexpr const char* folderTitle = "Locate instrument folder";
    static constexpr const char* instrumentPattern = "*.zub";

private:
    std::shared_ptr<juce::PropertiesFile> settings;
    const juce::File pluginFolder;
    const juce::File profileFolder;
    const Actions actions;
    CSystemChooser systemChooser;   // closes an open chooser when this object goes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CInstrumentChoosers)
};
