// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Random.h"
#include "platform/Semaphore.h"
#include "platform/Thread.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <sys/stat.h>

// The scoped test clock makes milliseconds() report whatever value it is given while it lives.
// Once it goes out of scope, readings come from the real clock again.
TEST (Clock, TestSeamOverridesAndRestoresTheRealClock)
{
    {
        platform::ScopedTestClock clock (1000);
        EXPECT_EQ (platform::milliseconds(), 1000u);
        clock.advance (3);
        EXPECT_EQ (platform::milliseconds(), 1003u);
        clock.set (0xFFFFFFFFu);   // the full 32-bit range is a valid reading
        EXPECT_EQ (platform::milliseconds(), 0xFFFFFFFFu);
    }
    const uint32_t a = platform::milliseconds();
    platform::sleepMilliseconds (20);
    const uint32_t b = platform::milliseconds();
    // The difference is taken as uint32_t, so a wrap of the 32-bit counter between the two
    // readings still gives the elapsed time: a = 0xFFFFFFF0 and b = 0x4 give 20. The 15 to 5000 ms
    // window allows for scheduler slack around the 20 ms sleep.
    EXPECT_GE (static_cast<uint32_t> (b - a), 15u);
    EXPECT_LT (static_cast<uint32_t> (b - a), 5000u);
}

TEST (Semaphore, RefusesReleasesBeyondItsMaximum)
{
    // The semaphore starts at 0 with a maximum of 999. Release returns false once the count
    // reaches 999, so six of the 1005 releases are refused.
    platform::Semaphore semaphore (0, 999);
    int accepted = 0;
    for (int i = 0; i < 1005; ++i)
        accepted += semaphore.release() ? 1 : 0;
    EXPECT_EQ (accepted, 999);
    EXPECT_EQ (semaphore.count(), 999);

    int taken = 0;
    // tryWait returns false without blocking once the count is zero, so this loop takes exactly
    // the accepted releases.
    while (semaphore.tryWait())
        ++taken;
    EXPECT_EQ (taken, 999);
    EXPECT_FALSE (semaphore.tryWait());
}

TEST (Semaphore, WakesAWaitingThreadOncePerRelease)
{
    platform::Semaphore semaphore (0, 999);
    std::atomic<int> wakeUps { 0 };
    std::atomic<bool> stop { false };

    platform::Thread worker;
    ASSERT_TRUE (worker.start ("waiter", [&] {
        for (;;)
        {
            semaphore.wait();
            // The stop flag is checked after each wake. The final release only lets the worker
            // leave, and that wake is not counted.
            if (stop.load())
                return;
            wakeUps.fetch_add (1);
        }
    }));
    EXPECT_TRUE (worker.isRunning());

    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (semaphore.release());
    // Polls for at most 200 × 5 ms = 1 s until the five wake-ups arrive, rather than sleeping a
    // fixed time.
    for (int i = 0; i < 200 && wakeUps.load() < 5; ++i)
        platform::sleepMilliseconds (5);
    EXPECT_EQ (wakeUps.load(), 5);

    stop.store (true);
    semaphore.release();
    worker.join();
    EXPECT_FALSE (worker.isRunning());
    EXPECT_EQ (wakeUps.load(), 5);
}

TEST (Thread, RefusesASecondStartWhileRunningAndRestartsAfterJoin)
{
    platform::Semaphore gate (0, 1);
    std::atomic<int> runs { 0 };
    platform::Thread thread;
    // This body blocks on the gate, so the thread is still running when the second start is tried.
    // That start is refused and its body never runs, which leaves runs at 2.
    ASSERT_TRUE (thread.start ("first", [&] { runs++; gate.wait(); }));
    EXPECT_FALSE (thread.start ("second", [&] { runs++; }));
    gate.release();
    thread.join();
    ASSERT_TRUE (thread.start ("third", [&] { runs++; }));
    thread.join();
    EXPECT_EQ (runs.load(), 2);
}

TEST (Random, SeededSequenceRepeatsAndStaysInRange)
{
    // Reseeding with the same value must replay the identical 1000 values.
    platform::seedRandom (12345);
    std::vector<int> first;
    for (int i = 0; i < 1000; ++i)
        first.push_back (platform::random());
    platform::seedRandom (12345);
    std::set<int> distinct;
    for (int i = 0; i < 1000; ++i)
    {
        const int value = platform::random();
        ASSERT_EQ (value, first[static_cast<size_t> (i)]);
        ASSERT_GE (value, 0);
        ASSERT_LE (value, platform::randomMax);
        distinct.insert (value);
    }
    // Both parities occur: zone choice takes the value modulo small counts.
    EXPECT_GT (distinct.size(), 900u);
    // Roughly half of the 1000 values, between 400 and 600, must be odd, so the low bit is not
    // stuck.
    int odd = 0;
    for (int v : first)
        odd += v & 1;
    EXPECT_GT (odd, 400);
    EXPECT_LT (odd, 600);
}

TEST (Files, OpensUtf8PathsAsGivenAndRefusesMissingOnes)
{
    testsupport::TempFolder folder;
    // The name holds non-ASCII UTF-8 bytes, to show the path reaches the file system as given.
    const std::string path = folder.file ("Kl\xC3\xA4nge \xE6\x97\xA5\xE6\x9C\xAC.wav");
    testsupport::writeFile (path, { 'R', 'I', 'F', 'F' });

    std::FILE* file = platform::openForReading (path.c_str());
    ASSERT_NE (file, nullptr);
    char bytes[4] {};
    EXPECT_EQ (std::fread (bytes, 1, 4, file), 4u);
    EXPECT_EQ (std::string (bytes, 4), "RIFF");
    std::fclose (file);

    EXPECT_EQ (platform::openForReading (folder.file ("missing.wav").c_str()), nullptr);
    EXPECT_EQ (platform::openForReading (folder.path().c_str()), nullptr);   // a folder
    const std::string fifo = folder.file ("pipe.zub");
    // The named pipe has no writer, so opening it would block; openForReading must refuse it
    // instead.
    ASSERT_EQ (mkfifo (fifo.c_str(), 0600), 0);
    EXPECT_EQ (platform::openForReading (fifo.c_str()), nullptr);             // would block
    EXPECT_EQ (platform::openForReading (""), nullptr);
    EXPECT_EQ (platform::openForReading (nullptr), nullptr);
}

TEST (Files, ModulePathNamesThisBinary)
{
    const std::string path = platform::modulePath();
    ASSERT_FALSE (path.empty());
    EXPECT_EQ (path.front(), '/');
    EXPECT_NE (path.find ("platform_tests"), std::string::npos);
}

TEST (Files, OpenFileLimitReachesTheRequestWithinTheHardLimit)
{
    // The result is only checked to be positive, since the hard limit may cap it below 2048.
    const long limit = platform::raiseOpenFileLimit (2048);
    EXPECT_GT (limit, 0);
    EXPECT_EQ (platform::raiseOpenFileLimit (16), limit);   // never lowers it
}
