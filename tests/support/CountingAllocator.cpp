// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/CountingAllocator.h"
#include "tests/support/SanitizedRuntime.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace
{
// Plain thread-locals of the executable: no constructor, no allocation to reach them.
thread_local bool counting = false;
thread_local long allocations = 0;
thread_local bool countingWrites = false;
thread_local long writes = 0;

inline void noteAllocation()
{
    if (counting)
        ++allocations;
}

// The thread whose allocations fail (0: none), written by the test's thread
// and read by every allocation; what is spared and counted, by that thread only.
std::atomic<long> failingThread { 0 };
std::atomic<size_t> failingFrom { 0 };
std::atomic<long> spareLeft { 0 };
std::atomic<long> failed { 0 };

inline bool failsNow (size_t size)
{
    const long target = failingThread.load (std::memory_order_acquire);
    if (target == 0)
        return false;
    thread_local long ownThreadId = 0;
    if (ownThreadId == 0)
        ownThreadId = static_cast<long> (::syscall (SYS_gettid));
    if (ownThreadId != target || size < failingFrom.load (std::memory_order_relaxed))
        return false;
    if (spareLeft.load (std::memory_order_relaxed) > 0)
    {
        spareLeft.fetch_sub (1, std::memory_order_relaxed);
        return false;
    }
    failed.fetch_add (1, std::memory_order_relaxed);
    return true;
}
} // namespace

#ifndef OSTREL_SANITIZED_RUNTIME
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);

// The executable's definitions come first in the process's symbol lookup, so
// the C++ runtime, the framework and dlopened modules all allocate through them.
void* malloc (size_t size)
{
    noteAllocation();
    return failsNow (size) ? nullptr : __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    noteAllocation();
    const size_t bytes = count != 0 && size > SIZE_MAX / count ? SIZE_MAX : count * size;
    return failsNow (bytes) ? nullptr : __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size)
{
    noteAllocation();
    return failsNow (size) ? nullptr : __libc_realloc (pointer, size);
}

void* memalign (size_t alignment, size_t size)
{
    noteAllocation();
    return failsNow (size) ? nullptr : __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    noteAllocation();
    return failsNow (size) ? nullptr : __libc_memalign (alignment, size);
}

int posix_memalign (void** out, size_t alignment, size_t size)
{
    noteAllocation();
    void* pointer = failsNow (size) ? nullptr : __libc_memalign (alignment, size);
    if (pointer == nullptr)
        return 12;   // ENOMEM
    *out = pointer;
    return 0;
}

ssize_t __write (int, const void*, size_t);

// The project builds with hidden visibility; the modules must find this one.
__attribute__ ((visibility ("default"))) ssize_t write (int fd, const void* bytes, size_t count)
{
    if (countingWrites)
        ++writes;
    return __write (fd, bytes, count);
}
}
#endif

namespace testsupport
{
bool allocationCountingAvailable()
{
#ifdef OSTREL_SANITIZED_RUNTIME
    return false;
#else
    return true;
#endif
}

AllocationCount::AllocationCount()
{
    allocations = 0;
    counting = true;
}

AllocationCount::~AllocationCount() { counting = false; }

long AllocationCount::count() const { return allocations; }

AllocationFailure::AllocationFailure (long threadId, unsigned long minBytes, long spared)
{
    failed.store (0);
    spareLeft.store (spared);
    failingFrom.store (static_cast<size_t> (minBytes));
    failingThread.store (allocationCountingAvailable() ? threadId : 0, std::memory_order_release);
}

AllocationFailure::~AllocationFailure() { failingThread.store (0, std::memory_order_release); }

long AllocationFailure::callingThread() { return static_cast<long> (::syscall (SYS_gettid)); }

long AllocationFailure::failures() const { return failed.load(); }

bool writeCountingAvailable()
{
#ifdef OSTREL_SANITIZED_RUNTIME
    return false;
#else
    // Modules look write() up as this does: the executable's comes first only
    // when it is exported.
    return dlsym (RTLD_DEFAULT, "write") == reinterpret_cast<void*> (&write);
#endif
}

WriteCount::WriteCount()
{
    writes = 0;
    countingWrites = true;
}

WriteCount::~WriteCount() { countingWrites = false; }

long WriteCount::count() const { return writes; }
} // namespace testsupport
