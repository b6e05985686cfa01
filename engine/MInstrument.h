// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "effects/MEffects.h"
#include "effects/MEffectsLimits.h"
#include "effects/MSnapshotMailbox.h"
#include "engine/MEventList.h"
#include "engine/MLFO.h"
#include "engine/MRecordAccess.h"
#include "engine/MRecords.h"
#include "engine/ZUBDelegate.h"
#include "engine/ZUBThreadClient.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MDSVoice;
class MGroup;
class MVoice;
class MZone;

/** Limits on the values that shape the voice pool. They come from instrument
    files and state chunks, so a value that cannot work is clamped before any
    allocation is made from it. */
namespace mlimits
{
constexpr int minPolyphony = 1;
constexpr int maxPolyphony = 256;            // more voices than any host block can render in time
constexpr int minStreamFrames = 256;         // about 6 ms at 44.1 kHz: shorter halves cannot be refilled in time
constexpr int maxStreamFrames = 1048576;     // about 24 s per half at 44.1 kHz
constexpr int64_t maxStreamBytes = 512ll << 20;  // all stream halves of one pool together
constexpr int maxQueuedEvents = 8192;        // MIDI events waiting per source (other threads, the audio thread's own); beyond it they merge or drop (MEventList)
// Host rates outside the range the effects accept are refused, so engine and
// effects always run at the same rate.
constexpr float minSampleRate = static_cast<float> (effectlimits::minSampleRate);
constexpr float maxSampleRate = static_cast<float> (effectlimits::maxSampleRate);
constexpr float maxVolumeDb = 24.0f;         // the loudest instrument volume a file may ask for
constexpr float maxDesignFraction = 0.45f;   // master filter designs stay below Nyquist
constexpr uint32_t audioIdleMs = 500;        // no block for this long: audio has stopped (8192 samples at 22.05 kHz last 372 ms)
constexpr int maxHeadBlockSize = 8192;       // the largest host block a stream head is sized for: live blocks are smaller, an offline block waits for its refills, and wide heads for larger blocks would take the memory budget
constexpr float maxHeadTuneSemitones = 12.0f;   // a group's tune a stream head follows, up or down: the host's and the window's range; beyond it heads would double per octave
constexpr int maxStreamHeadFrames = maxStreamFrames;   // a stream head holds no more than the longest half
constexpr int refillWaitPollMs = 5;          // an offline block waiting for a refill wakes the streaming thread again this often (its sweep may have found the instrument busy)

/** Frames per stream half for a pool of this many voices, kept within
    minStreamFrames..maxStreamFrames and, with every half allocated, within maxStreamBytes. */
int streamFramesWithinBudget (int voices, int requestedFrames, bool sixteenBit);
} // namespace mlimits

/** One playable instrument: settings, texts and layout, groups of zones, the
    voice pool, the MIDI queue and controller state, LFO, master filter and the
    effects block of the main pair.

    Threads: construction, destruction and window edits on the message thread;
    render and everything it dispatches on the audio thread; file loads on the
    load thread while the owner has suspended audio processing; refills on the
    shared streaming thread. The settings and group records are shared field by
    field through engine/MRecordAccess.h.

    "The audio thread" is whichever thread is inside a RenderScope: render opens
    one, and the owner opens one around each host block, so a host that calls
    its blocks on a pool of workers has one audio thread at a time, and a worker
    between blocks is not it. The host calls one block at a time, which orders
    what one worker did in a block before the next worker's block.

    Live, the audio thread never waits on another thread (offline it may:
    setOfflineRendering). What it cannot finish at once (the LFO table,
    recomputing zones, the delegate's notices) it hands to the streaming thread
    as requests, which the streaming thread serves at its next wake-up (or soon
    after, when it found the instrument busy). The effects' parameters it hands
    to the effects itself, through their lock-free mailbox. The locks it shares
    with other threads (the MIDI queue, the active groups) it only tries: when
    one is busy, what needed it waits for the next block, in order; a streamed
    voice's own lock it only tries too (MDSVoice). Changes of voices asked for
    by other threads (panic, reset) go the other way: the audio thread serves
    them at the start of its next block. Offline, a block first recomputes the
    zones other threads asked for, waiting for the lock that serialises that
    work (and so for a sweep of the streaming thread under way, whose zone work
    may have begun), so an export plays every group change made before its
    block; a group-scale controller it recomputes at its own sample; and it
    waits for the stream refills its voices reach. Those waits end when the
    owner closes (endRefillWaits) or the instrument shuts down. */
class MInstrument : public ZUBThreadClient
{
public:
    static constexpr int engineVersion = 21000;
    /** Semitones a full pitch bend reaches until controller 6 sets another range. */
    static constexpr int defaultBendRange = 2;

    MInstrument();
    ~MInstrument() override;

    MInstrumentSettings settings {};

    // Life cycle and contents
    /** Message thread. Once it returns, the streaming thread makes no call to the
        previous delegate (it waits for a sweep that may be in one). */
    void setDelegate (ZUBDelegate* newDelegate);
    ZUBDelegate* getDelegate() const { return delegate.load(); }
    void resetDefaults();
    void clearInstrument();
    void deleteGroups();
    void newInstrument();

    // Groups
    MGroup* addGroup (const std::string& name);
    void activateGroup (MGroup* group);
    void deactivateGroup (MGroup* group);
    void clearActiveGroups();
    /** The window's group menu and buttons: the group at index becomes the only
        active group (one ZUBDelegate::groupsChanged) and the current group; an
        index outside the list does nothing. The current group changes at once;
        the active set, which the audio thread walks at every event, changes at
        the start of its next block, or at once while no audio runs. */
    void selectGroup (int index);
    /** Any thread, without waiting: the group's active flag mirrors membership. */
    bool isGroupActive (const MGroup* group) const;
    MGroup* getGroup (int index) const;
    int getGroupCount() const { return static_cast<int> (groups.size()); }
    MGroup* getCurrentGroup() const { return currentGroup.load(); }
    void setCurrentGroup (int index);
    int getCurrentGroupIndex() const;
    int getActiveGroupCount() const;
    MGroup* getActiveGroup (int index) const;

    // Voice pool
    void buildVoicePool();
    void deleteVoices();
    void applyPendingSettings();
    /** Audio thread, or while audio processing is suspended. */
    void stopAllVoices();
    /** Releases (or, with kill, fast-releases) every active voice, or only those
        the sustain pedal holds. On the audio thread at once; from any other thread
        (the window's panic, the host's reset) the audio thread does it at the start
        of its next block, so voices never change under a render. */
    void releaseVoices (bool onlyHeld, bool kill);
    int getVoiceCount() const { return static_cast<int> (voicePool.size()); }
    MVoice* getVoice (int index) const;
    bool isPoolStreaming() const { return poolStreaming; }
    bool isPoolSixteenBit() const { return poolSixteenBit; }
    int getPoolStreamFrames() const { return poolStreamFrames; }

    /** Sample memory of all zones together stays within a budget, so that an
        instrument file cannot make the host run out of memory (by default half
        of the machine's physical memory). Zones reserve before they allocate;
        a refused zone stays silent. Load thread. */
    bool reserveSampleMemory (uint64_t bytes);
    void releaseSampleMemory (uint64_t bytes);
    void setSampleMemoryBudget (uint64_t bytes) { sampleMemoryBudget = bytes; }
    uint64_t getSampleMemoryBudget() const { return sampleMemoryBudget; }
    uint64_t getSampleMemoryInUse() const { return sampleMemoryInUse; }

    /** Zone teardown: every voice stops at once, no waiting note starts, and no
        refill request still points at a zone. Load thread, under the stream lock. */
    void silenceAllVoices();

    // Settings and host state
    /** Which fields a call of applySettings follows on the audio thread. */
    enum class SettingsWritten
    {
        any,             // effect fields among them: the effects take their parameters again
        renderLoopOnly   // volume, pan, filter: the effects keep theirs (and their quiet stages)
    };

    /** Any thread. Works out what the render loop needs from the settings record
        (volume target, pan gains, LFO step and table, master filter) and hands it
        to the audio thread, which takes it at its next sample; then the effects
        and ZUBDelegate::settingsChanged. On the audio thread (controllers) the
        render loop's values change at once, and the effects' parameters too
        unless `written` says no effect field changed; the LFO table and the
        notice are handed to the streaming thread. */
    void applySettings (SettingsWritten written = SettingsWritten::any);

    /** Any thread, never waiting, allocating or calling the delegate (a host's
        group parameter may come from a real-time thread outside a block): the
        zones of a group whose record was written are recomputed
        (MGroup::updateZones) by the streaming thread, which then sends
        ZUBDelegate::settingsChanged, or by the next block rendered offline,
        whichever comes first. Every recomputation of zones takes streamLock, so
        one thread at a time does it. */
    void updateGroupZones (MGroup* group);

    /** A thread that may wait for the streaming thread's sweep (a load's or a
        restore's, with no block rendering): recomputes the group's zones now,
        under streamLock. */
    void updateGroupZonesNow (MGroup* group);

    /** Any thread, never waiting, allocating, posting or calling the delegate:
        hands the render loop's values (volume, pan, LFO step, master filter) and
        the effects' parameters over at once, through their lock-free mailboxes,
        so the next block plays them whatever the streaming thread is doing; the
        LFO table and ZUBDelegate::settingsChanged follow from the streaming
        thread. For writers that may run on a real-time thread outside a block
        (a host's parameters). */
    void requestSettingsApply();

    /** While one lives, the calling thread is the audio thread (isRenderThread):
        what it applies, releases or selects takes the real-time path. render()
        opens one; the owner opens one around each host block and around nothing
        else. Scopes nest on one thread; one thread renders at a time. */
    class RenderScope
    {
    public:
        explicit RenderScope (MInstrument& instrument);
        ~RenderScope();

        RenderScope (const RenderScope&) = delete;
        RenderScope& operator= (const RenderScope&) = delete;

    private:
        MInstrument& owner;
        std::thread::id previous;
    };

    /** Any thread: the calling thread is inside a RenderScope of this instrument. */
    bool isRenderThread() const { return std::this_thread::get_id() == renderThread.load (std::memory_order_relaxed); }

    /** Not the audio thread (the streaming thread's sweep calls it): does what
        the audio thread handed on. */
    void serveRequests();

    /** Audio thread (the render loop does the same at the sample it sees a copy
        waiting): takes the newest settings handed over by applySettings. */
    void takeRenderSettings()
    {
        if (renderSettingsMailbox.hasWaiting())
            takeWaitingRenderSettings();
    }
    /** The host's thread (or a load's) while no block renders. Everything
        worked out from the rate follows it from the next block on, whatever
        was applied before at the old rate: the zones' envelopes, the LFO step
        and the master filter (the effects prepare for it themselves). At the
        rate in force nothing that is heard changes. Waits for the streaming
        thread's sweep of this instrument, whose zone work the rate change must
        follow. A rate out of range, or one the effects cannot prepare for
        (memory ran out for their lines), is refused whole and throws nothing:
        engine and effects keep the rate they had (getSampleRate) until a later
        call succeeds. */
    void setSampleRate (float rate);
    /** The audio thread (the processor, before each block), or another thread
        while no block renders: tempo and beatsPerBar are plain fields, which
        setSampleRate reads too. The host's tempo and its time signature's
        denominator. A move of more than 0.1 BPM, or another denominator,
        reaches the effects' synced delay at once (from the next run of the
        main pair). */
    void setTempo (float bpm, int beats);
    void setShuttingDown (bool state) { shuttingDown.store (state); }
    bool isShuttingDown() const { return shuttingDown.load(); }
    /** Any thread (the window's bend control). */
    void setPitchBend (float value);
    float getPitchBend() const { return pitchBend.load (std::memory_order_relaxed); }
    float getPitchRatio() const { return pitchRatio; }
    float getPitchRatioTarget() const { return pitchRatioTarget.load (std::memory_order_relaxed); }
    bool isPitchGliding() const { return pitchGliding; }
    float getLfoModulation() const { return lfoValue * getLfoDepth(); }
    float getLfoValue() const { return lfoValue; }
    /** lfoDepth as the audio path uses it: NaN reads as 0, values kept in 0..1. */
    float getLfoDepth() const
    {
        const float depth = mrecord::load (settings.lfoDepth);
        return depth > 0.0f ? (depth < 1.0f ? depth : 1.0f) : 0.0f;   // NaN fails the first test
    }
    float getSampleRate() const { return sampleRate.load (std::memory_order_relaxed); }
    int getLastNote() const { return lastNote; }
    int getEngineVersion() const { return engineVersion; }
    float getTempo() const { return tempo; }
    int getBeatsPerBar() const { return beatsPerBar; }
    int getBendRange() const { return bendRange.load (std::memory_order_relaxed); }
    float getVolumeGain() const { return volumeGain; }
    float getVolumeTarget() const { return volumeTarget; }
    /** Where the pan's gains are headed (the pan setting, or the LFO's pan). */
    float getPanLeft() const { return panLeft; }
    float getPanRight() const { return panRight; }
    /** The pan's gains at the last sample rendered (audio thread). */
    float getPanGainLeft() const { return panGainLeft; }
    float getPanGainRight() const { return panGainRight; }
    const MLFO& getLfo() const { return lfo; }
    MEffects& getEffects() { return effects; }
    const float* getMasterFilterCoefficients (int channel) const { return masterFilter[channel & 1].coefficients; }
    const float* getMasterFilterState (int channel) const { return masterFilter[channel & 1].state; }

    // MIDI
    /** Any thread but the audio thread (the window, the load thread): an event
        for the next block, at sampleOffset in it, or with -1 at the time since the
        current block began. Data bytes above 127 are dropped. Takes the queue's
        lock. Events of every source act in the order they were queued; beyond
        mlimits::maxQueuedEvents waiting they merge, or are dropped and counted,
        as MEventList says. One queued while blocks are silent counts as having
        waited (beginSilentBlock). */
    void queueMidi (uint8_t type, uint8_t channel, uint8_t data1, uint8_t data2, int sampleOffset);
    void queueRawMidi (const uint8_t bytes[3], int sampleOffset);
    /** The audio thread, inside a block that renders: one of the block's host
        events at its sample, taken by the render in the order events of every
        source came (queueMidi's included). Never waits or allocates. Data bytes
        above 127 are dropped as queueMidi drops them; beyond
        mlimits::maxQueuedEvents waiting events merge or are dropped and counted
        (MEventList). The list is the audio thread's alone: nothing a load does
        (its thread never opens a RenderScope) touches it. */
    void queueBlockMidi (const uint8_t bytes[3], int sampleOffset);
    /** The audio thread: the host called a block that renders nothing (the
        instrument is being changed, or the host bypasses the plug-in), of
        numSamples frames at the host's rate (one out of mlimits' range counts as
        the engine's). The render clock counts them, as it counts the frames of
        a block that renders; the block's events follow with
        queueWaitingMidi. Never waits or allocates; touches nothing a load
        changes, so it may come while one works on the instrument. */
    void beginSilentBlock (int numSamples, double rate);
    /** The audio thread, after beginSilentBlock: one of the silent block's host
        events, at sampleOffset in it. It waits, in order, for the first block that
        renders, and acts at that block's first sample, at the time it came: a
        note that began and ended while no block rendered (and that no pedal
        holds then) starts no voice and no release trigger there, and does
        everything else a note does (trigger rules, a key switch). */
    void queueWaitingMidi (const uint8_t bytes[3], int sampleOffset);
    /** Any thread: events queueBlockMidi and queueWaitingMidi's list dropped, or
        that left it, by the rules of a full list. */
    uint32_t getDroppedBlockEventCount() const { return blockEvents.dropped(); }
    /** Any thread: every event dropped from, or merged out of, any waiting list
        (the other threads' and the audio thread's). */
    uint32_t getDroppedEventCount() const { return blockEvents.dropped() + incomingEvents.dropped(); }
    /** Audio thread (render): handles the events due at sampleIndex. */
    void dispatchMidi (int sampleIndex, bool lastSample);
    /** Any thread: every controller but those a reset keeps goes to 0, in order
        with the other events: from another thread as events queued now, on the
        audio thread as a reset event in the block's list. A controller 121 that
        is dispatched resets them at its own place. */
    void resetControllers();
    /** Any thread (the window shows controller knobs from it). */
    uint8_t getControllerValue (int number) const { return mrecord::load (controllerValues[number & 0x7f]); }
    uint8_t getProgram() const { return program; }
    bool isSustainDown() const { return sustain; }
    /** Any thread: events waiting for the next render, from every source. */
    int getQueuedEventCount();

    // Zones and voices
    void startZones (MGroup* group, const MMidiEvent& event);
    void chokeGroup (int exclusiveGroup);
    MVoice* allocateVoice();
    MVoice* findVoiceToRelease (uint8_t note, uint8_t channel);

    // Rendering
    /** Audio thread: one block into every channel given (all zeroed first); the
        main pair is channels 0 and 1. */
    void render (float* const* channels, int numChannels, int numSamples);
    /** Audio thread: the last render left every channel all zeros (meters need no look). */
    bool isLastBlockSilent() const { return lastBlockSilent; }

    // Streaming
    void threadCallback() override;

    /** Any thread (the owner's prepare): the largest block the host will ask
        for. Streamed zones loaded from then on hold heads that last one such
        block at the highest pitch their keys reach (MZone::streamHeadFrames).
        0, the default, asks for no more than the stream frames; values beyond
        mlimits::maxHeadBlockSize count as that. */
    void setMaximumBlockSize (int samples);
    int getMaximumBlockSize() const { return maximumBlockSize.load (std::memory_order_relaxed); }

    /** The audio thread, before each render: whether the host renders this
        block offline (an export). Offline, a block may wait for work other
        threads were asked for instead of leaving it to them: it first
        recomputes the zones of groups written before it (after a sweep under
        way), a group-scale controller's zones at its sample, and a streamed voice
        that reaches a stream half before its refill waits for it, so an export
        plays what a render whose refills all came in time plays. Live it never
        waits, and a late refill is counted (getLateRefillCount). */
    void setOfflineRendering (bool offline) { offlineRendering.store (offline, std::memory_order_relaxed); }
    bool isOfflineRendering() const { return offlineRendering.load (std::memory_order_relaxed); }

    /** Any thread: from now on no block waits for a refill or a sweep (the
        owner is closing); one waiting now goes on at once. */
    void endRefillWaits();

    /** Any thread: stream halves that a live block reached before their refill
        was in. Each plays the half's previous audio of the note for that
        stretch (silence when the half holds none yet, or while its refill is
        being written); the stream then goes on in step. */
    uint64_t getLateRefillCount() const { return lateRefills.load (std::memory_order_relaxed); }

    /** Any thread: an offline block is waiting for the streaming thread right
        now (a refill, or a sweep under way before the block's zone work). */
    bool isWaitingForRefill() const { return refillWaiters.load() > 0; }

    /** Audio thread (streamed voices): a live block reached a half before its refill. */
    void noteLateRefill() { lateRefills.fetch_add (1, std::memory_order_relaxed); }

    /** Audio thread (streamed voices), offline: the refills served so far; read
        before looking at a half, then waitForRefill (seen) waits for the next. */
    uint64_t getRefillsServed() const { return refillsServed.load(); }

    /** Audio thread, offline: wakes the streaming thread and waits until a
        refill was served after seen (or a poll interval passed); false, at
        once, when the waits have ended (closing or shutting down). */
    bool waitForRefill (uint64_t seen);

    /** Streaming thread: a voice's half was filled; wakes a waiting block. */
    void refillServed();

    // Instrument files (load thread; the owner suspends audio processing)
    /** How a load ended. A file refused at its head (it does not open, its magic
        or version is wrong) leaves the instrument as it was; any later failure,
        a cancel included, leaves it cleared or partly filled. */
    enum class LoadResult
    {
        loaded,
        refused,
        failed
    };
    LoadResult loadInstrumentFile (const std::string& path);
    /** loadInstrumentFile (path) == loaded. */
    bool loadFromFile (const std::string& path);
    static int32_t readFileHeader (const std::string& path, std::string& text, bool wantVendor);

    /** What the head of an instrument file says before a load starts: whether
        the loader would take it past its head, and its colour. Any thread; opens
        its own stream. */
    struct FileHead
    {
        bool accepted = false;
        uint32_t colour = 0;
    };
    static FileHead probeFile (const std::string& path);

    // Texts and images
    std::string name;
    std::string vendor;
    std::string infoText;
    std::string layoutXml;
    std::vector<std::string> libraryNames;
    int32_t getBackgroundImageSize() const { return backgroundImageSize; }
    const uint8_t* getBackgroundImage() const { return backgroundImage.get(); }
    /** The background image moved out of the instrument (which then has none)
        and back in: a load that fails puts back the image of the instrument it
        was to replace. Whoever holds the instrument (the load thread). */
    struct BackgroundImage
    {
        std::unique_ptr<uint8_t[]> bytes;
        int32_t size = 0;
    };
    BackgroundImage takeBackgroundImage()
    {
        BackgroundImage taken { std::move (backgroundImage), backgroundImageSize };
        backgroundImageSize = 0;
        return taken;
    }
    void putBackgroundImage (BackgroundImage image)
    {
        backgroundImage = std::move (image.bytes);
        backgroundImageSize = backgroundImage != nullptr ? image.size : 0;
    }

    MInstrument (const MInstrument&) = delete;
    MInstrument& operator= (const MInstrument&) = delete;

private:
    struct BiquadSection
    {
        float coefficients[5] { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };   // b0 b1 b2 a1 a2
        float state[4] {};                                         // y1 y2 x1 x2
    };

    struct DueEvent;
    bool handleEvent (const DueEvent& due);
    bool updateGroupTriggersLocked (const MMidiEvent& event);
    bool resetControllerValuesLocked();
    void takeQueuedEvents();
    void markUnheardNotes();
    void noteVelocityModulation (uint8_t velocity);
    void noteAudioWaiting();
    void addBlockEntry (MEventList::Entry& entry);   // stamps it in arrival order
    double renderClockMs (int sampleIndex) const;
    // The render loop's steps (MInstrumentRender.cpp), audio thread.
    bool isEventDue (int sampleIndex, bool lastSample) const;
    int nextEventSample (int from, int numSamples) const;
    void stepRampsAndLfo();
    void leapRampsAndLfo (int samples);
    void applyLfoTarget();
    void runMasterFilter (float* left, float* right, int numSamples, bool inputSounds);
    void finishRun (float* const* channels, int pairs, int start, int end, bool voicesSounded);
    void handleController (uint8_t number, uint8_t value);
    void setPanGains (float p);
    void takeWaitingRenderSettings();
    bool joinActiveSetLocked (MGroup* group);
    bool leaveActiveSetLocked (MGroup* group);
    void clearActiveSetLocked();
    void notifyGroupsChanged();
    void applySettingsNow();
    void publishRenderSettings (bool withLfoTable);
    void applyRenderPartNow();
    void serveVoiceRequests();
    bool applyGroupSelection (int index);
    void requestWork (uint32_t work);
    bool serveZoneWorkLocked();
    void serveZoneWorkOffline();
    void startZone (MZone* zone, uint8_t note, uint8_t velocity, uint8_t channel);
    /** Audio thread, during an event: how long the voice's note has sounded, or
        waited, in samples (at least 1). */
    int32_t samplesHeldSinceStart (const MVoice* voice) const;
    /** A note-off ends voices of this zone (false: one-shot, release trigger). */
    static bool releasesOnNoteOff (const MZone* zone);
    void deleteGroupsLocked();
    void deleteVoicesLocked();

    // Written on the message thread, read by every thread that sends a notice.
    std::atomic<ZUBDelegate*> delegate { nullptr };

    // Work the audio thread (and requestSettingsApply) hands to the streaming
    // thread (bits below), and the group-scale controller values that wait with
    // it (-1: none). lfoTableWork: the rest of an apply whose render values and
    // effects went over already, the LFO table and the owner's notice.
    // zonesNoticeWork: an offline block recomputed zones; the owner hears of it.
    static constexpr uint32_t settingsWork = 1, groupsNoticeWork = 4, zonesWork = 8, lfoTableWork = 16,
                              zonesNoticeWork = 32;
    std::atomic<uint32_t> pendingWork { 0 };
    static constexpr int numScaleControllers = 4;   // 72 release, 73 attack, 75 decay, 76 sustain
    std::atomic<int32_t> pendingScale[numScaleControllers] { { -1 }, { -1 }, { -1 }, { -1 } };
    // Raised (after the stale mark or scale value it announces) by whoever asks
    // for zone work, taken by whoever serves it under streamLock: the streaming
    // thread, or an offline block, which looks at it under that lock (a sweep
    // takes it before it recomputes) before rendering.
    std::atomic<bool> zonesWaiting { false };
    void requestGroupScale (int slot, uint8_t value);

    // Voice changes other threads ask of the audio thread (bits below).
    static constexpr uint32_t releaseAllRequest = 1, killAllRequest = 2, releaseHeldRequest = 4, killHeldRequest = 8;
    std::atomic<uint32_t> pendingVoiceWork { 0 };
    // The window's group selection waiting for the audio thread (-1: none).
    std::atomic<int> pendingSelection { -1 };

    int32_t backgroundImageSize = 0;
    std::unique_ptr<uint8_t[]> backgroundImage;

    std::vector<MGroup*> groups;             // owned
    std::vector<MVoice*> voicePool;          // owned
    std::vector<MDSVoice*> streamVoices;     // the same voices when the pool streams

    // Waiting events and their place in the order of every source: stamps come
    // from nextEventStamp, which queueMidi draws under queueMutex and the audio
    // thread draws for its own, so each list is in stamp order and a render
    // merges the two by stamp. 0 is no stamp.
    std::atomic<uint64_t> nextEventStamp { 1 };
    // Guards incomingEvents (other threads' events). The audio thread only tries
    // it, at a block's first sample, to take the queue in; when busy the events
    // wait for the next block. Nobody allocates while holding it.
    std::mutex queueMutex;
    MEventList incomingEvents { mlimits::maxQueuedEvents };
    // No later than the stamp of the oldest event in incomingEvents
    // (noIncomingStamp: none). Stored only under queueMutex: by queueMidi when
    // the list goes from empty to not, by the audio thread when it takes the
    // list in. Read without the lock by the audio thread when the lock is busy:
    // its own events stamped from here on then wait with the list.
    static constexpr uint64_t noIncomingStamp = UINT64_MAX;
    std::atomic<uint64_t> oldestIncomingStamp { noIncomingStamp };
    // The audio thread's own events (queueBlockMidi, queueWaitingMidi, the reset
    // resetControllers asks for there): only the thread inside a RenderScope
    // reads or writes it, so a load, whose thread never opens one, never touches
    // it while the owner keeps feeding it during the load.
    MEventList blockEvents { mlimits::maxQueuedEvents };
    // Audio thread only: the block's events, and those a busy active set held
    // back from the previous block (from nextEvent on, kept in front). Room for
    // both lists at once, so a carried block never loses events. ms: the render
    // clock when a waited event came (below 0: at its sample); unheard: a note-on
    // that began and ended while no block rendered, or the note-off that ended it.
    struct DueEvent
    {
        MMidiEvent event;
        double ms = -1.0;
        bool waited = false;
        bool unheard = false;
    };
    std::vector<DueEvent> processingEvents;
    size_t nextEvent = 0;
    bool eventsDeferred = false;   // the active set was busy: the rest of the block's events wait
    // Written by the audio thread, read by any: events in blockEvents and held
    // back, for getQueuedEventCount.
    std::atomic<int> audioWaitingEvents { 0 };
    // Raised by the audio thread at a silent block, lowered when a block renders:
    // queueMidi marks what comes meanwhile as waited.
    std::atomic<bool> blocksSilent { false };
    // Audio thread: where the current silent block began on the render clock,
    // its rate and its length in samples.
    double silentBlockStartMs = 0.0;
    double silentBlockRate = 44100.0;
    int silentBlockSamples = 0;
    // Audio thread, scratch of markUnheardNotes, sized once: per channel and key,
    // the place (1-based, in processingEvents) before which every waited note-on
    // has ended, the place and pedal press of the newest waited note-off under
    // the pedal, the last note-on's verdict; per pedal press, whether a waited
    // release ended it.
    std::vector<uint32_t> endedBefore, heldOffAt, heldOffPress;
    std::vector<uint8_t> lastNoteOnUnheard, pressEnded;

    // Guards activeGroups: the audio thread's trigger rules and note walks meet
    // the window's group selection here. Held only for short, non-blocking work;
    // the audio thread only tries it (an event or a selection that finds it busy
    // waits for the next block), other threads take it.
    mutable std::mutex activeGroupsLock;
    std::vector<MGroup*> activeGroups;

    // Held by the streaming sweep, by every step that destroys zones, voices or
    // the embedded stream (a load holds it throughout, so it is recursive) and by
    // every recomputation of a group's zones: the sweep's zone work, a rate
    // change's walk, a restore's, an offline block's. Taken on the audio thread
    // only offline (serveZoneWorkOffline), by trying it and waiting between
    // tries as for a refill, so closing ends that wait too; the sweep only
    // tries it (and tries again soon), so a long load never delays the refills
    // of other instruments.
    std::recursive_mutex streamLock;

    FILE* embeddedStream = nullptr;           // owned; the file of an embedded-sample instrument

    uint64_t sampleMemoryBudget;
    uint64_t sampleMemoryInUse = 0;

    bool poolStreaming = true;
    bool poolSixteenBit = true;
    int poolStreamFrames = 44100;

    std::atomic<int> maximumBlockSize { 0 };
    std::atomic<bool> offlineRendering { false };
    std::atomic<uint64_t> lateRefills { 0 };
    // An offline block waiting for a refill meets the streaming thread here:
    // refillsServed counts the halves it filled, refillWaiters the blocks that
    // wait (seq_cst, so that either the filler sees a waiter or the waiter
    // sees the count move), refillWaitLock and refillWaitCondition carry the
    // wake-up. refillWaitsEnded: the owner closes, nobody waits any more.
    std::atomic<uint64_t> refillsServed { 0 };
    std::atomic<int> refillWaiters { 0 };
    std::atomic<bool> refillWaitsEnded { false };
    std::mutex refillWaitLock;
    std::condition_variable refillWaitCondition;

    uint8_t lastVelocity[128];
    double noteOnTime[128] {};   // render clock, milliseconds
    uint8_t controllerValues[128] {};   // audio thread writes, the window reads (mrecord)
    uint8_t program = 0;
    std::atomic<MGroup*> currentGroup { nullptr };   // the window's group; read by the state chunk
    std::atomic<bool> shuttingDown { false };
    bool sustain = false;
    // Audio thread: the render clock, milliseconds of the host's blocks, rendered
    // or silent (note times and voice ages follow it, so a render is the same at
    // any speed): clockBaseMs when the rate last changed, plus the silent blocks'
    // frames since (beginSilentBlock), plus clockSamples rendered at clockRate.
    double clockBaseMs = 0.0;
    int64_t clockSamples = 0;
    double clockRate = 0.0;
    double eventMs = 0.0;   // the render clock at the sample of the event being handled
    // Wall clock at the current block's first sample; read by other threads
    // that queue events for "now" and by the window's group selection.
    std::atomic<uint32_t> blockStartMs { 0 };
    std::atomic<bool> blockStarted { false };
    std::atomic<int> lastBlockSize { 0 };
    int lastNote = 60;
    // Audio thread: the note event being handled stamps the voices it starts. A
    // Mono cut or an exclusive-group choke silences what sounded before the
    // event, never the event's own other zones (stacked, or in other groups),
    // and one event starts at most as many zones as the pool has voices.
    bool eventStarting = false;
    uint32_t eventSerial = 0;
    int eventVoiceCount = 0;
    // Audio thread: voices started so far. Each voice keeps the number of its
    // start: notes that start at one sample (a chord, stacked layers) are
    // stolen oldest first, as if they had come one after another.
    uint64_t voiceStarts = 0;
    bool startedByThisEvent (const MVoice* voice) const;
    bool eventIsFull() const { return eventStarting && eventVoiceCount >= static_cast<int> (voicePool.size()); }

    /** What applySettings hands to the render loop. */
    struct RenderSettings
    {
        uint64_t ticket = 0;
        bool hasVolume = false;
        float volumeTarget = 1.0f;
        bool hasPan = false;
        float panLeft = 1.0f;
        float panRight = 1.0f;
        float lfoRate = 0.0f;   // Hz: the audio thread works out the step at its own rate
        bool hasLfoTable = false;
        float lfoTable[MLFO::tableSize + 1] {};
        bool hasFilter = false;
        int filterType = 0;      // MBiquadType
        double filterHz = 0.0;   // designed by the audio thread at its own rate
    };
    MSnapshotMailbox<RenderSettings, 8> renderSettingsMailbox;
    RenderSettings makeRenderSettings (bool withLfoTable) const;
    void takeRenderPart (const RenderSettings& next);
    // Audio thread: the ticket of the newest values set in place, per part. A
    // copy from the mailbox made from older reads of the record leaves them be.
    uint64_t volumeTicket = 0;
    uint64_t renderTicket = 0;   // pan gains, LFO step, master filter
    // The thread inside a RenderScope (none: no thread renders); settings applied
    // on it (controllers) take effect at once, in event order, instead of at the
    // next sample. Only RenderScope stores it, on the thread it names or with the
    // value it found there; any thread reads it to compare with its own id, so
    // relaxed access suffices (no other thread ever stores a reader's own id).
    std::atomic<std::thread::id> renderThread {};

    // Audio thread only. samplePerRun makes every sample a run of its own and
    // walks the voices at every sample: the reference the tests compare the runs
    // with (tests/support/RenderSeam.h), set while no block renders.
    bool samplePerRun = false;
    bool lastBlockSilent = true;
    friend struct MRenderSeam;

    MLFO lfo;
    float lfoValue = 0.0f;
    BiquadSection masterFilter[2];
    // What the master filter is designed from (type -1: never designed). A copy
    // of the settings carries these, not coefficients, so a copy made before a
    // rate change still designs the filter for the rate in force. Audio thread;
    // a rate change redesigns the filter from them while no block renders.
    int masterFilterType = -1;
    double masterFilterHz = 0.0;
    void designMasterFilter();
    MEffects effects;
    float tempo = 120.0f;
    int beatsPerBar = 4;
    float pitchRatio = 1.0f;
    std::atomic<float> pitchRatioTarget { 1.0f };   // the window's bend and the audio thread's
    bool pitchGliding = false;
    std::atomic<float> pitchBend { 0.0f };
    std::atomic<int> bendRange { defaultBendRange };   // controller 6 (audio) and the window's bend
    // Audio thread: the pan's gains (targets) and the gains heard, which move
    // toward them by the volume's steps, so that a pan change does not click.
    float panLeft = 1.0f;
    float panRight = 1.0f;
    float panGainLeft = 1.0f;
    float panGainRight = 1.0f;
    float volumeGain = 1.0f;
    float volumeTarget = 1.0f;
    std::atomic<float> sampleRate { 44100.0f };     // the host's thread sets it; every thread reads it

};
