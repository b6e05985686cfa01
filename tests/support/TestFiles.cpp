// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/TestFiles.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testsupport
{
// mkdtemp replaces the six X characters in place and creates the folder with access for its owner
// only; data() is writable since C++17.
TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
    if (mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create a temporary folder");
    folder = pattern;
}

// Removes the whole tree; errors are ignored so the destructor never throws.
TempFolder::~TempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all (folder, ignored);
}

// Truncates any existing file; checking the stream after the write catches a failed open and a
// failed write alike.
void writeFile (const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
    if (! out)
        throw std::runtime_error ("cannot write " + path);
}

// Ten bytes with holeAt 4 and holeBytes 100 give a 110-byte file whose bytes 4 to 103 read as
// zero; seeking past the end leaves the gap unwritten, so filesystems that support it store no
// data there.
void writeFileWithHole (const std::string& path, const std::vector<uint8_t>& bytes, size_t holeAt, uint64_t holeBytes)
{
    if (holeAt > bytes.size())
        throw std::out_of_range ("hole beyond the bytes");
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        throw std::runtime_error ("cannot write " + path);
    const auto put = [&] (const uint8_t* data, size_t size) {
        // write may take fewer bytes than asked; the loop goes on from where it stopped and gives
        // up on an error or a zero result.
        for (size_t done = 0; done < size;)
        {
            const auto written = ::write (fd, data + done, size - done);
            if (written <= 0)
                return false;
            done += static_cast<size_t> (written);
        }
        return true;
    };
    // A failed step skips the rest; the descriptor is closed in every case before any throw.
    const bool ok = put (bytes.data(), holeAt) && ::lseek (fd, static_cast<off_t> (holeBytes), SEEK_CUR) >= 0
                 && put (bytes.data() + holeAt, bytes.size() - holeAt);
    ::close (fd);
    if (! ok)
        throw std::runtime_error ("cannot write " + path);
}

// A file that cannot be opened reads as empty, with no error.
std::vector<uint8_t> readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::vector<uint8_t> ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}
// Needs exactly one argument, the corpus folder; the counter restarts at 0 on each successful
// open.
bool SeedCorpus::open (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s corpus-folder\n", argc > 0 ? argv[0] : "seeds");
        return false;
    }
    folder = argv[1];
    index = 0;
    return true;
}

// Names run seed-0, seed-1 and so on; no file is created here.
std::string SeedCorpus::nextPath()
{
    return folder + "/seed-" + std::to_string (index++);
}
} // namespace testsupport
