// SPDX-License-Identifier: GPL-3.0-or-later
// The effects block across host rates, measured on the output: every value
// worked out from the rate (delay time, chorus sweep and rate, drive filter,
// cabinet response, reverb) sounds the same at 44.1, 48 and 96 kHz, whatever
// order the rate and the settings came in, and a resume at the same rate changes
// nothing that is heard.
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
using testsupport::firstAtLeast;
using testsupport::largestDifference;
using testsupport::rms;

namespace
{
size_t samples (double seconds, double rate) { return static_cast<size_t> (seconds * rate); }

/** How the rate and the settings reach a block that played at another rate. */
enum class Order
{
    settingsThenRate,    // the settings were in force, then the rate changed
    rateThenSettings,    // the rate changed, then the settings came
    settingsWaiting      // the settings came, and the rate before the audio thread took them
};

const char* nameOf (Order order)
{
    switch (order)
    {
        case Order::settingsThenRate: return "settings, then the rate";
        case Order::rateThenSettings: return "the rate, then the settings";
        default: return "settings waiting when the rate came";
    }
}

/** A block that played at another rate, brought to `rate` with the settings in
    the given order, its switches settled. */
std::unique_ptr<MEffects> broughtTo (double rate, const MInstrumentSettings& settings, Order order)
{
    MInstrumentSettings s = settings;
    auto fx = std::make_unique<MEffects>();
    const double before = rate == 96000.0 ? 44100.0 : 96000.0;
    fx->prepare (before);
    Stereo quiet = silence (2048);
    if (order == Order::settingsThenRate)
    {
        fx->updateParameters (s);
        processInBlocks (*fx, quiet, 0, quiet.left.size());
        fx->prepare (rate);
    }
    else if (order == Order::rateThenSettings)
    {
        processInBlocks (*fx, quiet, 0, quiet.left.size());
        fx->prepare (rate);
        fx->updateParameters (s);
    }
    else
    {
        fx->updateParameters (s);
        fx->prepare (rate);
    }
    quiet = silence (samples (0.02, rate));
    processInBlocks (*fx, quiet, 0, quiet.left.size());
    return fx;
}

/** A block prepared for `rate` only, then given the settings. */
std::unique_ptr<MEffects> freshAt (double rate, const MInstrumentSettings& settings)
{
    MInstrumentSettings s = settings;
    auto fx = std::make_unique<MEffects>();
    fx->prepare (rate);
    fx->updateParameters (s);
    Stereo quiet = silence (samples (0.02, rate));
    processInBlocks (*fx, quiet, 0, quiet.left.size());
    return fx;
}

/** Seconds from an impulse to the first sample of the left output at or above level. */
double arrival (MEffects& fx, double rate, double within, float level)
{
    Stereo signal = silence (samples (within, rate));
    signal.left[0] = signal.right[0] = 1.0f;
    processInBlocks (fx, signal, 0, signal.left.size());
    const size_t at = firstAtLeast (signal.left, level, 1);
    return at == SIZE_MAX ? -1.0 : static_cast<double> (at) / rate;
}

/** The left output's level in dB for a sine, once the stage has settled. */
double sineLevel (MEffects& fx, double rate, double hz, float amplitude, double settle)
{
    Stereo signal = sine (samples (settle + 0.1, rate), hz, rate, amplitude);
    processInBlocks (fx, signal, 0, signal.left.size());
    return decibels (rms (signal.left, samples (settle, rate)));
}

/** The chorus's sweep rate in Hz: impulses every 20 ms show, each, the left
    delay of the moment; the sweep's period is read from where that delay crosses
    its middle going up. (What the other side feeds back comes after the next
    impulse's direct sound: both delays together stay under 14 ms.) */
double sweepRate (MEffects& fx, double rate)
{
    const size_t every = samples (0.02, rate);
    Stereo signal = silence (samples (2.0, rate));
    for (size_t n = 0; n < signal.left.size(); n += every)
        signal.left[n] = signal.right[n] = 1.0f;
    processInBlocks (fx, signal, 0, signal.left.size());

    // The direct sound of each impulse is at least 0.5 (a fractional delay splits
    // it over two samples); what the other side feeds back is at most 0.45.
    std::vector<double> delays;
    for (size_t n = 0; n + every <= signal.left.size(); n += every)
    {
        const size_t at = firstAtLeast (std::vector<float> (signal.left.begin() + static_cast<long> (n + 1),
                                                            signal.left.begin() + static_cast<long> (n + every)),
                                        0.49f);
        delays.push_back (at == SIZE_MAX ? 0.0 : static_cast<double> (at + 1));
    }
    const double middle = (*std::min_element (delays.begin(), delays.end()) + *std::max_element (delays.begin(), delays.end())) / 2.0;
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t k = 1; k < delays.size(); ++k)
        if (delays[k - 1] < middle && delays[k] >= middle)
        {
            const double t = (static_cast<double> (k - 1) + (middle - delays[k - 1]) / (delays[k] - delays[k - 1]))
                            * static_cast<double> (every) / rate;
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    return crossings < 2 ? 0.0 : (crossings - 1) / (last - first);
}

/** The level in dB of what a reverb gives back 0.1 to 0.4 s after a 0.1 s sine. */
double reverbTail (MEffects& fx, double rate)
{
    Stereo signal = sine (samples (0.5, rate), 440.0, rate, 0.5f);
    std::fill (signal.left.begin() + static_cast<long> (samples (0.1, rate)), signal.left.end(), 0.0f);
    std::fill (signal.right.begin() + static_cast<long> (samples (0.1, rate)), signal.right.end(), 0.0f);
    processInBlocks (fx, signal, 0, signal.left.size());
    return decibels (rms (signal.left, samples (0.2, rate), samples (0.5, rate)));
}

struct RateRow
{
    const char* label;
    std::function<void (MInstrumentSettings&)> configure;
    std::function<double (MEffects&, double rate)> measure;
    // What it must be at a rate; a block prepared for that rate alone may tell.
    std::function<double (double rate, const MInstrumentSettings&)> expected;
    double tolerance;
};
} // namespace

TEST (EffectsRate, EveryValueWorkedOutFromTheRateFollowsIt)
{
    const double cabinetAt441 = [] {
        MInstrumentSettings s = defaultSettings();
        s.cabinetEnable = 1;
        return sineLevel (*freshAt (44100.0, s), 44100.0, 2000.0, 0.5f, 0.15);
    }();
    const std::vector<RateRow> rows = {
        { "delay: echo time in s",
          [] (MInstrumentSettings& s) { s.delayEnable = 1; s.delayTime = 0.25f; s.delayFeedback = 0.0f; s.delayMix = 1.0f; },
          [] (MEffects& fx, double rate) { return arrival (fx, rate, 0.3, 0.1f); },
          [] (double, const MInstrumentSettings&) { return 0.25; }, 0.0002 },
        { "chorus: centre delay in ms",
          [] (MInstrumentSettings& s) { s.chorusEnable = 1; s.chorusMod = 0.0f; s.chorusMix = 1.0f; },
          [] (MEffects& fx, double rate) { return 1000.0 * arrival (fx, rate, 0.01, 0.49f); },
          [] (double, const MInstrumentSettings&) { return 1000.0 * 100.002 / 44100.0; }, 0.03 },
        { "chorus: sweep rate in Hz",
          [] (MInstrumentSettings& s) { s.chorusEnable = 1; s.chorusFrequency = 2.0f; s.chorusMod = 1.0f; s.chorusMix = 1.0f; },
          [] (MEffects& fx, double rate) { return sweepRate (fx, rate); },
          [] (double, const MInstrumentSettings&) { return 2.0; }, 0.05 },
        { "distortion: a 300 Hz sine's level in dB",
          [] (MInstrumentSettings& s) { s.distortionEnable = 1; s.distortionDrive = 1.0f; s.distortionGain = 0.3f; s.distortionMix = 1.0f; },
          [] (MEffects& fx, double rate) { return sineLevel (fx, rate, 300.0, 0.1f, 0.05); },
          [] (double rate, const MInstrumentSettings& s) { return sineLevel (*freshAt (rate, s), rate, 300.0, 0.1f, 0.05); }, 0.05 },
        { "cabinet: a 2 kHz sine's level in dB",
          [] (MInstrumentSettings& s) { s.cabinetEnable = 1; },
          [] (MEffects& fx, double rate) { return sineLevel (fx, rate, 2000.0, 0.5f, 0.15); },
          [cabinetAt441] (double, const MInstrumentSettings&) { return cabinetAt441; }, 0.3 },
        { "reverb: its tail's level in dB",
          [] (MInstrumentSettings& s) { s.reverbEnable = 1; s.reverbSize = 0.8f; s.reverbMix = 1.0f; },
          [] (MEffects& fx, double rate) { return reverbTail (fx, rate); },
          [] (double, const MInstrumentSettings& s) { return reverbTail (*freshAt (44100.0, s), 44100.0); }, 1.0 },
    };

    for (const RateRow& row : rows)
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
            for (const Order order : { Order::settingsThenRate, Order::rateThenSettings, Order::settingsWaiting })
            {
                MInstrumentSettings s = defaultSettings();
                row.configure (s);
                const double got = row.measure (*broughtTo (rate, s, order), rate);
                const double want = row.expected (rate, s);
                EXPECT_NEAR (got, want, row.tolerance) << row.label << " at " << rate << " Hz, " << nameOf (order);
            }
}

TEST (EffectsRate, AResumeAtTheSameRateChangesNothingThatIsHeard)
{
    // Two blocks play the same chorus; one is prepared again at its own rate half
    // way, as a host's suspend and resume do. Once what its lines held is through
    // (their contents start again from silence), both sound the same: the sweep
    // kept its rate and its place.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        MInstrumentSettings s = defaultSettings();
        s.chorusEnable = 1;
        s.chorusFrequency = 3.0f;
        s.chorusMod = 1.0f;
        s.chorusMix = 1.0f;
        auto resumed = freshAt (rate, s);
        auto steady = freshAt (rate, s);
        Stereo a = sine (samples (1.0, rate), 441.0, rate, 0.5f);
        Stereo b = a;
        const size_t half = samples (0.5, rate);
        processInBlocks (*resumed, a, 0, half);
        processInBlocks (*steady, b, 0, half);
        resumed->prepare (rate);
        processInBlocks (*resumed, a, half, a.left.size());
        processInBlocks (*steady, b, half, b.left.size());

        EXPECT_LE (largestDifference (a.left, b.left, half + samples (0.1, rate)), 1.0e-4f) << rate << " Hz";
    }
}
