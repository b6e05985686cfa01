// SPDX-License-Identifier: GPL-3.0-or-later
// Folders that open as slowly as on a busy network mount: while a SlowFolders
// lives, opening any folder below its root first waits the given time. Linking
// a test that uses it replaces opendir in that executable with one that waits,
// then forwards to the C library's own. The sanitizer builds intercept opendir
// in their own runtimes: there folders open at their usual speed.
#pragma once

#include <chrono>
#include <string>

namespace testsupport
{
/** False in sanitizer builds, where folders cannot be slowed. */
bool slowFoldersAvailable();

/** One at a time. */
class SlowFolders
{
public:
    SlowFolders (const std::string& root, std::chrono::milliseconds delayPerFolder);
    ~SlowFolders();

    SlowFolders (const SlowFolders&) = delete;
    SlowFolders& operator= (const SlowFolders&) = delete;
};
} // namespace testsupport
