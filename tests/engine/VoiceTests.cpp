// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MDSVoice.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MStreamThread.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"
#include "tests/support/EngineFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testsupport;

namespace
{
constexpr double rate = 44100.0;

// One instrument with an empty default group, the pool as asked and the rate set.
struct Rig
{
    TempFolder folder;
    MInstrument instrument;
    MGroup* group;

    explicit Rig (bool streaming, int polyphony = 8, bool sixteenBit = true, int streamFrames = 44100)
    {
        setPool (instrument, polyphony, streaming, sixteenBit, streamFrames);
        instrument.setSampleRate (static_cast<float> (rate));
        group = instrument.getGroup (0);
    }

    MZone* sine (double hz, double seconds, const std::function<void (MZoneSettings&)>& configure = {})
    {
        const auto frames = static_cast<uint64_t> (seconds * rate);
        return addWavZone (instrument, *group, folder, "sine.wav", wavFormat (1, 16),
                           sineSamples (frames, 1, hz, rate, 0.5, 16), configure);
    }

    void note (uint8_t key, uint8_t velocity = 127) { instrument.queueMidi (0x90, 0, key, velocity, 0); }
    void noteOff (uint8_t key) { instrument.queueMidi (0x80, 0, key, 0, 0); }

    // Renders, serving stream refills synchronously between blocks.
    RenderedAudio play (int samples, int blockSize = 64)
    {
        RenderedAudio audio;
        audio.channels.resize (32);
        for (int done = 0; done < samples; done += blockSize)
        {
            renderMore (instrument, audio, std::min (blockSize, samples - done), blockSize);
            mstream::runSweepNow();
        }
        return audio;
    }
};
} // namespace

TEST (Voice, PlaysAtThePitchOfItsKeyStreamedOrNot)
{
    for (bool streaming : { false, true })
    {
        Rig rig (streaming);
        ASSERT_NE (rig.sine (441.0, 3.0), nullptr);
        rig.note (72);
        const auto audio = rig.play (static_cast<int> (rate * 2));
        EXPECT_NEAR (zeroCrossingFrequency (audio.left(), rate, 1000), 882.0, 0.5) << "streaming " << streaming;
        EXPECT_GT (peak (audio.left()), 0.3f);
    }
}
