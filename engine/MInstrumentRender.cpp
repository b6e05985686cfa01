// SPDX-License-Identifier: GPL-3.0-or-later
// MInstrument's render loop: audio thread only. One pass per sample, in a fixed
// order: MIDI, pitch and volume ramps, LFO, voices, filter and effects, clip.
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
} // namespace

void MInstrument::render (float* const* channels, int numChannels, int numSamples)
{
    if (channels == nullptr || numChannels < 1 || numSamples < 1)
        return;

    for (int c = 0; c < numChannels; ++c)
        if (channels[c] != nullptr)
            std::fill_n (channels[c], numSamples, 0.0f);

    // Without a main pair there is nothing to render into; queued MIDI waits.
    if (shuttingDown.load() || numChannels < 2 || channels[0] == nullptr || channels[1] == nullptr)
        return;

    lastBlockSize.store (numSamples);
    renderThread.store (std::this_thread::get_id(), std::memory_order_relaxed);
    serveVoiceRequests();

    // Output pair k (channels 2k, 2k+1) exists when 1 <= k <= this; compared so
    // that no pair number read from a file can overflow.
    const int lastPair = (numChannels - 2) / 2;
    const int pairs = numChannels / 2;
    float* mainLeft = channels[0];
    float* mainRight = channels[1];

    for (int i = 0; i < numSamples; ++i)
    {
        takeRenderSettings();
        dispatchMidi (i, i == numSamples - 1);

        pitchGliding = true;
        const float ratioTarget = pitchRatioTarget.load (std::memory_order_relaxed);
        if (pitchRatio == ratioTarget)
            pitchGliding = false;
        else
            pitchRatio = rampToward (pitchRatio, ratioTarget, rampStep);

        volumeGain = rampToward (volumeGain, volumeTarget, rampStep);

        lfoValue = lfo.tick();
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

        const float gainLeft = volumeGain * panLeft;
        const float gainRight = volumeGain * panRight;
        for (auto* voice : voicePool)
        {
            float left = 0.0f, right = 0.0f;
            if (! voice->renderFrame (left, right))
                continue;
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

        if (mrecord::load (settings.filterMode) > 0)
        {
            mainLeft[i] = runBiquad (masterFilter[0].coefficients, masterFilter[0].state, mainLeft[i]);
            mainRight[i] = runBiquad (masterFilter[1].coefficients, masterFilter[1].state, mainRight[i]);
        }
        effects.processSample (mainLeft[i], mainRight[i]);

        if (mrecord::load (settings.clipOutput) != 0)
        {
            for (int j = 0; j < pairs; ++j)
                for (int side = 0; side < 2; ++side)
                    if (float* channel = channels[2 * j + side])
                    {
                        // NaN passes unchanged: neither comparison holds.
                        if (channel[i] > 1.0f)
                            channel[i] = 1.0f;
                        else if (channel[i] < -1.0f)
                            channel[i] = -1.0f;
                    }
        }
    }
}
