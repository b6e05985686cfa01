// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/CFolderWalk.h"

#include "processor/CPathBytes.h"
#include "processor/CProcessorLimits.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <limits.h>
#include <linux/magic.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace
{
// Two the kernel defines outside the exported magic numbers.
constexpr long fuseControlMagic = 0x65735543;
constexpr long messageQueueMagic = 0x19800202;

// Kernel file systems whose folders are views of the running system, not
// stored files: endless (/proc/<pid>/root leads to "/" again), slow or with
// side effects when read.
constexpr long pseudoMagics[] = { PROC_SUPER_MAGIC, SYSFS_MAGIC,      DEBUGFS_MAGIC,      TRACEFS_MAGIC,
                                  SECURITYFS_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, PSTOREFS_MAGIC,
                                  BPF_FS_MAGIC,     DEVPTS_SUPER_MAGIC, fuseControlMagic, messageQueueMagic,
                                  HUGETLBFS_MAGIC,  BINFMTFS_MAGIC,   EFIVARFS_MAGIC,     SELINUX_MAGIC,
                                  NSFS_MAGIC };

// The same by the names the mount table gives. devtmpfs is here because it
// reports the magic of tmpfs, which also holds ordinary folders such as /tmp.
const char* const pseudoTypes[] = { "proc",      "sysfs",    "devtmpfs", "devpts",   "debugfs",  "tracefs",
                                    "securityfs", "cgroup",  "cgroup2",  "pstore",   "bpf",      "configfs",
                                    "fusectl",   "mqueue",   "hugetlbfs", "binfmt_misc", "efivarfs", "selinuxfs",
                                    "rpc_pipefs", "nsfs" };

// Where the kernel's views are mounted on any Linux system. A folder whose real
// path lies below one of them is never walked, whatever is mounted there.
const char* const pseudoFolders[] = { "/proc", "/sys", "/dev" };

bool isBelowPseudoFolder (const std::string& realPath)
{
    for (const char* folder : pseudoFolders)
    {
        const std::string prefix = folder;
        if (realPath == prefix || realPath.compare (0, prefix.size() + 1, prefix + "/") == 0)
            return true;
    }
    return false;
}

bool hasPseudoMagic (const std::string& path)
{
    struct statfs info {};
    if (::statfs (path.c_str(), &info) != 0)
        return true;   // a folder whose file system cannot be asked is not walked
    return std::find (std::begin (pseudoMagics), std::end (pseudoMagics), static_cast<long> (info.f_type))
           != std::end (pseudoMagics);
}

std::string realPathOf (const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath (path.c_str(), resolved) != nullptr ? std::string (resolved) : std::string();
}

/** Devices of the pseudo file systems mounted now: by type from the mount table,
    and whatever is mounted on /proc, /sys and /dev. */
std::set<uint64_t> findPseudoDevices()
{
    std::set<uint64_t> devices;
    std::ifstream table ("/proc/self/mountinfo");
    std::string line;
    for (int lines = 0; lines < climits::mountTableMaxLines && std::getline (table, line); ++lines)
    {
        // "id parent major:minor root mountpoint options [optional...] - type source options"
        std::istringstream fields (line);
        std::string id, parent, device;
        fields >> id >> parent >> device;
        const auto separator = line.find (" - ");
        const auto colon = device.find (':');
        if (separator == std::string::npos || colon == std::string::npos)
            continue;
        std::istringstream tail (line.substr (separator + 3));
        std::string type;
        tail >> type;
        if (std::find_if (std::begin (pseudoTypes), std::end (pseudoTypes), [&] (const char* t) { return type == t; })
            == std::end (pseudoTypes))
            continue;
        const auto major = std::strtoul (device.c_str(), nullptr, 10);
        const auto minor = std::strtoul (device.c_str() + colon + 1, nullptr, 10);
        devices.insert (static_cast<uint64_t> (makedev (major, minor)));
    }

    struct stat root {};
    if (::stat ("/", &root) == 0)
        for (const char* folder : pseudoFolders)
        {
            struct stat info {};
            // A folder on the root's own device is not a mount point.
            if (::stat (folder, &info) == 0 && info.st_dev != root.st_dev)
                devices.insert (static_cast<uint64_t> (info.st_dev));
        }
    return devices;
}
} // namespace

CFolderWalk::CFolderWalk (const CWalkLimits& walkLimits, const std::atomic<bool>* stopFlag)
    : limits (walkLimits), stop (stopFlag),
      deadline (std::chrono::steady_clock::now() + std::chrono::milliseconds (walkLimits.maxMilliseconds)),
      pseudoDevices (findPseudoDevices())
{
    struct stat root {};
    if (::stat ("/", &root) == 0)
        rootId = { static_cast<uint64_t> (root.st_dev), static_cast<uint64_t> (root.st_ino) };
}

bool CFolderWalk::isPseudoDevice (uint64_t device) const { return pseudoDevices.count (device) > 0; }

bool CFolderWalk::outOfTime()
{
    if ((stop != nullptr && stop->load (std::memory_order_relaxed))
        || (limits.maxMilliseconds > 0 && std::chrono::steady_clock::now() >= deadline))
    {
        finished = true;
        cut = true;
    }
    return finished;
}

bool CFolderWalk::mayEnter (const std::string& path, bool throughLink, FolderId& id) const
{
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return false;
    id = { static_cast<uint64_t> (info.st_dev), static_cast<uint64_t> (info.st_ino) };
    if (id == rootId || visited.count (id) > 0 || enclosing.count (id) > 0)
        return false;
    if (isPseudoDevice (id.first) || hasPseudoMagic (path))
        return false;
    // A link can lead anywhere, so its target is also judged by where it really is.
    return ! throughLink || ! isBelowPseudoFolder (realPathOf (path));
}

void CFolderWalk::findFiles (const std::string& folder, const NameTest& nameTest, std::vector<std::string>& into,
                             size_t maxFoundOverall)
{
    if (finished || folder.empty() || folder[0] != '/')
        return;
    std::string top = folder;
    while (top.size() > 1 && top.back() == '/')
        top.pop_back();

    visited.clear();
    enclosing.clear();
    const std::string real = realPathOf (top);
    if (real.empty() || real == "/" || isBelowPseudoFolder (real))
        return;
    // Every folder that holds the listed one, up to "/".
    for (size_t cutAt = real.rfind ('/'); cutAt != std::string::npos; cutAt = cutAt == 0 ? std::string::npos : real.rfind ('/', cutAt - 1))
    {
        struct stat info {};
        const std::string parent = cutAt == 0 ? std::string ("/") : real.substr (0, cutAt);
        if (::stat (parent.c_str(), &info) == 0)
            enclosing.insert ({ static_cast<uint64_t> (info.st_dev), static_cast<uint64_t> (info.st_ino) });
    }

    FolderId id;
    if (! mayEnter (top, false, id))
        return;
    visited.insert (id);

    test = &nameTest;
    found = &into;
    maxFound = maxFoundOverall;
    walkFolder (top, 0);
    test = nullptr;
    found = nullptr;
}

void CFolderWalk::walkFolder (const std::string& path, int depth)
{
    struct Entry
    {
        std::string name;
        unsigned char type;
    };
    std::vector<Entry> names;
    if (DIR* folder = ::opendir (path.c_str()))
    {
        while (const dirent* entry = ::readdir (folder))
        {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (++entries > limits.maxEntries || outOfTime())
            {
                finished = true;
                cut = true;
                break;
            }
            names.push_back ({ name, entry->d_type });
        }
        ::closedir (folder);
    }
    std::sort (names.begin(), names.end(), [] (const Entry& a, const Entry& b) { return a.name < b.name; });

    std::vector<std::pair<std::string, bool>> subfolders;   // path, reached through a link
    for (const auto& entry : names)
    {
        if (foundCount >= maxFound || outOfTime())
            return;
        const std::string full = path + "/" + entry.name;
        bool isFile = entry.type == DT_REG;
        if (entry.type == DT_DIR)
        {
            subfolders.push_back ({ full, false });
            continue;
        }
        if (entry.type == DT_LNK || entry.type == DT_UNKNOWN)
        {
            struct stat target {};
            if (::stat (full.c_str(), &target) != 0)
                continue;   // a dangling link
            if (S_ISDIR (target.st_mode))
            {
                struct stat own {};
                const bool link = entry.type == DT_LNK || (::lstat (full.c_str(), &own) == 0 && S_ISLNK (own.st_mode));
                subfolders.push_back ({ full, link });
                continue;
            }
            isFile = S_ISREG (target.st_mode);
        }
        // Only regular files: a FIFO or device with a fitting name holds nothing to read.
        if (isFile && (*test) (entry.name))
        {
            found->push_back (full);
            if (++foundCount >= maxFound)
                finished = true;
        }
    }

    for (const auto& [subfolder, throughLink] : subfolders)
    {
        if (finished || outOfTime())
            return;
        if (depth + 1 > limits.maxDepth)
        {
            cut = true;
            continue;
        }
        FolderId id;
        if (! mayEnter (subfolder, throughLink, id))
            continue;
        visited.insert (id);
        walkFolder (subfolder, depth + 1);
    }
}

std::vector<std::string> foldersOfList (const juce::String& folderList)
{
    // Split as the framework's search paths are, without making files of them.
    juce::StringArray tokens;
    tokens.addTokens (folderList, ";", "\"");
    tokens.trim();
    tokens.removeEmptyStrings();

    std::vector<std::string> folders;
    for (auto token : tokens)
    {
        token = token.unquoted();
        if (! juce::File::isAbsolutePath (token))
            continue;   // relative to what? a plug-in has no folder of its own to start from
        // Expands "~", drops a trailing separator and resolves "." and "..".
        folders.push_back (bytesOfPath (juce::File (token).getFullPathName()));
    }
    return folders;
}

bool listNamesAFolder (const juce::String& folderList)
{
    for (const auto& folder : foldersOfList (folderList))
    {
        struct stat info {};
        if (::stat (folder.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
            return true;
    }
    return false;
}

std::vector<std::string> findFilesBelow (const juce::String& folderList, const CFolderWalk::NameTest& test,
                                         CFolderWalk& walk, size_t maxFound)
{
    std::vector<std::string> found;
    for (const auto& folder : foldersOfList (folderList))
        walk.findFiles (folder, test, found, maxFound);
    return found;
}
