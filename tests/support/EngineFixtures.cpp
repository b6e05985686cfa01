// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/EngineFixtures.h"

#include "engine/MGroup.h"

#include <algorithm>
#include <cmath>

namespace testsupport
{
// Every field the header describes is set here, so each caller starts from the same record
// whatever the zone's constructor left in it.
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
    // The WAV goes on disk first because the zone is opened from this path.
    const std::string path = folder.file (name);
    simpleWav (format, samples).write (path);
    auto* zone = new MZone (&instrument, path, nullptr, 0);
    // A zone that could not read its file never reached the group, so it is deleted here and the
    // caller gets null.
    if (! zone->isLoaded())
    {
        delete zone;
        return nullptr;
    }
    plainZone (zone->settings);
    // The end frame is inclusive: a 100-frame file gives endFrame 99 and a loop end of 99. Both
    // are set before configure, so a test can still move them.
    zone->settings.endFrame = zone->getNumFrames() - 1;
    zone->settings.loopEndFrame = zone->settings.endFrame;
    if (configure)
        configure (zone->settings);
    zone->setGroup (&group);   // as the file reader does: the head follows the group's tune
    // This runs after configure, so preparation sees the test's edited record.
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

float rampReadAt (double position)
{
    // The integer part is the frame and the rest is the fraction: position 2.25 gives frame 2 and
    // f 0.25.
    const auto frame = static_cast<int64_t> (position);
    const float f = static_cast<float> (position - static_cast<double> (frame));
    // The low 16 bits of the frame number, read as signed and scaled by 1/32768: frame 3 gives
    // 3/32768, frame 32768 gives -1.0, and frame 65536 gives 0 again.
    auto valueOf = [] (int64_t at) { return static_cast<float> (static_cast<int16_t> (static_cast<uint16_t> (at))) * (1.0f / 32768.0f); };
    const float y0 = valueOf (frame);
    // An exact frame returns its own value and never looks at the next one. Position 2.25 instead
    // gives 2/32768 + 0.25 × 1/32768, which is 2.25/32768.
    if (f == 0.0f)
        return y0;
    return (valueOf (frame + 1) - y0) * f + y0;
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
    // One scratch buffer of blockSize per channel, with its pointers gathered once and reused for
    // every block.
    std::vector<std::vector<float>> block (numChannels, std::vector<float> (static_cast<size_t> (blockSize)));
    std::vector<float*> pointers;
    for (auto& channel : block)
        pointers.push_back (channel.data());

    for (int done = 0; done < numSamples; done += blockSize)
    {
        // The last block may be short: 100 samples at a block size of 64 render 64 and then 36,
        // and only n samples are copied from each buffer.
        const int n = std::min (blockSize, numSamples - done);
        instrument.render (pointers.data(), static_cast<int> (numChannels), n);
        for (size_t c = 0; c < numChannels; ++c)
            audio.channels[c].insert (audio.channels[c].end(), block[c].begin(), block[c].begin() + n);
    }
}

RenderedAudio renderAudio (MInstrument& instrument, int numSamples, int blockSize, int numChannels)
{
    RenderedAudio audio;
    // renderMore takes the channel count from audio.channels, so the channels are sized first.
    audio.channels.resize (static_cast<size_t> (numChannels));
    renderMore (instrument, audio, numSamples, blockSize);
    return audio;
}

std::vector<std::vector<uint8_t>> everyValueMessageOnce()
{
    std::vector<std::vector<uint8_t>> events;
    for (int channel = 0; channel < 16; ++channel)
    {
        // The status byte is the message type in the high nibble ORed with the channel: 0xB0 on
        // channel 3 gives 0xB3.
        const auto on = [channel] (int type) { return static_cast<uint8_t> (type | channel); };
        // Controllers 0 to 119 without 64; numbers 120 to 127 are channel-mode messages. Each
        // channel gives 119 + 128 + 2 = 249 messages, 3984 over all 16 channels.
        for (int number = 0; number < 120; ++number)
            if (number != 64)
                events.push_back ({ on (0xB0), static_cast<uint8_t> (number), 64 });
        for (int key = 0; key < 128; ++key)
            events.push_back ({ on (0xA0), static_cast<uint8_t> (key), 64 });
        // Channel pressure has one data byte, so the 0 only pads it to three bytes. Pitch bend
        // sends LSB 0 and MSB 64, the centre value 8192.
        events.push_back ({ on (0xD0), 64, 0 });
        events.push_back ({ on (0xE0), 0, 64 });
    }
    return events;
}
} // namespace testsupport
