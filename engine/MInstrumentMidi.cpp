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
#include <bitset>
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
constexpr uint8_t firstChannelModeController = 120;   // 120-127: sound off, reset, notes off, modes

bool isNoteOff (const MMidiEvent& event)
{
    const uint8_t type = event.status & 0xF0;
    return type == noteOffType || (type == noteOnType && event.data2 == 0);
}

/** Keys of the messages whose last value is all that counts, one per kind,
    channel and number: controllers (but the pedal, whose presses and releases
    hold notes, and the channel-mode messages, which act), poly pressure per key,
    channel pressure, bend. */
constexpr int controllerKeys = 0;
constexpr int polyPressureKeys = controllerKeys + 16 * 128;
constexpr int channelPressureKeys = polyPressureKeys + 16 * 128;
constexpr int pitchBendKeys = channelPressureKeys + 16;
constexpr int valueKeyCount = pitchBendKeys + 16;

/** The event's value key, or -1 when it is no value message. */
int valueKey (const MMidiEvent& event)
{
    const uint8_t type = event.status & 0xF0;
    const int channel = event.status & 0x0F;
    const int number = event.data1 & 0x7F;
    switch (type)
    {
        case controllerType:
            if (number == sustainController || number >= firstChannelModeController)
                return -1;
            return controllerKeys + channel * 128 + number;
        case polyPressureType: return polyPressureKeys + channel * 128 + number;
        case channelPressureType: return channelPressureKeys + channel;
        case pitchBendType: return pitchBendKeys + channel;
        default: return -1;
    }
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
    std::lock_guard<std::mutex> guard (queueMutex);
    if (incomingEvents.size() >= incomingEvents.capacity())
        return;
    // Stored before the stamp is drawn (so no later than the stamp), and the
    // draw releases it: a block event stamped after this one is drawn after it,
    // and the audio thread that drew it sees this when the lock is busy.
    if (incomingEvents.empty())
        oldestIncomingStamp.store (nextEventStamp.load (std::memory_order_relaxed), std::memory_order_relaxed);
    incomingEvents.push_back ({ event, nextEventStamp.fetch_add (1, std::memory_order_acq_rel) });
}

void MInstrument::queueRawMidi (const uint8_t bytes[3], int sampleOffset)
{
    queueMidi (static_cast<uint8_t> (bytes[0] & 0xF0), static_cast<uint8_t> (bytes[0] & 0x0F), bytes[1], bytes[2], sampleOffset);
}

void MInstrument::queueBlockMidi (const uint8_t bytes[3], int sampleOffset)
{
    if (bytes[1] > 127 || bytes[2] > 127)
        return;   // as queueMidi drops them
    MMidiEvent event;
    event.status = bytes[0];
    event.data1 = bytes[1];
    event.data2 = bytes[2];
    event.sampleOffset = sampleOffset;
    const bool full = blockEvents.size() >= blockEvents.capacity();
    const bool folded = full && foldIntoBlockEvents (event);   // taken in by one waiting
    if (! folded)
    {
        if (! full || removeSupersededValue())
            blockEvents.push_back ({ event, nextEventStamp.fetch_add (1, std::memory_order_acq_rel) });
        else
            droppedBlockEvents.fetch_add (1, std::memory_order_relaxed);
    }
    noteAudioWaiting();
}

bool MInstrument::foldIntoBlockEvents (const MMidiEvent& event)
{
    // Audio thread, the list full: true when the event could go where one
    // waiting already is. The list fills only while no block renders (a load,
    // which may wait as long as the user takes to choose a folder) or when one
    // block brings more events than it holds, so a walk back over it costs no
    // more than rendering a block of that many events; nothing here allocates.
    if (isNoteOff (event))
    {
        // A note-on still waiting for this key and channel began and ended while
        // no block rendered: neither need sound, and both leave the list. A
        // note-off met first ends that note-on: this one finds none to end.
        for (auto waiting = blockEvents.end(); waiting != blockEvents.begin();)
        {
            --waiting;
            const MMidiEvent& e = waiting->event;
            const auto type = static_cast<uint8_t> (e.status & 0xF0);
            if ((type != noteOnType && type != noteOffType) || (e.status & 0x0F) != (event.status & 0x0F) || e.data1 != event.data1)
                continue;
            if (isNoteOff (e))
                return false;
            blockEvents.erase (waiting);
            return true;
        }
        return false;
    }
    const int key = valueKey (event);
    if (key < 0)
        return false;
    // The newest waiting value of the same kind takes this one's: the last value
    // is what counts, and it then acts at that earlier event's place.
    for (auto waiting = blockEvents.rbegin(); waiting != blockEvents.rend(); ++waiting)
        if (valueKey (waiting->event) == key)
        {
            waiting->event.data1 = event.data1;
            waiting->event.data2 = event.data2;
            return true;
        }
    return false;
}

bool MInstrument::removeSupersededValue()
{
    // Audio thread, the list full and the event neither merged nor cancelled:
    // rather than drop it (a note-off or a pedal release dropped leaves a note
    // hanging), free the slot of the older of two waiting values of the same
    // kind, channel and number. Its value was superseded by the newer one anyway;
    // only the events between the two meet the value from before it. One walk
    // back from the newest, with a table on the stack of the keys met later,
    // finds the newest such pair; false when the list holds none.
    std::bitset<valueKeyCount> metLater;
    for (size_t i = blockEvents.size(); i-- > 0;)
    {
        const int key = valueKey (blockEvents[i].event);
        if (key < 0)
            continue;
        if (metLater.test (static_cast<size_t> (key)))
        {
            blockEvents.erase (blockEvents.begin() + static_cast<std::ptrdiff_t> (i));
            return true;
        }
        metLater.set (static_cast<size_t> (key));
    }
    return false;
}

int MInstrument::getQueuedEventCount()
{
    const int waiting = audioWaitingEvents.load (std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard (queueMutex);
    return waiting + static_cast<int> (incomingEvents.size());
}

void MInstrument::noteAudioWaiting()
{
    const size_t held = eventsDeferred ? processingEvents.size() - nextEvent : 0;
    audioWaitingEvents.store (static_cast<int> (blockEvents.size() + held), std::memory_order_relaxed);
}

void MInstrument::resetControllers()
{
    static constexpr uint8_t kept[] = { 6, 7, 8, 10, 11, 40, 43, 72, 73, 74, 75, 76, 89, 91, 121 };
    // On the audio thread (controller 121) the resets go to its own list, which
    // takes no lock; they act at the next block's first sample.
    const bool audio = isRenderThread();
    for (uint8_t number = 0; number < 128; ++number)
    {
        if (std::find (std::begin (kept), std::end (kept), number) != std::end (kept))
            continue;
        if (audio)
        {
            const uint8_t bytes[3] = { controllerType, number, 0 };
            queueBlockMidi (bytes, 0);
        }
        else
        {
            queueMidi (controllerType, 0, number, 0, -1);
        }
    }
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
    for (auto& held : processingEvents)
        held.sampleOffset = 0;

    blockStartMs.store (platform::milliseconds());
    blockStarted.store (true);
    std::unique_lock<std::mutex> guard (queueMutex, std::try_to_lock);
    const size_t incoming = guard.owns_lock() ? incomingEvents.size() : 0;
    // When the lock is busy, the audio thread's own events stamped after the
    // oldest one waiting there wait with it, so that no event acts ahead of an
    // older one. They keep their offsets: a block late, in the same rhythm.
    const uint64_t waitingFrom = guard.owns_lock() ? noIncomingStamp : oldestIncomingStamp.load (std::memory_order_acquire);
    const size_t ready = static_cast<size_t> (std::partition_point (blockEvents.begin(), blockEvents.end(),
                                                                    [waitingFrom] (const QueuedEvent& e) { return e.stamp < waitingFrom; })
                                              - blockEvents.begin());
    size_t fromIncoming = 0, fromBlock = 0;
    while (processingEvents.size() < processingEvents.capacity() && (fromIncoming < incoming || fromBlock < ready))
    {
        const bool takeIncoming = fromBlock == ready
                               || (fromIncoming < incoming && incomingEvents[fromIncoming].stamp < blockEvents[fromBlock].stamp);
        processingEvents.push_back (takeIncoming ? incomingEvents[fromIncoming++].event : blockEvents[fromBlock++].event);
    }
    if (guard.owns_lock())
    {
        incomingEvents.erase (incomingEvents.begin(), incomingEvents.begin() + static_cast<std::ptrdiff_t> (fromIncoming));
        oldestIncomingStamp.store (incomingEvents.empty() ? noIncomingStamp : incomingEvents.front().stamp, std::memory_order_relaxed);
        guard.unlock();
    }
    blockEvents.erase (blockEvents.begin(), blockEvents.begin() + static_cast<std::ptrdiff_t> (fromBlock));
    noteAudioWaiting();
}

void MInstrument::dispatchMidi (int sampleIndex, bool lastSample)
{
    if (processingEvents.empty() || eventsDeferred)
        return;

    while (nextEvent < processingEvents.size())
    {
        const MMidiEvent event = processingEvents[nextEvent];
        if (static_cast<uint32_t> (event.sampleOffset) > static_cast<uint32_t> (sampleIndex) && ! lastSample)
            return;
        eventMs = renderClockMs (sampleIndex);
        if (! handleEvent (event))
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

bool MInstrument::handleEvent (const MMidiEvent& event)
{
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

    const bool groupsChanged = updateGroupTriggersLocked (event);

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
                if (! releaseTrigger)
                    startZones (group, event);
                lastVelocity[d1] = d2;
                noteOnTime[d1] = eventMs;
            }
            else if (releaseTrigger && ! sustain)
            {
                const int v = lastVelocity[d1] != 0 ? lastVelocity[d1] : 127;
                int velocity = v;
                const float decay = mrecord::load (g.releaseTriggerDecay);
                if (decay > 0.0f && std::isfinite (decay))
                {
                    // Milliseconds of audio rendered while the note was held.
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
            applySettings();
            break;
        case 8:
        case 10:
            mrecord::store (settings.pan, (value - 64.0f) / 64.0f);
            applySettings();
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
        // (a group may hold thousands of zones), then applies the settings.
        case 72: requestGroupScale (0, v); break;
        case 73: requestGroupScale (1, v); break;
        case 74:
            mrecord::store (settings.filterCutoff, v == 0 ? 0.0f : std::exp (std::log (value / 127.0f) / 0.2f));
            applySettings();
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
            resetControllers();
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

    if (mrecord::load (settings.modSource) == MModSource::Velocity)
        mrecord::store (settings.lfoDepth, velocityCurveValue (mrecord::load (settings.velocityCurve), v));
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
