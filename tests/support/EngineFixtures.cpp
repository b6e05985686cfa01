// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/EngineFixtures.h"

#include "engine/MGroup.h"

#include <algorithm>
#include <cmath>

namespace testsupport
{
void plainZone (MZoneSettings& s)
{
    s.rootKey = 60;
    s.keyLow = 0;
    s.keyHigh = 127;
    s.velocityLow = 0;
    s.velocityHigh = 127;
    s.loopMode = MZoneLoopMode::None;
    s.attackMs = 0.0f;
    s.decayMs = 0.0f;
    s.sustainDb = 0.0f;
    s.releaseMs = 0.1f;
}

MZone* addWavZone (MInstrument& instrument, MGroup& group, const TempFolder& folder, const std::string& name,
                   const WavFormat& format, const std::vector<int32_t>& samples,
                   const std::function<void (MZoneSettings&)>& configure)
{
    const std::string path = folder.file (name);
    simpleWav (format, samples).write (path);
    auto* zone = new MZone (&instrument, path, nullptr, 0);
    if (! zone->isLoaded())
    {
        delete zone;
        return nullptr;
    }
    plainZone (zone->settings);
    zone->settings.endFrame = zone->getNumFrames() - 1;
    zone->settings.loopEndFrame = zone->settings.endFrame;
    if (configure)
        configure (zone->settings);
    zone->prepare();
    // As the file reader does: a zone with nothing to play never joins a group.
    if (! zone->isPlayable())
    {
        delete zone;
        return nullptr;
    }
    group.addZone (zone);
    return zone;
}

void setPool (MInstrument& instrument, int polyphony, bool streaming, bool sixteenBit, int streamFrames)
{
    auto& s = instrument.settings;
    s.requestedPolyphony = polyphony;
    s.requestedDiskStreaming = streaming ? 1 : 0;
    s.requestedSixteenBit = sixteenBit ? 1 : 0;
    s.requestedStreamFrames = streamFrames;
    instrument.applyPendingSettings();
    instrument.buildVoicePool();
}

void renderMore (MInstrument& instrument, RenderedAudio& audio, int numSamples, int blockSize)
{
    const auto numChannels = audio.channels.size();
    std::vector<std::vector<float>> block (numChannels, std::vector<float> (static_cast<size_t> (blockSize)));
    std::vector<float*> pointers;
    for (auto& channel : block)
        pointers.push_back (channel.data());

    for (int done = 0; done < numSamples; done += blockSize)
    {
        const int n = std::min (blockSize, numSamples - done);
        instrument.render (pointers.data(), static_cast<int> (numChannels), n);
        for (size_t c = 0; c < numChannels; ++c)
            audio.channels[c].insert (audio.channels[c].end(), block[c].begin(), block[c].begin() + n);
    }
}

RenderedAudio renderAudio (MInstrument& instrument, int numSamples, int blockSize, int numChannels)
{
    RenderedAudio audio;
    audio.channels.resize (static_cast<size_t> (numChannels));
    renderMore (instrument, audio, numSamples, blockSize);
    return audio;
}

double zeroCrossingFrequency (const std::vector<float>& signal, double sampleRate, size_t from)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = std::max<size_t> (from, 1); i < signal.size(); ++i)
        if (signal[i - 1] < 0.0f && signal[i] >= 0.0f)
        {
            // Linear interpolation of the crossing point.
            const double t = static_cast<double> (i - 1) + signal[i - 1] / (signal[i - 1] - signal[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) * sampleRate / (last - first);
}

float peak (const std::vector<float>& signal, size_t from, size_t to)
{
    float most = 0.0f;
    for (size_t i = from; i < std::min (to, signal.size()); ++i)
        most = std::max (most, std::abs (signal[i]));
    return most;
}

double rms (const std::vector<float>& signal, size_t from, size_t to)
{
    to = std::min (to, signal.size());
    if (to <= from)
        return 0.0;
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double> (signal[i]) * signal[i];
    return std::sqrt (sum / static_cast<double> (to - from));
}
} // namespace testsupport
