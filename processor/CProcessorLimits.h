// SPDX-License-Identifier: GPL-3.0-or-later
// Tunables and limits of the plug-in processor, each with the reason for its value.
#pragma once

#include <cstddef>

namespace climits
{
constexpr int numOutputPairs = 16;          // "Main" and "Aux 1" to "Aux 15"
constexpr int numMeteredChannels = 32;      // one meter per output channel
constexpr int numMeters = numMeteredChannels + 2;   // then all left and all right channels together
constexpr int numParameterGroups = 10;      // host parameters reach the first ten groups
constexpr size_t maxPathBytes = 4095;       // a saved path and its NUL fit 4096 bytes
constexpr int answerBytes = 512;            // the instrument reader's buffer for a found sample path
constexpr int messageWaitPollMs = 20;       // how often a load waiting for the message thread checks for shutdown
constexpr int loadPoolThreads = 1;          // loads and state restores run one at a time, in order
constexpr int settingsSaveDelayMs = 0;      // each settings change is written at once: instances in other hosts and a crash lose nothing
} // namespace climits
