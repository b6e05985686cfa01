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
constexpr int loadWaitMs = 1000;            // a new load waits this long for the running one
constexpr int messageWaitPollMs = 20;       // how often a load waiting for the message thread checks for shutdown
constexpr int loadPoolThreads = 1;          // loads and state restores run one at a time, in order
constexpr int settingsSaveDelayMs = 3000;   // the settings file writes pending changes this long after the last
constexpr int echoQueueEvents = 1024;       // host MIDI echoed to the window between two of its deliveries; more are dropped
} // namespace climits
