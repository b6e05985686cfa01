// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform
{
/** Opens a regular file for binary reading by its UTF-8 path; null when it
    cannot be opened or is not a regular file (a FIFO, device or folder).
    The path is used as given: no shell, no expansion. */
std::FILE* openForReading (const char* utf8Path);

/** Absolute path of the binary (plug-in module or executable) that contains
    this code; empty when it cannot be found. */
std::string modulePath();

/** Raises the process's limit of simultaneously open files towards wanted,
    within the hard limit. Returns the limit in force afterwards. */
long raiseOpenFileLimit (long wanted);

/** Bytes of physical memory of the machine (a conservative 4 GiB when unknown). */
uint64_t physicalMemoryBytes();

/** The user's home folder; empty when unknown. */
std::string userHomeFolder();
} // namespace platform
