// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-in's window shown by our VST2 host inside a window of the host's own
// on the X display, the way Linux hosts do it: the size asked before and after
// the first load, opening and closing it while another thread plays, closing
// the plug-in with its window still open, and host automation from a second
// audio worker while the window is open. Each case runs in a child process of
// its own (the framework connects to a display once per process, and a crash
// must be counted, not take the runner with it). The counting allocator and
// write() counter of tests/support are linked in: they count only where a
// case asks them to.
#include "resources/DefaultLayout.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CountingAllocator.h"
#include "tests/support/InstrumentFiles.h"
#include "tests/support/SettingsFiles.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WindowManagerAtoms.h"
#include "tests/support/X11HostWindow.h"
#include "tests/vsthost/AudioThread.h"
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
constexpr const char* reportVariable = "OSTREL_EDITOR_REPORT";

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
    noReport = 17,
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

/** A host that processes on a pool of audio workers: one renders blocks while
    another sets all the host parameters, round after round, with the window
    open and the host's main thread idling it (so what was posted is taken
    between two rounds). Reports the second worker's allocations and write()
    calls, "<rounds> <allocations> <writes>", to the report file. */
int workerParametersScenario()
{
    constexpr int rounds = 20;
    vsthost::VstHost host;
    if (! host.load (OSTREL_PLUGIN_MODULE))
        return moduleRefused;
    host.start (48000.0f, 256);
    testsupport::X11HostWindow window (800, 600);
    if (window.id() == 0)
        return noHostWindow;
    host.editorSize();
    if (! host.openEditor (window.id()))
        return refusedToOpen;
    // The first instrument loads and the window builds its player.
    if (! idleUntil (host, window, [&] { return sizeIs (host, 593, 242); }))
        return wrongLoadedSize;

    vsthost::AudioThread audio (host, 256, true);
    audio.queueMidi ({ { 0, { 0x90, 60, 100 } } });

    std::atomic<long> idles { 0 };
    std::atomic<bool> done { false };
    long allocations = 0, writes = 0;
    std::thread worker ([&] {
        const int count = host.numParameters();
        auto setAll = [&] (int round) {
            for (int index = 0; index < count; ++index)
                host.setParameter (index, (round + index) % 2 == 0 ? 0.25f : 0.75f);
        };
        // The framework keeps records of its own per thread, made at a
        // thread's first call: not counted.
        setAll (0);
        for (int round = 1; round <= rounds; ++round)
        {
            // Two idles of the window: one began after the previous round.
            const long seen = idles.load();
            while (idles.load() < seen + 2)
                std::this_thread::sleep_for (std::chrono::microseconds (100));
            const testsupport::AllocationCount allocated;
            const testsupport::WriteCount written;
            setAll (round);
            allocations += allocated.count();
            writes += written.count();
        }
        done = true;
    });
    while (! done)
    {
        host.idleEditor();
        window.drainEvents();
        ++idles;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    worker.join();
    audio.queueMidi ({ { 0, { 0x80, 60, 0 } } });
    host.closeEditor();

    const char* reportPath = std::getenv (reportVariable);
    std::ofstream report (reportPath != nullptr ? reportPath : "");
    report << rounds << " " << allocations << " " << writes << "\n";
    return report ? passed : noReport;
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
    if (scenario == "worker-parameters")
        return workerParametersScenario();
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
                                              std::string (instrumentVariable) + "=" + root.file ("project.zub"),
                                              std::string (reportVariable) + "=" + reportPath() },
                                            { "HOME" }, timeoutSeconds);
    }

    /** Where a child writes what it counted. */
    std::string reportPath() const { return root.file ("report.txt"); }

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

TEST (VstEditor, ParametersSetFromASecondAudioWorkerNeitherAllocateNorPost)
{
    // Hosts that process on a pool of workers set parameters from whichever
    // worker runs the plug-in's turn, not the one that rendered last: a
    // real-time thread all the same, on which the plug-in must not allocate nor
    // post to its message thread (a post wakes the message thread with a
    // write() to its queue's socket, and waits on the queue's lock).
    OSTREL_REQUIRE_X_DISPLAY();
    const ChildHome home (true);
    expectPassed (home.run ("worker-parameters", 300));
    const bool allocationsCounted = testsupport::allocationCountingAvailable();
    const bool writesCounted = testsupport::writeCountingAvailable();
    if (! allocationsCounted && ! writesCounted)
        GTEST_SKIP() << "the worker played its rounds; its allocations and write() calls are not counted in sanitizer builds, "
                        "whose allocator and write() are the sanitizer's";

    std::ifstream report (home.reportPath());
    long rounds = 0, allocations = -1, writes = -1;
    report >> rounds >> allocations >> writes;
    ASSERT_TRUE (report) << "the child reported nothing";
    if (allocationsCounted)
        EXPECT_EQ (allocations, 0) << "allocations on the second worker in " << rounds << " rounds of setting every parameter";
    if (writesCounted)
        EXPECT_EQ (writes, 0) << "write() calls (posts to the message thread) on the second worker in " << rounds
                              << " rounds of setting every parameter";
}

int main (int argc, char** argv)
{
    if (const char* scenario = std::getenv (scenarioVariable); scenario != nullptr && *scenario != '\0')
        return runScenario (scenario);
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
