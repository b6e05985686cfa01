// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's life, the loading overlay and what the processor's news does.
// The bindings of the widgets are in CKelvoGUIBindings.cpp.
#include "window/CKelvoGUI.h"

#include "engine/MGroup.h"
#include "platform/Files.h"
#include "processor/CKelvo.h"
#include "processor/CPathBytes.h"
#include "processor/CTextFromFile.h"
#include "window/CEditorMenus.h"
#include "window/CWebLink.h"

//==============================================================================
/** Shown instead of the player while the library holds no instrument: a text and
    a button that asks for a folder. Paints nothing of its own. */
class CKelvoGUI::NoInstrumentsOverlay : public juce::Component
{
public:
    NoInstrumentsOverlay (int width, int height, std::function<void()> onChooseFolder)
    {
        setBounds (0, 0, width, height);

        label.setText (noInstrumentsText, juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        label.setBounds (0, 0, width, height - noInstrumentsTextMargin);
        addAndMakeVisible (label);

        button.setButtonText (chooseFolderText);
        button.onClick = std::move (onChooseFolder);
        addAndMakeVisible (button);
        button.setBounds (getLocalBounds().withSizeKeepingCentre (chooseFolderWidth, chooseFolderHeight));
    }

    juce::Label label;
    juce::TextButton button;
};

//==============================================================================
CKelvoGUI::CKelvoGUI (CKelvo& processor) : juce::AudioProcessorEditor (processor), owner (processor)
{
    setSize (initialWidth, initialHeight);

    // Without the engine: the player is built from copies taken under the guard.
    player = std::make_unique<CPlayerGUI> (nullptr, this);
    // The window's size until a layout gives one: a layout that fails to build
    // leaves the player, and so the window, as large as before.
    player->setBounds (getLocalBounds());
    addAndMakeVisible (player.get());

    // Notes the window plays go to the engine's queue, "now".
    noteInput = std::make_unique<CNoteInput> (*player, [this] (uint8_t status, uint8_t data1, uint8_t data2) {
        owner.engine.queueMidi (static_cast<uint8_t> (status & 0xF0), static_cast<uint8_t> (status & 0x0F), data1, data2, -1);
    });

    const auto pluginPath = CKelvo::getPluginFilePath();
    const auto profilePath = pathFromBytes (platform::userHomeFolder());
    CInstrumentChoosers::Actions actions;
    actions.loadInstrument = [this] (const juce::String& path) { owner.loadInstrument (-1, path, {}, false); };
    actions.scanFolder = [this] (const juce::String& folder) { owner.scanInstruments (folder); };
    choosers = std::make_unique<CInstrumentChoosers> (
        owner.settings, juce::File::isAbsolutePath (pluginPath) ? juce::File (pluginPath).getParentDirectory() : juce::File(),
        juce::File::isAbsolutePath (profilePath) ? juce::File (profilePath) : juce::File(), std::move (actions));

    if (owner.getNumPrograms() == 0)
    {
        noInstrumentsOverlay = std::make_unique<NoInstrumentsOverlay> (getWidth(), getHeight(), [this] { chooseInstrumentFolder(); });
        addAndMakeVisible (noInstrumentsOverlay.get());
        player->setVisible (false);
    }

    loadingComponent = std::make_unique<CLoadingComponent>();

    // The hooks go in before the loading flag is read: a load that ends after the
    // read then finds the window and tells it, so the overlay never stays.
    owner.setEditorHooks (this);
    const bool loading = owner.isLoading();
    if (loading)
        showLoadingOverlay();
    else if (owner.getCurrentInstrumentPath().isNotEmpty())
        instrumentLoaded();

    // The tick runs for the editor's whole life: it delivers the processor's news
    // that waits for it and takes up work a busy instrument held back.
    startTimer (meterTimerId, meterIntervalMs);

    // Asking for a load from inside the host's call that makes the window would
    // run it under the framework's editor lock: it goes after.
    if (! owner.lastLoadSucceeded)
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<CKelvoGUI> (this)] {
            if (safe != nullptr)
                safe->retryFailedLoad();
        });
}

CKelvoGUI::~CKelvoGUI()
{
    // A host's wrapper puts the window in a desktop window of its own and, when
    // the host closes the plug-in with the window open, deletes that desktop
    // window only after the framework's message thread has started again: that
    // thread then repaints a window being torn down. The desktop window goes
    // here, while this thread is still the only message thread. (The wrapper has
    // taken the window out of its own by now, so it was noted while inside.)
    if (hostDesktopWindow != nullptr && hostDesktopWindow->isOnDesktop())
        hostDesktopWindow->removeFromDesktop();

    // Nothing reaches the window any more: no news, no timers, no refresh.
    owner.setEditorHooks (nullptr);
    stopTimer (meterTimerId);
    stopTimer (loadingTimerId);
    cancelPendingUpdate();
    loadingBusy (false);

    choosers.reset();
    loadingComponent.reset();
    removeAllChildren();
    noInstrumentsOverlay.reset();
    noteInput.reset();
    player.reset();
}

void CKelvoGUI::paint (juce::Graphics& g) { g.fillAll (juce::Colour (neutralArgb)); }

void CKelvoGUI::parentHierarchyChanged()
{
    if (auto* top = getTopLevelComponent(); top != this)
        hostDesktopWindow = top;
}

void CKelvoGUI::visibilityChanged() { owner.setEditorShowing (isVisible()); }

//==============================================================================
bool CKelvoGUI::withEngine (const std::function<void (MInstrument&)>& work)
{
    const bool done = owner.editInstrument (work);
    if (! done)
        refreshWanted = true;
    return done;
}

//==============================================================================
// Loads

void CKelvoGUI::instrumentLoaded()
{
    if (player == nullptr)
        return;
    rebuildWanted = false;
    // A note button held down now would be deleted without its note-off.
    noteInput->releaseHeldButtons();
    // Only the copy is taken under the guard. Parsing the layout and decoding its
    // pictures take up to a second, which a load, a restore, a save or the host's
    // rate change would otherwise wait for or be refused.
    {
        CPlayerSourceCopy source;
        if (! withEngine ([&source] (MInstrument& engine) { source = CPlayerSourceCopy::of (engine); }))
        {
            rebuildWanted = true;   // a newer load or a restore holds the instrument: at the next tick
            return;
        }
        player->buildLayout (source.view());
    }   // the copy goes as soon as the player is built

    setSize (player->getWidth(), player->getHeight());
    // A newer load's overlay, when it is up, keeps covering the whole window.
    if (loadingComponent->getParentComponent() == this)
        loadingComponent->setBounds (getLocalBounds());
    refreshAllWidgets();
    // The notices of the load itself are answered by the refresh just made.
    cancelPendingUpdate();
    setResizable (false, false);
    startTimer (meterTimerId, meterIntervalMs);
    player->setVisible (true);
    if (noInstrumentsOverlay != nullptr)
        noInstrumentsOverlay->setVisible (false);
}

void CKelvoGUI::setLoadingColour (juce::Colour colour)
{
    loadingComponent->setBackgroundColour (colour);
    loadingComponent->repaint();
}

void CKelvoGUI::startLoadingTimer (int milliseconds)
{
    if (milliseconds != 0)
    {
        stopTimer (loadingTimerId);
        startTimer (loadingTimerId, milliseconds);
        return;
    }
    if (owner.isLoading())
        showLoadingOverlay();
}

void CKelvoGUI::hideLoadingOverlay()
{
    loadingComponent->setVisible (false);
    stopTimer (loadingTimerId);
}

void CKelvoGUI::setLoadingProgress (float fraction)
{
    loadingComponent->progress = static_cast<double> (fraction);
}

void CKelvoGUI::showLoadingOverlay()
{
    if (loadingComponent->getParentComponent() != this)
        addChildComponent (loadingComponent.get());
    loadingComponent->setBounds (getLocalBounds());
    loadingComponent->setVisible (true);
    loadingComponent->toFront (false);
}

void CKelvoGUI::loadingDelayExpired()
{
    if (owner.isLoading())
        showLoadingOverlay();
    stopTimer (loadingTimerId);
}

void CKelvoGUI::retryFailedLoad()
{
    // A load under way is the newest choice; its own end says how it went.
    if (owner.isLoading())
        return;

    switch (owner.getLastLoadFailureKind())
    {
        case CKelvo::LoadFailure::none:
            return;
        case CKelvo::LoadFailure::project:
        {
            // The project's instrument is gone or refused. The plug-in keeps
            // standing for it, so saving the project loses nothing; loading another
            // one here would replace the project's reference behind the user's back.
            const auto failure = owner.getLastLoadFailure();
            if (failure.isNotEmpty())
                owner.showMessage (failure);
            return;
        }
        case CKelvo::LoadFailure::chosen:
            // The user's own choice failed: the instrument that loaded last comes
            // back, as the file holds it.
            owner.loadInstrument (-1, owner.getLastLoadedInstrumentPath(), {}, false);
            return;
    }
}

//==============================================================================
// The processor's news

void CKelvoGUI::refresh() { triggerAsyncUpdate(); }

void CKelvoGUI::loadingStarted (uint32_t colour)
{
    setLoadingColour (juce::Colour (colour));
    // The bar keeps the last value it showed until the new load's reader reports.
    startLoadingTimer (loadingDelayMs);
}

void CKelvoGUI::loadingProgress (float fraction) { setLoadingProgress (fraction); }

void CKelvoGUI::loadingBusy (bool busy)
{
    if (busy == showsWaitCursor)
        return;
    showsWaitCursor = busy;
    if (busy)
        juce::MouseCursor::showWaitCursor();
    else
        juce::MouseCursor::hideWaitCursor();
}

void CKelvoGUI::loadFinished (bool success)
{
    // An older load that ends while a newer one is on its way leaves the overlay
    // and its delay to the newer one.
    if (! owner.isLoading())
        hideLoadingOverlay();
    if (success)
    {
        instrumentLoaded();
        return;
    }
    // A failed load that cleared the instrument leaves the player shown as it
    // is: a build put off before it (the instrument was busy) would now show
    // what no instrument holds. One the file refused left the instrument as it
    // was, and its build still comes.
    if (owner.getCurrentInstrumentPath().isEmpty())
        rebuildWanted = false;
    refreshWanted = true;   // the widgets show what the engine holds now
}

void CKelvoGUI::midiEchoed (const juce::MidiMessage& message)
{
    // The engine has the host's events already: they are only shown.
    noteInput->showHostEvent (message);
}

void CKelvoGUI::handleAsyncUpdate()
{
    if (owner.isLoading() || player == nullptr)
        return;
    refreshAllWidgets();
}

void CKelvoGUI::timerCallback (int timerId)
{
    if (timerId == meterTimerId)
        tick();
    else if (timerId == loadingTimerId)
        loadingDelayExpired();
}

void CKelvoGUI::tick()
{
    owner.deliverEditorNotices();
    if (! owner.isLoading())
    {
        if (rebuildWanted)
            instrumentLoaded();
        else if (refreshWanted)
            refreshAllWidgets();
    }
    updateMeters();
}

//==============================================================================
// Commands that the menus and dialogs carry out.

// None of them waits for the user: a menu's or chooser's answer comes later,
// and never after the window is gone.

void CKelvoGUI::showInstrumentMenu()
{
    juce::StringArray paths, names;
    for (int i = 0; i < owner.instrumentFiles.size(); ++i)
    {
        paths.add (owner.instrumentFiles.getReference (i).getFullPathName());
        names.add (owner.getProgramName (i));
    }
    const auto menu = CInstrumentMenu::build (paths, names, owner.getCurrentInstrumentPath());
    editormenu::showAsync (menu.menu, *this, [this, menu] (int result) {
        // By the path shown: a library scanned again meanwhile still loads that file.
        if (const auto choice = menu.choiceFor (result))
            owner.loadInstrument (choice->libraryIndex, choice->path, {}, false);
    });
}

void CKelvoGUI::showGroupMenu()
{
    // A load replaces the groups: no menu of groups that are going.
    if (owner.isLoading())
        return;
    std::vector<std::string> storedNames;
    int current = -1;
    if (! withEngine ([&] (MInstrument& engine) {
            for (int i = 0; i < engine.getGroupCount(); ++i)
                storedNames.push_back (engine.getGroup (i)->name);
            current = engine.getCurrentGroupIndex();
        }))
        return;
    // Each name as the labels show it.
    juce::StringArray names;
    for (const auto& name : storedNames)
        names.add (textFromFile (name));
    const auto menu = CGroupMenu::build (names, current);
    const auto shownFor = owner.getCurrentInstrumentPath();
    editormenu::showAsync (menu.menu, *this, [this, menu, shownFor] (int result) {
        // The groups shown are another instrument's once a load has begun or ended.
        const auto group = menu.groupFor (result);
        if (group && ! owner.isLoading() && owner.getCurrentInstrumentPath() == shownFor)
            selectGroup (*group);
    });
}

void CKelvoGUI::chooseInstrumentFile() { choosers->loadInstrument(); }

void CKelvoGUI::openInstrumentFile() { choosers->openInstrument(); }

void CKelvoGUI::chooseInstrumentFolder() { choosers->chooseInstrumentFolder(); }

void CKelvoGUI::showAboutBox() { owner.showAboutBox(); }

void CKelvoGUI::openWebAddress (const juce::String& address) { weblink::open (address); }
