// SPDX-License-Identifier: GPL-3.0-or-later
// The one recursive folder walk of the plug-in, shared by the instrument
// library scan and the missing-sample search. Users point these at whatever
// their disks hold: links back up the tree, links to "/", Wine prefixes whose
// drive letters lead to "/", folder lists naming /proc or /sys. The walk
// therefore
//   - visits each real folder once per listed folder (by device and inode, so
//     any chain of links to one folder counts once);
//   - never enters "/" or a folder that holds the listed folder (a link up the
//     tree leads to everything around the library, never to more of it);
//   - never enters the kernel's pseudo file systems (/proc, /sys, /dev and the
//     like), told by file-system type and by mount, not only by name;
//   - stops at a depth, a number of directory entries, a time limit and a
//     stop flag, and keeps what it found until then.
// Paths are bytes (Linux file names need not be UTF-8); see CPathBytes.h.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

/** How far one walk may go. */
struct CWalkLimits
{
    int maxDepth = 0;           // folder levels below a listed folder
    int64_t maxEntries = 0;     // directory entries looked at, over all folders of a list
    int maxMilliseconds = 0;    // from the walk's construction; 0: no time limit
};

/** Walks folders for regular files. Any one thread at a time; the stop flag may
    be set from another thread and ends the walk at its next entry. */
class CFolderWalk
{
public:
    using NameTest = std::function<bool (const std::string& fileName)>;

    explicit CFolderWalk (const CWalkLimits& limits, const std::atomic<bool>* stop = nullptr);

    /** Appends the regular files below folder (bytes, absolute) whose names pass
        the test, files of a folder before its subfolders, each in byte order of
        their names; at most maxFound of them over the walk's life. Each call
        counts its folders anew, so a folder listed twice is walked twice. */
    void findFiles (const std::string& folder, const NameTest& test, std::vector<std::string>& found,
                    size_t maxFound = SIZE_MAX);

    /** The entry or time limit, the stop flag or maxFound ended the walk: later
        calls find nothing more. */
    bool isFinished() const { return finished; }
    /** Something was left unwalked: a bound was reached or a folder lay too deep. */
    bool wasCut() const { return cut; }

private:
    using FolderId = std::pair<uint64_t, uint64_t>;   // device, inode

    void walkFolder (const std::string& path, int depth);
    /** May the walk enter this folder (reached at depth, through a link or not)? */
    bool mayEnter (const std::string& path, bool throughLink, FolderId& id) const;
    bool isPseudoDevice (uint64_t device) const;
    bool outOfTime();

    const CWalkLimits limits;
    const std::atomic<bool>* stop;
    const std::chrono::steady_clock::time_point deadline;
    std::set<uint64_t> pseudoDevices;   // devices of the kernel's pseudo file systems, from the mount table
    FolderId rootId {};

    // The current call of findFiles.
    const NameTest* test = nullptr;
    std::vector<std::string>* found = nullptr;
    size_t maxFound = 0;
    std::set<FolderId> visited;
    std::set<FolderId> enclosing;   // the listed folder's own parents up to "/"

    int64_t entries = 0;
    size_t foundCount = 0;
    bool finished = false;
    bool cut = false;
};

/** The folders of a ";"-separated list as bytes: double quotes group, blanks are
    trimmed, empty entries dropped; only absolute paths ("~" is the home folder). */
std::vector<std::string> foldersOfList (const juce::String& folderList);

/** At least one folder of the list exists. */
bool listNamesAFolder (const juce::String& folderList);

/** The regular files below the folders of a list, folder by folder in list
    order, whose names pass the test. */
std::vector<std::string> findFilesBelow (const juce::String& folderList, const CFolderWalk::NameTest& test,
                                         CFolderWalk& walk, size_t maxFound = SIZE_MAX);
