// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/MRecords.h"

#include <atomic>
#include <cstdint>
#include <vector>

/** MIDI events waiting for a render, in the order they came, in room fixed at
    construction. Adding, taking the oldest and the rules of a full list never
    allocate. Taking costs a small constant; so does adding, on average over the
    adds (amortised), whatever the list holds: one add to a full list may pass
    over many superseded values that have since left the list, but each is
    passed over once.

    With `room` events waiting, an event that comes:
    - a value (a controller other than the pedal and the channel-mode messages,
      poly pressure of one key, channel pressure, pitch bend) of a kind, channel
      and number that has one waiting: the newest such one leaves and the new
      one goes last, so the last value counts and no value acts before an event
      that came before it;
    - otherwise it takes the slot of the older of two waiting values of one kind,
      channel and number (superseded anyway: only the events between meet the
      value from before it);
    - when no such pair waits, an event that ends notes (a note-off, a pedal
      release, all sound off, reset all controllers, all notes off) and could
      still end one takes room kept for them (endingReserve): so no note is left
      sounding for want of its end;
    - anything else is dropped.
    Every event that leaves or is dropped this way is counted (dropped()).

    Threads: the list is not shared by itself; its owner says who may touch it
    (one thread, or under a lock). dropped() may be read from any thread. */
class MEventList
{
public:
    /** Notes by channel and key (channelKey). */
    static constexpr int channelKeys = 16 * 128;

    struct Entry
    {
        MMidiEvent event;
        /** Place among the events of every list; larger than any added before,
            and above 0 (0 marks a free node). */
        uint64_t stamp = 0;
        /** The render clock (ms) when it came while no block rendered; below 0:
            it acts at its sample. */
        double arrivalMs = -1.0;
        /** It came while no block rendered. */
        bool waited = false;
    };

    /** Room kept for events that end notes once the list is full: one note-off
        per channel and key, one pedal release, and one each of all sound off,
        reset all controllers and all notes off. While it is in use no note-on
        and no pedal press gets in, so after one of these ends waits, another of
        its kind ends nothing more and is dropped: it never runs out. */
    static constexpr int endingReserve = channelKeys + 1 + 3;

    /** Values keyed by kind, channel and number (see MEventList.cpp). */
    static constexpr int valueKeyCount = 16 * 128 * 2 + 16 + 16;

    explicit MEventList (int room);

    /** Adds the event under the rules above. */
    void add (const Entry& entry);

    bool empty() const { return count == 0; }
    int size() const { return count; }
    /** The oldest waiting event; only while not empty. */
    const Entry& front() const { return entries[static_cast<size_t> (head)]; }
    /** Takes the oldest waiting event out. */
    void popFront();

    /** Events that left or were dropped by the rules of a full list, ever. */
    uint32_t dropped() const { return droppedEvents.load (std::memory_order_relaxed); }

    /** The event's value key (kind, channel and number), or -1 when it is no value. */
    static int valueKey (const MMidiEvent& event);
    /** A note-off, a pedal release, all sound off, reset all controllers or all notes off. */
    static bool endsNotes (const MMidiEvent& event);
    /** A note-on of velocity above 0. */
    static bool isNoteOn (const MMidiEvent& event);
    /** A note-off, or a note-on of velocity 0. */
    static bool isNoteOff (const MMidiEvent& event);
    /** Channel and key of a note, 0 .. channelKeys - 1. */
    static size_t channelKey (const MMidiEvent& event) { return static_cast<size_t> ((event.status & 0x0F) * 128 + (event.data1 & 0x7F)); }

    MEventList (const MEventList&) = delete;
    MEventList& operator= (const MEventList&) = delete;

private:
    struct Ref
    {
        int32_t node = -1;
        uint64_t stamp = 0;
    };

    void append (const Entry& entry);
    void unlink (int32_t node);
    bool holds (const Ref& ref) const;
    bool isWaiting (uint64_t stamp) const { return stamp != 0 && count > 0 && stamp >= front().stamp; }
    bool freeSupersededSlot();
    bool endIsRedundant (const MMidiEvent& event) const;
    void countDrop() { droppedEvents.fetch_add (1, std::memory_order_relaxed); }

    const int room;
    // Nodes of a doubly linked list in arrival order, and the free ones (stamp 0).
    std::vector<Entry> entries;
    std::vector<int32_t> next, prev;
    int32_t head = -1, tail = -1, freeNodes = -1;
    int count = 0;

    // The newest waiting value of each key, and older values that a newer one
    // of their key superseded (checked against the node when taken: it may have
    // left meanwhile).
    std::vector<Ref> newestValue;
    std::vector<Ref> superseded;
    size_t supersededCount = 0;

    // Stamps (0: none) of the newest note-on and note-off of each channel and
    // key, of any note-on, of the newest pedal message and of the newest all
    // sound off, reset all controllers and all notes off. Notes and these leave
    // only as the oldest, so a stamp not older than the oldest waiting is waiting.
    std::vector<uint64_t> newestNoteOn, newestNoteOff;
    uint64_t newestAnyNoteOn = 0;
    uint64_t newestPedal = 0;
    bool newestPedalDown = false;
    uint64_t newestChannelMode[3] {};

    std::atomic<uint32_t> droppedEvents { 0 };
};
