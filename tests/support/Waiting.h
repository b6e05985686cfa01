// SPDX-License-Identifier: GPL-3.0-or-later
// Waiting for another thread's work, in tests that have no message loop to pump.
#pragma once

#include <functional>

namespace testsupport
{
/** Looks at condition every few milliseconds until it holds; false once
    timeoutMs have passed without it. */
bool waitFor (const std::function<bool()>& condition, int timeoutMs = 20000);
} // namespace testsupport
