// SPDX-License-Identifier: GPL-3.0-or-later
// The effects block over runs of samples: the same output as one sample at a
// time with parameter copies taken at the same samples, within 1e-6 of the peak;
// silent stages skipped only once their tails have died out, with the output of
// stages that always run.
#include "effects/MEffects.h"
#include "effects/MEffectsLimits.h"
#include "tests/effects/EffectsTestSupport.h"
#include "tests/support/RenderSeam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 44100.0;

struct StageRow
{
    const char* label;
    std::function<void (MInstrumentSettings&)> configure;
    bool reverb = false;
};

/** What the reverb leaves for good: its denormal guard keeps a residue going at
    about -115 dB, so past its decay time that residue is all there is to skip. */
constexpr float reverbResidue = 3.0e-6f;

const std::vector<StageRow>& stageRows()
{
    static const std::vector<StageRow> rows = {
        { "distortion", [] (MInstrumentSettings& s) { s.distortionEnable = 1; } },
        { "cabinet", [] (MInstrumentSettings& s) { s.cabinetEnable = 1; } },
        { "delay", [] (MInstrumentSettings& s) { s.delayEnable = 1; s.delayTime = 0.1f; s.delayFeedback = 0.5f; } },
        { "chorus", [] (MInstrumentSettings& s) { s.chorusEnable = 1; } },
        { "reverb", [] (MInstrumentSettings& s) { s.reverbEnable = 1; }, true },
        { "cabinet and delay", [] (MInstrumentSettings& s) { s.cabinetEnable = s.delayEnable = 1; s.delayTime = 0.1f; } },
        { "every stage", [] (MInstrumentSettings& s) {
             s.distortionEnable = s.cabinetEnable = s.delayEnable = s.chorusEnable = s.reverbEnable = 1;
             s.delayTime = 0.1f;
             s.delayFeedback = 0.5f;
         },
          true },
    };
    return rows;
}

using fxtest::Stereo;

/** Noise bursts with silence between them. */
Stereo burstsAndSilence (int samples, int burst, int gap)
{
    Stereo in { std::vector<float> (static_cast<size_t> (samples)), std::vector<float> (static_cast<size_t> (samples)) };
    fxtest::Noise noise (77u, 0.9f);
    for (int i = 0; i < samples; ++i)
        if (i % (burst + gap) < burst)
        {
            in.left[static_cast<size_t> (i)] = noise.next();
            in.right[static_cast<size_t> (i)] = noise.next();
        }
    return in;
}

std::unique_ptr<MEffects> preparedEffects (MInstrumentSettings& s, double atRate = rate)
{
    auto fx = std::make_unique<MEffects>();
    fx->prepare (atRate);
    fx->updateParameters (s);
    return fx;
}

float largestDifference (const Stereo& a, const Stereo& b, size_t from = 0)
{
    float worst = 0.0f;
    for (size_t i = from; i < a.left.size(); ++i)
        worst = std::max ({ worst, std::abs (a.left[i] - b.left[i]), std::abs (a.right[i] - b.right[i]) });
    return worst;
}

float peakOf (const Stereo& a, size_t from = 0, size_t to = SIZE_MAX)
{
    const auto end = static_cast<std::ptrdiff_t> (std::min (to, a.left.size()));
    float p = 0.0f;
    for (auto i = static_cast<std::ptrdiff_t> (from); i < end; ++i)
        p = std::max ({ p, std::abs (a.left[static_cast<size_t> (i)]), std::abs (a.right[static_cast<size_t> (i)]) });
    return p;
}

/** Runs of the given lengths in turn, until the input is used up. */
Stereo processInRuns (MEffects& fx, Stereo signal, const std::vector<int>& lengths,
                      const std::function<void (int)>& beforeRunAt = {})
{
    size_t at = 0;
    for (size_t r = 0; at < signal.left.size(); ++r)
    {
        const int n = std::min (lengths[r % lengths.size()], static_cast<int> (signal.left.size() - at));
        if (beforeRunAt)
            beforeRunAt (static_cast<int> (at));
        fx.processRun (signal.left.data() + at, signal.right.data() + at, n);
        at += static_cast<size_t> (n);
    }
    return signal;
}
} // namespace

TEST (EffectsRuns, RunsGiveWhatOneSampleAtATimeGives)
{
    // Parameter copies published at samples inside the per-sample stream and at
    // the runs' starts in the other: both take them at the same sample.
    const std::vector<int> lengths = { 512, 1, 333, 64, 1024, 7, 4096 };
    std::vector<int> changeAt;
    for (int at = 0, r = 0; at < 44100; at += lengths[static_cast<size_t> (r++) % lengths.size()])
        if (r % 5 == 3)
            changeAt.push_back (at);

    for (const auto& row : stageRows())
    {
        MInstrumentSettings s = fxtest::defaultSettings();
        row.configure (s);
        auto runs = preparedEffects (s);
        auto single = preparedEffects (s);
        const Stereo in = burstsAndSilence (44100, 3000, 700);

        int changes = 0;
        const auto change = [&] (MEffects& fx, int at) {
            if (std::find (changeAt.begin(), changeAt.end(), at) == changeAt.end())
                return;
            MInstrumentSettings next = s;
            next.distortionMix = 0.2f + 0.1f * static_cast<float> (at % 5);
            next.delayMix = 0.3f + 0.1f * static_cast<float> (at % 4);
            next.chorusMix = 0.4f + 0.1f * static_cast<float> (at % 3);
            next.reverbMix = 0.2f + 0.1f * static_cast<float> (at % 6);
            fx.updateParameters (next);
            ++changes;
        };
        const Stereo got = processInRuns (*runs, in, lengths, [&] (int at) { change (*runs, at); });
        const Stereo want = processInRuns (*single, in, { 1 }, [&] (int at) { change (*single, at); });

        ASSERT_GT (changes, 10) << row.label;
        const float level = peakOf (want);
        ASSERT_GT (level, 0.01f) << row.label;
        EXPECT_LE (largestDifference (got, want), 1.0e-6f * level) << row.label;
    }
}

TEST (EffectsRuns, TailsSoundOnAfterTheInputStopsThenTheStageGoesQuiet)
{
    // A burst, then ten seconds of silence in host-sized runs: the stage's tail
    // sounds on, matches the stage run on silence throughout, and once skipped
    // the output is exactly zero while the stage run throughout stays below -120 dB.
    constexpr int burst = 4410;
    constexpr int total = 441000;
    for (const auto& row : stageRows())
    {
        MInstrumentSettings s = fxtest::defaultSettings();
        row.configure (s);
        auto skipping = preparedEffects (s);
        auto running = preparedEffects (s);
        MRenderSeam::setSkipSilentStages (*running, false);
        const Stereo in = burstsAndSilence (total, burst, total);

        const Stereo got = processInRuns (*skipping, in, { 512 });
        const Stereo want = processInRuns (*running, in, { 512 });

        // The tail: something sounds well after the input stopped.
        EXPECT_GT (peakOf (want, burst + 100, burst + 10000), 1.0e-4f) << row.label;
        EXPECT_GT (peakOf (got, burst + 100, burst + 10000), 1.0e-4f) << row.label;

        // Where the skipping output turns to zeros for good.
        size_t quietFrom = got.left.size();
        while (quietFrom > 0 && got.left[quietFrom - 1] == 0.0f && got.right[quietFrom - 1] == 0.0f)
            --quietFrom;
        ASSERT_LT (quietFrom, got.left.size() - 44100) << row.label << ": the stage never went quiet";
        EXPECT_GT (quietFrom, static_cast<size_t> (burst)) << row.label;
        const float floor = row.reverb ? reverbResidue : effectlimits::quietLevel;
        EXPECT_LE (peakOf (want, quietFrom), floor) << row.label << ": the tail was cut at " << quietFrom;
        EXPECT_LE (largestDifference (got, want), floor) << row.label;
    }
}

TEST (EffectsRuns, AStageWokenFromSilenceSoundsAsOneThatNeverSlept)
{
    // Bursts long apart, with parameter changes during the silences: a skipped
    // stage picks up its ramps and, for the chorus, its sweep where they would be.
    // At a low rate the ramps, a step a sample, outlast the usual settling time.
    struct Timing
    {
        double rate;
        int total, burst, gap;
        int run;
        int changes[2];   // well inside the silences, at a run's start
        int soundFrom, soundTo;
    };
    for (const Timing t : { Timing { 44100.0, 441000, 2000, 150000, 512, { 99840, 250880 }, 152000, 160000 },
                            Timing { 4000.0, 40000, 200, 13600, 64, { 9216, 23040 }, 13800, 14600 } })
    for (const auto& row : stageRows())
    {
        const std::string label = std::string (row.label) + " at " + std::to_string (static_cast<int> (t.rate)) + " Hz";
        MInstrumentSettings s = fxtest::defaultSettings();
        row.configure (s);
        auto skipping = preparedEffects (s, t.rate);
        auto running = preparedEffects (s, t.rate);
        MRenderSeam::setSkipSilentStages (*running, false);
        const Stereo in = burstsAndSilence (t.total, t.burst, t.gap);

        const auto change = [&] (MEffects& fx, int at) {
            if (at != t.changes[0] && at != t.changes[1])
                return;
            MInstrumentSettings next = s;
            next.distortionMix = 0.8f;
            next.delayMix = 0.9f;
            next.chorusMix = 0.9f;
            next.reverbMix = 0.7f;
            fx.updateParameters (next);
        };
        const Stereo got = processInRuns (*skipping, in, { t.run }, [&] (int at) { change (*skipping, at); });
        const Stereo want = processInRuns (*running, in, { t.run }, [&] (int at) { change (*running, at); });

        EXPECT_GT (peakOf (want, t.soundFrom, t.soundTo), 0.01f) << label;
        EXPECT_LE (largestDifference (got, want), row.reverb ? reverbResidue : effectlimits::quietLevel) << label;
    }
}
