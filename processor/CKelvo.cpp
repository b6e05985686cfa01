// SPDX-License-Identifier: GPL-3.0-or-later
// The processor's life, its fixed answers to the host, the audio path, meters,
// programs and the state chunk. The library, loading and the missing-sample
// search are in CKelvoLibrary.cpp and CKelvoLoading.cpp.
#include "processor/CKelvo.h"

#include "engine/MGroup.h"
#include "engine/MVoice.h"
#include "platform/Files.h"
#include "processor/CFolderWalk.h"
#include "processor/CPathBytes.h"
#include "processor/CSharedSettings.h"
#include "processor/PluginStateChunk.h"
#include "window/CKelvoGUI.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace
{
// The look and feel of every live processor, oldest first. The newest is the
// process's default; when a processor goes, the newest of the others takes over,
// so no window is left drawing with a destroyed look and feel, and the
// framework's own comes back only with the last processor. Processors are made
// and destroyed on the message thread (or under its lock), which setting the
// default needs; the mutex keeps the list whole all the same.
std::mutex lookAndFeelsLock;
std::vector<juce::LookAndFeel*>& liveLookAndFeels()
{
    static std::vector<juce::LookAndFeel*> list;
    return list;
}

void adoptAsDefault (juce::LookAndFeel& lookAndFeel)
{
    const std::lock_guard<std::mutex> guard (lookAndFeelsLock);
    liveLookAndFeels().push_back (&lookAndFeel);
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
}

void handDefaultOn (juce::LookAndFeel& lookAndFeel)
{
    const std::lock_guard<std::mutex> guard (lookAndFeelsLock);
    auto& list = liveLookAndFeels();
    list.erase (std::remove (list.begin(), list.end(), &lookAndFeel), list.end());
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (list.empty() ? nullptr : list.back());
}
} // namespace

CKelvo::BusesProperties CKelvo::makeBuses()
{
    BusesProperties buses;
    buses.addBus (false, "Main", juce::AudioChannelSet::stereo(), true);
    for (int k = 1; k < numOutputPairs; ++k)
        buses.addBus (false, "Aux " + juce::String (k), juce::AudioChannelSet::stereo(), true);
    return buses;
}

juce::PropertiesFile::Options CKelvo::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "pluginsettings";
    options.filenameSuffix = "xml";
    options.folderName = "Tolvek Sampler Player";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = true;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = climits::settingsSaveDelayMs;   // 0: each change is written at once
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

CKelvo::CKelvo() : juce::AudioProcessor (makeBuses())
{
    settings = CSharedSettings::open (settingsOptions().getDefaultFile(), settingsOptions());
    construct();
}

CKelvo::CKelvo (const juce::File& settingsFile) : juce::AudioProcessor (makeBuses())
{
    settings = CSharedSettings::open (settingsFile, settingsOptions());
    construct();
}

void CKelvo::construct()
{
    chooseSampleFolder = [this] (const juce::String& title, const juce::File& start, FolderAnswer answer) {
        openFolderChooser (title, start, std::move (answer));
    };
    closeSampleFolder = [this] { folderChooser.reset(); };
    showMessage = [this] (const juce::String& message) {
        CSystemChooser::showMessageAsync (pluginName, message);
    };

    resetMeters();
    // Left on for the constructing thread, as the engine's tables and filters
    // are first computed here.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);

    instrumentsFolder = defaultInstrumentsFolder (getPluginFilePath());
    // A stored list counts when any of its folders exists.
    const auto stored = settings->getValue (instrumentsFolderKey());
    if (listNamesAFolder (stored))
        instrumentsFolder = stored;

    adoptAsDefault (lookAndFeel);
    engine.setDelegate (this);
    // The first instrument loads before the host's prepare tells the largest block.
    engine.setMaximumBlockSize (climits::assumedMaximumBlockSize);
    lastLoadSucceeded = true;

    scanInstruments (instrumentsFolder);
    buildParameters();
}

CKelvo::~CKelvo()
{
    // Posted work that has not run yet will not run, and work running on the
    // message thread (from another thread's point of view) ends before this goes on.
    {
        const juce::ScopedLock guard (lifeline->lock);
        lifeline->alive = false;
    }
    // A load ends at its next zone, a sample search at its next folder entry,
    // and neither waits for the message thread any more; an offline block
    // waiting for the load, or for a stream refill, goes on.
    closing = true;
    gate.wake();
    engine.endRefillWaits();
    folderChooser.reset();
    delete aboutBox.getComponent();

    // Jobs that have not started are dropped; the running one is waited for
    // without a limit: it only reads files now, and a thread killed inside a
    // read or holding the engine's locks would leave the host in pieces.
    loadPool.removeAllJobs (true, -1);
    engine.setDelegate (nullptr);

    // After the load: a sample search reads the remembered folder on the load
    // thread. Others may share the settings object; what this one changed is on disk.
    settings->saveIfNeeded();
    settings.reset();
    handDefaultOn (lookAndFeel);
}

const juce::String CKelvo::getName() const { return pluginName; }

juce::AudioProcessorEditor* CKelvo::createEditor() { return new CKelvoGUI (*this); }

void CKelvo::showAboutBox()
{
    if (aboutBox != nullptr)
    {
        aboutBox->toFront (true);
        return;
    }
    const bool loaded = getCurrentInstrumentPath().isNotEmpty();
    const auto message = CAboutBox::messageFor (loaded ? manufacturerName : juce::String(), engine.getEngineVersion());
    aboutBox = CAboutBox::show (pluginName, message, mrecord::load (engine.settings.backgroundColour));
}

juce::String CKelvo::getPluginFilePath() { return pathFromBytes (platform::modulePath()); }

juce::String CKelvo::defaultInstrumentsFolder (const juce::String& pluginFilePath)
{
    const juce::String separator = juce::File::getSeparatorString();
    const int lastSeparator = pluginFilePath.lastIndexOf (separator);
    const juce::String folder = lastSeparator < 0 ? pluginFilePath
                              : lastSeparator == 0 ? separator
                                                   : pluginFilePath.substring (0, lastSeparator);
    const juce::String fileName = pluginFilePath.substring (lastSeparator + 1);
    // The extension starts at the last dot after the name's first character.
    const int lastDot = fileName.lastIndexOfChar ('.');
    const juce::String baseName = lastDot > 0 ? fileName.substring (0, lastDot) : fileName;
    return (folder.endsWith (separator) ? folder : folder + separator) + baseName + ".instruments";
}

juce::String CKelvo::instrumentsFolderKey() const { return manufacturerName + ":" + pluginName + ".instruments"; }

// ---------------------------------------------------------------------------
// Audio

void CKelvo::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // Streamed zones loaded from now on keep heads that outlast such a block
    // (the engine sizes them for mlimits::maxHeadBlockSize at most).
    engine.setMaximumBlockSize (maximumBlockSize);
    // A rate outside the engine's range (or not a number) is refused here: the
    // engine keeps its own, and blocks that render nothing pass at that one.
    if (! (sampleRate >= mlimits::minSampleRate && sampleRate <= mlimits::maxSampleRate))
        sampleRate = 0.0;
    // The rate reaches every group's zones and the effects' buffers, with no
    // block rendering, when a hold of the instrument ends: this one's, when the
    // instrument is free, else that of whoever holds it now. Until then blocks
    // are silent rather than off pitch.
    hostRate.store (sampleRate);
    gate.setPendingRate (sampleRate);
    std::atomic_thread_fence (std::memory_order_seq_cst);
    const InstrumentHold hold (*this, InstrumentHold::Mode::tryOnly);
}

CKelvo::InstrumentHold::InstrumentHold (CKelvo& ownerToUse, Mode mode) : owner (ownerToUse)
{
    if (mode == Mode::tryOnly)
    {
        held = owner.instrumentLock.tryEnter();
    }
    else
    {
        owner.instrumentLock.enter();
        held = true;
    }
}

CKelvo::InstrumentHold::~InstrumentHold()
{
    if (held)
        owner.releaseInstrument();
}

void CKelvo::releaseInstrument()
{
    for (;;)
    {
        applyPendingRate();
        instrumentLock.exit();
        // A rate stored after the look above met the lock still held and was
        // left to this holder: apply it, unless someone else holds the lock by
        // now (that holder looks again when it lets go).
        std::atomic_thread_fence (std::memory_order_seq_cst);
        if (! gate.isRatePending() || ! instrumentLock.tryEnter())
            return;
    }
}

void CKelvo::applyPendingRate() noexcept
{
    if (! gate.isRatePending())
        return;
    const CAudioGate::Closed closed (gate);
    const double rate = gate.takePendingRate();
    if (! (rate > 0.0))
        return;
    // A hold's end (a destructor) and a load job call this: nothing may leave
    // it. The engine refuses a rate it cannot prepare for and keeps the one it
    // had; anything thrown all the same ends the same way, the rate's request
    // taken, so blocks render again.
    try
    {
        engine.setSampleRate (static_cast<float> (rate));
    }
    catch (...)
    {
    }
}

void CKelvo::reset()
{
    // The audio thread releases them at the start of its next block: voices
    // never change under a render, and this thread waits for nothing.
    engine.releaseVoices (false, false);
}

bool CKelvo::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

bool CKelvo::isEchoedStatus (uint8_t status)
{
    const int type = status >> 4;
    return type == 0x8 || type == 0x9 || type == 0xB || type == 0xE;
}

void CKelvo::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    // Everything the engine is asked on this thread until the block ends takes
    // its real-time path, whichever of the host's workers this is.
    const MInstrument::RenderScope scope (engine);
    const bool offline = isNonRealtime();
    // Offline, a block that meets a load waits for it (and the load then waits
    // for no message thread).
    const bool renders = gate.beginBlock (offline, closing);
    // While the instrument is being changed the block's frames still pass on the
    // engine's clock, and its events wait, in order, for the first block that
    // renders: a note-off still releases the note it ends.
    if (! renders)
        engine.beginSilentBlock (buffer.getNumSamples(), hostRate.load());
    takeHostMidi (midi, renders, offline);

    if (! renders)
    {
        buffer.clear();
        return;
    }

    updateTempo();
    // An export plays every group change made before its block and waits for
    // the stream's refills instead of playing past them.
    engine.setOfflineRendering (offline);
    engine.render (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());

    // A silent block cannot raise a meter: no need to look at it.
    if (! offline && ! engine.isLastBlockSilent())
        recordMeters (buffer);
    gate.endBlock();
}

void CKelvo::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // No instrument state is touched, only the engine's clock and its own list
    // of waiting events (which no load touches), so the gate is not asked.
    const MInstrument::RenderScope scope (engine);
    engine.beginSilentBlock (buffer.getNumSamples(), hostRate.load());
    takeHostMidi (midi, false, isNonRealtime());
    buffer.clear();
}

void CKelvo::takeHostMidi (juce::MidiBuffer& midi, bool renders, bool offline)
{
    for (const auto metadata : midi)
    {
        if (metadata.numBytes < 1 || metadata.numBytes > 3)
            continue;   // system exclusive and longer messages mean nothing to the engine
        uint8_t bytes[3] = {};   // a message shorter than three bytes lacks its data bytes: zero
        std::copy (metadata.data, metadata.data + metadata.numBytes, bytes);
        // The window is shown the event as the engine takes it, missing bytes as
        // zeros: a cut-short note-on is a note-off to both.
        if (! offline && isEchoedStatus (bytes[0]))
            echoToEditor (bytes, metadata.samplePosition);
        if (renders)
            engine.queueBlockMidi (bytes, metadata.samplePosition);
        else
            engine.queueWaitingMidi (bytes, metadata.samplePosition);
    }
    midi.clear();   // the plug-in sends no MIDI
}

void CKelvo::updateTempo()
{
    auto* head = getPlayHead();
    if (head == nullptr)
        return;
    const auto position = head->getPosition();
    if (! position.hasValue())
        return;

    float bpm = 120.0f;
    int denominator = 4;
    if (const auto hostBpm = position->getBpm(); hostBpm.hasValue())
        bpm = static_cast<float> (*hostBpm);
    if (const auto signature = position->getTimeSignature(); signature.hasValue())
        denominator = signature->denominator;
    engine.setTempo (bpm, denominator);
}

namespace
{
void raise (std::atomic<float>& meter, float peak)
{
    // Only the audio thread raises; the window only clears. A NaN never raises.
    if (peak > meter.load (std::memory_order_relaxed))
        meter.store (peak, std::memory_order_relaxed);
}
} // namespace

void CKelvo::recordMeters (const juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int channels = std::min (buffer.getNumChannels(), climits::numMeteredChannels);
    float leftPeak = 0.0f;
    float rightPeak = 0.0f;
    for (int channel = 0; channel < channels; ++channel)
    {
        const float peak = buffer.getMagnitude (channel, 0, numSamples);
        raise (meterLevels[static_cast<size_t> (channel)], peak);
        float& side = (channel & 1) == 0 ? leftPeak : rightPeak;
        side = std::max (side, peak);
    }
    raise (meterLevels[climits::numMeteredChannels], leftPeak);
    raise (meterLevels[climits::numMeteredChannels + 1], rightPeak);
}

void CKelvo::resetMeters()
{
    for (auto& meter : meterLevels)
        meter.store (0.0f, std::memory_order_relaxed);
}

float CKelvo::getMeterLevel (int index) const
{
    return index >= 0 && index < numMeters ? meterLevels[static_cast<size_t> (index)].load (std::memory_order_relaxed) : 0.0f;
}

float CKelvo::takeMeterLevel (int index)
{
    return index >= 0 && index < numMeters ? meterLevels[static_cast<size_t> (index)].exchange (0.0f, std::memory_order_relaxed)
                                           : 0.0f;
}

// ---------------------------------------------------------------------------
// Programs

int CKelvo::getNumPrograms()
{
    const juce::ScopedLock guard (libraryLock);
    return instrumentFiles.size();
}

int CKelvo::getCurrentProgram()
{
    // The program the plug-in stands for, as its state does: the one asked for
    // last, from the moment it is accepted.
    const auto pending = getPendingInstrumentPath();
    const juce::ScopedLock guard (libraryLock);
    for (int i = 0; i < instrumentFiles.size(); ++i)
        if (instrumentFiles.getReference (i).getFullPathName() == pending)
            return i;
    return 0;
}

void CKelvo::setCurrentProgram (int index)
{
    if (libraryFilePath (index).isNotEmpty())
        loadInstrument (index, {}, {}, false);
}

const juce::String CKelvo::getProgramName (int index)
{
    const auto path = libraryFilePath (index);
    const juce::ScopedLock guard (libraryLock);
    return path.isEmpty() ? juce::String() : instrumentNames[path];
}

juce::String CKelvo::libraryFilePath (int index) const
{
    const juce::ScopedLock guard (libraryLock);
    return juce::isPositiveAndBelow (index, instrumentFiles.size()) ? instrumentFiles.getReference (index).getFullPathName()
                                                                   : juce::String();
}

// ---------------------------------------------------------------------------
// State

void CKelvo::getStateInformation (juce::MemoryBlock& destData)
{
    // The engine's records go out only with the path of the instrument they
    // belong to, and only while that is the instrument the plug-in stands for.
    // While a load or restore is on its way (the records are about to change or
    // being replaced), or after the requested instrument failed to load, the
    // host gets the request back: the pending path with the state asked for it.
    // Anything else (the window editing or building its player, the host's
    // parameters, a rate change) only writes fields, which are read whole.
    // A read keeps a load from destroying the groups meanwhile.
    const CAudioGate::Reading read (gate);
    const juce::ScopedLock paths (pathsLock);
    if (! read.isReading() || pendingInstrumentPath != currentInstrumentPath)
    {
        const auto path = cutAtCharacter (bytesOfPath (juce::File (pendingInstrumentPath).getFullPathName()), climits::maxPathBytes);
        destData.append (path.c_str(), path.size() + 1);
        destData.append (pendingState.getData(), pendingState.getSize());
        return;
    }

    std::vector<MGroupSettings> groups;
    groups.reserve (static_cast<size_t> (engine.getGroupCount()));
    for (int j = 0; j < engine.getGroupCount(); ++j)
        groups.push_back (mrecord::copy (engine.getGroup (j)->settings));

    const auto chunk = PluginStateChunk::write (bytesOfPath (juce::File (currentInstrumentPath).getFullPathName()),
                                                mrecord::copy (engine.settings), groups, engine.getCurrentGroupIndex());
    destData.append (chunk.data(), chunk.size());
}

void CKelvo::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    auto chunk = PluginStateChunk::split (data, static_cast<size_t> (sizeInBytes));
    if (chunk.path.empty())
        return;   // names no instrument: nothing to restore
    loadInstrument (-1, pathFromBytes (chunk.path),
                    juce::MemoryBlock (chunk.state.data(), chunk.state.size()), true);
}

void CKelvo::applyState (const juce::MemoryBlock& state)
{
    const auto saved = SavedState::read (static_cast<const uint8_t*> (state.getData()), state.getSize());
    if (! saved.hasSettings)
        return;

    copyRestoredFields (engine.settings, saved.settings);
    engine.applySettings();

    // Group records belong to the file's groups: a file edited since the state
    // was saved keeps its own.
    if (! saved.hasGroups || saved.groupCount != engine.getGroupCount())
        return;

    engine.clearActiveGroups();
    for (int j = 0; j < saved.groupCount; ++j)
    {
        MGroup* group = engine.getGroup (j);
        // As in instrument files, only 1 asks for membership of the active set.
        MGroupSettings record = saved.groups[static_cast<size_t> (j)];
        const bool wanted = record.active == 1;
        record.active = 0;
        copyRestoredGroup (group->settings, record);
        engine.updateGroupZonesNow (group);
        if (wanted)
            engine.activateGroup (group);
    }
    engine.setCurrentGroup (saved.currentGroup);   // none when out of range
}

// ---------------------------------------------------------------------------

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Large instruments keep many sample files open while they stream.
    platform::raiseOpenFileLimit (2048);
    return new CKelvo();
}
