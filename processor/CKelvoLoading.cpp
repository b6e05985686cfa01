// SPDX-License-Identifier: GPL-3.0-or-later
// Loading instruments on the load pool, the engine's callbacks during a load,
// the search for missing samples (its folder chooser on the message thread),
// and the few places where the player window hooks in.
#include "processor/CKelvo.h"

#include "platform/Files.h"
#include "processor/CFolderWalk.h"
#include "processor/CPathBytes.h"

#include <cstdlib>
#include <cstring>
#include <optional>

// ---------------------------------------------------------------------------
// Requests and jobs

juce::String CKelvo::getCurrentInstrumentPath() const
{
    const juce::ScopedLock guard (pathsLock);
    return currentInstrumentPath;
}

int CKelvo::getCurrentInstrumentIndex() const
{
    const juce::ScopedLock guard (pathsLock);
    return currentInstrumentIndex;
}

juce::String CKelvo::getPendingInstrumentPath() const
{
    const juce::ScopedLock guard (pathsLock);
    return pendingInstrumentPath;
}

void CKelvo::loadInstrument (int index, juce::String path, juce::MemoryBlock state, bool applyStateOnly)
{
    {
        const juce::ScopedLock guard (libraryLock);
        const int count = instrumentFiles.size();
        const bool inLibrary = juce::isPositiveAndBelow (index, count);
        if (! inLibrary || path.isNotEmpty())
        {
            // An index the path does not resolve and the library does not hold
            // names no program.
            int found = -1;
            for (int i = 0; i < count && found < 0; ++i)
                if (instrumentFiles.getReference (i).getFullPathName() == path)
                    found = i;
            index = found >= 0 ? found : (inLibrary ? index : -1);
        }
        else
        {
            path = instrumentFiles.getReference (index).getFullPathName();
        }
    }
    if (path.isEmpty() || closing)
        return;

    bool newInstrument = false;
    {
        const juce::ScopedLock guard (pathsLock);
        if (path != pendingInstrumentPath)
        {
            newInstrument = true;
            pendingInstrumentPath = path;
            pendingState = state;
            isLoading = true;
        }
        else if (applyStateOnly && ! state.isEmpty())
        {
            pendingState = state;
        }
        else
        {
            return;   // already pending, and nothing to apply
        }
    }

    if (! newInstrument)
    {
        loadPool.addJob ([this, state] { applyStateJob (state); });
        return;
    }

    std::string vendor;
    const auto colour = static_cast<uint32_t> (MInstrument::readFileHeader (bytesOfPath (path), vendor, true));
    notifyEditorLoading (colour);

    // Superseded requests never run; a running load gets a moment to end. When it
    // does not (it may be waiting for this very thread), the new one runs after it.
    loadPool.removeAllJobs (false, climits::loadWaitMs);
    loadPool.addJob ([this, path, index, state] { loadInstrumentJob (path, index, state); });
}

void CKelvo::loadInstrumentJob (juce::String path, int index, juce::MemoryBlock state)
{
    notifyEditorBusy (true);
    bool loaded = false;
    {
        const juce::ScopedLock guard (instrumentLock);
        suspendProcessing (true);
        loaded = engine.loadFromFile (bytesOfPath (path));
        applyDeferredSampleRate();
        // The saved state goes in before processing resumes: the audio thread
        // never sees the file's records half overlaid.
        if (loaded)
            applyStateLocked (state);
        suspendProcessing (false);
    }
    lastLoadSucceeded = loaded;
    notifyEditorBusy (false);

    {
        const juce::ScopedLock guard (pathsLock);
        if (loaded)
        {
            currentInstrumentPath = path;
            currentInstrumentIndex = index;
        }
        // A newer request queued behind this job is still loading.
        if (pendingInstrumentPath == path)
            isLoading = false;
    }

    if (activeEditor() != nullptr)
        runOnMessageThreadAndWait ([this] { instrumentLoadFinished(); });
}

void CKelvo::applyStateJob (juce::MemoryBlock state) { applyState (std::move (state)); }

void CKelvo::instrumentLoadFinished()
{
    const bool loaded = lastLoadSucceeded;
    notifyEditorLoadFinished (loaded);
    if (loaded)
    {
        updateHostDisplay (ChangeDetails().withLatencyChanged (true).withParameterInfoChanged (true).withProgramChanged (true));
    }
    else if (activeEditor() != nullptr)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, pluginName,
                                                "Unable to load this instrument: " + getPendingInstrumentPath());
    }
}

// ---------------------------------------------------------------------------
// Hand-over to the message thread

bool CKelvo::runOnMessageThreadAndWait (std::function<void()> work)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr)
        return false;
    if (messageManager->isThisTheMessageThread())
    {
        work();
        return true;
    }

    struct Call
    {
        std::function<void()> work;
        juce::WaitableEvent done;
        std::atomic<bool> abandoned { false };
    };
    auto call = std::make_shared<Call>();
    call->work = std::move (work);

    const bool posted = juce::MessageManager::callAsync ([call, life = lifeline] {
        {
            const juce::ScopedLock guard (life->lock);
            if (life->alive && ! call->abandoned)
                call->work();
        }
        call->done.signal();
    });
    if (! posted)
        return false;

    // The destructor may be waiting for this thread on the message thread: then
    // the work can never run, and the wait ends instead.
    while (! call->done.wait (climits::messageWaitPollMs))
        if (closing)
        {
            call->abandoned = true;
            return false;
        }
    return true;
}

void CKelvo::postToMessageThread (std::function<void()> work)
{
    juce::MessageManager::callAsync ([work = std::move (work), life = lifeline] {
        const juce::ScopedLock guard (life->lock);
        if (life->alive)
            work();
    });
}

// ---------------------------------------------------------------------------
// The engine's callbacks

bool CKelvo::loadProgress (float fraction, const char*, const char*)
{
    if (closing)
        return false;   // the processor is going: the rest of the file is not needed
    notifyEditorProgress (fraction);
    return true;
}

void CKelvo::groupsChanged() { notifyEditorRefresh(); }

void CKelvo::settingsChanged() { notifyEditorRefresh(); }

void CKelvo::locateSample (const char* missingPath, char* answer, int answerSize)
{
    if (missingPath == nullptr || answer == nullptr || answerSize <= 0)
        return;

    // The search runs here, on the load thread, which waits for its answer
    // anyway; only the folder chooser goes to the message thread.
    const std::string found = bytesOfPath (locateMissingSample (pathFromBytes (missingPath)));
    // An answer that does not fit the reader's buffer is no answer.
    if (found.empty() || found.size() >= static_cast<size_t> (answerSize))
        return;
    std::memcpy (answer, found.c_str(), found.size() + 1);
}

// ---------------------------------------------------------------------------
// Missing samples

namespace
{
CWalkLimits searchLimits() { return { climits::walkMaxDepth, climits::searchMaxEntries, climits::searchTimeMs }; }

/** The first file named exactly fileName (no wildcards) below the folders. */
juce::String findNamedFile (const std::vector<std::string>& folders, const juce::String& fileName, CFolderWalk& walk)
{
    const std::string name = bytesOfPath (fileName);
    if (name.empty())
        return {};
    std::vector<std::string> found;
    for (const auto& folder : folders)
        walk.findFiles (folder, [&name] (const std::string& candidate) { return candidate == name; }, found, 1);
    return found.empty() ? juce::String() : pathFromBytes (found.front());
}

/** Where the framework's dialogs can open: with no display they would
    dereference a null one. The framework falls back to ":0" when DISPLAY is
    unset; a plug-in opens no window on a screen its host was not given. */
bool canShowDialogs()
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
        return false;
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}
} // namespace

juce::String CKelvo::locateMissingSample (juce::String missingPath)
{
    juce::String folder = settings->getValue ("missing folder");
    if (folder.isEmpty())
        folder = pathFromBytes (platform::userHomeFolder());

    // The engine hands over paths as its file opener takes them, with either
    // separator; instruments made elsewhere name their samples either way too.
    const juce::String path = missingPath.replaceCharacter ('\\', '/');
    const juce::String fileName = path.fromLastOccurrenceOf ("/", false, false);
    if (fileName.isEmpty())
        return {};

    // The old and the remembered folder share one set of bounds; closing the
    // processor ends the search too.
    {
        CFolderWalk walk (searchLimits(), &closing);
        if (path.startsWithChar ('/'))
        {
            const auto oldFolder = bytesOfPath (path.upToLastOccurrenceOf ("/", false, false));
            const auto found = findNamedFile ({ oldFolder.empty() ? std::string ("/") : oldFolder }, fileName, walk);
            if (found.isNotEmpty())
                return found;
        }
        const auto remembered = findNamedFile (foldersOfList (folder), fileName, walk);
        if (remembered.isNotEmpty())
            return remembered;
    }

    const auto chosen = askForSampleFolder (fileName, folder);
    if (! chosen.has_value() || closing)
        return {};
    CFolderWalk walk (searchLimits(), &closing);
    return findNamedFile (foldersOfList (*chosen), fileName, walk);
}

juce::String CKelvo::findFileInSearchPath (juce::String folderList, juce::String fileName)
{
    CFolderWalk walk (searchLimits());
    return findNamedFile (foldersOfList (folderList), fileName, walk);
}

std::optional<juce::String> CKelvo::askForSampleFolder (const juce::String& fileName, const juce::String& startFolder)
{
    // The answer lives in an object of its own: a chooser answering after this
    // thread stopped waiting (the processor closing) writes there, not into a
    // stack frame that is gone.
    struct Answer
    {
        juce::WaitableEvent given;
        std::atomic<bool> answered { false };
        std::optional<juce::String> folder;
    };
    auto answer = std::make_shared<Answer>();
    const auto life = lifeline;
    // Message thread: the choice is remembered while the processor lives.
    FolderAnswer onAnswer = [this, answer, life] (std::optional<juce::String> folder) {
        if (answer->answered.exchange (true))
            return;
        {
            const juce::ScopedLock guard (life->lock);
            if (life->alive && folder.has_value())
                settings->setValue ("missing folder", *folder);
        }
        answer->folder = std::move (folder);
        answer->given.signal();
    };

    const auto title = "Locate Sample Folder for " + fileName;
    const auto start = juce::File::isAbsolutePath (startFolder) ? juce::File (startFolder) : juce::File();
    const auto ask = [this, title, start, onAnswer] {
        // A copy: the host may destroy the processor, and with it the member,
        // while the chooser is at work.
        const auto choose = chooseSampleFolder;
        if (choose)
            choose (title, start, onAnswer);
        else
            onAnswer (std::nullopt);
    };

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // The message thread never waits for the user: only an answer given at once counts.
        ask();
        return answer->answered ? answer->folder : std::nullopt;
    }
    if (! runOnMessageThreadAndWait (ask))
        return std::nullopt;
    while (! answer->given.wait (climits::messageWaitPollMs))
        if (closing)
            return std::nullopt;
    return answer->folder;
}

void CKelvo::openFolderChooser (const juce::String& title, const juce::File& start, FolderAnswer answer)
{
    if (! canShowDialogs())
    {
        answer (std::nullopt);
        return;
    }
    folderChooser = std::make_unique<juce::FileChooser> (title, start, "*", true);
    folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                [answer] (const juce::FileChooser& chooser) {
                                    const auto chosen = chooser.getResult();
                                    answer (chosen == juce::File() ? std::nullopt
                                                                   : std::optional<juce::String> (chosen.getFullPathName()));
                                });
}

// ---------------------------------------------------------------------------
// Where the player window hooks in. The window wires each of these to its
// editor; until then there is never an editor and each does nothing.

juce::AudioProcessorEditor* CKelvo::activeEditor() const { return getActiveEditor(); }

void CKelvo::notifyEditorLoading (uint32_t)
{
    if (activeEditor() == nullptr)
        return;
    // The window colours its loading overlay and starts its one-second timer here.
}

void CKelvo::notifyEditorProgress (float)
{
    if (activeEditor() == nullptr)
        return;
    // The window posts the fraction to its loading overlay here (postToMessageThread).
}

void CKelvo::notifyEditorRefresh()
{
    if (activeEditor() == nullptr)
        return;
    // The window triggers its asynchronous refresh here.
}

void CKelvo::notifyEditorBusy (bool)
{
    if (activeEditor() == nullptr)
        return;
    // The window shows and hides the wait cursor over itself here.
}

void CKelvo::notifyEditorLoadFinished (bool)
{
    if (activeEditor() == nullptr)
        return;
    // The window hides its loading overlay and, after a success, rebuilds its player here.
}

void CKelvo::echoToEditor (const uint8_t*, int, int)
{
    if (activeEditor() == nullptr || ! activeEditor()->isVisible())
        return;
    // The window feeds its keyboard state and posts a note-button message here.
}
