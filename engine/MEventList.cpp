// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MEventList.h"

namespace
{
constexpr uint8_t noteOffType = 0x80;
constexpr uint8_t noteOnType = 0x90;
constexpr uint8_t polyPressureType = 0xA0;
constexpr uint8_t controllerType = 0xB0;
constexpr uint8_t channelPressureType = 0xD0;
constexpr uint8_t pitchBendType = 0xE0;
constexpr uint8_t sustainController = 64;
constexpr uint8_t firstChannelModeController = 120;   // 120-127: sound off, reset, notes off, modes
constexpr uint8_t allSoundOff = 120, resetAllControllers = 121, allNotesOff = 123;

// Value keys: controllers (but the pedal, whose presses and releases hold
// notes, and the channel-mode messages, which act), poly pressure per key,
// channel pressure, bend; one per kind, channel and number.
constexpr int controllerKeys = 0;
constexpr int polyPressureKeys = controllerKeys + 16 * 128;
constexpr int channelPressureKeys = polyPressureKeys + 16 * 128;
constexpr int pitchBendKeys = channelPressureKeys + 16;
static_assert (pitchBendKeys + 16 == MEventList::valueKeyCount, "one key per kind, channel and number");

uint8_t typeOf (const MMidiEvent& event) { return static_cast<uint8_t> (event.status & 0xF0); }

/** 0, 1, 2 for all sound off, reset all controllers and all notes off; -1 for anything else. */
int channelModeSlot (const MMidiEvent& event)
{
    if (typeOf (event) != controllerType)
        return -1;
    switch (event.data1)
    {
        case allSoundOff: return 0;
        case resetAllControllers: return 1;
        case allNotesOff: return 2;
        default: return -1;
    }
}
} // namespace

int MEventList::valueKey (const MMidiEvent& event)
{
    const int channel = event.status & 0x0F;
    const int number = event.data1 & 0x7F;
    switch (typeOf (event))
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

bool MEventList::isNoteOn (const MMidiEvent& event) { return typeOf (event) == noteOnType && event.data2 != 0; }

bool MEventList::isNoteOff (const MMidiEvent& event)
{
    return typeOf (event) == noteOffType || (typeOf (event) == noteOnType && event.data2 == 0);
}

bool MEventList::endsNotes (const MMidiEvent& event)
{
    if (isNoteOff (event))
        return true;
    return (typeOf (event) == controllerType && event.data1 == sustainController && event.data2 < 64) || channelModeSlot (event) >= 0;
}

MEventList::MEventList (int roomToUse)
    : room (roomToUse),
      newestValue (valueKeyCount),
      newestNoteOn (channelKeys, 0),
      newestNoteOff (channelKeys, 0)
{
    const auto nodes = static_cast<size_t> (room + endingReserve);
    entries.resize (nodes);
    next.resize (nodes);
    prev.resize (nodes);
    superseded.resize (nodes);
    for (size_t n = 0; n < nodes; ++n)
        next[n] = n + 1 < nodes ? static_cast<int32_t> (n + 1) : -1;
    freeNodes = 0;
}

bool MEventList::holds (const Ref& ref) const
{
    return ref.node >= 0 && ref.stamp != 0 && entries[static_cast<size_t> (ref.node)].stamp == ref.stamp;
}

void MEventList::add (const Entry& entry)
{
    const MMidiEvent& event = entry.event;
    if (count >= room)
    {
        const int key = valueKey (event);
        if (key >= 0 && holds (newestValue[static_cast<size_t> (key)]))
        {
            // The newest waiting value of its kind leaves; this one acts at its own place.
            unlink (newestValue[static_cast<size_t> (key)].node);
            countDrop();
        }
        else if (count == room && freeSupersededSlot())
        {
            countDrop();
        }
        else if (! (endsNotes (event) && ! endIsRedundant (event) && count < room + endingReserve))
        {
            countDrop();
            return;
        }
    }
    append (entry);
}

bool MEventList::freeSupersededSlot()
{
    // Entries whose node left meanwhile (taken, or replaced) are passed over;
    // each was pushed once, so the walk costs a constant per event on average.
    while (supersededCount > 0)
    {
        const Ref ref = superseded[--supersededCount];
        if (holds (ref))
        {
            unlink (ref.node);
            return true;
        }
    }
    return false;
}

bool MEventList::endIsRedundant (const MMidiEvent& event) const
{
    // An end that waits already, with nothing it could end come since, ends
    // nothing more: dropping this one leaves no note sounding.
    if (isNoteOff (event))
    {
        const size_t key = channelKey (event);
        return isWaiting (newestNoteOff[key]) && newestNoteOff[key] > newestNoteOn[key];
    }
    if (const int slot = channelModeSlot (event); slot >= 0)
        return isWaiting (newestChannelMode[slot]) && newestChannelMode[slot] > newestAnyNoteOn;
    return isWaiting (newestPedal) && ! newestPedalDown;   // a pedal release
}

void MEventList::append (const Entry& entry)
{
    const int32_t node = freeNodes;
    if (node < 0)
    {
        countDrop();   // cannot happen: the reserve covers every end that counts
        return;
    }
    const auto n = static_cast<size_t> (node);
    freeNodes = next[n];
    entries[n] = entry;
    prev[n] = tail;
    next[n] = -1;
    if (tail >= 0)
        next[static_cast<size_t> (tail)] = node;
    else
        head = node;
    tail = node;
    ++count;

    const MMidiEvent& event = entry.event;
    if (const int key = valueKey (event); key >= 0)
    {
        Ref& newest = newestValue[static_cast<size_t> (key)];
        if (holds (newest) && supersededCount < superseded.size())
            superseded[supersededCount++] = newest;
        newest = { node, entry.stamp };
    }
    else if (isNoteOn (event))
    {
        newestNoteOn[channelKey (event)] = entry.stamp;
        newestAnyNoteOn = entry.stamp;
    }
    else if (isNoteOff (event))
    {
        newestNoteOff[channelKey (event)] = entry.stamp;
    }
    else if (typeOf (event) == controllerType && event.data1 == sustainController)
    {
        newestPedal = entry.stamp;
        newestPedalDown = event.data2 >= 64;
    }
    else if (const int slot = channelModeSlot (event); slot >= 0)
    {
        newestChannelMode[slot] = entry.stamp;
    }
}

void MEventList::unlink (int32_t node)
{
    const auto n = static_cast<size_t> (node);
    const int32_t before = prev[n], after = next[n];
    if (before >= 0)
        next[static_cast<size_t> (before)] = after;
    else
        head = after;
    if (after >= 0)
        prev[static_cast<size_t> (after)] = before;
    else
        tail = before;
    entries[n].stamp = 0;
    next[n] = freeNodes;
    freeNodes = node;
    --count;
    // Nothing waits: no older value is superseded any more.
    if (count == 0)
        supersededCount = 0;
}

void MEventList::popFront()
{
    if (head >= 0)
        unlink (head);
}
