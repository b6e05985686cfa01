// SPDX-License-Identifier: GPL-3.0-or-later
// What the audio thread pays for a host block's MIDI while no block renders
// and the waiting list is full (a load waiting for the user to find a missing
// sample): 256 events into a full list, values that merge and notes that find
// nothing to merge with, next to 256 events into an empty list. Counted per
// event; the closing lines print the ratios.
#include "engine/MInstrument.h"
#include "bench/RecordingReporter.h"
#include "tests/support/EngineFixtures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace
{
constexpr int eventsPerBlock = 256;
constexpr int blockSize = 64;

using Event = std::vector<uint8_t>;

/** Every value message once (each kind, channel and number), topped up with
    program changes to fill the list: nothing in it merges with anything else. */
std::vector<Event> fillerWithoutPairs()
{
    std::vector<Event> events = testsupport::everyValueMessageOnce();
    while (events.size() < static_cast<size_t> (mlimits::maxQueuedEvents))
        events.push_back ({ 0xC0, static_cast<uint8_t> (events.size() % 100), 0 });
    return events;
}

/** A block's events of one kind: controllers of the filler's (each merges with
    its waiting value), or note-ons (nothing to merge with, dropped). */
std::vector<Event> blockOf (bool values)
{
    std::vector<Event> events;
    for (int i = 0; i < eventsPerBlock; ++i)
        if (values)
            events.push_back ({ 0xB0, static_cast<uint8_t> (i % 60), static_cast<uint8_t> (i % 128) });   // below the pedal
        else
            events.push_back ({ 0x90, static_cast<uint8_t> (i % 128), 100 });
    return events;
}

void countEvents (benchmark::State& state)
{
    const double events = static_cast<double> (state.iterations()) * eventsPerBlock;
    state.counters["ns_per_event"] = benchmark::Counter (events * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** 256 events of a host block into an empty list (the list is emptied by a
    render, not timed, between blocks). */
void intoAnEmptyList (benchmark::State& state)
{
    MInstrument instrument;
    std::vector<float> left (blockSize), right (blockSize);
    float* channels[2] = { left.data(), right.data() };
    const auto events = blockOf (false);
    for (auto _ : state)
    {
        {
            const MInstrument::RenderScope block (instrument);
            for (const auto& e : events)
                instrument.queueBlockMidi (e.data(), 0);
        }
        state.PauseTiming();
        instrument.render (channels, 2, blockSize);
        state.ResumeTiming();
    }
    countEvents (state);
}

/** 256 events of a block that renders nothing into a full list: it stays full. */
void intoAFullList (benchmark::State& state)
{
    const bool values = state.range (0) != 0;
    MInstrument instrument;
    const MInstrument::RenderScope block (instrument);
    instrument.beginSilentBlock (blockSize, 44100.0);
    for (const auto& e : fillerWithoutPairs())
        instrument.queueWaitingMidi (e.data(), 0);
    const auto events = blockOf (values);
    for (auto _ : state)
    {
        instrument.beginSilentBlock (blockSize, 44100.0);
        for (const auto& e : events)
            instrument.queueWaitingMidi (e.data(), 0);
    }
    if (instrument.getQueuedEventCount() != mlimits::maxQueuedEvents)
        state.SkipWithError ("the list did not stay full");
    countEvents (state);
}

BENCHMARK (intoAnEmptyList)->Name ("IntoAnEmptyList");
BENCHMARK (intoAFullList)->Name ("IntoAFullList")->ArgName ("values")->Arg (1)->Arg (0);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchsupport::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    const double empty = reporter.counter ("IntoAnEmptyList", "ns_per_event");
    for (const char* kind : { "values:1", "values:0" })
    {
        const double full = reporter.counter (std::string ("IntoAFullList/") + kind, "ns_per_event");
        if (empty > 0.0 && full > 0.0)
            std::printf ("%s into a full list: %.1f ns an event (%.1f us for a block of %d), %.1f times an empty list's %.1f ns\n",
                         kind[7] == '1' ? "values that merge" : "notes that find nothing to merge with", full,
                         full * eventsPerBlock / 1000.0, eventsPerBlock, full / empty, empty);
    }
    benchmark::Shutdown();
    return 0;
}
