// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the player window on a real processor with a loaded instrument:
// opening it with the built-in layout (goal: under 30 ms), against building the
// same player alone; one meter tick of 34 meters (goal: under 0.05 ms), against
// taking the 34 peaks alone; and, at the end, the processor's CPU time while an
// open window idles for a few seconds (goal: under 1 % of a core), against
// the processor idling without a window and with a plain framework window of
// the same size. With a display the windows are put on screen, so what the
// framework does for any window on screen (its repaint timer) counts too.
#include "bench/LoadedProcessor.h"
#include "bench/RecordingReporter.h"
#include "engine/MRecordAccess.h"
#include "processor/CKelvo.h"
#include "resources/DefaultLayout.h"
#include "tests/support/InstrumentFiles.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WindowManagerAtoms.h"
#include "window/CKelvoGUI.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/resource.h>

namespace
{
using namespace testsupport;

std::string metersLayout()
{
    std::string layout = "<player width=\"600\" height=\"120\">";
    for (int channel = 1; channel <= 34; ++channel)
        layout += "<meter x=\"" + std::to_string (channel * 16) + "\" y=\"10\" width=\"6\" height=\"80\" 2=\"" + std::to_string (channel) + "\"/>";
    return layout + "</player>";
}

/** A processor that has loaded an instrument with the given layout. */
struct LoadedProcessor
{
    explicit LoadedProcessor (const std::string& layout)
    {
        auto file = embeddedInstrument ("Bench", 2);
        file.layout = layout;
        processor = benchsupport::openProcessorWith (folder, file);
    }

    TempFolder folder;
    std::unique_ptr<CKelvo> processor;
};

LoadedProcessor& builtIn()
{
    static LoadedProcessor loaded (resources::defaultPlayerLayout);
    return loaded;
}

LoadedProcessor& thirtyFourMeters()
{
    static LoadedProcessor loaded (metersLayout());
    return loaded;
}

void openWindow (benchmark::State& state)
{
    auto& processor = *builtIn().processor;
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditorIfNeeded());
        benchmark::DoNotOptimize (window->getWidth());
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}

void buildPlayer (benchmark::State& state)
{
    auto& processor = *builtIn().processor;
    CPlayerGUI player (&processor.engine, nullptr);
    for (auto _ : state)
    {
        player.buildLayout();
        benchmark::DoNotOptimize (player.getNumChildComponents());
    }
}

void meterTick (benchmark::State& state)
{
    auto& processor = *thirtyFourMeters().processor;
    std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditorIfNeeded());
    auto& editor = dynamic_cast<CKelvoGUI&> (*window);
    float peak = 0.001f;
    for (auto _ : state)
    {
        // Every meter rises (and repaints) at every tick: the most a tick does.
        peak = peak < 1.0f ? peak * 1.5f : 0.001f;
        for (auto& level : processor.meterLevels)
            level.store (peak, std::memory_order_relaxed);
        editor.updateMeters();
    }
}

void takePeaks (benchmark::State& state)
{
    auto& processor = *thirtyFourMeters().processor;
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int c = 0; c < CKelvo::numMeters; ++c)
            sum += processor.takeMeterLevel (c);
        benchmark::DoNotOptimize (sum);
    }
}

} // namespace

namespace juce
{
// The framework's own step of its message loop on Linux (what its plug-in message
// thread runs): with false it sleeps until the next message or event arrives.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** Runs the message loop as a host's idle message thread does: asleep between
    messages (the framework's own timed loop wakes every millisecond to look). A
    slow timer of its own makes sure the loop wakes to see the time is up. */
void idleFor (int milliseconds)
{
    struct Wake : juce::Timer
    {
        void timerCallback() override {}
    } wake;
    wake.startTimer (100);
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return static_cast<double> (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double> (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

/** What idles: the processor alone, the processor with a plain framework
    window of the player's size (what any window costs), or with its own window. */
enum class Idler
{
    processorAlone,
    plainWindow,
    playerWindow
};

/** Percent of one core the process uses while it idles for a few seconds. */
double idleLoad (int seconds, Idler idler, bool& onScreen)
{
    auto& processor = *builtIn().processor;
    std::unique_ptr<juce::Component> window;
    if (idler == Idler::playerWindow)
        window.reset (processor.createEditorIfNeeded());
    else if (idler == Idler::plainWindow)
        window = std::make_unique<juce::Component>(), window->setSize (593, 242);
    const char* display = std::getenv ("DISPLAY");
    onScreen = window != nullptr && display != nullptr && *display != '\0';
    if (onScreen)
    {
        window->addToDesktop (0);
        window->setVisible (true);
    }
    idleFor (500);   // settled

    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = juce::Time::getMillisecondCounterHiRes();
    idleFor (seconds * 1000);
    const double cpu = processCpuSeconds() - cpuBefore;
    const double wall = (juce::Time::getMillisecondCounterHiRes() - wallBefore) / 1000.0;
    window.reset();
    return 100.0 * cpu / wall;
}

} // namespace

BENCHMARK (openWindow)->Name ("OpenWindow")->Unit (benchmark::kMillisecond);
BENCHMARK (buildPlayer)->Name ("BuildPlayer")->Unit (benchmark::kMillisecond);
BENCHMARK (meterTick)->Name ("MeterTick34")->Unit (benchmark::kMillisecond);
BENCHMARK (takePeaks)->Name ("Take34Peaks")->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    // A bare X server (Xvfb) has no window manager: its atoms are made first.
    testsupport::WindowManagerAtoms atoms;
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize (&argc, argv);
    benchsupport::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    auto ratio = [&reporter] (const char* name, const char* reference, const char* goal) {
        const double ms = reporter.time (name), referenceMs = reporter.time (reference);
        if (ms > 0 && referenceMs > 0)
            std::printf ("%-14s %9.4f ms  %7.2f x %-12s %s\n", name, ms, ms / referenceMs, reference, goal);
    };
    std::printf ("\n");
    ratio ("OpenWindow", "BuildPlayer", "(goal: under 30 ms)");
    ratio ("MeterTick34", "Take34Peaks", "(goal: under 0.05 ms)");

    bool onScreen = false;
    const double alone = idleLoad (4, Idler::processorAlone, onScreen);
    const double plain = idleLoad (4, Idler::plainWindow, onScreen);
    const double player = idleLoad (4, Idler::playerWindow, onScreen);
    std::printf ("%-14s %9.2f %% of a core\n", "IdleProcessor", alone);
    std::printf ("%-14s %9.2f %% of a core (%s)\n", "IdlePlainWindow", plain, onScreen ? "on screen" : "off screen: no display");
    std::printf ("%-14s %9.2f %% of a core, %.2f %% above the processor alone, %.2f %% above a plain window (goal: under 1 %%)\n",
                 "IdleWindow", player, player - alone, player - plain);
    builtIn().processor.reset();
    thirtyFourMeters().processor.reset();
    benchmark::Shutdown();
    return 0;
}
