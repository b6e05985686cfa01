// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/CWebLink.h"

#include "window/CWindowLimits.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace
{
bool startsWithScheme (const juce::String& address, const char* scheme)
{
    const auto length = static_cast<int> (std::char_traits<char>::length (scheme));
    return address.length() > length && address.substring (0, length).equalsIgnoreCase (scheme);
}

/** Characters that end a word for a shell or a command line, quote, escape or
    expand something, or do not show. */
bool isRefusedCharacter (juce::juce_wchar c)
{
    if (c <= 0x20 || (c >= 0x7f && c <= 0xa0))   // controls, blank, DEL, C1 controls, no-break space
        return true;
    switch (c)
    {
        case '"': case '\'': case '`': case '$': case '\\':
        case 0x1680: case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000: case 0xfeff:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200b;   // the typographic spaces
    }
}

/** Mail clients take some fields of a mailto address as orders, such as
    attaching one of the user's files; only the fields that fill in a message
    pass. Field names may be percent-escaped, and some clients split at ";". */
bool hasOnlyMessageFields (const juce::String& address)
{
    if (! address.containsChar ('?'))
        return true;
    const auto fields = juce::StringArray::fromTokens (address.fromFirstOccurrenceOf ("?", false, false), "&;", "");
    for (const auto& field : fields)
    {
        const auto name = juce::URL::removeEscapeChars (field.upToFirstOccurrenceOf ("=", false, false)).trim().toLowerCase();
        if (name.isNotEmpty() && name != "subject" && name != "body" && name != "to" && name != "cc" && name != "bcc")
            return false;
    }
    return true;
}

/** Reaps the browser openers this process started, on the message thread,
    without waiting for any of them. */
class OpenerReaper : private juce::Timer, public juce::DeletedAtShutdown
{
public:
    ~OpenerReaper() override
    {
        reap();
        clearSingletonInstance();
    }

    void watch (pid_t child)
    {
        children.push_back (child);
        startTimer (wlimits::openerReapIntervalMs);
    }

    JUCE_DECLARE_SINGLETON (OpenerReaper, false)

private:
    void timerCallback() override
    {
        reap();
        if (children.empty())
            stopTimer();
    }

    void reap()
    {
        // 0: still running. Anything else: ended and reaped, or reaped by
        // someone else (the host may reap every child).
        children.erase (std::remove_if (children.begin(), children.end(),
                                        [] (pid_t child) { return ::waitpid (child, nullptr, WNOHANG) != 0; }),
                        children.end());
    }

    std::vector<pid_t> children;   // message thread
};

JUCE_IMPLEMENT_SINGLETON (OpenerReaper)

/** Starts the program found on PATH with the arguments, its input from
    /dev/null, its signals as a new program expects them. */
bool spawn (const char* program, std::vector<std::string> arguments, pid_t& child)
{
    std::vector<char*> argv;
    argv.push_back (const_cast<char*> (program));
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init (&actions) != 0)
        return false;
    if (posix_spawnattr_init (&attributes) != 0)
    {
        posix_spawn_file_actions_destroy (&actions);
        return false;
    }

    // A host may block or ignore signals on its GUI thread; the opener starts clean.
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    for (const int signal : { SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM })
        sigaddset (&defaults, signal);
    const bool prepared = posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0) == 0
                          && posix_spawnattr_setsigmask (&attributes, &none) == 0
                          && posix_spawnattr_setsigdefault (&attributes, &defaults) == 0
                          && posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    const bool started = prepared && posix_spawnp (&child, program, &actions, &attributes, argv.data(), environ) == 0;

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    return started;
}
} // namespace

namespace weblink
{
bool isSafeAddress (const juce::String& address)
{
    if (address.getNumBytesAsUTF8() > static_cast<size_t> (wlimits::maxWebAddressBytes))
        return false;
    const bool mail = startsWithScheme (address, "mailto:");
    if (! startsWithScheme (address, "http://") && ! startsWithScheme (address, "https://") && ! mail)
        return false;
    if (mail && ! hasOnlyMessageFields (address))
        return false;
    for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
        if (isRefusedCharacter (*p))
            return false;
    return true;
}

bool open (const juce::String& address)
{
    if (! isSafeAddress (address))
        return false;
    pid_t child = 0;
    if (! spawn ("xdg-open", { address.toStdString() }, child))
        return false;
    if (auto* reaper = OpenerReaper::getInstance())
        reaper->watch (child);
    return true;
}
} // namespace weblink
