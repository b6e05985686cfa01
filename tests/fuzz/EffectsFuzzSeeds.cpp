// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpus of the effects fuzz target into the folder given:
// every stage on with the default values, synced delays at several tempos and
// rates, and stored values far outside their ranges.
#include "effects/MEffects.h"
#include "engine/MRecords.h"
#include "tests/fuzz/EffectsFuzzInput.h"
#include "tests/support/TestFiles.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace effectsfuzz;

namespace
{
MInstrumentSettings allOn()
{
    MInstrumentSettings s;
    // Zero-filling first makes every byte the seed copies out of the record, padding included, the
    // same on each run.
    std::memset (&s, 0, sizeof (s));
    s.distortionEnable = s.cabinetEnable = s.delayEnable = s.chorusEnable = s.reverbEnable = 1;
    resetEffectSettings (s);
    return s;
}

// Lays the bytes out as the target reads them: the first record image at 0, then tempo, beats,
// rate and flags, the second record image at headerBytes, then the samples. With no samples the
// target feeds its own noise instead.
std::vector<uint8_t> input (const MInstrumentSettings& first, const MInstrumentSettings& second,
                            float bpm, int32_t beats, double rate, uint8_t flags, const std::vector<float>& samples)
{
    std::vector<uint8_t> bytes (headerBytes + recordBytes + samples.size() * sizeof (float), 0);
    std::memcpy (bytes.data(), reinterpret_cast<const uint8_t*> (&first) + recordOffset, recordBytes);
    std::memcpy (bytes.data() + bpmAt, &bpm, sizeof (bpm));
    std::memcpy (bytes.data() + beatsAt, &beats, sizeof (beats));
    std::memcpy (bytes.data() + rateAt, &rate, sizeof (rate));
    bytes[flagsAt] = flags;
    std::memcpy (bytes.data() + headerBytes, reinterpret_cast<const uint8_t*> (&second) + recordOffset, recordBytes);
    if (! samples.empty())
        std::memcpy (bytes.data() + headerBytes + recordBytes, samples.data(), samples.size() * sizeof (float));
    return bytes;
}
} // namespace

int main (int argc, char** argv)
{
    testsupport::SeedCorpus corpus;
    if (! corpus.open (argc, argv))
        return 2;
    auto seed = [&] (const std::vector<uint8_t>& bytes) {
        corpus.add (bytes);
    };

    const MInstrumentSettings on = allOn();
    // Flags 0 skips the re-prepare and the half-way update, so only the first record applies.
    seed (input (on, on, 120.0f, 4, 48000.0, 0, {}));

    MInstrumentSettings synced = on;
    synced.delayDivisionLeft = 3;
    synced.delayDivisionRight = 8;
    synced.delayFeedback = 1.0f;
    // Flags 3 prepares at 44100 and swaps back to plain defaults half-way. The two stereo pairs
    // repeat over all 2048 steps.
    seed (input (synced, on, 120.0f, 4, 44100.0, 3, { 0.5f, -0.5f, 1.0f, 0.0f }));
    // A slow tempo at a high rate gives synced delays their longest spans in samples.
    seed (input (synced, synced, 20.0f, 4, 384000.0, 1, {}));

    MInstrumentSettings wild = on;
    wild.distortionDrive = 5.0f;
    wild.distortionGain = 1e30f;
    wild.delayFeedback = 3.0f;
    wild.delayTime = std::numeric_limits<float>::quiet_NaN();
    wild.chorusFrequency = 1e30f;
    wild.chorusMod = -1e30f;
    wild.reverbSend = 7.0f;
    // Leaves a large send set while the reverb stage itself is off.
    wild.reverbEnable = 0;
    seed (input (wild, on, -1.0f, 0, 22050.0, 3,
                 { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 3e38f, -3e38f }));
    // Huge tempo, negative beats and rate 0, with the wild record arriving half-way.
    seed (input (on, wild, 1e30f, -7, 0.0, 3, {}));
    return 0;
}
