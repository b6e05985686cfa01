// SPDX-License-Identifier: GPL-3.0-or-later
// Switching the stages of the effects block, measured on the output: a stage
// switched on starts from silence whatever it held before, a delay plays nothing
// older than its time, and switching never steps the output.
#include "effects/MEffects.h"
#include "tests/effects/EffectsTestSupport.h"
#include "tests/support/AudioMeasures.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace fxtest;
using testsupport::decibels;
using testsupport::largestDifference;
using testsupport::largestStep;
using testsupport::peak;

namespace
{
constexpr double rate = 48000.0;

size_t seconds (double s) { return static_cast<size_t> (s * rate); }

/** Switches a stage on or off with the settings given. */
using Set = std::function<void (MInstrumentSettings&, bool)>;

/** Mild, so that its own output moves no faster than the sine. */
Set distortion (float mix)
{
    return [mix] (MInstrumentSettings& s, bool on) {
        s.distortionEnable = on;
        s.distortionDrive = 0.0f;
        s.distortionGain = 0.2f;
        s.distortionMix = mix;
    };
}

Set delay (float time, float mix)
{
    return [time, mix] (MInstrumentSettings& s, bool on) {
        s.delayEnable = on;
        s.delayTime = time;
        s.delayFeedback = 0.5f;
        s.delayMix = mix;
    };
}

Set chorus (float mix)
{
    return [mix] (MInstrumentSettings& s, bool on) {
        s.chorusEnable = on;
        s.chorusMod = 0.5f;
        s.chorusMix = mix;
    };
}

Set reverb (float mix)
{
    return [mix] (MInstrumentSettings& s, bool on) {
        s.reverbEnable = on;
        s.reverbSize = 0.9f;
        s.reverbMix = mix;
    };
}

Set reverbSend (float send)
{
    return [send] (MInstrumentSettings& s, bool on) { s.reverbSend = on ? send : 0.0f; };
}

/** A stage with the settings that make it plainly heard, switched on or off. */
struct StageRow
{
    const char* label;
    Set set;
};

const std::vector<StageRow>& stageRows()
{
    static const std::vector<StageRow> rows = {
        { "distortion", distortion (1.0f) },
        { "cabinet", [] (MInstrumentSettings& s, bool on) { s.cabinetEnable = on; } },
        { "delay", delay (0.01f, 0.5f) },   // its first echo comes while the switch is still heard
        { "chorus", chorus (0.5f) },
        { "reverb", reverb (0.5f) },
        { "reverb by its send", reverbSend (0.5f) },
    };
    return rows;
}

std::string dB (double level) { return std::to_string (decibels (level)) + " dBFS"; }
} // namespace

TEST (EffectsSwitch, AStageSwitchedOnAgainStartsFromSilence)
{
    // Half a second of noise with the stage on, then ten seconds of silence with
    // it off, then silence with it on again: what it held must not come back.
    for (const StageRow& row : stageRows())
    {
        auto fx = std::make_unique<MEffects>();
        fx->prepare (rate);
        MInstrumentSettings s = defaultSettings();
        row.set (s, true);
        fx->updateParameters (s);

        Stereo signal = silence (seconds (11.5));
        Noise noise (7u, 0.5f);
        for (size_t n = 0; n < seconds (0.5); ++n)
        {
            signal.left[n] = noise.next();
            signal.right[n] = noise.next();
        }
        processInBlocks (*fx, signal, 0, seconds (0.5));
        ASSERT_GT (peak (signal.left, seconds (0.45), seconds (0.5)), 0.01f) << row.label << " plays";

        row.set (s, false);
        fx->updateParameters (s);
        processInBlocks (*fx, signal, seconds (0.5), seconds (10.5));
        row.set (s, true);
        fx->updateParameters (s);
        processInBlocks (*fx, signal, seconds (10.5), signal.left.size());

        const float old = std::max (peak (signal.left, seconds (10.5)), peak (signal.right, seconds (10.5)));
        EXPECT_LE (old, 1.0e-6f) << row.label << ": what it held comes back at " << dB (old);
    }
}

TEST (EffectsSwitch, ADelayPlaysNothingOlderThanItsTime)
{
    // A note at 0.5 s into a 1 s delay; at 0.6 s the time goes to 0.25 s (the
    // note echoes 0.25 s after it was played), and five seconds later back to
    // 1 s: one second back there is only silence.
    auto fx = std::make_unique<MEffects>();
    fx->prepare (rate);
    MInstrumentSettings s = defaultSettings();
    s.delayEnable = 1;
    s.delayTime = 1.0f;
    s.delayFeedback = 0.0f;
    s.delayMix = 1.0f;
    fx->updateParameters (s);

    Stereo signal = silence (seconds (7.0));
    Noise noise (3u, 0.5f);
    for (size_t n = seconds (0.5); n < seconds (0.55); ++n)
        signal.left[n] = signal.right[n] = noise.next();
    processInBlocks (*fx, signal, 0, seconds (0.6));
    s.delayTime = 0.25f;
    fx->updateParameters (s);
    processInBlocks (*fx, signal, seconds (0.6), seconds (5.6));
    EXPECT_GT (peak (signal.left, seconds (0.75), seconds (0.8)), 0.01f) << "the echo 0.25 s after the note";
    s.delayTime = 1.0f;
    fx->updateParameters (s);
    processInBlocks (*fx, signal, seconds (5.6), signal.left.size());

    const float old = peak (signal.left, seconds (5.6));
    EXPECT_LE (old, 1.0e-6f) << "a note from five seconds before comes back at " << dB (old);
}

TEST (EffectsSwitch, SwitchingAStageNeverStepsTheOutput)
{
    // A 440 Hz sine at half scale; the stage is switched on near 0.1 s and off
    // near 0.6 s, each time at the sine's crest. For 30 ms from each switch (the switch, a first echo, the reverb's
    // first reflections), no step between two samples may be larger than the
    // signal's own largest step (the sine's, or the stage's own output's once it
    // has long been on) plus a small margin.
    constexpr float margin = 0.005f;
    const size_t crest = 27;   // a quarter of the sine's period, in samples
    const size_t on = seconds (0.1) + crest, steadyFrom = seconds (0.45), off = seconds (0.6) + crest, end = seconds (0.9);
    const size_t heard = seconds (0.03);
    for (const StageRow& row : stageRows())
    {
        auto fx = std::make_unique<MEffects>();
        fx->prepare (rate);
        MInstrumentSettings s = defaultSettings();
        row.set (s, false);
        fx->updateParameters (s);

        const Stereo in = sine (end, 440.0, rate, 0.5f);
        Stereo out = in;
        processInBlocks (*fx, out, 0, on);
        row.set (s, true);
        fx->updateParameters (s);
        processInBlocks (*fx, out, on, off);
        row.set (s, false);
        fx->updateParameters (s);
        processInBlocks (*fx, out, off, end);

        for (std::vector<float> Stereo::*side : { &Stereo::left, &Stereo::right })
        {
            const std::vector<float>& o = out.*side;
            const std::vector<float>& x = in.*side;
            ASSERT_GT (largestDifference (o, x, steadyFrom, off), 0.01f) << row.label << ": the stage is heard while on";
            ASSERT_EQ (std::vector<float> (o.begin() + static_cast<long> (seconds (0.65)), o.end()),
                       std::vector<float> (x.begin() + static_cast<long> (seconds (0.65)), x.end()))
                << row.label << ": switched off, the input passes unchanged";

            const float own = std::max (largestStep (x), largestStep (o, steadyFrom, off));
            const float atOn = largestStep (o, on, on + heard);
            const float atOff = largestStep (o, off, off + heard);
            EXPECT_LE (atOn, own + margin) << row.label << ": switched on, a step of " << atOn << " against its own " << own;
            EXPECT_LE (atOff, own + margin) << row.label << ": switched off, a step of " << atOff << " against its own " << own;
        }
    }
}

TEST (EffectsSwitch, AFadeKeepsTheLevelBetweenThoseBeforeAndAfter)
{
    // A 440 Hz sine at half scale; the stage, settled on or off, is switched
    // the other way. The level over one period of the tone, anywhere in the
    // fade, stays between the levels just before and just after it. At mix 0 a
    // stage passes its input as it is, so its fade changes nothing. At mix 0.5
    // its dry part goes from the input to half of it; these rows keep the wet
    // part from meeting it (the mild distortion's wet follows its input's
    // phase, the delay's first echo and the reverb's first reflection come
    // after the fade), as a wet part heard during a fade adds at its own phase,
    // which no crossfade keeps from lowering the level.
    constexpr double marginDb = 0.5;
    struct Row
    {
        std::string label;
        Set set;
        bool switchedOn;
    };
    std::vector<Row> rows;
    for (const bool on : { true, false })
    {
        const std::string way = on ? " switched on" : " switched off";
        rows.push_back ({ "distortion at mix 0" + way, distortion (0.0f), on });
        rows.push_back ({ "delay at mix 0" + way, delay (0.03f, 0.0f), on });
        rows.push_back ({ "chorus at mix 0" + way, chorus (0.0f), on });
        rows.push_back ({ "reverb at mix 0" + way, reverb (0.0f), on });
        rows.push_back ({ "distortion at mix 0.5" + way, distortion (0.5f), on });
    }
    rows.push_back ({ "delay at mix 0.5 switched on", delay (0.03f, 0.5f), true });
    rows.push_back ({ "reverb at mix 0.5 switched on", reverb (0.5f), true });
    rows.push_back ({ "reverb by its send at 0.5 switched on", reverbSend (0.5f), true });

    const size_t period = 109;   // samples of the tone, near enough
    const size_t fade = seconds (MEffects::switchSeconds);
    const size_t settledOff = seconds (0.2), at = seconds (0.4), end = at + fade + 2 * period;
    const Stereo in = sine (end, 440.0, rate, 0.5f);
    for (const Row& row : rows)
    {
        // On and settled from the start (its values applied and its ramps at
        // rest); a row that switches it on has it off for a while first.
        auto fx = std::make_unique<MEffects>();
        MInstrumentSettings s = defaultSettings();
        row.set (s, true);
        fx->updateParameters (s);
        fx->prepare (rate);
        Stereo out = in;
        processInBlocks (*fx, out, 0, settledOff);
        if (row.switchedOn)
        {
            row.set (s, false);
            fx->updateParameters (s);
        }
        processInBlocks (*fx, out, settledOff, at);
        row.set (s, row.switchedOn);
        fx->updateParameters (s);
        processInBlocks (*fx, out, at, end);

        const double before = decibels (testsupport::rms (out.left, at - period, at));
        const double after = decibels (testsupport::rms (out.left, at + fade, at + fade + period));
        for (size_t from = at - period; from <= at + fade; ++from)
        {
            const double level = decibels (testsupport::rms (out.left, from, from + period));
            ASSERT_GE (level, std::min (before, after) - marginDb)
                << row.label << ": " << level << " dB at sample " << static_cast<long> (from) - static_cast<long> (at) << " of the fade, between " << before << " and " << after << " dB";
            ASSERT_LE (level, std::max (before, after) + marginDb)
                << row.label << ": " << level << " dB at sample " << static_cast<long> (from) - static_cast<long> (at) << " of the fade, between " << before << " and " << after << " dB";
        }
    }
}
