// SPDX-License-Identifier: GPL-3.0-or-later
// The waiting list of MIDI events at its limit: what a full list keeps, in
// which order, and that the room kept for the ends of notes never runs out.
#include "engine/MEventList.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr int room = 8192;
constexpr int channelKeys = 16 * 128;

MMidiEvent eventOf (uint8_t status, uint8_t data1, uint8_t data2)
{
    MMidiEvent event;
    event.status = status;
    event.data1 = data1;
    event.data2 = data2;
    return event;
}

/** Adds events with stamps that follow the ones before. */
struct Feeder
{
    MEventList& list;
    uint64_t stamp = 1;
    void add (uint8_t status, uint8_t data1, uint8_t data2)
    {
        MEventList::Entry entry;
        entry.event = eventOf (status, data1, data2);
        entry.stamp = stamp++;
        list.add (entry);
    }
};

std::vector<MMidiEvent> drain (MEventList& list)
{
    std::vector<MMidiEvent> events;
    while (! list.empty())
    {
        events.push_back (list.front().event);
        list.popFront();
    }
    return events;
}
} // namespace

TEST (EventList, AFullListKeepsOneEndOfEveryNoteAndDropsWhatEndsNothingMore)
{
    // Every channel and key has a note waiting, and program changes (nothing
    // to merge) fill the rest. Then every note's note-off, a pedal release, all
    // sound off, a reset and all notes off come: each is kept, in order, after
    // everything before it. Once they wait, another end of the same kind ends
    // nothing more; a note-on, and a value with none of its kind waiting, find
    // no room: each of those is dropped and counted.
    MEventList list (room);
    Feeder feed { list };
    feed.add (0xB0, 64, 127);
    for (int ck = 0; ck < channelKeys; ++ck)
        feed.add (static_cast<uint8_t> (0x90 | (ck / 128)), static_cast<uint8_t> (ck % 128), 100);
    while (list.size() < room)
        feed.add (0xC0, 5, 0);
    ASSERT_EQ (list.dropped(), 0u);

    for (int ck = 0; ck < channelKeys; ++ck)
        feed.add (static_cast<uint8_t> (0x80 | (ck / 128)), static_cast<uint8_t> (ck % 128), 0);
    feed.add (0xB0, 64, 0);
    for (uint8_t number : { 120, 121, 123 })
        feed.add (0xB3, number, 0);
    EXPECT_EQ (list.dropped(), 0u) << "every end of a note kept";
    EXPECT_EQ (list.size(), room + MEventList::endingReserve);

    feed.add (0x85, 60, 0);          // its note has its end waiting
    feed.add (0x90, 60, 0);          // likewise, as a note-on at velocity 0
    feed.add (0xB0, 64, 0);          // the pedal is up already
    feed.add (0xB0, 123, 0);         // no note began since
    feed.add (0x90, 61, 100);        // a note-on: no room
    feed.add (0xB0, 1, 100);         // a value of a kind not waiting: no room
    EXPECT_EQ (list.dropped(), 6u);

    const auto events = drain (list);
    ASSERT_EQ (events.size(), static_cast<size_t> (room + MEventList::endingReserve));
    for (int ck = 0; ck < channelKeys; ++ck)
    {
        const MMidiEvent& off = events[static_cast<size_t> (room + ck)];
        EXPECT_EQ (off.status, 0x80 | (ck / 128)) << ck;
        EXPECT_EQ (off.data1, ck % 128) << ck;
    }
    EXPECT_EQ (events.back().data1, 123);
}

TEST (EventList, AValueInAFullListActsLastAndAnOlderOneOfItsKindMakesRoom)
{
    // Full of a stream of controller 20 (each superseded by the next) after a
    // controller 21 and a note: a new controller 21 replaces the waiting one and
    // goes last; a note-off takes the slot of a 20 that a newer one superseded.
    // One leaves for each; what stays keeps the order the events came in.
    MEventList list (room);
    Feeder feed { list };
    feed.add (0xB0, 21, 10);
    feed.add (0x90, 60, 100);
    for (int i = 0; list.size() < room; ++i)
        feed.add (0xB0, 20, static_cast<uint8_t> (i % 128));
    feed.add (0xB0, 21, 99);
    feed.add (0x80, 60, 0);
    EXPECT_EQ (list.dropped(), 2u);
    EXPECT_EQ (list.size(), room);

    const auto events = drain (list);
    ASSERT_EQ (events.size(), static_cast<size_t> (room));
    EXPECT_EQ (events.front().status, 0x90) << "the controller 21 that came first left";
    EXPECT_EQ (events[events.size() - 2].data1, 21);
    EXPECT_EQ (events[events.size() - 2].data2, 99);
    EXPECT_EQ (events.back().status, 0x80);
    int last20 = -1;
    for (const auto& e : events)
        if (e.status == 0xB0 && e.data1 == 20)
            last20 = e.data2;
    EXPECT_EQ (last20, (room - 3) % 128) << "the newest 20 stays";
}
