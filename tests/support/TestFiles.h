// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport
{
/** A fresh, empty folder for one test; removed again with the object. */
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();

    const std::string& path() const { return folder; }
    std::string file (const std::string& name) const { return folder + "/" + name; }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

private:
    std::string folder;
};

void writeFile (const std::string& path, const std::vector<uint8_t>& bytes);
/** Writes bytes with holeBytes zero bytes inserted at holeAt, left as a hole
    (sparse: the file claims the size without the disk space). */
void writeFileWithHole (const std::string& path, const std::vector<uint8_t>& bytes, size_t holeAt, uint64_t holeBytes);
std::vector<uint8_t> readFile (const std::string& path);

/** The folder of a fuzz target's seed corpus, taken from a writer's command
    line, and the names of its seeds in order ("seed-0", "seed-1", ...). */
class SeedCorpus
{
public:
    /** False, after a usage line on stderr, unless the command line names exactly one folder. */
    bool open (int argc, char** argv);
    /** The path of the next seed. */
    std::string nextPath();
    void add (const std::vector<uint8_t>& bytes) { writeFile (nextPath(), bytes); }

private:
    std::string folder;
    int index = 0;
};
} // namespace testsupport
