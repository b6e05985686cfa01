// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <type_traits>

/** Hands complete copies of a value from any number of writer threads to one reader
    (the audio thread), newest first. A writer takes a ticket before it reads what the
    value is made of, and the reader only ever moves to a higher ticket, so a copy made
    from older inputs never replaces one made from newer inputs, whatever order the
    writers finish in.

    Lock-free on both sides: the reader never waits, and a writer waits only when
    every slot is taken by another writer at the same moment (slotCount - 2 of them). */
template <typename T, int slotCount = 16>
class MSnapshotMailbox
{
    static_assert (std::is_trivially_copyable<T>::value, "snapshots are copied as plain bytes");
    static_assert (slotCount >= 3 && slotCount <= 256, "the slot index lives in the low 8 bits");

public:
    MSnapshotMailbox()
    {
        for (auto& b : busy)
            b.store (false, std::memory_order_relaxed);
    }

    /** Any thread: the ticket of a copy about to be made. Call it before reading the inputs. */
    uint64_t takeTicket() { return nextTicket.fetch_add (1, std::memory_order_acq_rel) + 1; }

    /** Any thread: offers a copy made after takeTicket() returned ticket. It is dropped
        when a copy with a higher ticket is already waiting. */
    void publish (uint64_t ticket, const T& value)
    {
        const int slot = claimSlot();
        slots[slot] = value;

        const uint64_t mine = (ticket << 8) | static_cast<uint64_t> (slot);
        uint64_t waiting = latest.load (std::memory_order_acquire);
        for (;;)
        {
            if (waiting != empty && (waiting >> 8) > ticket)
            {
                busy[slot].store (false, std::memory_order_release);
                return;
            }
            if (latest.compare_exchange_weak (waiting, mine, std::memory_order_acq_rel, std::memory_order_acquire))
            {
                // The copy we displaced was never taken and now never will be.
                if (waiting != empty)
                    busy[waiting & 0xff].store (false, std::memory_order_release);
                return;
            }
        }
    }

    /** Reader thread only: cheap test for a waiting copy. */
    bool hasWaiting() const { return latest.load (std::memory_order_relaxed) != empty; }

    /** Reader thread only: moves the waiting copy into out and returns true when its
        ticket is newer than the last one taken; false otherwise (out untouched). */
    bool take (T& out)
    {
        const uint64_t waiting = latest.exchange (empty, std::memory_order_acq_rel);
        if (waiting == empty)
            return false;
        const int slot = static_cast<int> (waiting & 0xff);
        const uint64_t ticket = waiting >> 8;
        const bool newer = ticket > lastTaken;
        if (newer)
        {
            out = slots[slot];
            lastTaken = ticket;
        }
        busy[slot].store (false, std::memory_order_release);
        return newer;
    }

private:
    static constexpr uint64_t empty = 0;   // tickets start at 1, so no packed copy is 0

    int claimSlot()
    {
        for (;;)
        {
            for (int i = 0; i < slotCount; ++i)
            {
                bool expected = false;
                if (! busy[i].load (std::memory_order_relaxed)
                    && busy[i].compare_exchange_strong (expected, true, std::memory_order_acquire))
                    return i;
            }
            std::this_thread::yield();
        }
    }

    std::atomic<uint64_t> nextTicket { 0 };
    std::atomic<uint64_t> latest { empty };     // ticket << 8 | slot of the waiting copy
    std::atomic<bool> busy[slotCount];
    T slots[slotCount] {};
    uint64_t lastTaken = 0;                     // reader thread only
};
