// SPDX-License-Identifier: GPL-3.0-or-later
// Loading instruments on the load pool, the engine's callbacks during a load,
// the search for missing samples (its folder chooser on the message thread),
// and the few places where the player window hooks in.
#include "processor/CKelvo.h"

#include "platform/Files.h"
#include "processor/CFolderWalk.h"
#include "processor/CPathBytes.h"

#include <algorithm>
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

juce::String CKelvo::getLastLoadFailure() const
{
    const juce::ScopedLock guard (pathsLock);
    return lastLoadFailure;
}

CKelvo::LoadFailure CKelvo::getLastLoadFailureKind() const
{
    const juce::ScopedLock guard (pathsLock);
    return lastLoadFailureKind;
}

juce::String CKelvo::getLastLoadedInstrumentPath() const
{
    const juce::ScopedLock guard (pathsLock);
    return lastLoadedInstrumentPath;
}

juce::String CKelvo::loadFailureText (const juce::String& path) { return "Unable to load this instrument: " + path; }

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

    // The head is read before anything is decided, outside every lock: it is a
    // short read, and a file refused there never cancels what is playing.
    const auto head = MInstrument::probeFile (bytesOfPath (path));

    bool refused = false;
    {
        const juce::ScopedLock guard (pathsLock);
        if (path == pendingInstrumentPath)
        {
            if (applyStateOnly)
            {
                // The host restores the instrument it is on or on its way to: only
                // the state changes, and only when that instrument is the one loaded.
                // One whose load failed is the project's from now on, which a
                // window opening later must not replace behind the user's back.
                if (! isLoading() && path != currentInstrumentPath && lastLoadFailureKind == LoadFailure::chosen)
                    lastLoadFailureKind = LoadFailure::project;
                if (state.isEmpty())
                    return;
                pendingState = state;
                const RequestSerials serials { requestSerial, gate.beginRequest (false) };
                loadPool.addJob ([this, path, state, serials] { applyStateJob (path, state, serials); });
                return;
            }
            // Asked for again: nothing to do while it loads or is loaded. A user
            // choosing the instrument that failed to load tries it again, with
            // the state it was asked for (a project's settings come back with it).
            if (path == currentInstrumentPath && ! isLoading() && index >= 0)
                currentInstrumentIndex = index;   // a rescan found it again: the program steps go on from here
            if (isLoading() || path == currentInstrumentPath)
                return;
            if (state.isEmpty())
                state = pendingState;
        }

        ++requestSerial;
        if (! head.accepted)
        {
            refused = true;
            lastLoadSucceeded = false;
            lastLoadFailure = loadFailureText (path);
            lastLoadFailureKind = applyStateOnly ? LoadFailure::project : LoadFailure::chosen;
            // A project's instrument stays what the host gets back, with its state,
            // until another instrument is chosen; any other choice that is refused
            // leaves the plug-in standing for what it stood for.
            if (applyStateOnly)
            {
                pendingInstrumentPath = path;
                pendingState = state;
            }
        }
        else
        {
            pendingInstrumentPath = path;
            pendingState = state;
            const RequestSerials serials { requestSerial, gate.beginRequest (true) };
            // Requests still waiting are superseded and dropped; a running load
            // sees the newer serial at its next progress report and stops. Nothing
            // here waits for it.
            loadPool.removeAllJobs (false, 0);
            loadPool.addJob ([this, path, index, state, serials, applyStateOnly] {
                loadInstrumentJob (path, index, state, serials, applyStateOnly);
            });
        }
    }

    if (refused)
    {
        if (isEditorAttached())
        {
            const auto failure = loadFailureText (path);
            postToMessageThread ([this, failure] { instrumentLoadFinished (false, failure); });
        }
        return;
    }
    notifyEditorLoading (head.colour);
}

namespace
{
/** Ends a job's request when the job ends, however it ends: the thread pool
    swallows what a job throws, and a request left open would keep an offline
    block, the host's group parameters and the same choice asked again waiting
    for good. Ending it again after the job did is harmless. */
class RequestEnd
{
public:
    RequestEnd (CAudioGate& gateToTell, uint32_t serialToEnd) : gate (gateToTell), serial (serialToEnd) {}
    ~RequestEnd() { gate.endRequest (serial); }
    RequestEnd (const RequestEnd&) = delete;
    RequestEnd& operator= (const RequestEnd&) = delete;

private:
    CAudioGate& gate;
    const uint32_t serial;
};
} // namespace

void CKelvo::loadInstrumentJob (juce::String path, int index, juce::MemoryBlock state, RequestSerials serials, bool fromRestore)
{
    const RequestEnd ends (gate, serials.job);
    if (serials.job != gate.newestLoadSerial())
        return;   // superseded while it waited

    runningLoad = serials.job;
    progressPosted = -1.0f;
    notifyEditorBusy (true);
    auto result = MInstrument::LoadResult::refused;
    {
        const InstrumentHold hold (*this, InstrumentHold::Mode::wait);
        const CAudioGate::Closed closed (gate);
        result = loadIntoEngine (path, state);
        // A rate the host set during the load: the new zones are made for it
        // before the first block plays them.
        applyPendingRate();
    }
    runningLoad = 0;
    notifyEditorBusy (false);
    endLoadJob (result, path, index, serials, fromRestore);
}

void CKelvo::endLoadJob (MInstrument::LoadResult result, const juce::String& path, int index, RequestSerials serials, bool fromRestore)
{
    const bool loaded = result == MInstrument::LoadResult::loaded;
    juce::String failure;
    {
        const juce::ScopedLock guard (pathsLock);
        if (loaded)
        {
            currentInstrumentPath = path;
            currentInstrumentIndex = index;
            lastLoadedInstrumentPath = path;
        }
        else if (result == MInstrument::LoadResult::failed)
        {
            currentInstrumentPath.clear();
            currentInstrumentIndex = -1;
        }
        // Only the newest request tells the user how it went.
        if (serials.request == requestSerial)
        {
            lastLoadSucceeded = loaded;
            lastLoadFailure = loaded ? juce::String() : loadFailureText (path);
            lastLoadFailureKind = loaded ? LoadFailure::none : (fromRestore ? LoadFailure::project : LoadFailure::chosen);
            failure = lastLoadFailure;
            // Refused by a change of the file since it was requested: as when it
            // is refused at once (a restore keeps standing for its instrument).
            if (result == MInstrument::LoadResult::refused && ! fromRestore)
            {
                pendingInstrumentPath = currentInstrumentPath;
                pendingState.reset();
            }
        }
        // Ended with the paths in place: a save or an offline block that sees it
        // ended sees what it left.
        gate.endRequest (serials.job);
    }

    if (! isEditorAttached())
        return;
    // Given up for an export that waits for the next load: the window hears
    // of this one all the same, later (once: not when the message thread had
    // already begun it).
    const auto finished = [this, loaded, failure] { instrumentLoadFinished (loaded, failure); };
    if (! runOnMessageThreadAndWait (finished, {}) && ! closing)
        postToMessageThread (finished);
}

MInstrument::LoadResult CKelvo::loadIntoEngine (const juce::String& path, const juce::MemoryBlock& state)
{
    // The layout, background and colour the instrument had: a file that fails
    // after its own were read must not leave them as the instrument's, nor
    // leave it without them, as a player built later shows them. Moved aside,
    // not copied: nobody reads them meanwhile, as the load holds the instrument.
    std::string layoutBefore = std::move (engine.layoutXml);
    engine.layoutXml.clear();
    MInstrument::BackgroundImage backgroundBefore = engine.takeBackgroundImage();
    const uint32_t colourBefore = mrecord::load (engine.settings.backgroundColour);

    auto result = MInstrument::LoadResult::failed;
    try
    {
        result = engine.loadInstrumentFile (bytesOfPath (path));
        // The saved state goes in before any block renders: the audio thread
        // never sees the file's records half overlaid.
        if (result == MInstrument::LoadResult::loaded && ! runningLoadSuperseded())
            applyState (state);
    }
    catch (...)
    {
        // An allocation that failed (a large instrument), or anything else
        // thrown while the file was read or its state applied: a failed load.
        result = MInstrument::LoadResult::failed;
    }

    if (result == MInstrument::LoadResult::loaded)
        return result;
    // What a failed or cancelled load left behind is not an instrument anyone
    // chose: nothing of it plays.
    if (result == MInstrument::LoadResult::failed)
        engine.clearInstrument();
    engine.layoutXml = std::move (layoutBefore);
    engine.putBackgroundImage (std::move (backgroundBefore));
    mrecord::store (engine.settings.backgroundColour, colourBefore);
    return result;
}

bool CKelvo::runningLoadSuperseded() const
{
    const auto running = runningLoad.load();
    return running != 0 && running != gate.newestLoadSerial();
}

void CKelvo::applyStateJob (juce::String path, juce::MemoryBlock state, RequestSerials serials)
{
    const RequestEnd ends (gate, serials.job);
    bool failed = false;
    {
        const InstrumentHold hold (*this, InstrumentHold::Mode::wait);
        bool applies = false;
        {
            // A state belongs to the instrument it names: when that one did not load
            // (or another was asked for since), nothing else takes it.
            const juce::ScopedLock paths (pathsLock);
            applies = currentInstrumentPath == path && pendingInstrumentPath == path;
        }
        if (applies)
        {
            const CAudioGate::Closed closed (gate);
            try
            {
                applyState (state);
            }
            catch (...)
            {
                // The records are half overlaid, which is not what the project
                // saved: as after a failed load, nothing of them plays, and the
                // host keeps getting the project's state back.
                engine.clearInstrument();
                failed = true;
            }
        }
    }

    if (failed)
    {
        endLoadJob (MInstrument::LoadResult::failed, path, -1, serials, true);
        return;
    }
    const juce::ScopedLock paths (pathsLock);
    gate.endRequest (serials.job);
}

void CKelvo::instrumentLoadFinished (bool loaded, juce::String failure)
{
    // Every end, a refusal too: the window's loading overlay may be up, and only
    // the window knows whether a newer load still needs it.
    notifyEditorLoadFinished (loaded);
    // The host hears of the new instrument while a window is open, as it does
    // when the load ends. A window gone by now may mean the host is closing the
    // plug-in: its wrapper would deliver the notice while it is being destroyed.
    if (loaded && isEditorAttached())
        updateHostDisplay (ChangeDetails().withLatencyChanged (true).withParameterInfoChanged (true).withProgramChanged (true));
    if (failure.isNotEmpty() && isEditorAttached())
        showMessage (failure);
}

// ---------------------------------------------------------------------------
// Hand-over to the message thread

bool CKelvo::runOnMessageThreadAndWait (std::function<void()> work, std::function<bool()> moot)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr)
        return false;
    if (messageManager->isThisTheMessageThread())
    {
        work();
        return true;
    }

    // Waiting, then taken by the message thread (which runs it) or given up by
    // this one (it never runs): whichever comes first, so the work runs once
    // at most, and this thread knows whether it does.
    enum Stage
    {
        waiting,
        taken,
        givenUp
    };
    struct Call
    {
        std::function<void()> work;
        juce::WaitableEvent done;
        std::atomic<int> stage { waiting };
        bool take() { int expected = waiting; return stage.compare_exchange_strong (expected, taken); }
        bool giveUp() { int expected = waiting; return stage.compare_exchange_strong (expected, givenUp); }
    };
    auto call = std::make_shared<Call>();
    call->work = std::move (work);

    const bool posted = juce::MessageManager::callAsync ([call, life = lifeline] {
        {
            const juce::ScopedLock guard (life->lock);
            if (life->alive && call->take())
                call->work();
        }
        call->done.signal();
    });
    if (! posted)
        return false;

    // The destructor may be waiting for this thread on the message thread, or
    // an offline block for the loads (on the message thread, or with the host's
    // message thread waiting for it): then the work may never run, and the
    // wait ends instead. Work the message thread has begun runs to its end
    // there, without this thread waiting for it.
    while (! call->done.wait (climits::messageWaitPollMs))
        if (closing || gate.isOfflineBlockWaiting() || (moot && moot()))
            return ! call->giveUp();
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
    // The processor is going, or a newer load waits: the rest of the file is not needed.
    if (closing || runningLoadSuperseded())
        return false;
    notifyEditorProgress (fraction);
    return true;
}

void CKelvo::groupsChanged() { notifyEditorRefresh(); }

void CKelvo::settingsChanged() { notifyEditorRefresh(); }

void CKelvo::locateSample (const char* missingPath, char* answer, int answerSize)
{
    if (missingPath == nullptr || answer == nullptr || answerSize <= 0)
        return;
    if (closing || runningLoadSuperseded())
        return;   // nobody is asked about a load that is about to stop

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

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // The message thread never waits for the user: only an answer given at once counts.
        const auto choose = chooseSampleFolder;
        if (choose)
            choose (title, start, onAnswer);
        else
            onAnswer (std::nullopt);
        return answer->answered ? answer->folder : std::nullopt;
    }

    // Nobody is asked about a load that no longer waits for the answer: the
    // processor is closing, a newer load supersedes this one (it stops at its
    // next zone), or an export waits for it (the sample is then not found).
    const auto moot = [this] { return closing || runningLoadSuperseded() || gate.isOfflineBlockWaiting(); };
    if (moot())
        return std::nullopt;
    const auto ask = [this, title, start, onAnswer, moot] {
        // A copy: the host may destroy the processor, and with it the member,
        // while the chooser is at work.
        const auto choose = chooseSampleFolder;
        // The question may have waited here until it no longer mattered.
        if (choose && ! moot())
            choose (title, start, onAnswer);
        else
            onAnswer (std::nullopt);
    };
    if (! runOnMessageThreadAndWait (ask, moot))
        return std::nullopt;
    while (! answer->given.wait (climits::messageWaitPollMs))
        if (moot())
        {
            // The chooser it opened goes, and an answer given meanwhile changes nothing.
            postToMessageThread ([this, answer] {
                if (! answer->answered.exchange (true) && closeSampleFolder)
                    closeSampleFolder();
            });
            return std::nullopt;
        }
    return answer->folder;
}

void CKelvo::openFolderChooser (const juce::String& title, const juce::File& start, FolderAnswer answer)
{
    // A new question replaces an open one: only the newest load still waits.
    folderChooser = std::make_unique<CSystemChooser>();
    folderChooser->open ({ title, start, {}, true }, [answer] (std::optional<juce::File> chosen) {
        answer (chosen ? std::optional<juce::String> (chosen->getFullPathName()) : std::nullopt);
    });
}

// ---------------------------------------------------------------------------
// The player window's hooks. News from any thread is kept in flags and reaches
// the hooks on the message thread; nothing here looks the editor up under the
// framework's editor lock, which is held while an editor is being built.

bool CKelvo::editInstrument (const std::function<void (MInstrument&)>& edit)
{
    // The load thread holds the lock while it replaces groups and zones; the
    // window never waits for it, as a load may be waiting for the window. A
    // rate the host set meanwhile is applied when the hold ends.
    const InstrumentHold hold (*this, InstrumentHold::Mode::tryOnly);
    if (! hold.isHeld())
        return false;
    edit (engine);
    return true;
}

void CKelvo::setEditorHooks (CEditorHooks* hooks)
{
    editorHooks = hooks;
    editorAttached = hooks != nullptr;
    if (hooks == nullptr)
        editorShowing = false;
    // Echoes queued for a window that is gone are not for the next one (read
    // away: this thread is the queue's only reader).
    echoFifo.read (echoFifo.getNumReady());
}

void CKelvo::setEditorShowing (bool showing)
{
    // What was queued before the window was hidden is old news when it shows again.
    if (showing && ! editorShowing.load())
        echoFifo.read (echoFifo.getNumReady());
    editorShowing = showing && editorHooks != nullptr;
}

void CKelvo::postEditorNotices()
{
    // The audio thread never posts: what it raises waits for the next delivery,
    // which the streaming thread's notices or the window's timer bring.
    if (! engine.isRenderThread())
        editorNoticePoster.triggerAsyncUpdate();
}

void CKelvo::deliverEditorNotices()
{
    const bool wantsColour = loadingColourWanted.exchange (false);
    const int busy = busyWanted.exchange (-1);
    const float progress = progressWanted.exchange (-1.0f);
    const bool wantsRefresh = refreshWanted.exchange (false);

    CEditorHooks* hooks = editorHooks;
    if (hooks == nullptr)
        return;
    if (wantsColour)
        hooks->loadingStarted (loadingColour.load());
    if (busy >= 0)
        hooks->loadingBusy (busy != 0);
    if (progress >= 0.0f)
        hooks->loadingProgress (progress);
    if (wantsRefresh)
        hooks->refresh();

    const auto reading = echoFifo.read (echoFifo.getNumReady());
    auto deliver = [&] (int start, int count) {
        for (int i = start; i < start + count; ++i)
        {
            const auto& event = echoQueue[static_cast<size_t> (i)];
            hooks->midiEchoed (juce::MidiMessage (event.bytes, 3, static_cast<double> (event.position)));
        }
    };
    deliver (reading.startIndex1, reading.blockSize1);
    deliver (reading.startIndex2, reading.blockSize2);
}

void CKelvo::notifyEditorLoading (uint32_t colour)
{
    if (! isEditorAttached())
        return;
    loadingColour = colour;
    loadingColourWanted = true;
    postEditorNotices();
}

void CKelvo::notifyEditorProgress (float fraction)
{
    if (! isEditorAttached())
        return;
    // A load of many zones reports many fractions; the window hears of each step.
    const float clamped = std::clamp (fraction, 0.0f, 1.0f);
    if (progressPosted >= 0.0f && clamped < 1.0f && std::abs (clamped - progressPosted) < climits::progressStep)
        return;
    progressPosted = clamped;
    progressWanted = clamped;
    postEditorNotices();
}

void CKelvo::notifyEditorRefresh()
{
    if (! isEditorAttached())
        return;
    refreshWanted = true;
    postEditorNotices();
}

void CKelvo::notifyEditorBusy (bool busy)
{
    if (! isEditorAttached())
        return;
    busyWanted = busy ? 1 : 0;
    postEditorNotices();
}

void CKelvo::notifyEditorLoadFinished (bool success)
{
    // Message thread (instrumentLoadFinished): what was posted before goes first,
    // and progress of the ended load is not shown after it.
    deliverEditorNotices();
    if (editorHooks != nullptr)
        editorHooks->loadFinished (success);
}

void CKelvo::echoToEditor (const uint8_t (&bytes)[3], int samplePosition)
{
    if (! isEditorAttached() || ! editorShowing.load (std::memory_order_relaxed))
        return;
    // A data byte of 128 or more is no MIDI: such an event would press keys and
    // buttons of notes that do not exist. The engine drops it as well.
    if (bytes[1] > 127 || bytes[2] > 127)
        return;
    // A window that is slow to read loses the newest events, never blocks this thread.
    const auto writing = echoFifo.write (1);
    if (writing.blockSize1 < 1)
    {
        droppedEchoes.fetch_add (1, std::memory_order_relaxed);
        return;
    }
    auto& event = echoQueue[static_cast<size_t> (writing.startIndex1)];
    std::copy (std::begin (bytes), std::end (bytes), event.bytes);
    event.position = samplePosition;
}
