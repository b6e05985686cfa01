// SPDX-License-Identifier: GPL-3.0-or-later
// Tunables and limits of the plug-in processor, each with the reason for its value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace climits
{
constexpr int numOutputPairs = 16;          // "Main" and "Aux 1" to "Aux 15"
constexpr int numMeteredChannels = 32;      // one meter per output channel
constexpr int numMeters = numMeteredChannels + 2;   // then all left and all right channels together
constexpr int numParameterGroups = 10;      // host parameters reach the first ten groups
constexpr size_t maxPathBytes = 4095;       // a saved path and its NUL fit 4096 bytes
constexpr int answerBytes = 512;            // the instrument reader's buffer for a found sample path
constexpr int messageWaitPollMs = 20;       // how often a load waiting for the message thread checks for shutdown
constexpr float progressStep = 0.01f;       // a load's progress reaches the window in steps of 1 %: at most about a hundred deliveries, however many zones
constexpr int offlineWaitPollMs = 20;       // how often an offline block waiting for a load looks for the plug-in closing, should no wake reach it
constexpr int loadPoolThreads = 1;          // loads and state restores run one at a time, in order
constexpr int settingsSaveDelayMs = 0;      // each settings change is written at once: a crash loses nothing, and a host started later reads it (a host already running keeps its own copy)
constexpr int echoQueueEvents = 1024;       // host MIDI echoed to the window between two of its deliveries; more are dropped
constexpr int assumedMaximumBlockSize = 4096;   // stream heads of an instrument loaded before the host's prepare last a block this long: hosts rarely play larger blocks live, and an export waits for its refills anyway

// Folder walks: the library scan (on the host's thread, in the constructor) and
// the missing-sample search (on the load thread) walk whatever the user's disks
// hold; these bounds end a walk that would not end, keeping what it found.
constexpr int walkMaxDepth = 32;                // folder levels below a listed folder: deeper than any library or sample tree
constexpr int64_t scanMaxEntries = 200000;      // entries one library scan looks at: a library of tens of thousands of files fits, a whole disk does not
constexpr int scanTimeMs = 5000;                // the library scan's walk, and again its reading of the names found: it runs on the host's thread while a project opens, and a slow or network mount must not freeze the host for longer
constexpr int64_t searchMaxEntries = 1000000;   // entries one sample search looks at: a home folder of many projects; the time bound usually ends it first
constexpr int searchTimeMs = 5000;              // one folder walk of a sample search: the load waits and the host hears silence meanwhile; a folder the user picks is walked once more
constexpr int mountTableMaxLines = 65536;       // lines of the mount table read to find pseudo file systems: more than any machine mounts
} // namespace climits
