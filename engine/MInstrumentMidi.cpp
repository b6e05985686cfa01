// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI queues, event dispatch, group trigger rules, zone starts and voice
// allocation of MInstrument. Everything from takeQueuedEvents on runs on the
// audio thread.
#include "engine/MInstrument.h"

#include "engine/MGroup.h"
#include "engine/MMath.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr uint8_t noteOffType = 0x80;
constexpr uint8_t noteOnType = 0x90;
constexpr uint8_t polyPressureType = 0xA0;
constexpr uint8_t controllerType = 0xB0;
constexpr uint8_t programType = 0xC0;
constexpr uint8_t channelPressureType = 0xD0;
constexpr uint8_t pitchBendType = 0xE0;
constexpr uint8_t systemType = 0xF0;
constexpr uint8_t sustainController = 64;

constexpr uint8_t allSoundOff = 120, resetAllControllersNumber = 121, allNotesOff = 123;

bool isController (const MMidiEvent& event, uint8_t number)
{
    return (event.status & 0xF0) == controllerType && event.data1 == number;
}

/** Controllers a reset leaves as they are. */
constexpr uint8_t keptByReset[] = { 6, 7, 8, 10, 11, 40, 43, 72, 73, 74, 75, 76, 89, 91, 121 };
bool isKeptByReset (uint8_t number)
{
    return std::find (std::begin (keptByReset), std::end (keptByReset), number) != std::end (keptByReset);
}
} // namespace

void MInstrument::queueMidi (uint8_t type, uint8_t channel, uint8_t data1, uint8_t data2, int sampleOffset)
{
    // MIDI data bytes are 7-bit; a larger one comes from a malformed event or a
    // control bound to something other than a MIDI controller. Such events are
    // dropped before they can index any 128-entry table.
    if (data1 > 127 || data2 > 127)
        return;

    MMidiEvent event;
    event.status = static_cast<uint8_t> ((type & 0xF0) | (channel & 0x0F));
    event.data1 = data1;
    event.data2 = data2;
    event.sampleOffset = sampleOffset;

    if (sampleOffset == -1)
    {
        // "Now": the time since the current block began, in samples, kept inside
        // a block (before the first block there is no "since").
        int offset = 0;
        if (blockStarted.load())
        {
            const uint32_t elapsedMs = platform::milliseconds() - blockStartMs.load();
            const double samples = static_cast<double> (elapsedMs) * static_cast<double> (getSampleRate()) / 1000.0;
            const int limit = std::max (lastBlockSize.load() - 1, 0);
            offset = static_cast<int> (std::clamp (samples, 0.0, static_cast<double> (limit)));
        }
        event.sampleOffset = offset;
    }

    // The stamp is drawn under the lock, so the list stays in stamp order.
    // Blocks silent meanwhile: the event waited with theirs.
    MEventList::Entry entry;
    entry.event = event;
    entry.waited = blocksSilent.load (std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard (queueMutex);
    // Stored before the stamp is drawn (so no later than the stamp), and the
    // draw releases it: a block event stamped after this one is drawn after it,
    // and the audio thread that drew it sees this when the lock is busy.
    if (incomingEvents.empty())
        oldestIncomingStamp.store (nextEventStamp.load (std::memory_order_relaxed), std::memory_order_relaxed);
    entry.stamp = nextEventStamp.fetch_add (1, std::memory_order_acq_rel);
    incomingEvents.add (entry);
}

void MInstrument::queueRawMidi (const uint8_t bytes[3], int sampleOffset)
{
    queueMidi (static_cast<uint8_t> (bytes[0] & 0xF0), static_cast<uint8_t> (bytes[0] & 0x0F), bytes[1], bytes[2], sampleOffset);
}

namespace
{
/** The block list's entry for three bytes of the host's, or false for data bytes
    out of range (queueMidi drops them as well). */
bool blockEntryFor (const uint8_t bytes[3], int sampleOffset, MEventList::Entry& entry)
{
    if (bytes[1] > 127 || bytes[2] > 127)
        return false;
    entry.event.status = bytes[0];
    entry.event.data1 = bytes[1];
    entry.event.data2 = bytes[2];
    entry.event.sampleOffset = sampleOffset;
    return true;
}
}

void MInstrument::addBlockEntry (MEventList::Entry& entry)
{
    entry.stamp = nextEventStamp.fetch_add (1, std::memory_order_acq_rel);
    blockEvents.add (entry);
    noteAudioWaiting();
}

void MInstrument::queueBlockMidi (const uint8_t bytes[3], int sampleOffset)
{
    MEventList::Entry entry;
    if (blockEntryFor (bytes, sampleOffset, entry))
        addBlockEntry (entry);
}

void MInstrument::beginSilentBlock (int numSamples, double rate)
{
    // The host's time goes on while nothing renders: note times and voice ages
    // follow it, so a key released meanwhile was held for as long as it was.
    // A host rate the engine refuses (mlimits) would stop the clock or overrun
    // it: the frames pass at the engine's own rate instead.
    const bool rateInRange = rate >= static_cast<double> (mlimits::minSampleRate) && rate <= static_cast<double> (mlimits::maxSampleRate);
    silentBlockRate = rateInRange ? rate : static_cast<double> (getSampleRate());
    silentBlockStartMs = renderClockMs (0);
    silentBlockSamples = std::max (numSamples, 0);
    if (numSamples > 0)
        clockBaseMs += static_cast<double> (numSamples) * 1000.0 / silentBlockRate;
    blocksSilent.store (true, std::memory_order_relaxed);
}

void MInstrument::queueWaitingMidi (const uint8_t bytes[3], int sampleOffset)
{
    MEventList::Entry entry;
    if (! blockEntryFor (bytes, 0, entry))   // at the first sample that renders
        return;
    entry.waited = true;
    // A host's offset outside the block counts as its nearest sample.
    const int lastSample = std::max (silentBlockSamples - 1, 0);
    entry.arrivalMs = silentBlockStartMs + static_cast<double> (std::clamp (sampleOffset, 0, lastSample)) * 1000.0 / silentBlockRate;
    addBlockEntry (entry);
}

int MInstrument::getQueuedEventCount()
{
    const int waiting = audioWaitingEvents.load (std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard (queueMutex);
    return waiting + incomingEvents.size();
}

void MInstrument::noteAudioWaiting()
{
    const size_t held = eventsDeferred ? processingEvents.size() - nextEvent : 0;
    audioWaitingEvents.store (blockEvents.size() + static_cast<int> (held), std::memory_order_relaxed);
}

void MInstrument::resetControllers()
{
    // On the audio thread one reset event goes to its own list, which takes no
    // lock; dispatched, it resets the controllers at its place.
    if (isRenderThread())
    {
        const uint8_t bytes[3] = { controllerType, resetAllControllersNumber, 0 };
        queueBlockMidi (bytes, 0);
        return;
    }
    for (uint8_t number = 0; number < 128; ++number)
        if (! isKeptByReset (number))
            queueMidi (controllerType, 0, number, 0, -1);
}

bool MInstrument::resetControllerValuesLocked()
{
    // Under activeGroupsLock, at the place of a controller 121: each reset as a
    // controller event on channel 0 with value 0 stores its value and runs the
    // trigger rules; handleController then does what each does besides.
    bool changed = false;
    MMidiEvent reset;
    reset.status = controllerType;
    for (uint8_t number = 0; number < 128; ++number)
    {
        if (isKeptByReset (number))
            continue;
        mrecord::store (controllerValues[number], uint8_t { 0 });
        reset.data1 = number;
        changed = updateGroupTriggersLocked (reset) || changed;
    }
    return changed;
}

void MInstrument::takeQueuedEvents()
{
    // Audio thread, at a block's first sample. Events a busy active set held back
    // come first, due at once; then the other threads' events (when their lock is
    // free; when not, they and every event queued after them wait for the next
    // block) and the audio thread's own, merged in the order they were queued.
    // What does not fit waits in its list, still in order: nothing here allocates.
    if (nextEvent > 0)
        processingEvents.erase (processingEvents.begin(), processingEvents.begin() + static_cast<std::ptrdiff_t> (std::min (nextEvent, processingEvents.size())));
    nextEvent = 0;
    bool anyWaited = false;
    for (auto& held : processingEvents)
    {
        held.event.sampleOffset = 0;
        anyWaited = anyWaited || held.waited;
    }

    blockStartMs.store (platform::milliseconds());
    blockStarted.store (true);
    std::unique_lock<std::mutex> guard (queueMutex, std::try_to_lock);
    // When the lock is busy, the audio thread's own events stamped after the
    // oldest one waiting there wait with it, so that no event acts ahead of an
    // older one. They keep their offsets: a block late, in the same rhythm.
    // Events that waited while no block rendered are judged together
    // (markUnheardNotes): when the other threads' events wait behind the busy
    // lock, those of the silent blocks, and so every event after them, wait
    // with them whole, so a note-on is never parted from its waiting note-off.
    uint64_t waitingFrom = guard.owns_lock() ? noIncomingStamp : oldestIncomingStamp.load (std::memory_order_acquire);
    if (waitingFrom != noIncomingStamp && ! blockEvents.empty() && blockEvents.front().waited)
        waitingFrom = 0;
    const auto take = [this, &anyWaited] (MEventList& list) {
        const MEventList::Entry& entry = list.front();
        DueEvent due;
        due.event = entry.event;
        due.ms = entry.arrivalMs;
        due.waited = entry.waited;
        // What waited acts at the first sample, in the order it came.
        if (due.waited)
            due.event.sampleOffset = 0;
        anyWaited = anyWaited || due.waited;
        processingEvents.push_back (due);
        list.popFront();
    };
    while (processingEvents.size() < processingEvents.capacity())
    {
        const bool incomingReady = guard.owns_lock() && ! incomingEvents.empty();
        const bool blockReady = ! blockEvents.empty() && blockEvents.front().stamp < waitingFrom;
        if (! incomingReady && ! blockReady)
            break;
        const bool takeIncoming = ! blockReady || (incomingReady && incomingEvents.front().stamp < blockEvents.front().stamp);
        take (takeIncoming ? incomingEvents : blockEvents);
    }
    if (guard.owns_lock())
    {
        oldestIncomingStamp.store (incomingEvents.empty() ? noIncomingStamp : incomingEvents.front().stamp, std::memory_order_relaxed);
        guard.unlock();
    }
    noteAudioWaiting();
    if (anyWaited)
        markUnheardNotes();
}

void MInstrument::markUnheardNotes()
{
    // Audio thread, over the events about to be dispatched (the events of the
    // first block that renders after silent ones): a note-on that waited is
    // unheard when what also waited ended it before this block: a note-off of
    // its channel and key with the pedal up, or under a pedal press that a
    // waited release ended, or all sound off, all notes off or a reset. Events
    // of rendered blocks end nothing here: a note held when blocks render again
    // sounds, and ends at its own sample. Two passes over the block's events,
    // each a constant per event; places are 1-based, 0 meaning none.
    std::fill (endedBefore.begin(), endedBefore.end(), 0u);
    std::fill (heldOffAt.begin(), heldOffAt.end(), 0u);
    std::fill (heldOffPress.begin(), heldOffPress.end(), 0u);
    uint32_t press = 1;   // pedal presses, counted from the one that holds now, if any
    bool down = sustain;
    pressEnded[press] = 0;
    uint32_t allEndedBefore = 0;

    const auto lift = [&] (bool waited) {
        if (! down)
            return;
        down = false;
        if (waited)
            pressEnded[press] = 1;
    };
    const auto count = static_cast<uint32_t> (processingEvents.size());
    for (uint32_t place = 1; place <= count; ++place)
    {
        const DueEvent& due = processingEvents[place - 1];
        const MMidiEvent& e = due.event;
        if (isController (e, sustainController))
        {
            if (e.data2 >= 64 && ! down)
            {
                down = true;
                pressEnded[++press] = 0;
            }
            else if (e.data2 < 64)
            {
                lift (due.waited);
            }
        }
        else if (isController (e, allSoundOff) || isController (e, allNotesOff) || isController (e, resetAllControllersNumber))
        {
            if (isController (e, resetAllControllersNumber))
                lift (due.waited);   // a reset lifts the pedal
            if (due.waited)
                allEndedBefore = place;
        }
        else if (MEventList::isNoteOff (e) && due.waited)
        {
            const size_t key = MEventList::channelKey (e);
            if (! down)
            {
                endedBefore[key] = place;
            }
            else
            {
                // An earlier note-off held by a press that a waited release ended
                // ended its notes (the press now down has not ended).
                if (heldOffPress[key] != 0 && pressEnded[heldOffPress[key]] != 0)
                    endedBefore[key] = std::max (endedBefore[key], heldOffAt[key]);
                heldOffAt[key] = place;
                heldOffPress[key] = press;
            }
        }
    }

    for (uint32_t place = 1; place <= count; ++place)
    {
        DueEvent& due = processingEvents[place - 1];
        const MMidiEvent& e = due.event;
        if (MEventList::isNoteOn (e))
        {
            const size_t key = MEventList::channelKey (e);
            bool unheard = false;
            if (due.waited)
            {
                const bool heldEnded = heldOffPress[key] != 0 && pressEnded[heldOffPress[key]] != 0 && place < heldOffAt[key];
                unheard = place < allEndedBefore || place < endedBefore[key] || heldEnded;
            }
            due.unheard = unheard;
            lastNoteOnUnheard[key] = unheard ? 1 : 0;
        }
        else if (MEventList::isNoteOff (e))
        {
            // No release trigger for a note that never sounded.
            due.unheard = due.waited && lastNoteOnUnheard[MEventList::channelKey (e)] != 0;
        }
    }
    std::fill (lastNoteOnUnheard.begin(), lastNoteOnUnheard.end(), uint8_t { 0 });
}

void MInstrument::dispatchMidi (int sampleIndex, bool lastSample)
{
    if (processingEvents.empty() || eventsDeferred)
        return;

    while (nextEvent < processingEvents.size())
    {
        const DueEvent& due = processingEvents[nextEvent];
        if (static_cast<uint32_t> (due.event.sampleOffset) > static_cast<uint32_t> (sampleIndex) && ! lastSample)
            return;
        // An event that waited while no block rendered happened when it came.
        eventMs = due.ms >= 0.0 ? due.ms : renderClockMs (sampleIndex);
        if (! handleEvent (due))
        {
            // The active set is busy: this event and the rest of the block's wait
            // for the next block, in order.
            eventsDeferred = true;
            noteAudioWaiting();
            return;
        }
        ++nextEvent;
    }
    processingEvents.clear();
    nextEvent = 0;
}

bool MInstrument::handleEvent (const DueEvent& due)
{
    const MMidiEvent& event = due.event;
    const uint8_t type = event.status & 0xF0;
    const uint8_t channel = event.status & 0x0F;
    const uint8_t d1 = event.data1 & 0x7F;
    const uint8_t d2 = event.data2 & 0x7F;

    // The trigger rules and the note walk meet the window's group selection on
    // the active set. The audio thread does not wait for it: while another thread
    // holds it, nothing of the event happens yet (false).
    std::unique_lock<std::mutex> groupsGuard (activeGroupsLock, std::try_to_lock);
    if (! groupsGuard.owns_lock())
        return false;

    // Stored before the trigger rules run, so that a Controller or Program group
    // follows the very event that selects it rather than the one after.
    if (type == controllerType)
        mrecord::store (controllerValues[d1], d2);
    else if (type == programType)
        program = d1;

    bool groupsChanged = updateGroupTriggersLocked (event);
    // A reset acts at its own place: the events after it keep their values.
    if (type == controllerType && d1 == resetAllControllersNumber)
        groupsChanged = resetControllerValuesLocked() || groupsChanged;

    const bool noteOn = type == noteOnType && d2 > 0;
    const bool noteOff = type == noteOffType || (type == noteOnType && d2 == 0);

    if (noteOn || noteOff)
    {
        eventStarting = true;
        eventVoiceCount = 0;
        if (++eventSerial == 0)
            ++eventSerial;   // 0 marks a voice no event has started
        for (auto* group : activeGroups)
        {
            const MGroupSettings& g = group->settings;
            const bool releaseTrigger = mrecord::load (g.releaseTrigger) != 0;
            if (noteOn)
            {
                // A note that began and ended unheard does all but sound.
                if (! releaseTrigger)
                {
                    if (due.unheard)
                        noteVelocityModulation (d2);
                    else
                        startZones (group, event);
                }
                lastVelocity[d1] = d2;
                noteOnTime[d1] = eventMs;
            }
            else if (releaseTrigger && ! sustain && ! due.unheard)
            {
                const int v = lastVelocity[d1] != 0 ? lastVelocity[d1] : 127;
                int velocity = v;
                const float decay = mrecord::load (g.releaseTriggerDecay);
                if (decay > 0.0f && std::isfinite (decay))
                {
                    // Milliseconds the host played while the note was held.
                    const double held = eventMs - noteOnTime[d1];
                    velocity = decay > held ? static_cast<int> ((1.0 - held / decay) * v) : 0;
                    velocity = std::clamp (velocity, 0, v);
                }
                MMidiEvent released = event;
                released.data2 = static_cast<uint8_t> (velocity);
                startZones (group, released);
            }
        }
        eventStarting = false;
        eventVoiceCount = 0;
    }
    groupsGuard.unlock();
    // One notice for what one event changed: the audio thread hands it on, and
    // the window refreshes once.
    if (groupsChanged)
        notifyGroupsChanged();

    switch (type)
    {
        case noteOffType:
        case noteOnType:
            if (noteOff)
            {
                const auto voiceChannel = static_cast<uint8_t> (channel + 1);
                for (int guard = 0; guard <= getVoiceCount(); ++guard)
                {
                    MVoice* voice = findVoiceToRelease (d1, voiceChannel);
                    if (voice == nullptr)
                        break;
                    voice->release();
                }
            }
            break;

        case polyPressureType:
            if (mrecord::load (settings.modSource) == MModSource::AfterTouch)
                mrecord::store (settings.lfoDepth, static_cast<float> (d2) / 127.0f);
            break;

        case controllerType:
            handleController (d1, d2);
            break;

        case pitchBendType:
        {
            const int value = d2 * 128 + d1;
            const float bend = value == 8192 ? 0.0f : static_cast<float> (value) / 8192.0f - 1.0f;
            pitchRatioTarget.store (semitonesToRatio (static_cast<float> (getBendRange()) * bend), std::memory_order_relaxed);
            break;
        }

        default:
            break;
    }
    return true;
}

void MInstrument::handleController (uint8_t number, uint8_t v)
{
    const float value = static_cast<float> (v);
    switch (number)
    {
        case 1:
            if (mrecord::load (settings.modSource) == MModSource::ModWheel)
                mrecord::store (settings.lfoDepth, value / 127.0f);
            break;
        case 6:
            if (v > 0)
                bendRange.store (v, std::memory_order_relaxed);
            break;
        case 7:
            mrecord::store (settings.volume, -60.0f * (127.0f - value) / 127.0f);
            applySettings (SettingsWritten::renderLoopOnly);
            break;
        case 8:
        case 10:
            mrecord::store (settings.pan, (value - 64.0f) / 64.0f);
            applySettings (SettingsWritten::renderLoopOnly);
            break;
        case 11:
            // Until the next apply: settings handed over before it do not undo it.
            volumeTicket = renderSettingsMailbox.takeTicket();
            volumeTarget = std::pow (10.0f, (-30.0f * (127.0f - value) / 127.0f) / 20.0f);
            break;
        case 64:
            if (v >= 64)
            {
                sustain = true;
            }
            else
            {
                sustain = false;
                releaseVoices (true, false);
            }
            break;
        // Every group's scale and all their zones: the streaming thread does it
        // (a group may hold thousands of zones), then applies the settings; in
        // an export the block does it here, at the controller's sample.
        case 72: requestGroupScale (0, v); break;
        case 73: requestGroupScale (1, v); break;
        case 74:
            mrecord::store (settings.filterCutoff, v == 0 ? 0.0f : std::exp (std::log (value / 127.0f) / 0.2f));
            applySettings (SettingsWritten::renderLoopOnly);
            break;
        case 75: requestGroupScale (2, v); break;
        case 76: requestGroupScale (3, v); break;
        case 91:
            mrecord::store (settings.reverbSend, value / 127.0f);
            applySettings();
            break;
        case 120:
        case 123:
            releaseVoices (false, true);
            break;
        case 121:
            // The values and trigger rules went at the event's place
            // (resetControllerValuesLocked); here what each reset does besides.
            for (uint8_t number = 0; number < 128; ++number)
                if (! isKeptByReset (number))
                    handleController (number, 0);
            break;
        default:
            break;
    }
}

bool MInstrument::updateGroupTriggersLocked (const MMidiEvent& event)
{
    // Under activeGroupsLock; true when the active set changed.
    const uint8_t type = event.status & 0xF0;
    const uint8_t channel = event.status & 0x0F;
    const uint8_t d1 = event.data1 & 0x7F;
    bool switched = false;
    bool changedAny = false;

    for (auto* group : groups)
    {
        const MGroupSettings& g = group->settings;
        bool changed = false;
        if (mrecord::load (g.disabled) != 0)
        {
            changed = leaveActiveSetLocked (group);
        }
        else
        {
            switch (mrecord::load (g.trigger))
            {
                case MGroupTrigger::Always:
                    changed = joinActiveSetLocked (group);
                    break;
                case MGroupTrigger::Channel:
                    // System messages (clock, active sensing, ...) belong to
                    // no channel: they leave channel groups as they are.
                    if (type != systemType)
                        changed = channel == mrecord::load (g.channel) ? joinActiveSetLocked (group) : leaveActiveSetLocked (group);
                    break;
                case MGroupTrigger::Note:
                    if (type == noteOnType && d1 == mrecord::load (g.keySwitchNote))
                    {
                        // The first key-switch group of this note empties the set
                        // (without telling anyone); each one then joins.
                        if (! switched)
                        {
                            clearActiveSetLocked();
                            switched = true;
                        }
                        changed = joinActiveSetLocked (group);
                    }
                    break;
                case MGroupTrigger::Controller:
                    if (d1 == mrecord::load (g.controller))
                    {
                        const int stored = controllerValues[d1];
                        changed = (stored >= mrecord::load (g.controllerLow) && stored <= mrecord::load (g.controllerHigh))
                                      ? joinActiveSetLocked (group)
                                      : leaveActiveSetLocked (group);
                    }
                    break;
                case MGroupTrigger::Program:
                    changed = program == mrecord::load (g.program) ? joinActiveSetLocked (group) : leaveActiveSetLocked (group);
                    break;
                default:
                    break;   // Manual and unknown triggers leave the group alone
            }
        }
        changedAny = changedAny || changed;
    }
    return changedAny;
}

void MInstrument::startZone (MZone* zone, uint8_t note, uint8_t velocity, uint8_t channel)
{
    chokeGroup (zone->settings.exclusiveGroup);
    MVoice* voice = allocateVoice();
    if (voice == nullptr)
        return;
    voice->setStartTime (eventMs);
    voice->setStartOrder (++voiceStarts);
    voice->startNote (zone, note, velocity, channel);
    lastNote = note;
    if (eventStarting)
    {
        voice->setEventStamp (eventSerial);
        ++eventVoiceCount;
    }
}

bool MInstrument::startedByThisEvent (const MVoice* voice) const
{
    return eventStarting && voice->getEventStamp() == eventSerial;
}

void MInstrument::startZones (MGroup* group, const MMidiEvent& event)
{
    if (group == nullptr)
        return;
    const MGroupSettings& g = group->settings;
    const uint8_t note = event.data1 & 0x7F;
    const uint8_t v = event.data2 & 0x7F;

    // A channel outside 0..15 read from a file could never match a note-off:
    // such a group's voices answer every channel instead.
    uint8_t channel = 0;
    const int32_t groupChannel = mrecord::load (g.channel);
    if (mrecord::load (g.trigger) == MGroupTrigger::Channel && groupChannel >= 0 && groupChannel <= 15)
        channel = static_cast<uint8_t> (groupChannel + 1);

    const int fixed = mrecord::load (settings.fixedVelocity);
    const auto velocity = static_cast<uint8_t> (fixed >= 1 && fixed <= 127 ? fixed : v);

    // Zones beyond the pool's size would only steal this note's own voices: a
    // file with thousands of zones in one cell must not stall the audio thread.
    if (mrecord::load (g.playMode) == MGroupMode::Stack)
    {
        while (MZone* zone = group->nextStackZone (note, v))
        {
            if (eventIsFull())
            {
                group->endStackWalk();
                break;
            }
            startZone (zone, note, velocity, channel);
        }
    }
    else if (! eventIsFull())
    {
        if (MZone* zone = group->pickZone (note, v))
            startZone (zone, note, velocity, channel);
    }

    noteVelocityModulation (v);
}

void MInstrument::noteVelocityModulation (uint8_t velocity)
{
    // Whether or not a zone sounded.
    if (mrecord::load (settings.modSource) == MModSource::Velocity)
        mrecord::store (settings.lfoDepth, velocityCurveValue (mrecord::load (settings.velocityCurve), velocity));
}

void MInstrument::chokeGroup (int exclusiveGroup)
{
    if (exclusiveGroup == 0)
        return;
    // The event's own zones (a stack of layers) do not choke each other.
    for (auto* voice : voicePool)
        if (voice->isActive() && voice->getZone() != nullptr && voice->getZone()->settings.exclusiveGroup == exclusiveGroup
            && ! startedByThisEvent (voice))
            voice->kill();
}

MVoice* MInstrument::allocateVoice()
{
    if (voicePool.empty())
        return nullptr;

    const int32_t voiceMode = mrecord::load (settings.voiceMode);
    if (voiceMode == MVoiceMode::Mono)
    {
        // A new note cuts what sounded before it, not its own other zones.
        if (! shuttingDown.load())
            for (auto* voice : voicePool)
                if (voice->isActive() && ! startedByThisEvent (voice))
                    voice->kill();
    }
    else if (voiceMode == MVoiceMode::Legato)
    {
        for (auto* voice : voicePool)
            if (voice->isActive())
                return voice;
    }

    for (auto* voice : voicePool)
        if (! voice->isActive())
            return voice;

    // The oldest by time; of voices started at one time, the one started
    // first, so a chord larger than the pool keeps its newest notes.
    MVoice* oldest = voicePool.front();
    for (auto* voice : voicePool)
        if (voice->getStartTime() < oldest->getStartTime()
            || (voice->getStartTime() == oldest->getStartTime() && voice->getStartOrder() < oldest->getStartOrder()))
            oldest = voice;
    oldest->steal();
    return oldest;
}

int32_t MInstrument::samplesHeldSinceStart (const MVoice* voice) const
{
    // The render clock since the note started, in samples at the current rate.
    const double samples = (eventMs - voice->getStartTime()) * static_cast<double> (getSampleRate()) / 1000.0;
    return static_cast<int32_t> (std::clamp (std::round (samples), 1.0, static_cast<double> (INT32_MAX)));
}

bool MInstrument::releasesOnNoteOff (const MZone* zone)
{
    // One-shot zones play to their end; a release-trigger group's zones are
    // what a note-off starts, not what it ends.
    return zone != nullptr && zone->settings.loopMode != MZoneLoopMode::OneShot
        && (zone->getGroup() == nullptr || mrecord::load (zone->getGroup()->settings.releaseTrigger) == 0);
}

MVoice* MInstrument::findVoiceToRelease (uint8_t note, uint8_t channel)
{
    for (auto* voice : voicePool)
    {
        if (! voice->isActive() || voice->isReleasing())
        {
            // A note waiting for a stolen voice ends as it would on a free one:
            // it still starts, and then releases or is held by the pedal.
            if (voice->isPendingFor (note, channel) && releasesOnNoteOff (voice->getWaitingZone()))
                voice->releaseWaitingNote (sustain, samplesHeldSinceStart (voice));
            continue;
        }

        const MZone* zone = voice->getZone();
        if (! releasesOnNoteOff (zone))
            continue;
        if (voice->getNote() != note)
            continue;
        if (voice->getChannel() != 0 && voice->getChannel() != channel)
            continue;

        if (! sustain)
            return voice;
        if (! voice->isHeld())
            voice->setHeld (true);
    }
    return nullptr;
}
