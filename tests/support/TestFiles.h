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
} // namespace testsupport
