// SPDX-License-Identifier: GPL-3.0-or-later
// MInstrument's render loop: audio thread only. Voices go sample by sample, in
// a fixed order: MIDI, pitch, volume and pan ramps, LFO, voices. The main pair then
// goes through the master filter and the effects in runs, each run ending where
// something that changes them arrives (a MIDI event, a settings hand-over), so
// every such change lands on the sample it always did; an effects parameter
// copy, which comes at no set sample, is taken where its run starts.
// While no voice sounds, the ramps and the LFO leap to where their steps lead.
#include "engine/MInstrument.h"

#include "engine/MGroup.h"
#include "engine/MMath.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float rampStep = 0.01f;

// Direct form I with coefficients b0 b1 b2 a1 a2 and state y1 y2 x1 x2.
float runBiquad (const float* c, float* state, float x)
{
    const float y = c[0] * x + c[1] * state[2] + c[2] * state[3] - c[3] * state[0] - c[4] * state[1];
    state[3] = state[2];
    state[2] = x;
    state[1] = state[0];
    state[0] = y;
    return y;
}

/** A filter whose state is all zero gives zero for zero: skipping it changes no
    bit. (With the host's flush-to-zero its tail gets there soon after the input stops.) */
bool stateIsSilent (const float* state)
{
    return state[0] == 0.0f && state[1] == 0.0f && state[2] == 0.0f && state[3] == 0.0f;
}

void clipRun (float* channel, int n)
{
    for (int i = 0; i < n; ++i)
    {
        // NaN passes unchanged: neither comparison holds.
        const float x = channel[i];
        channel[i] = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
    }
}
} // namespace

bool MInstrument::isEventDue (int sampleIndex, bool lastSample) const
{
    if (eventsDeferred || nextEvent >= processingEvents.size())
        return false;
    return lastSample || static_cast<uint32_t> (processingEvents[nextEvent].event.sampleOffset) <= static_cast<uint32_t> (sampleIndex);
}

int MInstrument::nextEventSample (int from, int numSamples) const
{
    if (from >= numSamples || eventsDeferred || nextEvent >= processingEvents.size())
        return numSamples;
    const auto offset = static_cast<uint32_t> (processingEvents[nextEvent].event.sampleOffset);
    if (offset <= static_cast<uint32_t> (from))
        return from;
    // Events at or beyond the block's end are handled at its last sample.
    return offset >= static_cast<uint32_t> (numSamples - 1) ? numSamples - 1 : static_cast<int> (offset);
}

void MInstrument::stepRampsAndLfo()
{
    pitchGliding = true;
    const float ratioTarget = pitchRatioTarget.load (std::memory_order_relaxed);
    if (pitchRatio == ratioTarget)
        pitchGliding = false;
    else
        pitchRatio = rampToward (pitchRatio, ratioTarget, rampStep);

    volumeGain = rampToward (volumeGain, volumeTarget, rampStep);
    panGainLeft = rampToward (panGainLeft, panLeft, rampStep);
    panGainRight = rampToward (panGainRight, panRight, rampStep);

    lfoValue = lfo.tick();
    applyLfoTarget();
}

void MInstrument::applyLfoTarget()
{
    const int target = mrecord::load (settings.lfoTarget);
    if (target == MLFOTarget::Expression)
    {
        volumeGain = std::abs (lfoValue * getLfoDepth() * 0.5f + 0.5f);
    }
    else if (target == MLFOTarget::Pan)
    {
        const float p = lfoValue * getLfoDepth();
        mrecord::store (settings.pan, p);
        setPanGains (p);
    }
}

void MInstrument::leapRampsAndLfo (int samples)
{
    // Nothing sounds, so only where the ramps and the LFO end up matters; each
    // ends where that many steps of stepRampsAndLfo() would take it.
    const float ratioTarget = pitchRatioTarget.load (std::memory_order_relaxed);
    int steps = 0;
    for (; steps < samples && pitchRatio != ratioTarget; ++steps)
        pitchRatio = rampToward (pitchRatio, ratioTarget, rampStep);
    pitchGliding = steps == samples;   // still moving at the last sample

    // An Expression LFO sets the gain at every sample, whatever the ramp did.
    if (mrecord::load (settings.lfoTarget) != MLFOTarget::Expression)
        for (int k = 0; k < samples && volumeGain != volumeTarget; ++k)
            volumeGain = rampToward (volumeGain, volumeTarget, rampStep);
    for (int k = 0; k < samples && (panGainLeft != panLeft || panGainRight != panRight); ++k)
    {
        panGainLeft = rampToward (panGainLeft, panLeft, rampStep);
        panGainRight = rampToward (panGainRight, panRight, rampStep);
    }

    // The phase wraps modulo 2^32 like the steps it stands for.
    lfo.setPhase (lfo.getPhase() + static_cast<uint32_t> (samples - 1) * lfo.getIncrement());
    lfoValue = lfo.tick();
    applyLfoTarget();
}

void MInstrument::runMasterFilter (float* left, float* right, int numSamples, bool inputSounds)
{
    if (! inputSounds && stateIsSilent (masterFilter[0].state) && stateIsSilent (masterFilter[1].state))
        return;
    float* channel[2] = { left, right };
    for (int side = 0; side < 2; ++side)
    {
        BiquadSection& section = masterFilter[side];
        for (int i = 0; i < numSamples; ++i)
            channel[side][i] = runBiquad (section.coefficients, section.state, channel[side][i]);
    }
}

void MInstrument::finishRun (float* const* channels, int pairs, int start, int end, bool voicesSounded)
{
    const int n = end - start;
    float* left = channels[0] + start;
    float* right = channels[1] + start;

    // The effects measure what they are given, after the filter.
    if (mrecord::load (settings.filterMode) > 0)
        runMasterFilter (left, right, n, voicesSounded);
    const bool mainSounds = effects.processRun (left, right, n);

    // Only voices write the other pairs; silence needs no clipping.
    if (! mainSounds && ! voicesSounded)
        return;
    lastBlockSilent = false;

    if (mrecord::load (settings.clipOutput) != 0)
        for (int j = 0; j < pairs; ++j)
            for (int side = 0; side < 2; ++side)
                if (float* channel = channels[2 * j + side])
                    clipRun (channel + start, n);
}

double MInstrument::renderClockMs (int sampleIndex) const
{
    return clockRate > 0.0 ? clockBaseMs + static_cast<double> (clockSamples + sampleIndex) * 1000.0 / clockRate : clockBaseMs;
}

void MInstrument::render (float* const* channels, int numChannels, int numSamples)
{
    const RenderScope scope (*this);
    lastBlockSilent = true;
    if (channels == nullptr || numChannels < 1 || numSamples < 1)
        return;

    for (int c = 0; c < numChannels; ++c)
        if (channels[c] != nullptr)
            std::fill_n (channels[c], numSamples, 0.0f);

    // Without a main pair there is nothing to render into; queued MIDI waits.
    if (shuttingDown.load() || numChannels < 2 || channels[0] == nullptr || channels[1] == nullptr)
        return;

    lastBlockSize.store (numSamples);
    // The render clock counts this block's samples at this block's rate.
    const double rate = getSampleRate();
    if (rate != clockRate)
    {
        clockBaseMs = renderClockMs (0);
        clockSamples = 0;
        clockRate = rate;
    }
    eventsDeferred = false;
    // An export plays every group change made before its block.
    if (isOfflineRendering())
        serveZoneWorkOffline();
    serveVoiceRequests();
    takeQueuedEvents();
    blocksSilent.store (false, std::memory_order_relaxed);

    // Output pair k (channels 2k, 2k+1) exists when 1 <= k <= this; compared so
    // that no pair number read from a file can overflow.
    const int lastPair = (numChannels - 2) / 2;
    const int pairs = numChannels / 2;
    float* mainLeft = channels[0];
    float* mainRight = channels[1];
    const bool inRuns = ! samplePerRun;

    // Voices start only at events (and at the block's start, after voice requests):
    // once a walk finds none sounding, none does until the next event.
    bool voicesSounding = true;
    bool runSounded = false;
    int runStart = 0;
    int i = 0;
    while (i < numSamples)
    {
        const bool lastSample = i == numSamples - 1;
        const bool eventDue = isEventDue (i, lastSample);
        // Read once: a copy that arrives after this look waits for the next sample,
        // so no change reaches samples of a run already under way. (An effects
        // copy is taken where the run it arrives in starts, as it would be taken
        // by the next: ending the run for it would change nothing.)
        const bool settingsWaiting = renderSettingsMailbox.hasWaiting();
        if (i > runStart && (! inRuns || eventDue || settingsWaiting))
        {
            finishRun (channels, pairs, runStart, i, runSounded);
            runStart = i;
            runSounded = false;
        }

        if (settingsWaiting)
            takeWaitingRenderSettings();
        dispatchMidi (i, lastSample);
        if (eventDue)
            voicesSounding = true;

        if (inRuns && ! voicesSounding)
        {
            const int next = nextEventSample (i + 1, numSamples);
            leapRampsAndLfo (next - i);
            i = next;
            continue;
        }

        stepRampsAndLfo();

        const float gainLeft = volumeGain * panGainLeft;
        const float gainRight = volumeGain * panGainRight;
        bool anySounded = false;
        for (auto* voice : voicePool)
        {
            float left = 0.0f, right = 0.0f;
            if (! voice->renderFrame (left, right))
                continue;
            anySounded = true;
            left *= gainLeft;
            right *= gainRight;
            mainLeft[i] += left;
            mainRight[i] += right;

            const MZone* zone = voice->getZone();
            const MGroup* group = zone != nullptr ? zone->getGroup() : nullptr;
            const int32_t k = group != nullptr ? mrecord::load (group->settings.outputPair) : 0;
            if (k >= 1 && k <= lastPair && channels[2 * k] != nullptr && channels[2 * k + 1] != nullptr)
            {
                channels[2 * k][i] += left;
                channels[2 * k + 1][i] += right;
            }
        }
        runSounded = runSounded || anySounded;
        voicesSounding = anySounded;
        ++i;
    }
    finishRun (channels, pairs, runStart, numSamples, runSounded);
    clockSamples += numSamples;
}
