// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

namespace testsupport
{
/** The most heap memory in use at any moment while the object lives, counted from
    what was in use when it was made. Only the address sanitizer's allocator can
    report every allocation and free (of the framework and the system libraries as
    well), so elsewhere available() is false and nothing is measured. */
class HeapPeak
{
public:
    static bool available();

    HeapPeak();
    ~HeapPeak();

    size_t peakBytes() const;

    /** Heap bytes the whole process holds right now: the sanitizer's own count
        in sanitizer builds, else the C library's (glibc). The difference between
        two readings is what was allocated and kept in between, by any thread. */
    static size_t bytesInUse();

    HeapPeak (const HeapPeak&) = delete;
    HeapPeak& operator= (const HeapPeak&) = delete;
};
} // namespace testsupport
