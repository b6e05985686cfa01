// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for engine tests: zones made from generated WAV files, rendering into
// sixteen stereo pairs; the measurements of the rendered audio are in
// AudioMeasures.h.
#pragma once

#include "engine/MInstrument.h"
#include "engine/MZone.h"
#include "tests/support/AudioMeasures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WavWriter.h"

#include <functional>
#include <string>
#include <vector>

namespace testsupport
{
/** Writes a WAV with the given format and samples into folder under name,
    makes a zone of it for the instrument (as the file reader does: open, record
    defaults, then configure and prepare) and adds it to group. The configure
    step edits the zone's record before MZone::prepare. Returns the zone, or null
    when it did not load or has nothing to play. */
MZone* addWavZone (MInstrument& instrument, MGroup& group, const TempFolder& folder, const std::string& name,
                   const WavFormat& format, const std::vector<int32_t>& samples,
                   const std::function<void (MZoneSettings&)>& configure = {});

/** A record that maps the zone onto every note and velocity at root key 60,
    with no envelope to speak of (attack 0, release 0.1 ms) and no loop. */
void plainZone (MZoneSettings& settings);

/** Pool settings for tests: polyphony, streaming on or off, 16-bit or float,
    stream frames; rebuilds the pool as a file load would. */
void setPool (MInstrument& instrument, int polyphony, bool streaming, bool sixteenBit = true, int streamFrames = 44100);

/** What a voice plays, with linear interpolation, at an exact zone position
    of a mono rampSamples sound, whose frames name their own number (as 16-bit
    values, so they wrap every 65536 frames): the reference for reads at any
    position, pitch or point of a stream. */
float rampReadAt (double position);

/** Renders blocks into numChannels channels; returns every channel's samples. */
struct RenderedAudio
{
    std::vector<std::vector<float>> channels;
    const std::vector<float>& left() const { return channels[0]; }
    const std::vector<float>& right() const { return channels[1]; }
};
RenderedAudio renderAudio (MInstrument& instrument, int numSamples, int blockSize = 64, int numChannels = 32);

/** Appends the rendered blocks to an existing recording. */
void renderMore (MInstrument& instrument, RenderedAudio& audio, int numSamples, int blockSize = 64);

/** Every value message once, as three bytes: each controller but the sustain
    pedal and the channel-mode messages, each key's pressure, channel pressure
    and pitch bend, on each channel. No two of them set the same value, so none
    merges with another in a queue. */
std::vector<std::vector<uint8_t>> everyValueMessageOnce();

} // namespace testsupport
