// SPDX-License-Identifier: GPL-3.0-or-later
// Counts the heap allocations a thread makes while a scope is open: every
// malloc, calloc and realloc of the process (operator new and the framework's
// heap blocks end there), in the executable and in plug-in modules it loads.
// Linking a test that uses it replaces the C allocator's entry points of that
// executable with counting ones that forward to the C library's own. The
// sanitizer builds bring their own allocator: there nothing is counted.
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
