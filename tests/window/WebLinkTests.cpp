// SPDX-License-Identifier: GPL-3.0-or-later
// Web addresses from layouts: which ones are opened, and that the browser
// opener (here a stand-in that records its arguments) gets exactly the address
// as its one argument, with nothing started for the rest.
#include "window/CWebLink.h"
#include "tests/support/StandInProgram.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace testsupport;

namespace
{
struct AddressRow
{
    // Each row has a label for the failure message, the address, and whether both the check and
    // the opening must accept it.
    const char* label;
    juce::String address;
    bool opened;
};

const std::vector<AddressRow>& addressRows()
{
    // Both tests share one table, so the check and the opening agree on every row. Accepted rows
    // are plain http, https and mailto addresses, including non-ASCII letters. Refused rows
    // include other schemes, bare names and options, mailto attachment fields in any case or
    // spelling, shell characters, quotes, whitespace, control and wide-space characters, and
    // addresses longer than 2100 characters.
    static const std::vector<AddressRow> rows = {
        { "http", "http://example.org", true },
        { "https with path, query and fragment", "https://example.org/a/b?c=d&e=f;g#h", true },
        { "scheme in capitals", "HTTPS://Example.org/", true },
        { "mailto", "mailto:someone@example.org?subject=Hello", true },
        { "characters a shell would act on, harmless without one", "https://example.org/a|b<c>(d)*~!%20", true },
        { "non-ASCII text", juce::String (juce::CharPointer_UTF8 ("https://example.org/\xc3\xa9t\xc3\xa9")), true },
        { "empty", "", false },
        { "scheme only", "https://", false },
        { "mailto without an address", "mailto:", false },
        { "mailto with the fields of a message", "mailto:a@example.org?to=b@example.org&cc=c@example.org&bcc=d@example.org&body=Hi", true },
        { "mailto attaching a file", "mailto:a@example.org?attach=/home/user/.ssh/id_rsa", false },
        { "mailto attaching a file behind a message field", "mailto:a@example.org?subject=Hi&Attachment=~/.gnupg", false },
        { "mailto attaching a file with an escaped name", "mailto:a@example.org?subject=Hi;%61ttach=/etc/shadow", false },
        { "no scheme", "www.example.org", false },
        { "ftp", "ftp://example.org", false },
        { "file", "file:///etc/passwd", false },
        { "javascript", "javascript:alert(1)", false },
        { "an executable's path", "/usr/bin/xterm", false },
        { "an executable's name", "xterm", false },
        { "an option", "--help", false },
        { "command substitution", "https://example.org/$(touch pwned)", false },
        { "a variable", "https://example.org/$HOME", false },
        { "a backtick", "https://example.org/`id`", false },
        { "a single quote", "https://example.org/'a'", false },
        { "a double quote", "https://example.org/\"a\"", false },
        { "a backslash", "https://example.org/a\\b", false },
        { "a blank", "https://example.org/a b", false },
        { "a tab", "https://example.org/a\tb", false },
        { "a line break", "https://example.org/a\nxterm", false },
        { "DEL", "https://example.org/a\x7f", false },
        { "a C1 control", juce::String (juce::CharPointer_UTF8 ("https://example.org/\xc2\x85")), false },
        { "a no-break space", juce::String (juce::CharPointer_UTF8 ("https://example.org/a\xc2\xa0")), false },
        { "an em space", juce::String (juce::CharPointer_UTF8 ("https://example.org/a\xe2\x80\x83")), false },
        { "longer than any link", "https://example.org/" + juce::String::repeatedString ("a", 2100), false },
    };
    return rows;
}

// Runs queued message-thread callbacks on this thread for the given time. This thread is the
// message thread.
void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

/** Children of this process that ended and were never reaped, by name. */
int zombieChildrenNamed (const std::string& name)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc"))
    {
        // Only entries with all-digit names under /proc are processes.
        const auto pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of ("0123456789") != std::string::npos)
            continue;
        std::ifstream in (entry.path() / "stat");
        std::string stat ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        // pid (comm) state ppid ...
        const auto open = stat.find ('('), close = stat.rfind (')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest (stat.substr (close + 1));
        char state = 0;
        long parent = 0;
        // After the name come the one-letter state and then the parent's pid.
        rest >> state >> parent;
        // Counts zombies, state 'Z', that are children of this process and carry the given name.
        if (state == 'Z' && parent == static_cast<long> (::getpid()) && stat.substr (open + 1, close - open - 1) == name)
            ++count;
    }
    return count;
}
} // namespace

TEST (WebLink, OnlyPlainWebAndMailAddressesAreSafe)
{
    // Checks only the decision; nothing is started here.
    for (const auto& row : addressRows())
        EXPECT_EQ (weblink::isSafeAddress (row.address), row.opened) << row.label;
}

TEST (WebLink, TheOpenerGetsExactlyTheAddressAndNothingElseStarts)
{
    // A recording program named xdg-open stands in for the real opener while this object lives.
    StandInProgram opener ("xdg-open");
    for (const auto& row : addressRows())
    {
        // Refused rows must return false and are not waited for.
        EXPECT_EQ (weblink::open (row.address), row.opened) << row.label;
        if (! row.opened)
            continue;
        std::vector<StandInProgram::Run> runs;
        const auto end = juce::Time::getMillisecondCounter() + 10000u;
        // The opener runs asynchronously. The loop pumps messages in 10 ms steps until one run
        // shows up, giving up after 10 seconds.
        while (runs.empty() && juce::Time::getMillisecondCounter() < end)
        {
            pump (10);
            runs = opener.takeRuns();
        }
        ASSERT_EQ (runs.size(), 1u) << row.label;
        // Exactly one argument, equal byte for byte to the address, must arrive.
        EXPECT_EQ (runs[0].arguments, (std::vector<std::string> { row.address.toStdString() })) << row.label;
    }
    // Nothing ran for the refused addresses.
    pump (300);
    // After a further pause, no run may remain. Refused rows started nothing, and no accepted row
    // started a second run.
    EXPECT_TRUE (opener.takeRuns().empty());

    // The message thread reaps every opener it started: no zombie stays behind.
    pump (1000);
    // A second of pumping gives the message thread time to reap every opener it started.
    EXPECT_EQ (zombieChildrenNamed ("xdg-open"), 0);
}

TEST (WebLink, AMissingOpenerIsAFailure)
{
    TempFolder empty;
    const std::string previous = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    // PATH points at an empty folder, so no opener can be found and open must report failure. PATH
    // is restored afterwards; EXPECT_FALSE does not stop the test early.
    setenv ("PATH", empty.path().c_str(), 1);
    EXPECT_FALSE (weblink::open ("https://example.org"));
    setenv ("PATH", previous.c_str(), 1);
}
