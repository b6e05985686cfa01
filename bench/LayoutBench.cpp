// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of building the player: the built-in layout (goal: under 10 ms) and a
// layout of eight VU meters on the built-in strip (goal: under 40 ms), against
// references measured in the same run: decoding the built-in panel and the VU
// strip once each. Also the layout reader's cost per byte on tens of megabytes,
// against copying them, and builds of hostile layouts. At the end: milliseconds
// per build and the ratios.
#include "bench/RecordingReporter.h"
#include "window/CPlayerGUI.h"
#include "window/CWindowLimits.h"
#include "window/DefaultImages.h"
#include "window/LayoutText.h"
#include "resources/DefaultLayout.h"
#include "tests/support/LayoutWriter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// Appends piece to itself times times; zero or fewer times gives an empty string.
std::string repeat (const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// One player is reused across iterations, so every iteration after the first rebuilds over the
// layout the previous one left. The source is filled once outside the timed loop; an empty
// background becomes a null pointer with size 0.
void build (benchmark::State& state, const std::string& layout, const std::vector<uint8_t>& background = {})
{
    CPlayerGUI player (nullptr, nullptr);
    // A no-op here keeps any message a build raises from doing anything while it is timed.
    player.showMessage = [] (const juce::String&, const juce::String&) {};
    CPlayerSource source;
    source.layoutXml = layout;
    source.backgroundImage = background.empty() ? nullptr : background.data();
    source.backgroundImageSize = background.size();
    source.instrumentColour = 0xff5a3a22;
    for (auto _ : state)
    {
        player.buildLayout (source);
        // Reading the child count keeps the build's result in use so the loop cannot be dropped.
        benchmark::DoNotOptimize (player.getNumChildComponents());
    }
}

void builtInLayout (benchmark::State& state)
{
    build (state, resources::defaultPlayerLayout);
}

void eightVuMeters (benchmark::State& state)
{
    // Eight identical VU elements; the summary compares this build with one decode of the VU
    // strip.
    build (state, "<player width=\"800\" height=\"100\">" + repeat ("<vu 2=\"1\"/>", 8) + "</player>");
}

void decodeBackground (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (defaultBackgroundImage().getWidth());
}

void decodeVuStrip (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (defaultVuFilmstrip().getWidth());
}

const std::string& largestLayout()
{
    // As long as a layout may be, so that the check passes it and the parser reads it all.
    static const std::string frame = "<player><knob/><!----></player>";
    // The frame is 31 bytes, so the filler of maxLayoutTextBytes minus 31 makes the whole text
    // exactly maxLayoutTextBytes long. Both strings are static, built on the first call and not
    // again in later timed loops.
    static const std::string text = "<player><knob/><!--" + std::string (wlimits::maxLayoutTextBytes - frame.size(), '\xe9') + "--></player>";
    return text;
}

void textFromBytes (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (layout::textFromBytes (largestLayout()).length());
    // Bytes per second here can be set beside CopyLargestLayout, which counts the same bytes.
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations() * largestLayout().size()));
}

void checkText (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (layout::findUnsafeLayoutText (largestLayout()).isEmpty());
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations() * largestLayout().size()));
}

void copyBytes (benchmark::State& state)
{
    const auto& text = largestLayout();
    // Sized once before the loop so the timing holds only the memcpy; ClobberMemory keeps the copy
    // from being removed.
    std::string copy (text.size(), ' ');
    for (auto _ : state)
    {
        std::memcpy (copy.data(), text.data(), text.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations() * text.size()));
}

void wholeLargestLayout (benchmark::State& state)
{
    build (state, largestLayout());
}

void thirtyThousandLevels (benchmark::State& state)
{
    // Thirty thousand opening tags that are never closed: 8 + 90000 bytes of nesting.
    build (state, "<player>" + repeat ("<a>", 30000));
}

void imageBomb (benchmark::State& state)
{
    // The same PNG is passed twice: as text inside image 0 of the layout, which the button refers
    // to, and as the background bytes.
    const auto bomb = testsupport::pngDeclaring (16000, 16000);
    build (state, "<player><images><0>" + testsupport::memoryBlockText (bomb) + "</0></images><Button 1=\"0\"/></player>", bomb);
}

} // namespace

BENCHMARK (builtInLayout)->Name ("BuiltInLayout")->Unit (benchmark::kMillisecond);
BENCHMARK (decodeBackground)->Name ("DecodeBuiltInBackground")->Unit (benchmark::kMillisecond);
BENCHMARK (eightVuMeters)->Name ("EightVuMeters")->Unit (benchmark::kMillisecond);
BENCHMARK (decodeVuStrip)->Name ("DecodeVuStrip")->Unit (benchmark::kMillisecond);
BENCHMARK (copyBytes)->Name ("CopyLargestLayout")->Unit (benchmark::kMillisecond);
BENCHMARK (textFromBytes)->Name ("TextFromBytesLargestLayout")->Unit (benchmark::kMillisecond);
BENCHMARK (checkText)->Name ("CheckTextLargestLayout")->Unit (benchmark::kMillisecond);
BENCHMARK (wholeLargestLayout)->Name ("BuildLargestLayout")->Unit (benchmark::kMillisecond);
BENCHMARK (thirtyThousandLevels)->Name ("BuildThirtyThousandLevels")->Unit (benchmark::kMillisecond);
BENCHMARK (imageBomb)->Name ("BuildImageBomb")->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    // Framework set-up must be alive before any player is built and must outlive every benchmark,
    // so it sits at the top of main.
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize (&argc, argv);
    benchsupport::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    // Each line gives a benchmark's milliseconds and its ratio to a reference from the same run. A
    // line is printed only when both times are positive, for example 5 ms against 2 ms prints 2.50
    // x.
    auto ratio = [&reporter] (const char* name, const char* reference, const char* goal)
    {
        const double ms = reporter.time (name), referenceMs = reporter.time (reference);
        if (ms > 0 && referenceMs > 0)
            std::printf ("%-28s %9.2f ms  %6.2f x %s  %s\n", name, ms, ms / referenceMs, reference, goal);
    };
    std::printf ("\n");
    ratio ("BuiltInLayout", "DecodeBuiltInBackground", "(goal: under 10 ms)");
    ratio ("EightVuMeters", "DecodeVuStrip", "(goal: under 40 ms; near 1 x: the strip is decoded once)");
    ratio ("TextFromBytesLargestLayout", "CopyLargestLayout", "(linear in the bytes)");
    ratio ("CheckTextLargestLayout", "CopyLargestLayout", "(linear in the bytes)");
    ratio ("BuildLargestLayout", "CopyLargestLayout", "");
    // The reference for both hostile builds is the built-in background decode, a fixed cost
    // measured in the same run.
    ratio ("BuildThirtyThousandLevels", "DecodeBuiltInBackground", "(refused before parsing)");
    ratio ("BuildImageBomb", "DecodeBuiltInBackground", "(refused from the header)");
    benchmark::Shutdown();
    return 0;
}
