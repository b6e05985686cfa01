// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/MInstrument.h"
#include "processor/CAudioGate.h"
#include "processor/CEditorHooks.h"
#include "processor/CProcessorLimits.h"
#include "window/CAboutBox.h"
#include "window/CLookAndFeel.h"
#include "window/CSystemChooser.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

/** The plug-in's audio processor: the object the host's VST2 wrapper creates and
    the owner of everything else (the engine, the instrument library, the settings
    file, the load pool, the look and feel, the peak meters and, through the base,
    the host parameters).

    Threads: the host's message thread constructs and destroys it and runs the
    library scan and the missing-sample folder chooser; the audio thread runs
    processBlock and processBlockBypassed; loadPool's one thread runs loads and state restores in the
    order queued and makes the engine's delegate calls during a load, the
    missing-sample search among them. The instrument is replaced or overlaid
    only under instrumentLock with the audio gate closed (CAudioGate: blocks are
    silent meanwhile and their MIDI waits for the engine); the host's threads
    and the window only try that lock, so nothing waits on a load.

    What the plug-in stands for (the instrument the host's program and state
    name) is the newest accepted request: pendingInstrumentPath with the state
    asked for it. The engine's own records are given to the host only while the
    engine holds that very instrument and nothing is on its way; otherwise the
    host gets the request back as it came, so a project whose instrument cannot
    be loaded loses nothing when it is saved again. */
class CKelvo : public juce::AudioProcessor, public juce::ListBoxModel, public ZUBDelegate
{
public:
    static constexpr int numOutputPairs = climits::numOutputPairs;
    static constexpr int numMeters = climits::numMeters;

    /** Keeps its settings where the framework puts the settings file's options. */
    CKelvo();
    /** Keeps its settings in the given file (tools and tests). */
    explicit CKelvo (const juce::File& settingsFile);
    ~CKelvo() override;

    // juce::AudioProcessor
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    /** Audio thread. */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    /** Audio thread, while the host bypasses the plug-in: a silent block whose
        MIDI the engine takes as it takes that of a block the audio gate
        silences, so a note released meanwhile ends. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    void reset() override;
    /** Message thread: the player window (the host owns it). */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // juce::ListBoxModel: the library, one row per instrument file
    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;

    // ZUBDelegate
    bool loadProgress (float fraction, const char* groupName, const char* samplePath) override;
    bool spareQuery() override { return true; }
    void groupsChanged() override;
    void locateSample (const char* missingPath, char* answer, int answerSize) override;
    void settingsChanged() override;
    void spareNotify() override {}

    // Meters
    void resetMeters();
    /** Entry 0..33, 0 for any other index. */
    float getMeterLevel (int index) const;
    /** Reads an entry and clears it in one step, so no peak falls between the two. */
    float takeMeterLevel (int index);

    // Library (message thread)
    /** Lists every "*.zub" below the folders of a ";"-separated list, sorted,
        reads their names and, when any was found, loads the first and keeps the
        list in the settings file. */
    void scanInstruments (juce::String folderList);
    juce::String instrumentsFolderKey() const;

    // Loading
    /** Requests a load by library index or by path, with a saved state (the part
        of a state chunk after its path) to apply afterwards; applyStateOnly marks
        a restore from the host, which for the instrument already pending only
        applies the state. Any thread; returns at once and never waits for a
        load: queued requests it supersedes are dropped and a running load is
        cancelled at its next progress report; the work runs on loadPool.
        A file that does not open or whose head the loader refuses is refused
        here, before anything is cleared: the playing instrument stays. */
    void loadInstrument (int index, juce::String path, juce::MemoryBlock state, bool applyStateOnly);
    /** The instrument the engine holds whole, empty when it holds none (never
        loaded, or a load failed after it had cleared the instrument). */
    juce::String getCurrentInstrumentPath() const;
    int getCurrentInstrumentIndex() const;
    /** The instrument the plug-in stands for: the newest accepted request. */
    juce::String getPendingInstrumentPath() const;
    /** What the user is told about the newest request when it failed ("Unable to
        load this instrument: " and its path); empty once a request loaded. The
        window shows it; until then an open window gets it as an alert. Any thread. */
    juce::String getLastLoadFailure() const;
    /** Whose request the newest failure was, which decides what an opening window
        does about it: the user's own choice (a program, a menu, a button) gives way
        to the last instrument that loaded; a project's instrument (a state restore)
        stays what the plug-in stands for, so that saving the project again keeps
        its reference, until the user chooses another instrument. */
    enum class LoadFailure
    {
        none,
        chosen,
        project
    };
    LoadFailure getLastLoadFailureKind() const;
    /** The last instrument that loaded whole; later failures leave it. Any thread. */
    juce::String getLastLoadedInstrumentPath() const;
    /** No load or state restore is queued or running. */
    bool isLoadPoolIdle() const { return loadPool.getNumJobs() == 0; }
    /** A load of an instrument is queued or running (set by an accepted load
        request, cleared when the newest one ends). Any thread. */
    bool isLoading() const { return gate.isLoadUnderWay(); }

    // The player window (message thread)
    /** The window's way to write the engine's records and call applySettings,
        updateZones and selectGroup: runs edit unless a load is replacing
        the instrument at this moment, in which case the edit is dropped (the
        loaded file's records win) and false comes back. Fields are written with
        mrecord::store (engine/MRecordAccess.h). */
    bool editInstrument (const std::function<void (MInstrument&)>& edit);
    /** The window registers its hooks while it exists, and null when it goes. */
    void setEditorHooks (CEditorHooks* hooks);
    /** The window tells whether it is visible. Host MIDI is echoed to its hooks
        only while it is: a hidden window has nothing to show. */
    void setEditorShowing (bool showing);
    /** Echoed events dropped because the window had not yet taken the earlier
        ones (the queue holds climits::echoQueueEvents), since construction. */
    uint32_t getDroppedEchoCount() const { return droppedEchoes.load (std::memory_order_relaxed); }
    /** Opens the about box (who made the instrument, the engine's and the
        player's versions, in the instrument's colour), or brings the open one
        to the front. Returns at once. Message thread. */
    void showAboutBox();
    /** Delivers what waits for the window: news posted by other threads and the
        MIDI the audio thread queued for it. Runs by itself when other threads
        post; the window's own timer calls it too, for the echoed MIDI, which the
        audio thread queues without posting. */
    void deliverEditorNotices();

    // Missing samples
    /** The sample's old folder, the remembered folder, then the user's choice;
        empty when not found. The load thread runs the searches (any thread may);
        only the folder chooser runs on the message thread, and on the message
        thread only a chooser that answers at once is heard. */
    juce::String locateMissingSample (juce::String missingPath);
    /** The first file named exactly fileName below the folders of the list. */
    static juce::String findFileInSearchPath (juce::String folderList, juce::String fileName);

    // Paths
    static juce::String getPluginFilePath();
    /** "<folder of the module>/<module name without extension>.instruments". */
    static juce::String defaultInstrumentsFolder (const juce::String& pluginFilePath);
    /** Settings file options of the plug-in. */
    static juce::PropertiesFile::Options settingsOptions();

    static BusesProperties makeBuses();
    /** The events the editor's keyboard and note buttons echo: note off, note
        on, controller and pitch bend. */
    static bool isEchoedStatus (uint8_t status);

    /** The sample engine; the window and the loaders use it directly. */
    MInstrument engine;
    const juce::String manufacturerName { "Ostrel DSP" };
    const juce::String pluginName { "Ostrel_Pellmoor" };
    /** The library (message thread): instrument files in program order and their
        display names by full path. Other threads read them under libraryLock. */
    juce::Array<juce::File> instrumentFiles;
    juce::HashMap<juce::String, juce::String> instrumentNames;
    /** The newest request loaded (false after a refusal or a failed load). */
    std::atomic<bool> lastLoadSucceeded { true };
    /** The settings file, one object per file in the process, shared with every
        other processor on it; it locks itself and writes each change at once. */
    std::shared_ptr<juce::PropertiesFile> settings;
    /** The look of the plug-in's windows. While any processor lives, the newest
        one's is the process's default look and feel. */
    CLookAndFeel lookAndFeel;
    /** The ";"-separated folder list last scanned (message thread). */
    juce::String instrumentsFolder;
    /** Peaks per output channel (0..31), of all left (32) and all right (33)
        channels: raised by the audio thread, read and cleared by the window. */
    std::array<std::atomic<float>, numMeters> meterLevels;

    /** Asks the user for the folder of a missing sample: title and start folder
        in; the answer is called once, on the message thread, with the chosen
        folder, or with nothing when cancelled. Message thread, and it must not
        wait for the user: the default opens an asynchronous folder chooser, or
        answers nothing at once where no display can be had. Tests replace it. */
    using FolderAnswer = std::function<void (std::optional<juce::String>)>;
    std::function<void (const juce::String& title, const juce::File& start, FolderAnswer answer)> chooseSampleFolder;
    /** Closes the folder chooser chooseSampleFolder opened, which then answers
        nothing: the load that asked no longer waits for it. Message thread.
        Tests replace it with their chooser. */
    std::function<void()> closeSampleFolder;

    /** Tells the user something in a message box titled with the plug-in's name
        (a load that failed). Message thread; returns at once: the default is the
        framework's asynchronous box. Tests replace it. */
    std::function<void (const juce::String& message)> showMessage;

private:
    friend class CKelvoParameter;
    friend class CKelvoBoolParameter;
    friend class CKelvoGroupParameter;
    friend struct CProcessorSeam;   // tests/support/ProcessorSeam.h

    /** Outlives the processor in the work it posts to the message thread: that
        work runs only while alive, under lock, and the destructor clears alive
        under the same lock, so posted work never meets a destroyed processor. */
    struct Lifeline
    {
        juce::CriticalSection lock;
        std::atomic<bool> alive { true };
    };

    void construct();
    void buildParameters();
    void recordMeters (const juce::AudioBuffer<float>& buffer);
    /** Audio thread: echoes the block's MIDI to the window and hands it to the
        engine, at its samples when the block renders, else to wait. */
    void takeHostMidi (juce::MidiBuffer& midi, bool renders, bool offline);
    void updateTempo();
    /** Where a load job stands among the requests: it tells the user how it went
        only while no newer request of any kind came (request, against
        requestSerial); job is its serial at the audio gate, and it is superseded
        once a newer load is queued (against the gate's newest load). */
    struct RequestSerials
    {
        uint32_t request = 0;
        uint32_t job = 0;
    };
    void loadInstrumentJob (juce::String path, int index, juce::MemoryBlock state, RequestSerials serials, bool fromRestore);
    /** Load thread, holding instrumentLock with the gate closed: reads the file
        and applies the state. Anything thrown meanwhile fails the load. A load
        that fails or is refused plays nothing of the file and keeps the layout,
        background image and colour the instrument had. */
    MInstrument::LoadResult loadIntoEngine (const juce::String& path, const juce::MemoryBlock& state);
    void applyStateJob (juce::String path, juce::MemoryBlock state, RequestSerials serials);
    /** Load thread, as a load (or a restore that failed) ends: the paths and the
        failure to tell follow the result, the request ends, and the window and
        the host hear how it went, once. */
    void endLoadJob (MInstrument::LoadResult result, const juce::String& path, int index, RequestSerials serials, bool fromRestore);
    /** Puts a saved state (the part of a chunk after its path) into the loaded
        instrument. The load thread's jobs, holding instrumentLock with the gate
        closed, so no block and no reader meets the records half overlaid. */
    void applyState (const juce::MemoryBlock& state);
    /** Message thread: the window and the host hear how a load ended. */
    void instrumentLoadFinished (bool loaded, juce::String failure);
    /** A newer load was requested while this thread's load runs. */
    bool runningLoadSuperseded() const;
    static juce::String loadFailureText (const juce::String& path);
    /** Runs work on the message thread and waits for it. The wait is given up
        when the processor is being destroyed, an offline block waits for the
        loads, or moot (when given) says so: false then when the work never
        runs, true when the message thread had begun it (it runs once, to its
        end, without this thread waiting). */
    bool runOnMessageThreadAndWait (std::function<void()> work, std::function<bool()> moot);
    void postToMessageThread (std::function<void()> work);
    juce::String libraryFilePath (int index) const;
    std::optional<juce::String> askForSampleFolder (const juce::String& fileName, const juce::String& startFolder);
    void openFolderChooser (const juce::String& title, const juce::File& start, FolderAnswer answer);

    // News for the player window, from any thread; each reaches the window's
    // hooks on the message thread, and does nothing while there is no window.
    bool isEditorAttached() const { return editorAttached.load(); }
    void notifyEditorLoading (uint32_t colour);
    void notifyEditorProgress (float fraction);
    void notifyEditorRefresh();
    void notifyEditorBusy (bool busy);
    void notifyEditorLoadFinished (bool success);
    /** Audio thread: queues the event, as the engine takes it, for the window
        without waiting. */
    void echoToEditor (const uint8_t (&bytes)[3], int samplePosition);
    void postEditorNotices();

    /** Message thread only: the window's hooks, or null. */
    CEditorHooks* editorHooks = nullptr;
    std::atomic<bool> editorAttached { false };
    // News waiting for the message thread. Every thread may raise them; the
    // message thread takes them in deliverEditorNotices.
    std::atomic<bool> refreshWanted { false };
    std::atomic<bool> loadingColourWanted { false };
    std::atomic<uint32_t> loadingColour { 0 };
    std::atomic<int> busyWanted { -1 };                  // -1: no news, else 0 or 1
    std::atomic<float> progressWanted { -1.0f };         // below 0: no news
    /** Load thread only: the fraction last passed to the window. */
    float progressPosted = -1.0f;
    /** Wakes the message thread for the news (not from the audio thread, whose
        posting could wait on the message queue's lock). */
    struct EditorNoticePoster : juce::AsyncUpdater
    {
        explicit EditorNoticePoster (CKelvo& ownerToUse) : owner (ownerToUse) {}
        void handleAsyncUpdate() override { owner.deliverEditorNotices(); }
        CKelvo& owner;
    };
    EditorNoticePoster editorNoticePoster { *this };
    /** Set by the message thread while hooks are set and the window is visible;
        the audio thread echoes only then. */
    std::atomic<bool> editorShowing { false };
    /** Raised by the audio thread, read by anyone. */
    std::atomic<uint32_t> droppedEchoes { 0 };
    /** Host MIDI for the window: the audio thread writes, the message thread reads. */
    struct EchoedEvent
    {
        uint8_t bytes[3] {};
        int32_t position = 0;
    };
    juce::AbstractFifo echoFifo { climits::echoQueueEvents };
    std::array<EchoedEvent, climits::echoQueueEvents> echoQueue {};

    // Guards the paths, pendingState, lastLoadFailure and requestSerial: written
    // by load requests (host and message threads) and by the load thread, read
    // by all of them. Taken after instrumentLock where both are held.
    mutable juce::CriticalSection pathsLock;
    juce::String currentInstrumentPath;
    int currentInstrumentIndex = -1;
    juce::String pendingInstrumentPath;
    /** The state asked for with the pending path: what the host is given while
        the engine does not hold that instrument with it (on its way, or failed). */
    juce::MemoryBlock pendingState;
    juce::String lastLoadFailure;
    LoadFailure lastLoadFailureKind = LoadFailure::none;
    juce::String lastLoadedInstrumentPath;
    uint32_t requestSerial = 0;

    /** The gate's serial of the load the pool's thread runs (0 between loads);
        the load thread compares it with the gate's newest load at every progress
        report. */
    std::atomic<uint32_t> runningLoad { 0 };

    // Guards the library lists against a rescan while another thread reads them.
    mutable juce::CriticalSection libraryLock;

    // Held by whoever changes the instrument as a whole: the load thread while it
    // replaces or overlays it, the window while it edits or copies it, the
    // host's thread while it applies a rate. The window and the host's threads
    // only try it, so none of them can wait on a load that waits on them. Every
    // holder lets go through InstrumentHold, which applies a host rate that
    // arrived meanwhile (prepareToPlay leaves it to the holder it meets).
    juce::CriticalSection instrumentLock;
    /** Blocks, loads, restores, readers of the groups and the host's rate. */
    CAudioGate gate;
    /** The rate the host set last (prepareToPlay), at which the frames of the
        blocks that render nothing pass on the engine's clock; 0 for one the
        engine refuses (they pass at the engine's own). Host thread writes,
        audio thread reads. */
    std::atomic<double> hostRate { 0.0 };

    /** Holds instrumentLock (or tries to); letting go applies a waiting rate. */
    class InstrumentHold
    {
    public:
        enum class Mode
        {
            wait,
            tryOnly
        };
        InstrumentHold (CKelvo& ownerToUse, Mode mode);
        ~InstrumentHold();
        bool isHeld() const { return held; }

        InstrumentHold (const InstrumentHold&) = delete;
        InstrumentHold& operator= (const InstrumentHold&) = delete;

    private:
        CKelvo& owner;
        bool held = false;
    };
    /** Lets go of instrumentLock, applying every rate that arrives until it is free. */
    void releaseInstrument();
    /** Holding instrumentLock: the host's rate waiting, if any, reaches the engine
        with no block rendering. Throws nothing: a rate the engine cannot prepare
        for (memory ran out) leaves it at the rate it had. */
    void applyPendingRate() noexcept;

    std::shared_ptr<Lifeline> lifeline = std::make_shared<Lifeline>();
    /** Set first by the destructor: loads stop and waits for the message thread end. */
    std::atomic<bool> closing { false };
    /** The default chooser of sample folders (message thread). */
    std::unique_ptr<CSystemChooser> folderChooser;
    /** The open about box (message thread); closed with the processor. */
    juce::Component::SafePointer<CAboutBox> aboutBox;

    // Last: destroyed first, after the destructor has let its jobs end.
    juce::ThreadPool loadPool { climits::loadPoolThreads };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKelvo)
};
