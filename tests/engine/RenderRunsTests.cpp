// SPDX-License-Identifier: GPL-3.0-or-later
// The main pair reaches the master filter and the effects in runs between
// events: a long phrase with controllers inside blocks and settings changed
// between them must sound as when every sample is a run of its own, and an
// instrument with nothing sounding renders silence and says so.
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MRecordAccess.h"
#include "tests/support/EnginePlayer.h"
#include "tests/support/RenderSeam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace
{
constexpr double rate = 44100.0;
constexpr int pitchBendType = 0xE0;

struct TimedEvent
{
    int at;   // sample of the phrase
    uint8_t type, data1, data2;
};

struct SettingsChange
{
    int at;   // the block starting at or after this sample takes it
    std::function<void (MInstrumentSettings&)> change;
};

void everyEffectOn (MInstrumentSettings& s)
{
    s.distortionEnable = s.cabinetEnable = s.delayEnable = s.chorusEnable = s.reverbEnable = 1;
    s.distortionMix = 0.3f;
    s.delayTime = 0.11f;
    s.delayFeedback = 0.4f;
    s.delayMix = 0.3f;
    s.reverbMix = 0.3f;
    s.filterMode = MFilterMode::LowPass;
    s.filterCutoff = 0.6f;
    s.lfoTarget = MLFOTarget::Pan;
    s.lfoShape = MLFOShape::Sin;
    s.lfoRate = 3.0f;
    s.lfoDepth = 0.6f;
    s.clipOutput = 1;
}

/** Notes that overlap and end, a silent stretch with ramps and the LFO moving,
    filter sweeps and volume and bend changes at samples inside blocks. */
std::vector<TimedEvent> phraseEvents()
{
    std::vector<TimedEvent> events;
    const uint8_t keys[] = { 60, 64, 67, 72, 55, 62 };
    for (int n = 0; n < 12; ++n)
    {
        const int start = 997 + n * 5003;   // never on a block boundary
        const uint8_t key = keys[n % 6];
        if (start < 52000 || start > 80000)   // 52000..80000: nothing sounds
        {
            events.push_back ({ start, 0x90, key, static_cast<uint8_t> (100 + n * 2) });
            events.push_back ({ start + 9001, 0x80, key, 0 });
        }
    }
    for (int at = 301; at < 120000; at += 1709)
        events.push_back ({ at, 0xB0, 74, static_cast<uint8_t> ((at / 7) % 128) });
    for (int at = 2203; at < 120000; at += 7919)
        events.push_back ({ at, 0xB0, 7, static_cast<uint8_t> (110 + (at / 13) % 18) });
    for (int at = 4111; at < 120000; at += 6007)
        events.push_back ({ at, pitchBendType, 0, static_cast<uint8_t> (40 + (at / 11) % 60) });
    std::stable_sort (events.begin(), events.end(), [] (const TimedEvent& a, const TimedEvent& b) { return a.at < b.at; });
    return events;
}

std::vector<SettingsChange> phraseChanges()
{
    return {
        { 20000, [] (MInstrumentSettings& s) { s.delayMix = 0.6f; s.chorusMix = 0.2f; } },
        { 61000, [] (MInstrumentSettings& s) { s.reverbMix = 0.5f; s.distortionMix = 0.6f; s.filterCutoff = 0.3f; } },
        { 95000, [] (MInstrumentSettings& s) { s.delayFeedback = 0.2f; s.chorusEnable = 0; } },
    };
}

/** Renders the phrase in blocks of changing sizes, 16 pairs. */
RenderedAudio playPhrase (bool samplePerRun, int totalSamples)
{
    PlayRig rig (8, false, rate);
    rig.sineZone (220.0, nullptr, {}, 1.0);
    mrecord::store (rig.group()->settings.outputPair, 1);
    everyEffectOn (rig.instrument.settings);
    rig.instrument.applySettings();
    MRenderSeam::setSamplePerRun (rig.instrument, samplePerRun);
    // Every stage runs throughout: when a quiet stage may be skipped is decided
    // a run at a time, which drops what it still holds below hearing at another
    // sample in each way of rendering (the effects' own tests compare skipping
    // with running).
    MRenderSeam::setSkipSilentStages (rig.instrument, false);

    const auto events = phraseEvents();
    auto changes = phraseChanges();
    const int blockSizes[] = { 512, 333, 64, 1024, 7, 480 };
    RenderedAudio audio;
    audio.channels.resize (32);
    size_t nextEvent = 0, nextChange = 0;
    for (int start = 0, b = 0; start < totalSamples; ++b)
    {
        const int size = std::min (blockSizes[b % 6], totalSamples - start);
        if (nextChange < changes.size() && changes[nextChange].at <= start)
        {
            // From another thread, as the window or the host would: handed over
            // at the block's first sample.
            std::thread editor ([&] {
                changes[nextChange].change (rig.instrument.settings);
                rig.instrument.applySettings();
            });
            editor.join();
            ++nextChange;
        }
        for (; nextEvent < events.size() && events[nextEvent].at < start + size; ++nextEvent)
        {
            const auto& e = events[nextEvent];
            rig.queue (e.type, 0, e.data1, e.data2, e.at - start);
        }
        renderMore (rig.instrument, audio, size, size);
        rig.waitForRefills();
        start += size;
    }
    return audio;
}
} // namespace

TEST (RenderRuns, APhraseSoundsAsWithEverySampleARunOfItsOwn)
{
    constexpr int total = 132300;   // 3 s
    const RenderedAudio runs = playPhrase (false, total);
    const RenderedAudio reference = playPhrase (true, total);

    for (int c : { 0, 1, 2, 3, 4 })
    {
        const auto& got = runs.channels[static_cast<size_t> (c)];
        const auto& want = reference.channels[static_cast<size_t> (c)];
        ASSERT_EQ (got.size(), want.size());
        const float level = peak (want);
        if (c >= 4)
        {
            EXPECT_EQ (level, 0.0f) << "channel " << c << " is no pair any voice plays";
        }
        else
        {
            ASSERT_GT (level, 0.01f) << "channel " << c << " should sound";
        }
        // Something still sounds in the stretch without notes: the effects' tails.
        if (c < 2)
        {
            EXPECT_GT (peak (want, 60000, 70000), 1.0e-4f) << "channel " << c;
        }
        size_t worst = 0;
        float worstDifference = 0.0f;
        for (size_t i = 0; i < want.size(); ++i)
        {
            const float difference = std::abs (got[i] - want[i]);
            if (difference > worstDifference)
            {
                worstDifference = difference;
                worst = i;
            }
        }
        EXPECT_LE (worstDifference, 1.0e-6f * level)
            << "channel " << c << " at sample " << worst << ": " << got[worst] << " against " << want[worst];
    }
}

TEST (RenderRuns, NothingSoundingRendersSilenceUntilTheEffectsTailsHaveDied)
{
    PlayRig rig (8, false, rate);
    rig.sineZone (220.0, nullptr, {}, 0.2);
    everyEffectOn (rig.instrument.settings);
    rig.instrument.applySettings();

    std::vector<std::vector<float>> buffers (32, std::vector<float> (512, 9.0f));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back (b.data());
    const auto renderBlock = [&] {
        rig.instrument.render (pointers.data(), 32, 512);
        float blockPeak = 0.0f;
        for (const auto& channel : buffers)
            for (float x : channel)
                blockPeak = std::max (blockPeak, std::abs (x));
        return blockPeak;
    };

    // No note yet: every channel is zero and the block says so.
    EXPECT_EQ (renderBlock(), 0.0f);
    EXPECT_TRUE (rig.instrument.isLastBlockSilent());

    rig.note (60, 110, 0, 100);
    rig.release (60, 0, 300);
    EXPECT_GT (renderBlock(), 0.0f);
    EXPECT_FALSE (rig.instrument.isLastBlockSilent());

    // The voice is over long before the echoes and the reverb are: the blocks
    // keep sounding, then fall silent for good, and say so only when they are.
    int lastSounding = -1, firstSilent = -1;
    for (int block = 0; block < 2000 && firstSilent < 0; ++block)
    {
        const float blockPeak = renderBlock();
        ASSERT_EQ (rig.instrument.isLastBlockSilent(), blockPeak == 0.0f) << "block " << block;
        if (blockPeak > 0.0f)
            lastSounding = block;
        else if (lastSounding >= 0)
            firstSilent = block;
        if (block == 20)   // 0.25 s after the note: the tail is well audible
        {
            EXPECT_GT (blockPeak, 1.0e-3f);
        }
    }
    EXPECT_GT (lastSounding, 20);
    ASSERT_GT (firstSilent, 0) << "the tails never died out";
    for (int block = 0; block < 50; ++block)
        ASSERT_EQ (renderBlock(), 0.0f);
}
