// SPDX-License-Identifier: GPL-3.0-or-later
// A folder tree that opens as slowly as a busy network mount: while a SlowMount
// lives, opening any folder or file below its root first waits the given time.
// Linking a test that uses it replaces opendir and fopen in that executable with
// ones that wait, then forward to the C library's own. The sanitizer builds
// intercept both in their own runtimes: there nothing is slowed.
#pragma once

#include <chrono>
#include <string>

namespace testsupport
{
/** False in sanitizer builds, where nothing can be slowed. */
bool slowMountAvailable();

/** One at a time. */
class SlowMount
{
public:
    SlowMount (const std::string& root, std::chrono::milliseconds perFolder, std::chrono::milliseconds perFile);
    ~SlowMount();

    SlowMount (const SlowMount&) = delete;
    SlowMount& operator= (const SlowMount&) = delete;
};
} // namespace testsupport
