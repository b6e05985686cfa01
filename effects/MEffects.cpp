// SPDX-License-Identifier: GPL-3.0-or-later
#include "effects/MEffects.h"

#include "effects/MEffectsLimits.h"

#include <algorithm>
#include <cmath>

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
}

MEffects::MEffects() = default;
MEffects::~MEffects() = default;

void MEffects::prepare (double rate)
{
    if (! (rate >= effectlimits::minSampleRate && rate <= effectlimits::maxSampleRate))
        return;

    sampleRate.store (rate, std::memory_order_relaxed);
    reverb.setSampleRate (rate);
    chorus.setSampleRate (static_cast<float> (rate));
    for (MAmpStage* unit : { &distortionLeft, &distortionRight, &cabinetLeft, &cabinetRight })
        unit->updateAntiAliasFilter();
    delay.prepare (rate);
    reverb.reset();
    delay.retimeMix (rate);
    delay.designFilters (rate);
}

void MEffects::setTempo (float newBpm, int newBeatsPerBar)
{
    bpm.store (newBpm, std::memory_order_relaxed);
    beatsPerBar.store (newBeatsPerBar, std::memory_order_relaxed);
}

double MEffects::delayTimeFor (int32_t division, float freeTime) const
{
    const double tempo = bpm.load (std::memory_order_relaxed);
    const int32_t beats = beatsPerBar.load (std::memory_order_relaxed);
    if (division >= 1 && division <= tempoDivisionCount && tempo > 0.0 && beats > 0)
        return beats * 60.0 / tempo / static_cast<double> (tempoDivisionTable[division - 1]);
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
    p.reverb.dryLevel = 1.0f - wet;
    p.reverb.width = clampField (s.reverbWidth, 0.0f, 1.0f, autoReverbWidth);
    p.reverb.freezeMode = 0.0f;

    mailbox.publish (ticket, p);
}

void MEffects::applyParameters (const Parameters& p)
{
    distortionOn = p.distortionOn;
    delayOn = p.delayOn;
    chorusOn = p.chorusOn;
    reverbOn = p.reverbOn;

    // A stage that is off keeps the values it had until the call that switches it on.
    if (distortionOn)
    {
        const double rate = sampleRate.load (std::memory_order_relaxed);
        for (MAmpStage* unit : { &distortionLeft, &distortionRight })
        {
            unit->setDrive (p.drive, rate);
            unit->setGain (p.gain);
            unit->setMix (p.distortionMix);
        }
    }

    cabinetOn = p.cabinetOn;

    if (delayOn)
    {
        const auto rate = static_cast<float> (sampleRate.load (std::memory_order_relaxed));
        if (p.delayTimeLeftValid)
            delay.setTimeLeft (p.delayTimeLeft, rate);
        if (p.delayTimeRightValid)
            delay.setTimeRight (p.delayTimeRight, rate);
        delay.setFeedback (p.delayFeedback);
        delay.setMix (p.delayMix);
    }

    if (chorusOn)
    {
        chorus.setFrequency (p.chorusFrequency);
        chorus.setModulation (p.chorusModulation);
        chorus.setMix (p.chorusMix);
    }

    if (reverbOn)
        reverb.setParameters (p.reverb);
}

void MEffects::processSample (float& left, float& right)
{
    if (mailbox.hasWaiting())
    {
        Parameters p;
        if (mailbox.take (p))
            applyParameters (p);
    }

    // Every state cleans its input, all stages off included: what leaves the
    // block is finite whatever the voices and the filter gave it.
    left = guardSample (left);
    right = guardSample (right);

    if (! (distortionOn || cabinetOn || delayOn || chorusOn || reverbOn))
        return;

    if (distortionOn)
    {
        distortionLeft.processDistortion (left);
        distortionRight.processDistortion (right);
    }

    if (cabinetOn)
    {
        cabinetLeft.processCabinet (left);
        cabinetRight.processCabinet (right);
    }

    if (delayOn)
    {
        delay.process (left, right);
        left = delay.getOutLeft();
        right = delay.getOutRight();
    }

    if (chorusOn)
        chorus.process (left, right);

    if (reverbOn)
        reverb.processStereo (&left, &right, 1);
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
