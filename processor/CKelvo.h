// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/MInstrument.h"
#include "processor/CProcessorLimits.h"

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
    file, the load pool, the peak meters and, through the base, the host
    parameters).

    Threads: the host's message thread constructs and destroys it and runs the
    library scan and the missing-sample folder chooser; the audio thread runs
    processBlock; loadPool's one thread runs loads and state restores in the
    order queued and makes the engine's delegate calls during a load, the
    missing-sample search among them. The
    instrument is replaced or overlaid only under instrumentLock with processing
    suspended; everyone else only tries that lock, so nothing waits on a load. */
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
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    void reset() override;
    // The player window is not part of the module yet.
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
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
        of a state chunk after its path) to apply afterwards; with applyStateOnly,
        a request for the instrument already pending only applies the state.
        Returns at once; the work runs on loadPool. */
    void loadInstrument (int index, juce::String path, juce::MemoryBlock state, bool applyStateOnly);
    /** Overlays a saved state on the loaded instrument. Load thread (or any thread
        while no load runs); suspends processing while it writes. */
    void applyState (juce::MemoryBlock state);
    juce::String getCurrentInstrumentPath() const;
    int getCurrentInstrumentIndex() const;
    juce::String getPendingInstrumentPath() const;
    /** No load or state restore is queued or running. */
    bool isLoadPoolIdle() const { return loadPool.getNumJobs() == 0; }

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
    /** Set by an accepted load request, cleared at the end of every load job. */
    std::atomic<bool> isLoading { false };
    std::atomic<bool> lastLoadSucceeded { true };
    std::unique_ptr<juce::PropertiesFile> settings;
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

private:
    friend class CKelvoParameter;
    friend class CKelvoBoolParameter;
    friend class CKelvoGroupParameter;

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
    void updateTempo();
    void loadInstrumentJob (juce::String path, int index, juce::MemoryBlock state);
    void applyStateJob (juce::MemoryBlock state);
    void applyStateLocked (const juce::MemoryBlock& state);
    void applyDeferredSampleRate();
    void instrumentLoadFinished();
    /** Runs work on the message thread and waits for it; false when the wait was
        given up because the processor is being destroyed (the work then never runs). */
    bool runOnMessageThreadAndWait (std::function<void()> work);
    void postToMessageThread (std::function<void()> work);
    juce::String libraryFilePath (int index) const;
    std::optional<juce::String> askForSampleFolder (const juce::String& fileName, const juce::String& startFolder);
    void openFolderChooser (const juce::String& title, const juce::File& start, FolderAnswer answer);

    // The player window wires these; each does nothing while there is no editor.
    juce::AudioProcessorEditor* activeEditor() const;
    void notifyEditorLoading (uint32_t colour);
    void notifyEditorProgress (float fraction);
    void notifyEditorRefresh();
    void notifyEditorBusy (bool busy);
    void notifyEditorLoadFinished (bool success);
    void echoToEditor (const uint8_t* bytes, int numBytes, int samplePosition);

    // Guards the three paths below and pendingState: written by load requests
    // (host and message threads) and by the load thread, read by all of them.
    mutable juce::CriticalSection pathsLock;
    juce::String currentInstrumentPath;
    int currentInstrumentIndex = -1;
    juce::String pendingInstrumentPath;
    /** The state the pending path will carry once its jobs have run: what the
        host is given while a load or restore is still on its way. */
    juce::MemoryBlock pendingState;

    // Guards the library lists against a rescan while another thread reads them.
    mutable juce::CriticalSection libraryLock;

    // Held by the load thread while it replaces or overlays the instrument. Other
    // threads only try it, so none of them can wait on a load that waits on them.
    juce::CriticalSection instrumentLock;
    /** A host rate that arrived while a load held the instrument; applied after it. */
    std::atomic<double> deferredSampleRate { 0.0 };

    std::shared_ptr<Lifeline> lifeline = std::make_shared<Lifeline>();
    /** Set first by the destructor: loads stop and waits for the message thread end. */
    std::atomic<bool> closing { false };
    /** The default chooser's dialog while it is open (message thread). */
    std::unique_ptr<juce::FileChooser> folderChooser;

    // Last: destroyed first, after the destructor has let its jobs end.
    juce::ThreadPool loadPool { climits::loadPoolThreads };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKelvo)
};
