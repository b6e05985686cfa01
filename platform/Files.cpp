// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Files.h"

#include <cstdlib>
#include <dlfcn.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
// Wraps POSIX calls for the engine's file and process needs: opening only regular files, finding
// the loaded binary, raising the open-file limit, sizing physical memory and finding the home
// folder. Each function keeps no state and reports failure as null, empty, -1 or a fallback value.
std::FILE* openForReading (const char* utf8Path)
{
    if (utf8Path == nullptr || *utf8Path == 0)
        return nullptr;
    // Only regular files: a FIFO or device named like a sample or an instrument
    // would block the loading thread in the open or in the first read.
    struct stat info {};
    if (::stat (utf8Path, &info) != 0 || ! S_ISREG (info.st_mode))
        return nullptr;
    return std::fopen (utf8Path, "rb");
}

std::string modulePath()
{
    Dl_info info {};
    // Asks the dynamic linker which loaded object holds modulePath's own address, so inside a
    // plug-in this finds the plug-in rather than the host executable.
    if (dladdr (reinterpret_cast<void*> (&modulePath), &info) == 0 || info.dli_fname == nullptr)
        return {};

    char resolved[PATH_MAX];
    if (realpath (info.dli_fname, resolved) != nullptr)
        return resolved;
    return info.dli_fname;
}

long raiseOpenFileLimit (long wanted)
{
    rlimit limit {};
    if (getrlimit (RLIMIT_NOFILE, &limit) != 0)
        return -1;

    if (limit.rlim_cur != RLIM_INFINITY && static_cast<long> (limit.rlim_cur) < wanted)
    {
        rlim_t target = static_cast<rlim_t> (wanted);
        if (limit.rlim_max != RLIM_INFINITY && target > limit.rlim_max)
            target = limit.rlim_max;
        limit.rlim_cur = target;
        // A failed setrlimit is not reported; reading the limit again makes the return value the
        // limit actually in force.
        setrlimit (RLIMIT_NOFILE, &limit);
        getrlimit (RLIMIT_NOFILE, &limit);
    }
    // For example, soft limit 1024, hard limit 4096 and wanted 8192 give a target of 4096, and
    // 4096 is returned; an unlimited soft limit returns wanted itself.
    return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<long> (limit.rlim_cur);
}

uint64_t physicalMemoryBytes()
{
    const long pages = sysconf (_SC_PHYS_PAGES);
    const long pageSize = sysconf (_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return uint64_t { 4 } << 30;
    return static_cast<uint64_t> (pages) * static_cast<uint64_t> (pageSize);
}

std::string userHomeFolder()
{
    if (const char* home = std::getenv ("HOME"); home != nullptr && *home != 0)
        return home;
    if (const passwd* entry = getpwuid (getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return {};
}
} // namespace platform
