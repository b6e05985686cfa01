// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/HeapPeak.h"

#include <atomic>
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_HEAP_HOOKS 1
#endif
#endif
#if ! defined(OSTREL_HEAP_HOOKS) && defined(__SANITIZE_ADDRESS__)
#define OSTREL_HEAP_HOOKS 1
#endif

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OSTREL_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(OSTREL_HEAP_HOOKS) || defined(__SANITIZE_THREAD__)
#define OSTREL_SANITIZER_ALLOCATOR 1
#endif

#ifdef OSTREL_HEAP_HOOKS
#include <sanitizer/allocator_interface.h>
#elif defined(OSTREL_SANITIZER_ALLOCATOR)
// Part of every sanitizer runtime's allocator interface; declared here, as not
// every compiler ships the interface's header.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace testsupport
{
namespace
{
// Every thread's allocations meet here while a measurement runs.
std::atomic<bool> measuring { false };
std::atomic<long long> inUse { 0 };
std::atomic<long long> peak { 0 };

#ifdef OSTREL_HEAP_HOOKS
void onAllocate (const volatile void*, size_t size)
{
    if (! measuring.load (std::memory_order_relaxed))
        return;
    const auto now = inUse.fetch_add (static_cast<long long> (size)) + static_cast<long long> (size);
    auto highest = peak.load();
    while (now > highest && ! peak.compare_exchange_weak (highest, now)) {}
}

void onFree (const volatile void* pointer)
{
    if (measuring.load (std::memory_order_relaxed))
        inUse.fetch_sub (static_cast<long long> (__sanitizer_get_allocated_size (const_cast<const void*> (pointer))));
}

bool installHooks()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks (onAllocate, onFree) != 0;
    return installed;
}
#endif
} // namespace

bool HeapPeak::available()
{
#ifdef OSTREL_HEAP_HOOKS
    return installHooks();
#else
    return false;
#endif
}

HeapPeak::HeapPeak()
{
    inUse = 0;
    peak = 0;
    measuring = available();
}

HeapPeak::~HeapPeak()
{
    measuring = false;
}

size_t HeapPeak::peakBytes() const
{
    return static_cast<size_t> (peak.load());
}

size_t HeapPeak::bytesInUse()
{
#ifdef OSTREL_SANITIZER_ALLOCATOR
    return __sanitizer_get_current_allocated_bytes();
#else
    // Summed over every arena, so other threads' allocations count too; large
    // blocks are mapped on their own and counted apart.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}
} // namespace testsupport
