// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/CInstrumentChoosers.h"

CInstrumentChoosers::CInstrumentChoosers (std::shared_ptr<juce::PropertiesFile> settingsToUse, juce::File plugin,
                                          juce::File profile, Actions actionsToUse)
    : settings (std::move (settingsToUse)), pluginFolder (std::move (plugin)), profileFolder (std::move (profile)),
      actions (std::move (actionsToUse))
{
    // The default forwards each request to the member chooser. The answer callbacks below capture
    // this, so a replacement set by tests must not answer after this object is gone.
    choose = [this] (const CChooserRequest& request, CChooserAnswer answer) { systemChooser.open (request, std::move (answer)); };
}

void CInstrumentChoosers::openInstrument()
{
    // With no settings object, remembered is empty, which is not an absolute path, so the start
    // falls back to the plug-in's folder.
    const juce::String remembered = settings != nullptr ? settings->getValue (openFolderKey) : juce::String();
    // A value edited into something that is no absolute path names no folder.
    const juce::File start = juce::File::isAbsolutePath (remembered) ? juce::File (remembered) : pluginFolder;
    choose ({ openTitle, start, instrumentPattern, false }, [this] (std::optional<juce::File> chosen) {
        // A dismissed chooser answers with no file: nothing loads and the remembered folder stays
        // as it was.
        if (! chosen)
            return;
        actions.loadInstrument (chosen->getFullPathName());
        // Remembered whatever the load makes of it: the user looked there.
        if (settings != nullptr)
            settings->setValue (openFolderKey, chosen->getParentDirectory().getFullPathName());
    });
}

void CInstrumentChoosers::loadInstrument()
{
    // Settings are neither read nor written here, so this leaves the "Open Instrument" start
    // folder alone.
    choose ({ loadTitle, pluginFolder, instrumentPattern, false }, [this] (std::optional<juce::File> chosen) {
        if (chosen)
            actions.loadInstrument (chosen->getFullPathName());
    });
}

void CInstrumentChoosers::chooseInstrumentFolder()
{
    choose ({ folderTitle, profileFolder, {}, true }, [this] (std::optional<juce::File> chosen) {
        // The folder is checked when the answer arrives, so an empty path, a plain file or a
        // folder removed meanwhile never reaches scanFolder.
        if (chosen && chosen->getFullPathName().isNotEmpty() && chosen->isDirectory())
            actions.scanFolder (chosen->getFullPathName());
    });
}
