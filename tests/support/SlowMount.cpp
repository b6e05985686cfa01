// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/SlowMount.h"
#include "tests/support/SanitizedRuntime.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <thread>

namespace
{
// Written before active is raised and after it is cleared: a reader that sees
// active sees them whole.
char slowRoot[4096] {};
size_t slowRootLength = 0;
std::chrono::milliseconds folderDelay { 0 };
std::chrono::milliseconds fileDelay { 0 };
std::atomic<bool> active { false };

// Matches the root itself or anything under it: root "/m" covers "/m/x.wav" but not "/mx".
bool isBelowSlowRoot (const char* path)
{
    return active.load() && path != nullptr && std::strncmp (path, slowRoot, slowRootLength) == 0
           && (path[slowRootLength] == '\0' || path[slowRootLength] == '/');
}
} // namespace

#ifndef OSTREL_SANITIZED_RUNTIME
extern "C"
{
// Waits the folder delay for a matching path, then calls the real opendir, found past this
// definition with RTLD_NEXT.
DIR* opendir (const char* path)
{
    using Open = DIR* (*) (const char*);
    static const auto real = reinterpret_cast<Open> (dlsym (RTLD_NEXT, "opendir"));
    if (isBelowSlowRoot (path))
        std::this_thread::sleep_for (folderDelay);
    return real (path);
}

// The same for fopen with the file delay; the mode passes through untouched, and files opened
// other than through fopen are not slowed.
FILE* fopen (const char* path, const char* mode)
{
    using Open = FILE* (*) (const char*, const char*);
    static const auto real = reinterpret_cast<Open> (dlsym (RTLD_NEXT, "fopen"));
    if (isBelowSlowRoot (path))
        std::this_thread::sleep_for (fileDelay);
    return real (path, mode);
}
}
#endif

namespace testsupport
{
bool slowMountAvailable()
{
#ifdef OSTREL_SANITIZED_RUNTIME
    return false;
#else
    return true;
#endif
}

SlowMount::SlowMount (const std::string& root, std::chrono::milliseconds perFolder, std::chrono::milliseconds perFile)
{
    // Cut to 4095 characters so that the terminator still fits in the buffer.
    slowRootLength = std::min (root.size(), sizeof (slowRoot) - 1);
    std::memcpy (slowRoot, root.data(), slowRootLength);
    slowRoot[slowRootLength] = '\0';
    folderDelay = perFolder;
    fileDelay = perFile;
    // Root and both delays are written before the flag rises, so a matching call never sees them
    // half set.
    active = true;
}

// Lowering the flag ends the delays at once; the stored values stay until the next SlowMount.
SlowMount::~SlowMount() { active = false; }
} // namespace testsupport
