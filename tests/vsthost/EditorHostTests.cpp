// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-in's window shown by our VST2 host inside a window of the host's own
// on the X display, the way Linux hosts do it: the size asked before and after
// the first load, opening and closing it while another thread plays, and
// closing the plug-in with its window still open. Each case runs in a child
// process of its own (the framework connects to a display once per process, and
// a crash must be counted, not take the runner with it).
#include "resources/DefaultLayout.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/InstrumentFiles.h"
#include "tests/support/SettingsFiles.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WindowManagerAtoms.h"
#include "tests/support/X11HostWindow.h"
#include "tests/vsthost/VstHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>

#ifndef OSTREL_PLUGIN_MODULE
#error "the tests need the path of the built module"
#endif

namespace
{
constexpr const char* scenarioVariable = "OSTREL_EDITOR_SCENARIO";
constexpr const char* instrumentVariable = "OSTREL_EDITOR_INSTRUMENT";

// What a child reports, by its exit status.
enum Outcome
{
    passed = 0,
    moduleRefused = 10,
    noHostWindow = 11,
    wrongFirstSize = 12,
    refusedToOpen = 13,
    wrongLoadedSize = 14,
    noLoad = 15,
    wrongSizeWhileOpen = 16,
};

testsupport::ZubFile playerInstrument (const std::string& name)
{
    auto file = testsupport::embeddedInstrument (name);
    file.layout = resources::defaultPlayerLayout;
    return file;
}

/** Idles the window (the host's turn for the plug-in's message loop) until the
    condition holds; false after about timeoutMs. */
bool idleUntil (vsthost::VstHost& host, testsupport::X11HostWindow& window, const std::function<bool()>& condition,
                int timeoutMs = 10000)
{
    for (int waited = 0; waited < timeoutMs; waited += 5)
    {
        host.idleEditor();
        window.drainEvents();
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return false;
}

bool sizeIs (vsthost::VstHost& host, int width, int height)
{
    const auto size = host.editorSize();
    return size.width == width && size.height == height;
}

// ---------------------------------------------------------------------------
// Children

/** An empty library: the window asks for 600 x 250; a project's instrument
    loads while it is open and it asks for the player's 593 x 242. */
int windowSizeScenario()
{
    vsthost::VstHost host;
    if (! host.load (OSTREL_PLUGIN_MODULE))
        return moduleRefused;
    host.start (44100.0f, 256);
    testsupport::X11HostWindow window (800, 600);
    if (window.id() == 0)
        return noHostWindow;

    if (! sizeIs (host, 600, 250))
        return wrongFirstSize;
    if (! host.openEditor (window.id()))
        return refusedToOpen;
    idleUntil (host, window, [] { return false; }, 100);
    if (! sizeIs (host, 600, 250))
        return wrongSizeWhileOpen;

    const std::string instrument = std::getenv (instrumentVariable);
    std::vector<uint8_t> project (instrument.begin(), instrument.end());
    project.push_back (0);
    host.setChunk (project);
    if (! idleUntil (host, window, [&] { return host.getChunk().size() > project.size(); }))
        return noLoad;
    if (! idleUntil (host, window, [&] { return sizeIs (host, 593, 242); }, 2000))
        return wrongLoadedSize;
    host.closeEditor();
    if (! sizeIs (host, 593, 242))
        return wrongLoadedSize;
    return passed;
}

/** The window opened and closed twenty times while another thread plays. */
int openCloseScenario()
{
    vsthost::VstHost host;
    if (! host.load (OSTREL_PLUGIN_MODULE))
        return moduleRefused;
    host.start (44100.0f, 256);
    testsupport::X11HostWindow window (800, 600);
    if (window.id() == 0)
        return noHostWindow;

    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        std::vector<std::vector<float>> outputs;
        for (int block = 0; ! stop; ++block)
        {
            if (block % 8 == 0)
                host.sendMidi ({ { 0, { static_cast<uint8_t> (block % 16 == 0 ? 0x90 : 0x80), 60, 100 } }, { 5, { 0xB0, 7, static_cast<uint8_t> (block % 128) } } });
            host.process (outputs, 256);
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    });

    int outcome = passed;
    for (int round = 0; round < 20 && outcome == passed; ++round)
    {
        host.editorSize();
        if (! host.openEditor (window.id()))
            outcome = refusedToOpen;
        // The first instrument loads meanwhile; from then on the player's size.
        if (outcome == passed && ! idleUntil (host, window, [&] { return sizeIs (host, 593, 242); }))
            outcome = wrongLoadedSize;
        idleUntil (host, window, [] { return false; }, 30);
        host.closeEditor();
    }
    stop = true;
    audio.join();
    return outcome;
}

/** Sixty instances, each closed by the host with its window still open. */
int closeWithWindowOpenScenario()
{
    testsupport::X11HostWindow window (800, 600);
    if (window.id() == 0)
        return noHostWindow;
    for (int instance = 0; instance < 60; ++instance)
    {
        vsthost::VstHost host;
        if (! host.load (OSTREL_PLUGIN_MODULE))
            return moduleRefused;
        host.start (44100.0f, 256);
        host.editorSize();
        if (! host.openEditor (window.id()))
            return refusedToOpen;
        std::vector<std::vector<float>> outputs;
        for (int i = 0; i < 4; ++i)
        {
            host.process (outputs, 256);
            host.idleEditor();
            window.drainEvents();
            std::this_thread::sleep_for (std::chrono::milliseconds (2 * i));
        }
        // The host's destructor stops the plug-in and closes it (effClose),
        // without effEditClose first.
    }
    return passed;
}

int runScenario (const std::string& scenario)
{
    // No window manager on the test's X server: its atoms are made here.
    testsupport::WindowManagerAtoms atoms;
    if (scenario == "size")
        return windowSizeScenario();
    if (scenario == "open-close")
        return openCloseScenario();
    if (scenario == "close-open")
        return closeWithWindowOpenScenario();
    return 99;
}

// ---------------------------------------------------------------------------
// The parent side

bool hasDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != '\0';
}

/** A home folder with a library (empty, or of one instrument) and, beside it,
    an instrument for a project to name. */
struct ChildHome
{
    explicit ChildHome (bool withInstrument)
    {
        std::filesystem::create_directories (root.file ("library"));
        if (withInstrument)
            playerInstrument ("Alpha").write (root.file ("library/a.zub"));
        playerInstrument ("Project").write (root.file ("project.zub"));
        testsupport::writeHomeSettings (root.file ("home"), root.file ("library"));
    }

    testsupport::ChildResult run (const std::string& scenario, int timeoutSeconds) const
    {
        return testsupport::runThisProgram ({ "HOME=" + root.file ("home"), std::string (scenarioVariable) + "=" + scenario,
                                              std::string (instrumentVariable) + "=" + root.file ("project.zub") },
                                            { "HOME" }, timeoutSeconds);
    }

    testsupport::TempFolder root;
};

void expectPassed (const testsupport::ChildResult& result)
{
    ASSERT_TRUE (result.finished) << "the host hung";
    ASSERT_FALSE (WIFSIGNALED (result.status)) << "the host died of signal " << WTERMSIG (result.status);
    ASSERT_TRUE (WIFEXITED (result.status));
    EXPECT_EQ (WEXITSTATUS (result.status), passed);
}
} // namespace

#define OSTREL_REQUIRE_X_DISPLAY()                                                                     \
    if (! hasDisplay())                                                                                \
    GTEST_SKIP() << "needs an X display (DISPLAY is unset; scripts/test.sh runs the tests under xvfb-run)"

TEST (VstEditor, AsksForItsSizeBeforeAndAfterTheFirstLoad)
{
    OSTREL_REQUIRE_X_DISPLAY();
    expectPassed (ChildHome (false).run ("size", 120));
}

TEST (VstEditor, OpensAndClosesTwentyTimesWhileAnotherThreadPlays)
{
    OSTREL_REQUIRE_X_DISPLAY();
    expectPassed (ChildHome (true).run ("open-close", 300));
}

TEST (VstEditor, SixtyInstancesClosedWithTheirWindowOpenNeverCrash)
{
    OSTREL_REQUIRE_X_DISPLAY();
    expectPassed (ChildHome (true).run ("close-open", 600));
}

int main (int argc, char** argv)
{
    if (const char* scenario = std::getenv (scenarioVariable); scenario != nullptr && *scenario != '\0')
        return runScenario (scenario);
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
