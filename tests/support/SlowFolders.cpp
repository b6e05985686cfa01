// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/SlowFolders.h"

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// Same test as SanitizedRuntime.h, repeated here so this file needs no include.
#define OSTREL_SANITIZED_RUNTIME 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTREL_SANITIZED_RUNTIME 1
#endif

namespace
{
// Written before active is raised and after it is cleared: a reader that sees
// active sees them whole.
char slowRoot[4096] {};
size_t slowRootLength = 0;
std::chrono::milliseconds slowDelay { 0 };
std::atomic<bool> active { false };

// A prefix match that must end at a path boundary: with root "/tmp/a", "/tmp/a" and "/tmp/a/b" are
// slowed, "/tmp/ab" is not; always false while no SlowFolders lives.
bool isBelowSlowRoot (const char* path)
{
    return active.load() && path != nullptr && std::strncmp (path, slowRoot, slowRootLength) == 0
           && (path[slowRootLength] == '\0' || path[slowRootLength] == '/');
}
} // namespace

#ifndef OSTREL_SANITIZED_RUNTIME
// A definition in the executable is found before the C library's, so every opendir call in the
// process comes here; RTLD_NEXT finds the next definition, the library's own, looked up once on
// the first call.
extern "C" DIR* opendir (const char* path)
{
    using Open = DIR* (*) (const char*);
    static const auto real = reinterpret_cast<Open> (dlsym (RTLD_NEXT, "opendir"));
    if (isBelowSlowRoot (path))
        std::this_thread::sleep_for (slowDelay);
    return real (path);
}
#endif

namespace testsupport
{
bool slowFoldersAvailable()
{
#ifdef OSTREL_SANITIZED_RUNTIME
    return false;
#else
    return true;
#endif
}

SlowFolders::SlowFolders (const std::string& root, std::chrono::milliseconds delayPerFolder)
{
    // Roots longer than 4095 characters are cut so that the terminator still fits.
    slowRootLength = std::min (root.size(), sizeof (slowRoot) - 1);
    std::memcpy (slowRoot, root.data(), slowRootLength);
    slowRoot[slowRootLength] = '\0';
    slowDelay = delayPerFolder;
    // Raised last, so a reader that sees it sees the root and the delay complete.
    active = true;
}

// Only the flag drops; root and delay stay until the next object overwrites them.
SlowFolders::~SlowFolders() { active = false; }
} // namespace testsupport
