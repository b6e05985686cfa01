// SPDX-License-Identifier: GPL-3.0-or-later
#include "effects/MEffects.h"

#include "effects/MEffectsLimits.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

namespace
{
constexpr float autoReverbDamping = 1.0f;   // what a send alone gets
constexpr float autoReverbSize = 0.6f;
constexpr float autoReverbWidth = 0.7f;

/** A field clamped into lo..hi; a NaN takes the fallback. */
float clampField (float value, float lo, float hi, float fallback)
{
    if (value >= lo && value <= hi)
        return value;
    if (value > hi)
        return hi;
    if (value < lo)
        return lo;
    return fallback;
}

/** Keeps a sample entering the block finite and within reach of the stages'
    feedback paths; a NaN becomes silence. */
float guardSample (float x)
{
    return clampField (x, -effectlimits::maxInputSample, effectlimits::maxInputSample, 0.0f);
}

/** The largest magnitude in a run of the pair; a NaN makes it NaN (not silent). */
float peakOf (const float* left, const float* right, int n)
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float a = std::max (std::abs (left[i]), std::abs (right[i]));
        peak = a > peak || std::isnan (a) ? a : peak;
    }
    return peak;
}

/** Samples after which a reverb that took in at most inputPeak is below
    effectlimits::quietLevel: passes through its longest comb, each at its feedback. */
int64_t reverbDecaySamples (float inputPeak, float roomSize, double rate)
{
    const double start = static_cast<double> (inputPeak) * effectlimits::reverbTailGain;
    if (! (start > effectlimits::quietLevel))
        return 0;
    const double feedback = static_cast<double> (roomSize) * effectlimits::reverbFeedbackPerRoom + effectlimits::reverbFeedbackOffset;
    const double passes = std::log (effectlimits::quietLevel / start) / std::log (feedback);
    return static_cast<int64_t> (std::ceil (passes * effectlimits::reverbLongestCombSeconds * rate));
}

/** One stage over a run. A stage whose input is silent and whose tail has stayed
    quiet for tailLength samples is skipped (skip() lets time pass for what must
    keep moving); otherwise process (left, right, n) runs and isQuiet (output peak)
    says whether the stage's state is still below hearing. Returns whether the
    output may sound.

    While the stage's switch moves, the stage runs on its input scaled by its
    share and the output mixes as MStageSwitch tells: what enters its lines
    fades in or out with it, so no echo, sweep or tail of a switched stage
    starts or stops with a step, and its dry part moves straight to the stage's
    own dry share (dryShares (shares, count) gives it for the next samples). */
template <typename DryShares, typename Process, typename IsQuiet, typename Skip>
bool runStage (MStageSwitch& stageSwitch, int64_t& quietSamples, int64_t tailLength, bool skipping, bool inputSounds,
               float* left, float* right, int n, DryShares&& dryShares, Process&& process, IsQuiet&& isQuiet, Skip&& skip)
{
    if (stageSwitch.isOn())
    {
        if (skipping && ! inputSounds && quietSamples >= tailLength)
        {
            skip();
            return false;
        }
        process (left, right, n);
    }
    else
    {
        // Chunks of the input and the shares kept on the stack: no allocation for any run.
        constexpr int chunk = 256;
        float dryLeft[chunk], dryRight[chunk], share[chunk], stageDry[chunk];
        for (int done = 0; done < n; done += chunk)
        {
            const int m = std::min (chunk, n - done);
            float* const l = left + done;
            float* const r = right + done;
            dryShares (stageDry, m);   // before the stage moves its ramps
            for (int i = 0; i < m; ++i)
            {
                share[i] = stageSwitch.next();
                dryLeft[i] = l[i];
                dryRight[i] = r[i];
                l[i] *= share[i];
                r[i] *= share[i];
            }
            process (l, r, m);
            for (int i = 0; i < m; ++i)
            {
                const float g = share[i];
                const float dry = (1.0f - g) * (1.0f + stageDry[i] * g);
                l[i] = dry * dryLeft[i] + g * l[i];
                r[i] = dry * dryRight[i] + g * r[i];
            }
        }
    }
    const float peak = peakOf (left, right, n);
    const bool stateQuiet = isQuiet (peak);   // always asked: it may reset a measure of its own
    quietSamples = stageSwitch.isOn() && ! inputSounds && stateQuiet ? quietSamples + n : 0;
    return ! (peak == 0.0f);
}

/** The dry shares 1 - wet of a stage's next samples, from its wet share ramp,
    which stays where it is. */
auto dryAhead (const juce::SmoothedValue<float>& wetRamp)
{
    return [&wetRamp] (float* shares, int count) {
        juce::SmoothedValue<float> ramp = wetRamp;
        for (int i = 0; i < count; ++i)
            shares[i] = 1.0f - ramp.getNextValue();
    };
}

/** The same dry share for the next samples. */
auto dryOf (float share)
{
    return [share] (float* shares, int count) { std::fill (shares, shares + count, share); };
}

/** Quiet when a stage with lines (the delay, the chorus) gave out and wrote
    nothing above `quiet` since it was last asked. */
template <typename Lines>
auto linesQuiet (Lines& lines, float quiet)
{
    return [&lines, quiet] (float peak) {
        const float written = lines.takeLinePeak();   // asked every time: it restarts its measure
        return peak <= quiet && written <= quiet;
    };
}
}

MEffects::MEffects()
{
    settleSwitches (sampleRate.load (std::memory_order_relaxed));
}
MEffects::~MEffects() = default;

bool MEffects::prepare (double rate)
{
    if (! (rate >= effectlimits::minSampleRate && rate <= effectlimits::maxSampleRate))
        return false;

    // Whatever the rate needs that memory may not hold comes first: a rate
    // change that runs out of it changes nothing, and the block keeps playing
    // at the rate it had.
    RateBuffers buffers;
    if (! makeBuffersFor (rate, buffers))
        return false;

    // Each stage works out again what depends on the rate from the settings it
    // holds, whether it is on or off, and whatever order the rate and the
    // settings come in: a copy still waiting is applied here, at the new rate.
    // (The audio thread does not process meanwhile, so this thread may read the
    // mailbox in its place.)
    sampleRate.store (rate, std::memory_order_relaxed);
    if (mailbox.hasWaiting())
    {
        Parameters p;
        if (mailbox.take (p))
            applyParameters (p);
    }
    reverb.setSampleRate (rate);   // keeps its parameters; clears its lines
    chorus.setSampleRate (static_cast<float> (rate), std::move (buffers.chorusLines));
    for (MAmpStage* unit : { &distortionLeft, &distortionRight })
        unit->prepareDistortion (rate);
    cabinetLeft.takeCabinet (std::move (buffers.cabinetLeft));
    cabinetRight.takeCabinet (std::move (buffers.cabinetRight));
    clearCabinet();
    delay.prepare (rate, std::move (buffers.delayLines));
    delay.retimeMix (rate);
    delay.designFilters (rate);

    // Nothing sounds across a prepare: each switch is where it was turned.
    settleSwitches (rate);
    reverbInputPeak = 0.0f;
    restartQuietCounts();
    return true;
}

bool MEffects::makeBuffersFor (double rate, RateBuffers& buffers) const
{
    try
    {
        if (! delay.makeLinesFor (rate, buffers.delayLines))
            return false;
        if (! chorus.makeLinesFor (static_cast<float> (rate), buffers.chorusLines))
            return false;
        if (cabinetLeft.getResponseRate() != rate || cabinetRight.getResponseRate() != rate)
        {
            const std::vector<float> response = MAmpStage::impulseResponseAt (rate);
            if (! MAmpStage::buildCabinet (rate, response, buffers.cabinetLeft)
                || ! MAmpStage::buildCabinet (rate, response, buffers.cabinetRight))
                return false;
        }
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void MEffects::settleSwitches (double rate)
{
    for (MStageSwitch* stageSwitch : { &distortionSwitch, &cabinetSwitch, &delaySwitch, &chorusSwitch, &reverbSwitch })
    {
        stageSwitch->setTime (switchSeconds, rate);
        stageSwitch->settle();
    }
}

void MEffects::clearDistortion()
{
    distortionLeft.clearDistortion();
    distortionRight.clearDistortion();
}

void MEffects::clearCabinet()
{
    cabinetLeft.clearCabinet();
    cabinetRight.clearCabinet();
}

void MEffects::clearDelay() { delay.forget(); }

void MEffects::clearChorus() { chorus.clearLines(); }

void MEffects::clearReverb()
{
    reverb.reset();
    reverbInputPeak = 0.0f;
}

void MEffects::restartQuietCounts()
{
    distortionQuiet = cabinetQuiet = delayQuiet = chorusQuiet = reverbQuiet = 0;
}

void MEffects::setTempo (float newBpm, int /*beatsPerBar*/)
{
    bpm.store (newBpm, std::memory_order_relaxed);
}

double MEffects::delayTimeFor (int32_t division, float freeTime) const
{
    // A host's tempo counts quarter notes, whatever the time signature: a "1/1"
    // division is a whole note, four of them.
    constexpr double quarterNotesPerWhole = 4.0;
    const double tempo = bpm.load (std::memory_order_relaxed);
    if (division >= 1 && division <= tempoDivisionCount && tempo > 0.0)
        return quarterNotesPerWhole * 60.0 / tempo / static_cast<double> (tempoDivisionTable[division - 1]);
    return freeTime;
}

void MEffects::updateParameters (MInstrumentSettings& record)
{
    // The ticket comes first: everything read below is at least as new as it.
    const uint64_t ticket = mailbox.takeTicket();
    // Other threads write the record meanwhile: one copy, each field read whole.
    MInstrumentSettings s = mrecord::copy (record);
    Parameters p;

    p.distortionOn = s.distortionEnable != 0;
    p.delayOn = s.delayEnable != 0;
    p.chorusOn = s.chorusEnable != 0;
    p.reverbOn = s.reverbEnable != 0;

    if (s.reverbEnable == 0 && s.reverbSend > 0.0f)
    {
        p.reverbOn = true;
        s.reverbMix = s.reverbSend;
        s.reverbDamping = autoReverbDamping;
        s.reverbSize = autoReverbSize;
        s.reverbWidth = autoReverbWidth;
        mrecord::store (record.reverbMix, s.reverbMix);
        mrecord::store (record.reverbDamping, s.reverbDamping);
        mrecord::store (record.reverbSize, s.reverbSize);
        mrecord::store (record.reverbWidth, s.reverbWidth);
    }

    p.drive = clampField (s.distortionDrive, 0.0f, 1.0f, 1.0f);
    p.gain = clampField (s.distortionGain, 0.0f, effectlimits::maxDistortionGain, 0.0f);
    p.distortionMix = clampField (s.distortionMix, 0.0f, 1.0f, 0.0f);

    p.cabinetOn = s.cabinetEnable != 0;

    const float freeTime = s.delayTime;
    for (int side = 0; side < 2; ++side)
    {
        const int32_t division = side == 0 ? s.delayDivisionLeft : s.delayDivisionRight;
        const auto time = static_cast<float> (delayTimeFor (division, freeTime));
        const bool valid = std::isfinite (time) && time <= effectlimits::maxDelayTime;
        (side == 0 ? p.delayTimeLeft : p.delayTimeRight) = valid ? std::max (time, 0.0f) : 0.0f;
        (side == 0 ? p.delayTimeLeftValid : p.delayTimeRightValid) = valid;
    }
    p.delayFeedback = clampField (s.delayFeedback, 0.0f, 1.0f, 0.0f);
    p.delayMix = clampField (s.delayMix, 0.0f, 1.0f, 0.0f);

    p.chorusFrequency = clampField (s.chorusFrequency, 0.0f, effectlimits::maxChorusFrequency, 0.0f);
    p.chorusModulation = clampField (s.chorusMod, 0.0f, 1.0f, 0.0f);
    p.chorusMix = clampField (s.chorusMix, 0.0f, 1.0f, 0.0f);

    const float wet = clampField (s.reverbMix, 0.0f, 1.0f, 0.0f);
    p.reverb.roomSize = clampField (s.reverbSize, 0.0f, 1.0f, autoReverbSize);
    p.reverb.damping = clampField (s.reverbDamping, 0.0f, 1.0f, autoReverbDamping);
    p.reverb.wetLevel = wet;
    // The framework's reverb plays its dry level doubled: half of 1 - mix gives the
    // instrument back unchanged at mix 0.
    p.reverb.dryLevel = (1.0f - wet) * 0.5f;
    p.reverb.width = clampField (s.reverbWidth, 0.0f, 1.0f, autoReverbWidth);
    p.reverb.freezeMode = 0.0f;

    mailbox.publish (ticket, p);
}

void MEffects::applyParameters (const Parameters& p)
{
    distortionSwitch.on = p.distortionOn;
    cabinetSwitch.on = p.cabinetOn;
    delaySwitch.on = p.delayOn;
    chorusSwitch.on = p.chorusOn;
    reverbSwitch.on = p.reverbOn;

    // A stage that is off keeps the values it had until the call that switches it on.
    if (p.distortionOn)
    {
        const double rate = sampleRate.load (std::memory_order_relaxed);
        for (MAmpStage* unit : { &distortionLeft, &distortionRight })
        {
            unit->setDrive (p.drive, rate);
            unit->setGain (p.gain);
            unit->setMix (p.distortionMix);
        }
    }

    if (p.delayOn)
    {
        const auto rate = static_cast<float> (sampleRate.load (std::memory_order_relaxed));
        if (p.delayTimeLeftValid)
            delay.setTimeLeft (p.delayTimeLeft, rate);
        if (p.delayTimeRightValid)
            delay.setTimeRight (p.delayTimeRight, rate);
        delay.setFeedback (p.delayFeedback);
        delay.setMix (p.delayMix);
    }

    if (p.chorusOn)
    {
        chorus.setFrequency (p.chorusFrequency);
        chorus.setModulation (p.chorusModulation);
        chorus.setMix (p.chorusMix);
    }

    if (p.reverbOn)
        reverb.setParameters (p.reverb);

    // Ramps toward the new values move on silence too: every stage runs until they settle.
    restartQuietCounts();
}

bool MEffects::processRun (float* left, float* right, int numSamples)
{
    if (numSamples <= 0)
        return false;

    if (mailbox.hasWaiting())
    {
        Parameters p;
        if (mailbox.take (p))
            applyParameters (p);
    }

    // Every state cleans its input, all stages off included: what leaves the
    // block is finite whatever the voices and the filter gave it.
    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = guardSample (left[i]);
        right[i] = guardSample (right[i]);
    }
    bool sounds = peakOf (left, right, numSamples) > 0.0f;

    if (distortionSwitch.isIdle() && cabinetSwitch.isIdle() && delaySwitch.isIdle() && chorusSwitch.isIdle()
        && reverbSwitch.isIdle())
        return sounds;

    const double rate = sampleRate.load (std::memory_order_relaxed);
    const auto settle = std::max (static_cast<int64_t> (std::ceil (rate * effectlimits::quietSettleSeconds)),
                                  int64_t { effectlimits::parameterRampSteps });
    const float quiet = effectlimits::quietLevel;
    const bool skipping = skipSilentStages;
    const auto nothing = [] {};
    const int n = numSamples;

    if (! distortionSwitch.isIdle())
    {
        // Quiet when the wet share shows a state below hearing; with next to no wet
        // share nothing tells, so the stage keeps running.
        const float wet = distortionLeft.getMixRamp().getTargetValue();
        sounds = runStage (
            distortionSwitch, distortionQuiet, settle, skipping, sounds, left, right, n,
            dryAhead (distortionLeft.getMixRamp()),
            [&] (float* l, float* r, int count) {
                for (int i = 0; i < count; ++i)
                    distortionLeft.processDistortion (l[i]);
                for (int i = 0; i < count; ++i)
                    distortionRight.processDistortion (r[i]);
            },
            [&] (float peak) { return wet >= effectlimits::minQuietWetShare && peak <= quiet * wet; }, nothing);
        if (distortionSwitch.isIdle())
            clearDistortion();
    }

    if (! cabinetSwitch.isIdle())
    {
        sounds = runStage (
            cabinetSwitch, cabinetQuiet, settle + cabinetLeft.getResponseLength() + effectlimits::cabinetBlockSlack,
            skipping, sounds, left, right, n, dryOf (0.0f),
            [&] (float* l, float* r, int count) {
                cabinetLeft.processCabinet (l, static_cast<std::size_t> (count));
                cabinetRight.processCabinet (r, static_cast<std::size_t> (count));
            },
            [&] (float peak) { return peak <= quiet; }, nothing);
        if (cabinetSwitch.isIdle())
            clearCabinet();
    }

    if (! delaySwitch.isIdle())
    {
        // Once a whole time's worth of writes stayed quiet, all the lines can play is.
        // A skipped delay forgets its lines: time passes that they do not see.
        const int64_t line = std::max (delay.getLengthLeft(), delay.getLengthRight());
        sounds = runStage (
            delaySwitch, delayQuiet, settle + line, skipping, sounds, left, right, n,
            dryAhead (delay.getMixRamp()),
            [&] (float* l, float* r, int count) {
                for (int i = 0; i < count; ++i)
                {
                    delay.process (l[i], r[i]);
                    l[i] = delay.getOutLeft();
                    r[i] = delay.getOutRight();
                }
            },
            linesQuiet (delay, quiet), [&] { delay.forget(); });
        if (delaySwitch.isIdle())
            clearDelay();
    }

    if (! chorusSwitch.isIdle())
    {
        const int64_t line = std::max (chorus.getLineLeft().getLength(), chorus.getLineRight().getLength());
        sounds = runStage (
            chorusSwitch, chorusQuiet, settle + line, skipping, sounds, left, right, n,
            dryAhead (chorus.getMixRamp()),
            [&] (float* l, float* r, int count) {
                for (int i = 0; i < count; ++i)
                    chorus.process (l[i], r[i]);
            },
            linesQuiet (chorus, quiet), [&] { chorus.skipSilence (n); });
        if (chorusSwitch.isIdle())
            clearChorus();
    }

    if (! reverbSwitch.isIdle())
    {
        // Timed from the loudest input since it last fell quiet (see reverbDecaySamples).
        if (sounds)
            reverbInputPeak = std::max (reverbInputPeak, peakOf (left, right, n));
        const auto lines = static_cast<int64_t> (std::ceil (rate * effectlimits::reverbLineSeconds));
        const juce::Reverb::Parameters& set = reverb.getParameters();
        const int64_t tail = settle + lines + reverbDecaySamples (reverbInputPeak, set.roomSize, rate);
        sounds = runStage (
            reverbSwitch, reverbQuiet, tail, skipping, sounds, left, right, n, dryOf (1.0f - set.wetLevel),
            [&] (float* l, float* r, int count) { reverb.processStereo (l, r, count); },
            [] (float) { return true; }, [&] { reverbInputPeak = 0.0f; });
        if (reverbSwitch.isIdle())
            clearReverb();
    }

    return sounds;
}

void resetEffectSettings (MInstrumentSettings& s)
{
    s.distortionDrive = 1.0f;
    s.distortionGain = 0.7f;
    s.distortionMix = 0.5f;
    s.delayTime = 0.25f;
    s.delayFeedback = 0.01f;
    s.delayMix = 0.5f;
    s.chorusFrequency = 0.5f;
    s.chorusMod = 0.5f;
    s.chorusMix = 0.5f;
    s.reverbSize = 0.6f;
    s.reverbDamping = 1.0f;
    s.reverbWidth = 0.7f;
    s.reverbMix = 0.5f;
}
