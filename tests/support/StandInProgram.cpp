// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/StandInProgram.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace testsupport
{
namespace
{
// Goes through writeFile, so a failed write throws.
void writeText (const std::string& path, const std::string& text)
{
    writeFile (path, std::vector<uint8_t> (text.begin(), text.end()));
}

/** The fields of a run file: NUL-terminated texts. */
std::vector<std::string> fieldsOf (const std::vector<uint8_t>& bytes)
{
    std::vector<std::string> fields;
    std::string field;
    for (const uint8_t byte : bytes)
    {
        // Each NUL ends a field, so empty fields survive ("a\0\0" gives "a" and ""), while bytes
        // after the last NUL are dropped.
        if (byte == 0)
            fields.push_back (std::exchange (field, {}));
        else
            field.push_back (static_cast<char> (byte));
    }
    return fields;
}
} // namespace

StandInProgram::StandInProgram (const std::string& name, const std::string& answer, int exitCode)
{
    std::filesystem::create_directory (home.file ("bin"));
    std::filesystem::create_directory (home.file ("runs"));
    // Writes the answer and exitcode files that the script reads on each run.
    setAnswer (answer, exitCode);

    // A run is written to a file of its own, then renamed into runs/, so a test
    // reading runs/ sees only whole records: the working directory, then every
    // argument, each ending in a NUL byte.
    const std::string script = "#!/bin/sh\n"
                               "home='" + home.path() + "'\n"
                               "record=\"$home/run.$$\"\n"
                               "printf '%s\\0' \"$(pwd -P)\" > \"$record\"\n"
                               "for argument in \"$@\"; do printf '%s\\0' \"$argument\" >> \"$record\"; done\n"
                               "mv \"$record\" \"$home/runs/\"\n"
                               "cat \"$home/answer\"\n"
                               "exit \"$(cat \"$home/exitcode\")\"\n";
    // Because the script reads answer and exitcode on every run, setAnswer changes later runs;
    // run.$$ takes the shell's process id, so runs going at the same time keep separate records.
    const std::string program = home.file ("bin/" + name);
    writeText (program, script);
    // owner_all replaces the permissions with read, write and execute for the owner only, enough
    // for the process that starts it.
    std::filesystem::permissions (program, std::filesystem::perms::owner_all);

    // A null result means PATH was unset; that is remembered so the destructor can unset it again
    // rather than leave an empty value.
    if (const char* path = std::getenv ("PATH"))
    {
        hadPath = true;
        previousPath = path;
    }
    const std::string newPath = home.file ("bin") + (hadPath ? ":" + previousPath : std::string());
    if (setenv ("PATH", newPath.c_str(), 1) != 0)
        throw std::runtime_error ("cannot set PATH");
}

// Restores PATH as it was found; the temporary folder is removed afterwards by home's destructor.
StandInProgram::~StandInProgram()
{
    if (hadPath)
        setenv ("PATH", previousPath.c_str(), 1);
    else
        unsetenv ("PATH");
}

// A run already under way reads the files when it reaches them, so it may see either answer.
void StandInProgram::setAnswer (const std::string& answer, int exitCode)
{
    writeText (home.file ("answer"), answer);
    writeText (home.file ("exitcode"), std::to_string (exitCode));
}

std::vector<StandInProgram::Run> StandInProgram::takeRuns()
{
    std::vector<Run> result;
    // Each record is read and then deleted, so a run is returned once; a record with no fields is
    // deleted and skipped, otherwise the first field is the working directory and the rest are the
    // arguments.
    for (const auto& entry : std::filesystem::directory_iterator (home.file ("runs")))
    {
        auto fields = fieldsOf (readFile (entry.path().string()));
        std::filesystem::remove (entry.path());
        if (fields.empty())
            continue;
        Run run;
        run.workingDirectory = fields.front();
        run.arguments.assign (fields.begin() + 1, fields.end());
        result.push_back (std::move (run));
    }
    return result;
}
} // namespace testsupport
