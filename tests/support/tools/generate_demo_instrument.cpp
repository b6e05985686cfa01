// SPDX-License-Identifier: GPL-3.0-or-later
// generate_demo_instrument <file.zub>: writes the demo instrument (see
// tests/support/DemoInstrument.h), making the file's folder when needed.
#include "tests/support/DemoInstrument.h"

#include <cstdio>
#include <exception>
#include <filesystem>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <file.zub>\n", argv[0]);
        return 2;
    }
    try
    {
        const std::filesystem::path target (argv[1]);
        if (target.has_parent_path())
            std::filesystem::create_directories (target.parent_path());
        // Written beside the target and renamed, so a build that stops half-way
        // never leaves a cut file that looks finished.
        const auto partial = target.string() + ".partial";
        testsupport::demo::instrument().write (partial);
        std::filesystem::rename (partial, target);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
