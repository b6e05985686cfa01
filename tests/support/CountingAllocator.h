// SPDX-License-Identifier: GPL-3.0-or-later
// Counts the heap allocations a thread makes while a scope is open: every
// malloc, calloc and realloc of the process (operator new and the framework's
// heap blocks end there), in the executable and in plug-in modules it loads.
// Linking a test that uses it replaces the C allocator's entry points of that
// executable with counting ones that forward to the C library's own. The
// sanitizer builds bring their own allocator: there nothing is counted.
//
// The same entry points make one thread's allocations fail on demand
// (AllocationFailure): memory running out there, at a place a test chooses.
//
// The same seam counts a thread's calls of write(), which is how the
// framework's message queue on Linux wakes the message thread when something
// is posted to it (one byte to the queue's socket). The executable's write()
// counts and forwards to the C library's own; the sanitizers intercept write()
// themselves, so their builds count nothing either.
#pragma once

namespace testsupport
{
/** False in sanitizer builds, where allocations cannot be counted. */
bool allocationCountingAvailable();

/** Counts the allocations of the constructing thread until destroyed. */
class AllocationCount
{
public:
    AllocationCount();
    ~AllocationCount();
    long count() const;

    AllocationCount (const AllocationCount&) = delete;
    AllocationCount& operator= (const AllocationCount&) = delete;
};

/** Makes the allocations of one thread (its kernel id, as kernelThreadId()
    gives it) of at least minBytes fail, from the one after the first `spared`
    of them on, until destroyed: malloc gives nothing, so operator new throws
    std::bad_alloc and its nothrow form gives null. Every other thread, and
    every smaller allocation, goes on as before. Unavailable (nothing fails)
    where allocationCountingAvailable() is false. One at a time. */
class AllocationFailure
{
public:
    AllocationFailure (long threadId, unsigned long minBytes, long spared = 0);
    ~AllocationFailure();
    /** The calling thread's kernel id (what kernelThreadId() gives, for tests
        that link no engine). */
    static long callingThread();
    /** Allocations made to fail so far. */
    long failures() const;

    AllocationFailure (const AllocationFailure&) = delete;
    AllocationFailure& operator= (const AllocationFailure&) = delete;
};

/** False in sanitizer builds, where write() calls cannot be counted. */
bool writeCountingAvailable();

/** Counts the write() calls of the constructing thread until destroyed. */
class WriteCount
{
public:
    WriteCount();
    ~WriteCount();
    long count() const;

    WriteCount (const WriteCount&) = delete;
    WriteCount& operator= (const WriteCount&) = delete;
};
} // namespace testsupport
