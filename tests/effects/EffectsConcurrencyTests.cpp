// SPDX-License-Identifier: GPL-3.0-or-later
// Parameter hand-over between the threads that apply settings and the audio thread.
// The threaded cases run in the thread-sanitizer tree too.
#include "effects/MEffects.h"
#include "effects/MSnapshotMailbox.h"
#include "tests/effects/EffectsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{
/** A copy whose fields must never be seen from two different writes. */
struct Stamp
{
    // The ticket sets every field, so a reader can check each field against its own ticket.
    uint64_t ticket = 0;
    uint64_t fields[15] {};
};

// Fills all 15 fields with ticket × 2654435761, in 64-bit unsigned arithmetic, which wraps. A copy
// that mixes two writes then has some field that does not match its ticket.
Stamp stamp (uint64_t ticket)
{
    Stamp s;
    s.ticket = ticket;
    for (uint64_t& f : s.fields)
        f = ticket * 2654435761u;
    return s;
}

TEST (SnapshotMailbox, TheNewestTicketWins)
{
    MSnapshotMailbox<Stamp> box;
    Stamp out;
    // take reports false and leaves out alone whenever no newer copy is waiting.
    EXPECT_FALSE (box.take (out)) << "nothing published yet";

    const uint64_t t1 = box.takeTicket(), t2 = box.takeTicket();
    box.publish (t2, stamp (t2));
    // Tickets, not publish order, decide which copy is newest: t1 was taken first, so its later
    // publish loses to t2.
    box.publish (t1, stamp (t1));   // older inputs, finished later: dropped
    ASSERT_TRUE (box.take (out));
    EXPECT_EQ (out.ticket, t2);
    // Each published copy is handed over once; a second take with nothing new returns false.
    EXPECT_FALSE (box.take (out));

    const uint64_t t3 = box.takeTicket(), t4 = box.takeTicket();
    box.publish (t4, stamp (t4));
    ASSERT_TRUE (box.take (out));
    box.publish (t3, stamp (t3));   // older than what the reader already has
    EXPECT_FALSE (box.take (out));
    EXPECT_EQ (out.ticket, t4) << "a refused copy leaves the output alone";

    const uint64_t t5 = box.takeTicket(), t6 = box.takeTicket();
    box.publish (t5, stamp (t5));
    box.publish (t6, stamp (t6));   // replaces the waiting one
    ASSERT_TRUE (box.take (out));
    EXPECT_EQ (out.ticket, t6);
}

TEST (SnapshotMailbox, SlotsAreRecycled)
{
    // The second template argument caps the slots at 4.
    MSnapshotMailbox<Stamp, 4> box;
    Stamp out;
    // Far more hand-overs than slots; a leaked slot would make publish wait for ever.
    for (int i = 0; i < 10000; ++i)
    {
        const uint64_t a = box.takeTicket(), b = box.takeTicket();
        box.publish (a, stamp (a));
        box.publish (b, stamp (b));
        // Every third round skips the take, so two rounds' copies pile up and the replaced ones
        // must still be freed.
        if (i % 3 != 0)
        {
            ASSERT_TRUE (box.take (out)) << "round " << i;
            ASSERT_EQ (out.ticket, b) << "round " << i;
        }
    }
}

TEST (SnapshotMailboxConcurrency, ReaderSeesWholeCopiesInTicketOrder)
{
    MSnapshotMailbox<Stamp> box;
    constexpr int writers = 4;
    constexpr int perWriter = 3000;
    // Counts writers still publishing; the reader drains until it reaches zero.
    std::atomic<int> running { writers };
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([&] {
            for (int i = 0; i < perWriter; ++i)
            {
                const uint64_t t = box.takeTicket();
                box.publish (t, stamp (t));
            }
            running.fetch_sub (1);
        });

    uint64_t last = 0;
    int taken = 0;
    bool torn = false, backwards = false;
    auto drain = [&] {
        Stamp out;
        if (! box.take (out))
            return;
        ++taken;
        for (uint64_t f : out.fields)
            torn = torn || f != out.ticket * 2654435761u;
        // `<=` also flags a repeated ticket. Because last starts at 0, this assumes a fresh box's
        // tickets begin above 0.
        backwards = backwards || out.ticket <= last;
        last = out.ticket;
    };
    // The reader keeps polling while writers run, so takes interleave with publishes.
    while (running.load() > 0)
        drain();
    for (auto& t : threads)
        t.join();
    // One more drain after the joins picks up a copy published after the reader's last look.
    // Without it, the newest ticket could be missed.
    drain();

    EXPECT_FALSE (torn);
    EXPECT_FALSE (backwards);
    EXPECT_GT (taken, 0);
    // With 4 × 3000 tickets taken from one fresh box, the newest is expected to be 12000.
    EXPECT_EQ (last, static_cast<uint64_t> (writers * perWriter)) << "the newest copy must arrive";
}

TEST (EffectsConcurrency, SettingsAppliedWhileProcessing)
{
    auto fx = std::make_unique<MEffects>();
    fx->prepare (48000.0);

    constexpr int updatesPerWriter = 400;
    std::atomic<int> running { 2 };
    std::atomic<bool> finite { true };

    auto writer = [&] (int id) {
        MInstrumentSettings s = fxtest::defaultSettings();
        for (int i = 0; i < updatesPerWriter; ++i)
        {
            s.distortionEnable = s.delayEnable = s.chorusEnable = 1;
            s.reverbEnable = i % 2;
            s.reverbSend = (i % 3) * 0.2f;
            s.delayTime = 0.001f * static_cast<float> (1 + (i + id) % 20);
            s.delayDivisionLeft = i % 14;
            s.distortionDrive = 0.1f * static_cast<float> (i % 11);
            s.chorusFrequency = static_cast<float> (i % 5);
            fx->updateParameters (s);
            // Only writer 1 also changes the tempo, so tempo updates race with both settings
            // writers and with the audio loop.
            if (id == 1)
                fx->setTempo (90.0f + static_cast<float> (i % 60), 3 + i % 2);
            std::this_thread::yield();
        }
        running.fetch_sub (1);
    };
    std::thread first (writer, 0), second (writer, 1);

    // The audio thread, with its own tempo-path updates now and then.
    MInstrumentSettings own = fxtest::defaultSettings();
    own.delayEnable = 1;
    fxtest::Noise noise;
    // Runs at least 2000 samples and keeps going until both writers have finished.
    for (int n = 0; running.load() > 0 || n < 2000; ++n)
    {
        // Every 256 samples the audio thread applies its own settings too, alongside the writers.
        if (n % 256 == 0)
            fx->updateParameters (own);
        float l = noise.next(), r = noise.next();
        fx->processSample (l, r);
        if (! std::isfinite (l) || ! std::isfinite (r))
            finite = false;
    }
    first.join();
    second.join();
    EXPECT_TRUE (finite.load());

    // The last settings applied are the ones in force: only a 10 ms delay, fully wet.
    MInstrumentSettings last = fxtest::defaultSettings();
    last.delayEnable = 1;
    last.delayFeedback = 0.0f;
    last.delayMix = 1.0f;
    last.delayTime = 0.01f;
    fx->updateParameters (last);
    // Preparing again after the last settings empties the delay line, so only the new impulse can
    // echo.
    fx->prepare (48000.0);
    int echo = -1;
    for (int n = 0; n < 1000 && echo < 0; ++n)
    {
        // A single unit impulse at sample 0; the first non-zero output after it is the echo.
        float l = n == 0 ? 1.0f : 0.0f, r = l;
        fx->processSample (l, r);
        if (n > 0 && l != 0.0f)
            echo = n;
    }
    // 0.01 s at 48000 Hz is 480 samples.
    EXPECT_EQ (echo, 480);
}
} // namespace
