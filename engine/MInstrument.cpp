// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MInstrument.h"

#include "engine/MDSVoice.h"
#include "engine/MGroup.h"
#include "engine/MMath.h"
#include "engine/MStreamThread.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Random.h"
#include "resources/DefaultLayout.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

namespace
{
// Instances of the process; the first seeds the random generator.
std::mutex instanceLock;
int instanceCount = 0;

constexpr int defaultStreamFrames = 44100;
constexpr int defaultPolyphony = 32;
} // namespace

MInstrument::MInstrument() : sampleMemoryBudget (platform::physicalMemoryBytes() / 2)
{
    std::fill (std::begin (lastVelocity), std::end (lastVelocity), uint8_t { 127 });

    std::memset (&settings, 0, sizeof (settings));
    settings.streamFrames = settings.requestedStreamFrames = defaultStreamFrames;
    settings.sixteenBit = settings.requestedSixteenBit = 1;
    settings.diskStreaming = settings.requestedDiskStreaming = 1;
    settings.polyphony = settings.requestedPolyphony = defaultPolyphony;
    resetDefaults();

    // The queues never grow on the audio thread: they are sized once, here.
    const auto dueRoom = static_cast<size_t> (2 * (mlimits::maxQueuedEvents + MEventList::endingReserve));
    processingEvents.reserve (dueRoom);
    constexpr auto channelKeys = static_cast<size_t> (MEventList::channelKeys);
    endedBefore.assign (channelKeys, 0);
    heldOffAt.assign (channelKeys, 0);
    heldOffPress.assign (channelKeys, 0);
    lastNoteOnUnheard.assign (channelKeys, 0);
    pressEnded.assign (dueRoom + 2, 0);   // a press per event at most, and the one down before them

    buildVoicePool();

    clearInstrument();
    activateGroup (addGroup ("Default Group"));
    currentGroup.store (getGroup (0));
    resetDefaults();
    applySettings();

    mstream::registerThreadClient (this);
    std::lock_guard<std::mutex> guard (instanceLock);
    if (++instanceCount == 1)
        platform::seedRandom (static_cast<uint32_t> (platform::calendarSeconds()));
}

MInstrument::~MInstrument()
{
    shuttingDown.store (true);
    endRefillWaits();

    // After this no sweep runs for this instrument.
    mstream::unregisterThreadClient (this);
    {
        std::lock_guard<std::mutex> guard (instanceLock);
        --instanceCount;
    }

    clearInstrument();
    deleteVoices();
}

void MInstrument::resetDefaults()
{
    auto s = mrecord::copy (settings);
    s.interpolation = MInterpolation::Optimal;
    s.velocityCurve = MVelocityCurve::Normal;
    s.volume = 0.0f;
    s.pan = 0.0f;
    s.lfoShape = MLFOShape::Triangle;
    s.lfoTarget = MLFOTarget::Pitch;
    s.modSource = MModSource::ModWheel;
    s.lfoRate = 3.0f;
    s.lfoDepth = 0.0f;
    s.reverbSend = 0.0f;
    s.velocityMinDb = -48;
    s.velocityOffsetDb = 0;
    s.clipOutput = 1;
    resetEffectSettings (s);
    mrecord::assign (settings, s);

    name = "Untitled";
    vendor = "Quenvale";
    backgroundImage.reset();
    backgroundImageSize = 0;
    layoutXml = resources::defaultPlayerLayout;
}

void MInstrument::clearInstrument()
{
    std::lock_guard<std::recursive_mutex> guard (streamLock);
    deleteGroupsLocked();
    backgroundImage.reset();
    backgroundImageSize = 0;
    infoText.clear();
    libraryNames.clear();
    // The groups' embedded sound files read from this stream: it goes after them.
    if (embeddedStream != nullptr)
    {
        std::fclose (embeddedStream);
        embeddedStream = nullptr;
    }
}

void MInstrument::deleteGroups()
{
    std::lock_guard<std::recursive_mutex> guard (streamLock);
    deleteGroupsLocked();
}

void MInstrument::deleteGroupsLocked()
{
    currentGroup.store (nullptr);
    {
        std::lock_guard<std::mutex> guard (activeGroupsLock);
        activeGroups.clear();
    }
    for (auto* group : groups)
        delete group;
    groups.clear();
}

void MInstrument::newInstrument()
{
    clearInstrument();
    activateGroup (addGroup ("Default Group"));
    currentGroup.store (getGroup (0));
    resetDefaults();
    applySettings();
}

// ---------------------------------------------------------------------------
// Groups

MGroup* MInstrument::addGroup (const std::string& groupName)
{
    // The streaming thread walks the groups when it serves the audio thread's
    // requests: the list grows only under the stream lock.
    std::lock_guard<std::recursive_mutex> streaming (streamLock);
    auto* group = new MGroup();
    group->name = groupName;
    groups.push_back (group);
    {
        // The active set can then grow on the audio thread without allocating;
        // room doubles, so a load of many groups copies the set only a few times.
        std::lock_guard<std::mutex> guard (activeGroupsLock);
        if (activeGroups.capacity() < groups.size())
            activeGroups.reserve (std::max (groups.size(), 2 * activeGroups.capacity()));
    }
    currentGroup.store (groups.back());
    return group;
}

bool MInstrument::joinActiveSetLocked (MGroup* group)
{
    if (std::find (activeGroups.begin(), activeGroups.end(), group) != activeGroups.end())
        return false;
    if (activeGroups.size() >= activeGroups.capacity())
        return false;   // not one of this instrument's groups
    activeGroups.push_back (group);
    mrecord::store (group->settings.active, 1);
    return true;
}

bool MInstrument::leaveActiveSetLocked (MGroup* group)
{
    auto found = std::find (activeGroups.begin(), activeGroups.end(), group);
    if (found == activeGroups.end())
        return false;
    activeGroups.erase (found);
    mrecord::store (group->settings.active, 0);
    return true;
}

void MInstrument::notifyGroupsChanged()
{
    // The delegate may wait on other threads (its owner looks up its window): the
    // audio thread leaves the notice to the streaming thread.
    if (isRenderThread())
        requestWork (groupsNoticeWork);
    else if (ZUBDelegate* target = delegate.load())
        target->groupsChanged();
}

void MInstrument::setDelegate (ZUBDelegate* newDelegate)
{
    delegate.store (newDelegate);
    // The streaming thread calls the delegate only under the stream lock: once
    // the lock is free, no call to the previous one is running.
    std::lock_guard<std::recursive_mutex> streaming (streamLock);
}

void MInstrument::activateGroup (MGroup* group)
{
    if (group == nullptr)
        return;
    bool joined = false;
    {
        std::lock_guard<std::mutex> guard (activeGroupsLock);
        joined = joinActiveSetLocked (group);
    }
    if (joined)
        notifyGroupsChanged();
}

void MInstrument::deactivateGroup (MGroup* group)
{
    if (group == nullptr)
        return;
    bool left = false;
    {
        std::lock_guard<std::mutex> guard (activeGroupsLock);
        left = leaveActiveSetLocked (group);
    }
    if (left)
        notifyGroupsChanged();
}

void MInstrument::clearActiveGroups()
{
    std::lock_guard<std::mutex> guard (activeGroupsLock);
    clearActiveSetLocked();
}

void MInstrument::clearActiveSetLocked()
{
    for (auto* group : activeGroups)
        mrecord::store (group->settings.active, 0);
    activeGroups.clear();
}

bool MInstrument::isGroupActive (const MGroup* group) const
{
    // Set and cleared with membership, under the lock: reading it never waits on
    // the audio thread's trigger rules.
    return group != nullptr && mrecord::load (group->settings.active) == 1;
}

void MInstrument::selectGroup (int index)
{
    if (getGroup (index) == nullptr)
        return;
    setCurrentGroup (index);
    if (isRenderThread())
    {
        // The active set is busy: the next block makes the change.
        if (! applyGroupSelection (index))
            pendingSelection.store (index);
        return;
    }
    pendingSelection.store (index);
    // With no block rendered for a while nobody else would make the change.
    const bool audioIdle = ! blockStarted.load() || platform::milliseconds() - blockStartMs.load() > mlimits::audioIdleMs;
    if (audioIdle)
    {
        const int waiting = pendingSelection.exchange (-1);
        if (waiting >= 0)
            applyGroupSelection (waiting);
    }
}

bool MInstrument::applyGroupSelection (int index)
{
    MGroup* group = getGroup (index);
    if (group == nullptr)
        return true;
    // The audio thread only tries the lock: false, nothing changed, when busy.
    std::unique_lock<std::mutex> guard (activeGroupsLock, std::defer_lock);
    if (! isRenderThread())
        guard.lock();
    else if (! guard.try_lock())
        return false;
    clearActiveSetLocked();
    const bool joined = joinActiveSetLocked (group);
    guard.unlock();
    if (joined)
        notifyGroupsChanged();
    return true;
}

int MInstrument::getActiveGroupCount() const
{
    std::lock_guard<std::mutex> guard (activeGroupsLock);
    return static_cast<int> (activeGroups.size());
}

MGroup* MInstrument::getActiveGroup (int index) const
{
    std::lock_guard<std::mutex> guard (activeGroupsLock);
    return index >= 0 && index < static_cast<int> (activeGroups.size()) ? activeGroups[static_cast<size_t> (index)] : nullptr;
}

MGroup* MInstrument::getGroup (int index) const
{
    return index >= 0 && index < static_cast<int> (groups.size()) ? groups[static_cast<size_t> (index)] : nullptr;
}

void MInstrument::setCurrentGroup (int index) { currentGroup.store (getGroup (index)); }

int MInstrument::getCurrentGroupIndex() const
{
    const MGroup* current = currentGroup.load();
    auto found = std::find (groups.begin(), groups.end(), current);
    return current != nullptr && found != groups.end() ? static_cast<int> (found - groups.begin()) : -1;
}

// ---------------------------------------------------------------------------
// Voice pool

int mlimits::streamFramesWithinBudget (int voices, int requestedFrames, bool sixteenBit)
{
    // Two halves of stereo frames per voice.
    const int64_t bytesPerFrame = 2 * 2 * (sixteenBit ? 2 : 4);
    const int64_t most = maxStreamBytes / (std::max<int64_t> (voices, 1) * bytesPerFrame);
    return static_cast<int> (std::clamp<int64_t> (std::min<int64_t> (requestedFrames, most), minStreamFrames, maxStreamFrames));
}

void MInstrument::buildVoicePool()
{
    std::lock_guard<std::recursive_mutex> guard (streamLock);
    deleteVoicesLocked();

    auto& s = settings;
    const int voices = std::clamp (mrecord::load (s.polyphony), mlimits::minPolyphony, mlimits::maxPolyphony);
    int frames = std::clamp (mrecord::load (s.streamFrames), mlimits::minStreamFrames, mlimits::maxStreamFrames);
    const bool streams = mrecord::load (s.diskStreaming) != 0;
    const bool sixteen = mrecord::load (s.sixteenBit) != 0;

    if (streams)
        frames = mlimits::streamFramesWithinBudget (voices, frames, sixteen);

    // The active fields describe the pool that exists.
    mrecord::store (s.polyphony, voices);
    mrecord::store (s.streamFrames, frames);
    poolStreaming = streams;
    poolSixteenBit = sixteen;
    poolStreamFrames = frames;

    try
    {
        voicePool.reserve (static_cast<size_t> (voices));
        for (int i = 0; i < voices; ++i)
        {
            if (streams)
            {
                auto voice = std::make_unique<MDSVoice> (*this);
                if (! voice->allocateBuffers (frames, sixteen))
                    throw std::bad_alloc();
                streamVoices.push_back (voice.get());
                voicePool.push_back (voice.release());
            }
            else
            {
                voicePool.push_back (new MVoice (*this));
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        // Keep whatever was built: a smaller pool still plays.
        mrecord::store (s.polyphony, static_cast<int32_t> (voicePool.size()));
    }
}

void MInstrument::deleteVoices()
{
    std::lock_guard<std::recursive_mutex> guard (streamLock);
    deleteVoicesLocked();
}

void MInstrument::deleteVoicesLocked()
{
    for (auto* voice : voicePool)
    {
        voice->silence();
        delete voice;
    }
    voicePool.clear();
    streamVoices.clear();
}

void MInstrument::applyPendingSettings()
{
    auto& s = settings;
    mrecord::store (s.streamFrames, mrecord::load (s.requestedStreamFrames));
    mrecord::store (s.sixteenBit, mrecord::load (s.requestedSixteenBit));
    mrecord::store (s.diskStreaming, mrecord::load (s.requestedDiskStreaming));
    mrecord::store (s.polyphony, mrecord::load (s.requestedPolyphony));
}

MVoice* MInstrument::getVoice (int index) const
{
    return index >= 0 && index < static_cast<int> (voicePool.size()) ? voicePool[static_cast<size_t> (index)] : nullptr;
}

void MInstrument::stopAllVoices()
{
    for (auto* voice : voicePool)
        if (voice->isActive())
            voice->finish();
}

void MInstrument::releaseVoices (bool onlyHeld, bool kill)
{
    if (shuttingDown.load())
        return;
    if (! isRenderThread())
    {
        pendingVoiceWork.fetch_or (onlyHeld ? (kill ? killHeldRequest : releaseHeldRequest)
                                            : (kill ? killAllRequest : releaseAllRequest));
        return;
    }
    for (auto* voice : voicePool)
    {
        // A note that waits for its stolen voice ends with the others: a kill
        // (all sound off, the window's panic) drops it before it starts, a
        // release lets it go as its note-off would, and the pedal lets go of it.
        if (! onlyHeld && kill)
        {
            voice->clearPending();
        }
        else if (! kill)
        {
            voice->releaseHeldWaitingNote (samplesHeldSinceStart (voice));
            if (! onlyHeld)
                voice->releaseWaitingNote (false, samplesHeldSinceStart (voice));
        }
        if (! voice->isActive() || (onlyHeld && ! voice->isHeld()))
            continue;
        if (kill)
            voice->kill();
        else
            voice->release();
    }
}

void MInstrument::serveVoiceRequests()
{
    // Audio thread, at a block's start: the group selection and the voice
    // changes other threads asked for.
    if (pendingSelection.load (std::memory_order_relaxed) >= 0)
    {
        const int selected = pendingSelection.exchange (-1);
        if (selected >= 0 && ! applyGroupSelection (selected))
        {
            // The active set is busy: the selection waits for the next block (a
            // newer one asked for meanwhile wins), and so do the block's events,
            // which came after it.
            int none = -1;
            pendingSelection.compare_exchange_strong (none, selected);
            eventsDeferred = true;
        }
    }
    if (pendingVoiceWork.load (std::memory_order_relaxed) == 0)
        return;
    const uint32_t work = pendingVoiceWork.exchange (0);
    if ((work & killAllRequest) != 0)
        releaseVoices (false, true);
    else if ((work & releaseAllRequest) != 0)
        releaseVoices (false, false);
    if ((work & killHeldRequest) != 0)
        releaseVoices (true, true);
    if ((work & releaseHeldRequest) != 0)
        releaseVoices (true, false);
}

bool MInstrument::reserveSampleMemory (uint64_t bytes)
{
    if (bytes > sampleMemoryBudget || sampleMemoryInUse > sampleMemoryBudget - bytes)
        return false;
    sampleMemoryInUse += bytes;
    return true;
}

void MInstrument::releaseSampleMemory (uint64_t bytes)
{
    sampleMemoryInUse -= std::min (bytes, sampleMemoryInUse);
}

void MInstrument::silenceAllVoices()
{
    std::lock_guard<std::recursive_mutex> guard (streamLock);
    for (auto* voice : voicePool)
        voice->silence();
    for (auto* voice : streamVoices)
        voice->cancelRefills();
}

// ---------------------------------------------------------------------------
// Settings and host state

void MInstrument::setPanGains (float p)
{
    // The LFO's pan: a modulation, heard at once as its shape has it.
    if (panGains (p, panLeft, panRight))
    {
        panGainLeft = panLeft;
        panGainRight = panRight;
    }
}

MInstrument::RenderSettings MInstrument::makeRenderSettings (bool withLfoTable) const
{
    RenderSettings next;

    const float volume = mrecord::load (settings.volume);
    if (! std::isnan (volume))
    {
        const float target = std::pow (10.0f, std::min (volume, mlimits::maxVolumeDb) / 20.0f);
        next.hasVolume = true;
        next.volumeTarget = target < 0.000001f ? 0.0f : target;
    }

    next.hasPan = panGains (mrecord::load (settings.pan), next.panLeft, next.panRight);

    next.lfoRate = mrecord::load (settings.lfoRate);
    const int shape = mrecord::load (settings.lfoShape);
    if (withLfoTable && MLFO::isKnownShape (shape))
    {
        MLFO design;
        design.buildWavetable (shape);
        std::copy (design.getTable(), design.getTable() + MLFO::tableSize + 1, next.lfoTable);
        next.hasLfoTable = true;
    }

    const int mode = mrecord::load (settings.filterMode);
    if (mode > 0)
    {
        float cutoff = mrecord::load (settings.filterCutoff);
        cutoff = std::isnan (cutoff) ? 0.0f : std::clamp (cutoff, 0.0f, 1.0f);
        next.filterType = mode - 1;
        next.filterHz = std::trunc (static_cast<double> (cutoff) * 19980.0 + 20.0);
        next.hasFilter = true;
    }
    return next;
}

void MInstrument::applySettings (SettingsWritten written)
{
    if (isRenderThread())
    {
        // The render loop's values and the effects' parameters act from this
        // event on, in event order, whatever the streaming thread is doing, so an
        // export plays a controller where it stands every time (the effects'
        // mailbox is lock-free; the run that starts at this event takes it).
        // A new copy makes every effect stage run again for a while: only a
        // change of their fields hands one over.
        applyRenderPartNow();
        if (written == SettingsWritten::any)
            effects.updateParameters (settings);
        requestWork (lfoTableWork);
        return;
    }
    applySettingsNow();
}

void MInstrument::requestSettingsApply()
{
    // The render loop's values and the effects' parameters go over here, so the
    // very next block plays them: the streaming thread serves every instance's
    // refills and may be late, and an offline render must not depend on it.
    // Both hand-overs are snapshot mailboxes: a ticket (an atomic increment), a
    // copy on the stack made from field-by-field reads of the record, and a slot
    // claimed by compare-and-swap, which waits only while every slot is being
    // written by other threads at that moment. Nothing here allocates, locks,
    // posts or calls the delegate. The LFO table (built from its shape) and the
    // owner's notice are left to the streaming thread.
    publishRenderSettings (false);
    effects.updateParameters (settings);
    requestWork (lfoTableWork);
}

void MInstrument::publishRenderSettings (bool withLfoTable)
{
    // The ticket comes before the record is read, so that of two threads applying
    // at once the later reading wins.
    const uint64_t ticket = renderSettingsMailbox.takeTicket();
    RenderSettings next = makeRenderSettings (withLfoTable);
    next.ticket = ticket;
    renderSettingsMailbox.publish (ticket, next);
}

void MInstrument::applySettingsNow()
{
    publishRenderSettings (true);
    effects.updateParameters (settings);

    if (ZUBDelegate* target = delegate.load())
        target->settingsChanged();
}

void MInstrument::applyRenderPartNow()
{
    // Audio thread: the values the render loop uses change now, in event order
    // (everything here is arithmetic on the record; the LFO table, which only the
    // window and files change, follows from the streaming thread's apply).
    const uint64_t ticket = renderSettingsMailbox.takeTicket();
    RenderSettings next = makeRenderSettings (false);
    next.ticket = ticket;
    volumeTicket = renderTicket = ticket;
    takeRenderPart (next);
}

void MInstrument::takeWaitingRenderSettings()
{
    RenderSettings next;
    if (! renderSettingsMailbox.take (next))
        return;
    // The table depends on the shape alone, which the audio thread never sets.
    if (next.hasLfoTable)
        lfo.setTable (next.lfoTable);
    takeRenderPart (next);
}

void MInstrument::takeRenderPart (const RenderSettings& next)
{
    // A copy made from reads older than values the audio thread set in place
    // (a controller) must not undo them.
    if (next.ticket >= volumeTicket && next.hasVolume)
        volumeTarget = next.volumeTarget;
    if (next.ticket < renderTicket)
        return;
    if (next.hasPan)
    {
        panLeft = next.panLeft;
        panRight = next.panRight;
    }
    lfo.setRate (next.lfoRate);
    if (next.hasFilter)
    {
        masterFilterType = next.filterType;
        masterFilterHz = next.filterHz;
        designMasterFilter();
    }
}

void MInstrument::designMasterFilter()
{
    // A few trigonometric functions: nothing here waits or allocates. The
    // states continue unchanged.
    if (masterFilterType < 0)
        return;
    const double rate = getSampleRate();
    const double hz = std::min (masterFilterHz, static_cast<double> (mlimits::maxDesignFraction) * rate);
    float coefficients[5];
    designBiquad (coefficients, masterFilterType, hz, rate, 1.0, 0.0);
    for (auto& section : masterFilter)
        std::copy (std::begin (coefficients), std::end (coefficients), section.coefficients);
}

void MInstrument::updateGroupZones (MGroup* group)
{
    if (group == nullptr)
        return;
    // Whoever recomputes zones does it under streamLock: the streaming thread,
    // or an offline block, which does not wait for that thread.
    group->markZonesStale();
    zonesWaiting.store (true, std::memory_order_release);
    requestWork (zonesWork);
}

void MInstrument::updateGroupZonesNow (MGroup* group)
{
    if (group == nullptr)
        return;
    const std::lock_guard<std::recursive_mutex> zones (streamLock);
    group->updateZones();
}

MInstrument::RenderScope::RenderScope (MInstrument& instrument)
    : owner (instrument), previous (instrument.renderThread.exchange (std::this_thread::get_id(), std::memory_order_relaxed))
{
}

MInstrument::RenderScope::~RenderScope() { owner.renderThread.store (previous, std::memory_order_relaxed); }

void MInstrument::requestWork (uint32_t work)
{
    // Any thread: a flag and a wake-up, neither of which can wait.
    pendingWork.fetch_or (work, std::memory_order_release);
    mstream::wakeStreamThread();
}

void MInstrument::requestGroupScale (int slot, uint8_t value)
{
    pendingScale[slot].store (value, std::memory_order_relaxed);
    zonesWaiting.store (true, std::memory_order_release);
    requestWork (zonesWork | settingsWork);
    // An export plays the controller at its own sample, wherever the streaming
    // thread is (the audio thread holds no other lock here).
    if (isOfflineRendering() && isRenderThread())
        serveZoneWorkOffline();
}

bool MInstrument::serveZoneWorkLocked()
{
    // Under streamLock: the group-scale controllers, each with its newest value,
    // then every group's zones that were written meanwhile. True when any zone
    // was recomputed.
    if (! zonesWaiting.exchange (false, std::memory_order_acquire))
        return false;
    static constexpr float MGroupSettings::*scaleFields[numScaleControllers] = {
        &MGroupSettings::releaseScale, &MGroupSettings::attackScale, &MGroupSettings::decayScale, &MGroupSettings::sustainScale
    };
    bool scaled = false;
    for (int slot = 0; slot < numScaleControllers; ++slot)
    {
        const int32_t value = pendingScale[slot].exchange (-1, std::memory_order_relaxed);
        if (value < 0)
            continue;
        // Sustain spans 0..2 over the controller's range, the others 0..2 at 63.5 steps.
        const float scale = slot == 3 ? static_cast<float> (value) / 127.0f * 2.0f : static_cast<float> (value) / 63.5f;
        for (auto* group : groups)
            mrecord::store (group->settings.*scaleFields[slot], scale);
        scaled = true;
    }
    bool zonesChanged = false;
    for (auto* group : groups)
        if (group->takeZonesStale() || scaled)
        {
            group->updateZones();
            zonesChanged = true;
        }
    return zonesChanged;
}

void MInstrument::serveZoneWorkOffline()
{
    // Audio thread, rendering offline, where a block may wait: the zone work
    // asked for before this point, under the lock of every recomputation. The
    // lock comes first: a sweep takes the flag as it begins and recomputes
    // after, so only once its lock is free are its zones whole. The streaming
    // thread holds it for a sweep at most (no load runs while a block
    // renders), but a sweep may hang in a file read: the block waits as for a
    // refill, and gives up, keeping the zones as they are, when the waits end
    // (the owner closes, or the instrument shuts down). The owner's notice
    // still comes from the streaming thread.
    std::unique_lock<std::recursive_mutex> zones (streamLock, std::try_to_lock);
    while (! zones.owns_lock())
    {
        if (! waitForRefill (getRefillsServed()))
            return;
        zones.try_lock();
    }
    if (serveZoneWorkLocked())
        requestWork (zonesNoticeWork);
}

void MInstrument::serveRequests()
{
    const uint32_t work = pendingWork.exchange (0, std::memory_order_acquire);
    if (work == 0)
        return;

    bool zonesChanged = (work & zonesNoticeWork) != 0;
    if ((work & zonesWork) != 0)
        zonesChanged = serveZoneWorkLocked() || zonesChanged;

    if ((work & settingsWork) != 0)
    {
        applySettingsNow();
    }
    else
    {
        // The values the caller handed over stand; the copy carrying the table
        // repeats them as the record now has them.
        const bool tableWanted = (work & lfoTableWork) != 0;
        if (tableWanted)
            publishRenderSettings (true);
        if (zonesChanged || tableWanted)
            if (ZUBDelegate* target = delegate.load())
                target->settingsChanged();
    }

    if ((work & groupsNoticeWork) != 0)
        if (ZUBDelegate* target = delegate.load())
            target->groupsChanged();
}

void MInstrument::setSampleRate (float rate)
{
    // A rate this low (or not a number) would divide envelopes and filters by
    // nothing, one this high overflow the effects' buffers; the previous rate stays.
    if (! std::isfinite (rate) || rate < mlimits::minSampleRate || rate > mlimits::maxSampleRate)
        return;

    // The effects first: a rate whose lines memory cannot hold is refused whole,
    // and engine and effects go on at the rate they had.
    if (! effects.prepare (static_cast<double> (rate)))
        return;
    const float previousRate = sampleRate.exchange (rate);
    effects.setTempo (tempo, beatsPerBar);
    // No block renders: the audio thread's LFO and master filter take the rate
    // here, keeping the LFO's speed in Hz and the filter's cutoff. Settings
    // applied before at the old rate (a load's, a restore's), and copies of them
    // still on their way, carry only those, so they need nothing more.
    lfo.setSampleRate (rate);
    designMasterFilter();
    // A note held across the change keeps its pitch and glide.
    if (previousRate != rate)
        for (auto* voice : voicePool)
            voice->followSampleRate (static_cast<double> (previousRate) / static_cast<double> (rate));

    if (! shuttingDown.load())
    {
        // The streaming thread's zone work (a scale controller, a group's
        // parameter) may be under way from the old rate: under its lock, what it
        // stores cannot land after these. Recursive: a load holds it already.
        const std::lock_guard<std::recursive_mutex> streaming (streamLock);
        for (auto* group : groups)
            group->updateZones();
    }
}

void MInstrument::setTempo (float bpm, int beats)
{
    if (! std::isfinite (bpm))
        return;
    if (std::abs (tempo - bpm) <= 0.1f && beats == beatsPerBar)
        return;
    tempo = bpm;
    beatsPerBar = beats;
    effects.setTempo (bpm, beats);
    // On the audio thread too (the processor passes the tempo before each block):
    // the effects' mailbox is lock-free, and the block about to render plays it.
    if (mrecord::load (settings.delayEnable) != 0)
        effects.updateParameters (settings);
}

void MInstrument::setPitchBend (float value)
{
    pitchBend.store (value, std::memory_order_relaxed);
    pitchRatioTarget.store (semitonesToRatio (static_cast<float> (getBendRange()) * value), std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Streaming

void MInstrument::threadCallback()
{
    if (shuttingDown.load())
        return;
    std::unique_lock<std::recursive_mutex> guard (streamLock, std::try_to_lock);
    if (! guard.owns_lock())
    {
        // Being loaded, torn down or walked for a rate: what was asked of this
        // instrument waits, and the streaming thread looks again soon rather
        // than at whatever wakes it next.
        if (pendingWork.load (std::memory_order_relaxed) != 0)
            mstream::retrySoon();
        return;
    }
    // Refills first: a late one is heard as a gap.
    if (poolStreaming)
        for (auto* voice : streamVoices)
            voice->servicePendingRefill();
    serveRequests();
}

void MInstrument::setMaximumBlockSize (int samples)
{
    maximumBlockSize.store (std::clamp (samples, 0, mlimits::maxHeadBlockSize), std::memory_order_relaxed);
}

void MInstrument::endRefillWaits()
{
    refillWaitsEnded.store (true);
    const std::lock_guard<std::mutex> guard (refillWaitLock);
    refillWaitCondition.notify_all();
}

bool MInstrument::waitForRefill (uint64_t seen)
{
    auto ended = [this] { return refillWaitsEnded.load() || shuttingDown.load(); };
    if (ended())
        return false;
    mstream::wakeStreamThread();
    refillWaiters.fetch_add (1);
    {
        std::unique_lock<std::mutex> guard (refillWaitLock);
        refillWaitCondition.wait_for (guard, std::chrono::milliseconds (mlimits::refillWaitPollMs),
                                      [&] { return refillsServed.load() != seen || ended(); });
    }
    refillWaiters.fetch_sub (1);
    return ! ended();
}

void MInstrument::refillServed()
{
    refillsServed.fetch_add (1);
    if (refillWaiters.load() > 0)
    {
        const std::lock_guard<std::mutex> guard (refillWaitLock);
        refillWaitCondition.notify_all();
    }
}
