// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MDSVoice.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MMath.h"
#include "engine/MStreamThread.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"
#include "platform/Clock.h"
#include "tests/support/AudioMeasures.h"
#include "tests/support/EngineFixtures.h"
#include "tests/support/EnginePlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <chrono>
#include <random>
#include <thread>

using namespace testsupport;

namespace
{
constexpr double rate = 44100.0;

// One instrument with an empty default group, the pool as asked and the rate
// set; notes at full velocity.
struct Rig : PlayRig
{
    explicit Rig (bool streaming, int polyphony = 8, bool sixteenBit = true, int streamFrames = 44100)
        : PlayRig (polyphony, streaming, ::rate, streamFrames, sixteenBit)
    {
    }

    MZone* sine (double hz, double seconds, const std::function<void (MZoneSettings&)>& configure = {})
    {
        return sineZone (hz, nullptr, configure, seconds);
    }

    void note (uint8_t key, uint8_t velocity = 127) { PlayRig::note (key, velocity); }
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

namespace
{
// What a zone of ramp frames (value = frame index) plays at its root key, frame
// by frame: start, then the loop repeated, until the end.
std::vector<float> expectedRamp (uint64_t start, uint64_t loopStart, uint64_t loopEnd, bool loops, size_t count)
{
    std::vector<float> values;
    uint64_t frame = start;
    while (values.size() < count)
    {
        values.push_back (static_cast<float> (frame) / 32768.0f);
        ++frame;
        if (loops && frame >= loopEnd)
            frame = loopStart;
    }
    return values;
}
} // namespace

TEST (Voice, AtTheRootKeyItPlaysTheStoredFramesExactly)
{
    struct Row { const char* label; bool streaming; bool sixteenBit; bool loops; int interpolation; };
    const Row rows[] = {
        { "memory, 16-bit, linear", false, true, false, MInterpolation::Linear },
        { "memory, float, cubic", false, false, false, MInterpolation::Cubic },
        { "memory, looped, optimal", false, true, true, MInterpolation::Optimal },
        { "streamed, 16-bit, looped, linear", true, true, true, MInterpolation::Linear },
        { "streamed, float, looped, cubic", true, false, true, MInterpolation::Cubic },
        { "streamed, straight, optimal", true, true, false, MInterpolation::Optimal },
    };
    for (const auto& row : rows)
    {
        // Halves of 256 frames: the 6000 samples below switch halves many times.
        Rig rig (row.streaming, 4, row.sixteenBit, 256);
        rig.instrument.settings.interpolation = row.interpolation;
        ASSERT_NE (rig.rampZone (20000, [&] (MZoneSettings& s) {
            s.startFrame = 100;
            s.loopMode = row.loops ? MZoneLoopMode::Loop : MZoneLoopMode::None;
            s.loopStartFrame = 600;
            s.loopEndFrame = 1500;
        }), nullptr) << row.label;
        rig.note (60);
        const auto audio = rig.play (6000);
        const auto expected = expectedRamp (100, 600, 1500, row.loops, 6000);
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ (audio.left()[i], expected[i]) << row.label << " sample " << i;
    }
}

TEST (Voice, TransposedStreamMatchesMemoryAcrossHalfBoundaries)
{
    // Linear and Catmull-Rom interpolation of a ramp give the position itself,
    // so every sample, including those whose neighbours lie in the other half
    // or the previous one, is known.
    for (int interpolation : { MInterpolation::Linear, MInterpolation::Cubic })
        for (bool streaming : { false, true })
        {
            Rig rig (streaming, 4, false, 256);
            rig.instrument.settings.interpolation = interpolation;
            ASSERT_NE (rig.rampZone (30000), nullptr);
            rig.note (67);   // seven semitones up: fractional positions everywhere
            const auto audio = rig.play (12000);
            const double step = static_cast<double> (static_cast<float> (semitonesToRatio (7.0f)));
            double position = 0.0;
            for (size_t i = 0; i < 12000; ++i)
            {
                // Streamed or from memory, the read is at the exact position.
                const double p = position;
                ASSERT_NEAR (audio.left()[i], p / 32768.0, 2e-6)
                    << "interpolation " << interpolation << " streaming " << streaming << " sample " << i;
                position += step;
            }
        }
}

TEST (Voice, EnvelopeSegmentsTakeTheirTimes)
{
    Rig rig (false);
    MZone* zone = rig.sine (441.0, 2.0, [] (MZoneSettings& s) { s.attackMs = 10.0f; s.releaseMs = 100.0f; });
    MVoice* voice = rig.instrument.getVoice (0);
    ASSERT_TRUE (voice->startNote (zone, 60, 127, 0));
    float l, r;
    int samples = 0;
    while (voice->getEnvelope() < 1.0f && samples < 2000)
    {
        voice->renderFrame (l, r);
        ++samples;
    }
    // The segments aim 1/0.63 beyond their goal: they arrive when the distance
    // left has shrunk to 0.587/1.587 of the start, close to one time constant.
    auto arrival = [] (float coefficient) {
        return std::log (0.5873016 / 1.5873016) / std::log (1.0 - static_cast<double> (coefficient));
    };
    EXPECT_NEAR (samples, arrival (zone->attackCoefficient), 2.0);
    EXPECT_NEAR (samples, 441, 5);   // about 10 ms at 44.1 kHz

    voice->release();
    samples = 0;
    while (voice->isActive() && samples < 20000)
    {
        voice->renderFrame (l, r);
        ++samples;
    }
    EXPECT_NEAR (samples, arrival (zone->releaseCoefficient), 2.0);
    EXPECT_NEAR (samples, 4410, 50);

    // A kill fades in about 44 samples.
    ASSERT_TRUE (voice->startNote (zone, 60, 127, 0));
    for (int i = 0; i < 1000; ++i)
        voice->renderFrame (l, r);
    voice->kill();
    samples = 0;
    while (voice->isActive() && samples < 1000)
    {
        voice->renderFrame (l, r);
        ++samples;
    }
    EXPECT_NEAR (samples, 44, 2);
}

TEST (StreamThread, RealThreadRefillsMatchMemory)
{
    // The real streaming thread serves the refills (no synchronous sweeps); the
    // test only waits for it between blocks, as a host's real-time pace would.
    auto waitForRefills = [] (MInstrument& instrument) {
        for (int i = 0; i < instrument.getVoiceCount(); ++i)
            if (auto* voice = dynamic_cast<MDSVoice*> (instrument.getVoice (i)))
                for (int spin = 0; spin < 20000 && voice->hasUnservedRefill(); ++spin)
                    std::this_thread::sleep_for (std::chrono::microseconds (50));
    };

    std::vector<float> reference;
    for (bool streaming : { false, true })
    {
        Rig rig (streaming, 4, true, 256);
        ASSERT_NE (rig.sine (441.0, 1.0), nullptr);
        rig.note (60);
        RenderedAudio audio;
        audio.channels.resize (32);
        for (int block = 0; block < 300; ++block)
        {
            renderMore (rig.instrument, audio, 64, 64);
            waitForRefills (rig.instrument);
        }
        if (! streaming)
        {
            reference = audio.left();
            continue;
        }
        ASSERT_EQ (audio.left().size(), reference.size());
        for (size_t i = 0; i < reference.size(); ++i)
            ASSERT_NEAR (audio.left()[i], reference[i], 1e-6f) << i;
        EXPECT_GT (peak (audio.left(), 15000), 0.3f);   // still sounding after many half switches
    }
}
TEST (Voice, EndsAtItsEndFrameUnlessItLoops)
{
    struct Row { int loopMode; bool stillPlaying; };
    const Row rows[] = { { MZoneLoopMode::None, false }, { MZoneLoopMode::OneShot, false }, { MZoneLoopMode::Loop, true }, { 7, true } };
    for (bool streaming : { false, true })
        for (const auto& row : rows)
        {
            Rig rig (streaming, 2, true, 2048);
            ASSERT_NE (rig.rampZone (1000, [&] (MZoneSettings& s) {
                s.loopMode = row.loopMode;
                s.loopStartFrame = 200;
                s.loopEndFrame = 800;
            }), nullptr);
            rig.note (60);
            rig.play (1100);
            // A zone shorter than the stream head ends by position before any half plays.
            EXPECT_EQ (rig.instrument.getVoice (0)->isActive(), row.stillPlaying) << "mode " << row.loopMode << " streaming " << streaming;
            rig.play (5000);
            EXPECT_EQ (rig.instrument.getVoice (0)->isActive(), row.stillPlaying) << "mode " << row.loopMode;
        }
}

TEST (Voice, VelocityGainFollowsTheCurveAndRange)
{
    struct Row { int curve; int minDb; int offsetDb; uint8_t velocity; float gain; };
    const Row rows[] = {
        { MVelocityCurve::Strong, -48, 0, 127, 1.0f },
        { MVelocityCurve::Strong, -48, 0, 0, 0.0039810717f },
        { MVelocityCurve::Strong, -48, -10, 127, 3.1622777f },             // +10 dB at the top
        { MVelocityCurve::Strong, -48, 0, 64, dbToGain (64.0f / 127.0f * 48.0f - 48.0f) },
        { MVelocityCurve::Normal, -48, 0, 127, 1.0f },
        // Extreme fields from a file: no overflow, a finite gain.
        { MVelocityCurve::Strong, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(), 64, -1.0f },
    };
    for (const auto& row : rows)
    {
        Rig rig (false);
        MZone* zone = rig.rampZone (1000);
        rig.instrument.settings.velocityCurve = row.curve;
        rig.instrument.settings.velocityMinDb = row.minDb;
        rig.instrument.settings.velocityOffsetDb = row.offsetDb;
        MVoice* voice = rig.instrument.getVoice (0);
        ASSERT_TRUE (voice->startNote (zone, 60, row.velocity, 0));
        if (row.gain < 0.0f)
        {
            EXPECT_TRUE (std::isfinite (voice->getVelocityGain()));
            EXPECT_GE (voice->getVelocityGain(), 0.0f);
        }
        else
        {
            EXPECT_NEAR (voice->getVelocityGain(), row.gain, row.gain * 1e-3f) << row.curve << " " << int (row.velocity);
        }
        EXPECT_DOUBLE_EQ (voice->getGainLeft(), zone->gain * zone->leftGain * voice->getVelocityGain());
    }
}

TEST (Voice, IgnoringVelocityRampsFromTheQuietStartToFullGain)
{
    Rig rig (false);
    MZone* zone = rig.sine (441.0, 1.0, [] (MZoneSettings& s) { s.ignoreVelocity = 1; });
    rig.instrument.settings.velocityCurve = MVelocityCurve::Strong;
    MVoice* voice = rig.instrument.getVoice (0);
    ASSERT_TRUE (voice->startNote (zone, 60, 1, 0));
    EXPECT_EQ (voice->getVelocityGain(), 1.0f);
    const double start = voice->getGainLeft();
    EXPECT_LT (start, 0.01);
    float l, r;
    for (int i = 1; i <= 50; ++i)
    {
        voice->renderFrame (l, r);
        EXPECT_NEAR (voice->getGainLeft(), std::min (1.0, start + 0.01 * i), 1e-9) << i;
    }
    for (int i = 0; i < 60; ++i)
        voice->renderFrame (l, r);
    EXPECT_EQ (voice->getGainLeft(), 1.0);
}

TEST (Voice, ReleaseOfZeroLengthSilencesOnTheSameSample)
{
    Rig rig (false);
    MZone* zone = rig.sine (441.0, 1.0, [] (MZoneSettings& s) { s.loopMode = MZoneLoopMode::OneShot; s.releaseMs = 0.0f; });
    ASSERT_EQ (zone->releaseCoefficient, 0.0f);
    MVoice* voice = rig.instrument.getVoice (0);
    ASSERT_TRUE (voice->startNote (zone, 60, 127, 0));
    float l, r;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE (voice->renderFrame (l, r));
    voice->release();
    l = r = 5.0f;
    EXPECT_FALSE (voice->renderFrame (l, r));
    EXPECT_FALSE (voice->isActive());
    EXPECT_EQ (l, 0.0f);
}

TEST (Voice, StolenVoiceFadesThenStartsTheWaitingNote)
{
    Rig rig (false);
    MZone* low = rig.sine (441.0, 2.0, [] (MZoneSettings& s) { s.keyHigh = 59; });
    MZone* high = rig.rampZone (20000, [] (MZoneSettings& s) { s.keyLow = 60; });
    MVoice* voice = rig.instrument.getVoice (0);
    ASSERT_TRUE (voice->startNote (low, 50, 127, 3));
    float l, r;
    for (int i = 0; i < 100; ++i)
        voice->renderFrame (l, r);

    voice->steal();
    EXPECT_FALSE (voice->startNote (high, 70, 90, 5));
    EXPECT_TRUE (voice->isPendingFor (70, 5));
    // Stealing again keeps it waiting; the newest note replaces the waiting one.
    voice->steal();
    EXPECT_FALSE (voice->startNote (high, 72, 80, 6));
    EXPECT_FALSE (voice->isPendingFor (70, 5));
    EXPECT_TRUE (voice->isPendingFor (72, 6));

    int faded = 0;
    while (voice->getZone() == low && faded < 1000)
    {
        voice->renderFrame (l, r);
        ++faded;
    }
    EXPECT_NEAR (faded, 44, 4);
    EXPECT_TRUE (voice->isActive());
    EXPECT_EQ (voice->getZone(), high);
    EXPECT_EQ (voice->getNote(), 72);
    EXPECT_EQ (voice->getChannel(), 6);
    EXPECT_FALSE (voice->isPending());
}

TEST (Voice, MonoGlideReachesTheNewPitchInItsTime)
{
    Rig rig (false);
    ASSERT_NE (rig.sine (441.0, 3.0), nullptr);
    rig.instrument.settings.voiceMode = MVoiceMode::Mono;
    rig.instrument.settings.glideTime = 100.0f;
    rig.note (60);
    rig.play (64);
    rig.note (72);
    rig.play (1, 1);   // the note starts at the first sample of this block
    MVoice* gliding = nullptr;
    for (int i = 0; i < rig.instrument.getVoiceCount(); ++i)
        if (rig.instrument.getVoice (i)->isActive() && rig.instrument.getVoice (i)->getNote() == 72)
            gliding = rig.instrument.getVoice (i);
    ASSERT_NE (gliding, nullptr);
    EXPECT_NEAR (gliding->getGlideRatio(), 0.5f + 0.5f / 4410.0f, 1e-4f);   // starts at the previous note's pitch
    rig.play (4400, 50);
    EXPECT_LT (gliding->getGlideRatio(), 1.0f);
    EXPECT_GT (gliding->getGlideRatio(), 0.99f);
    rig.play (20, 1);
    EXPECT_EQ (gliding->getGlideRatio(), 1.0f);
}

TEST (Voice, PolyNotesStartAtTheirOwnPitchWithoutGlide)
{
    Rig rig (false);
    ASSERT_NE (rig.sine (441.0, 2.0), nullptr);
    rig.instrument.settings.glideTime = 100.0f;
    rig.note (48);
    rig.play (64);
    rig.note (72);
    rig.play (8000);
    int sounding = 0;
    for (int i = 0; i < rig.instrument.getVoiceCount(); ++i)
        if (rig.instrument.getVoice (i)->isActive())
        {
            ++sounding;
            EXPECT_EQ (rig.instrument.getVoice (i)->getGlideRatio(), 1.0f);
            EXPECT_EQ (rig.instrument.getVoice (i)->getIncrement(),
                       static_cast<double> (semitonesToRatio (static_cast<float> (rig.instrument.getVoice (i)->getNote() - 60))));
        }
    EXPECT_EQ (sounding, 2);
}

TEST (Voice, NonFiniteTuningPlaysAtTheKeysPitch)
{
    Rig rig (true, 4, true, 1024);
    rig.group()->settings.tune = std::numeric_limits<float>::quiet_NaN();
    ASSERT_NE (rig.sine (441.0, 1.0, [] (MZoneSettings& s) { s.tuneCents = std::numeric_limits<float>::infinity(); }), nullptr);
    rig.note (72);
    const auto audio = rig.play (20000);
    EXPECT_NEAR (zeroCrossingFrequency (audio.left(), rate, 1000), 882.0, 1.0);
    for (float v : audio.left())
        ASSERT_TRUE (std::isfinite (v));
}

TEST (Voice, APitchBeyondTheStepCapEndsTheVoice)
{
    // MVoice::maxIncrement is eight octaves up (256 zone frames per sample).
    struct Row
    {
        const char* label;
        float tuneCents;
        bool bendUp;        // a whole-range bend (two semitones) after the start
        bool playsAtStart;
        bool playsAfter;
    };
    const Row rows[] = {
        { "95 semitones up", 9500.0f, false, true, true },
        { "97 semitones up", 9700.0f, false, false, false },
        { "a ratio too large for a float", 1.0e7f, false, false, false },
        { "95 semitones up, bent past the cap", 9500.0f, true, true, false },
    };
    for (bool streaming : { false, true })
        for (const auto& row : rows)
        {
            Rig rig (streaming, 2, true, 1024);
            ASSERT_NE (rig.sine (441.0, 1.0, [&] (MZoneSettings& s) {
                s.loopMode = MZoneLoopMode::Loop;
                s.tuneCents = row.tuneCents;
            }), nullptr) << row.label;
            rig.note (60);
            const auto start = rig.play (256);
            MVoice* voice = rig.instrument.getVoice (0);
            EXPECT_EQ (voice->isActive(), row.playsAtStart) << row.label << ", streaming " << streaming;
            EXPECT_LE (voice->getIncrement(), MVoice::maxIncrement) << row.label;
            float peak = 0.0f;
            for (float v : start.left())
                peak = std::max (peak, std::abs (v));
            EXPECT_EQ (peak > 0.0f, row.playsAtStart) << row.label << ", streaming " << streaming;

            if (row.bendUp)
                rig.instrument.setPitchBend (1.0f);
            const auto after = rig.play (1024);
            EXPECT_EQ (voice->isActive(), row.playsAfter) << row.label << ", streaming " << streaming;
            float lastPeak = 0.0f;
            for (auto v = after.left().end() - 256; v != after.left().end(); ++v)
                lastPeak = std::max (lastPeak, std::abs (*v));
            EXPECT_EQ (lastPeak > 0.0f, row.playsAfter) << row.label << ", streaming " << streaming;
        }
}

TEST (Stream, RefillIsPublishedOnceTheVoiceIsActive)
{
    Rig rig (true, 4, true, 1024);
    MZone* zone = rig.rampZone (10000);
    auto* voice = dynamic_cast<MDSVoice*> (rig.instrument.getVoice (0));
    ASSERT_NE (voice, nullptr);
    ASSERT_TRUE (voice->startNote (zone, 60, 100, 0));
    mstream::runSweepNow();
    EXPECT_TRUE (voice->isActive());
    EXPECT_FALSE (voice->hasPendingRefill());
    // Both halves now hold the frames after the head: 1024..3071.
    EXPECT_EQ (voice->getNextFileFrame(), 3072);
}

TEST (Stream, OneWakeUpServesEveryStreamingInstrument)
{
    Rig first (true, 2, true, 1024);
    Rig second (true, 2, true, 1024);
    MZone* a = first.rampZone (10000);
    MZone* b = second.rampZone (10000);
    auto* va = dynamic_cast<MDSVoice*> (first.instrument.getVoice (0));
    auto* vb = dynamic_cast<MDSVoice*> (second.instrument.getVoice (0));
    va->startNote (a, 60, 100, 0);
    vb->startNote (b, 60, 100, 0);
    mstream::runSweepNow();
    EXPECT_FALSE (va->hasPendingRefill());
    EXPECT_FALSE (vb->hasPendingRefill());
}

TEST (Stream, AChordLargerThanThePoolKeepsNotesAndZonesTogether)
{
    // Four notes at the same moment on two voices: the third and fourth steal
    // the two fading voices, each waiting note with its own zone.
    platform::ScopedTestClock clock (5000);
    Rig rig (true, 2, true, 1024);
    const uint8_t keys[4] = { 60, 62, 64, 65 };
    for (int i = 0; i < 4; ++i)
        rig.rampZone (10000, [&] (MZoneSettings& s) { s.keyLow = s.keyHigh = keys[i]; s.rootKey = keys[i]; });
    for (uint8_t key : keys)
        rig.note (key);
    rig.play (256);
    for (int v = 0; v < 2; ++v)
    {
        MVoice* voice = rig.instrument.getVoice (v);
        ASSERT_TRUE (voice->isActive());
        const MZone* zone = voice->getZone();
        EXPECT_EQ (zone->settings.keyLow, voice->getNote()) << "voice " << v;
    }
    // Started at one sample, the notes steal as if they came one after another:
    // 64 takes the voice of 60, 65 that of 62.
    EXPECT_EQ (rig.instrument.getVoice (0)->getNote(), 64);
    EXPECT_EQ (rig.instrument.getVoice (1)->getNote(), 65);
}

TEST (StreamThread, ConcurrentPlayingAndTeardownStaySafe)
{
    // About three seconds of: rendering random notes on one thread, MIDI queued
    // from another, the real streaming thread refilling, and a second instrument
    // created, played and destroyed over and over; the first one's zones are
    // also torn down and rebuilt between blocks.
    Rig rig (true, 8, true, 256);
    ASSERT_NE (rig.rampZone (30000), nullptr);
    std::atomic<bool> stop { false };

    std::thread other ([&] {
        while (! stop.load())
        {
            Rig extra (true, 4, false, 256);
            extra.rampZone (8000);
            extra.note (60);
            extra.note (64);
            renderAudio (extra.instrument, 2048, 64);
        }
    });
    std::thread queuer ([&] {
        std::mt19937 random (7);
        while (! stop.load())
        {
            const auto key = static_cast<uint8_t> (40 + random() % 40);
            rig.instrument.queueMidi (0x90, 0, key, static_cast<uint8_t> (1 + random() % 127), -1);
            rig.instrument.queueMidi (0x80, 0, static_cast<uint8_t> (40 + random() % 40), 0, -1);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    std::mt19937 random (11);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (3);
    int rounds = 0;
    while (std::chrono::steady_clock::now() < until)
    {
        for (int n = 0; n < 4; ++n)
            rig.note (static_cast<uint8_t> (48 + random() % 24), static_cast<uint8_t> (1 + random() % 127));
        const auto audio = renderAudio (rig.instrument, 2048, 64);
        for (float v : audio.left())
            ASSERT_TRUE (std::isfinite (v));
        if (++rounds % 5 == 0)
        {
            rig.group()->deleteZones();
            ASSERT_NE (rig.rampZone (30000), nullptr);
        }
    }
    stop.store (true);
    other.join();
    queuer.join();
    EXPECT_GT (rounds, 5);
}

TEST (StreamThread, EveryNotePlaysOnlyItsOwnZonesFrames)
{
    // One voice with tiny halves and a pitch far above the root, so that it runs
    // through a half in a few samples and asks for refills while the streaming
    // thread is still busy with the note before; a second thread sweeping without
    // pause stands in for a streaming thread that is descheduled at any moment.
    // Two zones hold constants of opposite sign: whatever a note plays must never
    // carry the other zone's sign, and no half may be written while the voice reads it.
    Rig rig (true, 1, true, 256);
    constexpr int32_t level = 16000;
    auto zoneOf = [&] (int32_t value, int low, int high, const char* name) {
        return addWavZone (rig.instrument, *rig.group(), rig.folder, name, wavFormat (1, 16), constantSamples (60000, 1, value),
                           [=] (MZoneSettings& s) { s.keyLow = low; s.keyHigh = high; s.rootKey = 24; });
    };
    const MZone* positive = zoneOf (level, 0, 63, "positive.wav");
    const MZone* negative = zoneOf (-level, 64, 127, "negative.wav");
    ASSERT_NE (positive, nullptr);
    ASSERT_NE (negative, nullptr);

    std::vector<float> left (1), right (1);
    float* channels[2] = { left.data(), right.data() };
    MVoice* voice = rig.instrument.getVoice (0);
    std::atomic<bool> stop { false };
    std::thread sweeper ([&] {
        while (! stop.load())
            mstream::runSweepNow();
    });
    std::mt19937 random (5);
    int wrong = 0, heard = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (1500);
    while (std::chrono::steady_clock::now() < until)
    {
        // Notes one to five octaves above the root: each reads 2 to 47 frames per sample.
        rig.note (static_cast<uint8_t> (36 + random() % 56));
        const int samples = 20 + static_cast<int> (random() % 200);
        for (int i = 0; i < samples; ++i)
        {
            const bool wasActive = voice->isActive();
            const MZone* before = voice->getZone();
            rig.instrument.render (channels, 2, 1);
            const MZone* playing = wasActive ? before : voice->getZone();
            if (left[0] == 0.0f || playing == nullptr)
                continue;
            ++heard;
            if ((left[0] > 0.0f) != (playing == positive))
                ++wrong;
        }
    }
    stop.store (true);
    sweeper.join();
    EXPECT_GT (heard, 1000);
    EXPECT_EQ (wrong, 0) << "samples that carried the other note's zone";
}

TEST (Stream, APoolRebuiltUnderExistingZonesNeverOverrunsItsHalves)
{
    // Zones made for 4096-frame halves, then the pool rebuilt with 256-frame
    // float halves: refills stay inside the halves they fill (the address
    // sanitizer tree checks every byte), and the voice plays on without crashing.
    Rig rig (true, 4, true, 4096);
    ASSERT_NE (rig.rampZone (20000), nullptr);
    setPool (rig.instrument, 4, true, false, 256);
    rig.note (60);
    const auto audio = rig.play (3000);
    for (float v : audio.left())
        ASSERT_TRUE (std::isfinite (v));
}

TEST (Voice, ALoopEndingBeforeTheStartPlaysStraightToTheEnd)
{
    // The clamps leave loop 499..500 behind a start of 1000: the voice must not
    // stick at its start, and streamed and in-memory play agree.
    std::vector<float> reference;
    for (bool streaming : { false, true })
    {
        Rig rig (streaming, 2, true, 256);
        ASSERT_NE (rig.rampZone (3000, [] (MZoneSettings& s) {
            s.loopMode = MZoneLoopMode::Loop;
            s.startFrame = 1000;
            s.loopStartFrame = 200;
            s.loopEndFrame = 500;
        }), nullptr);
        rig.note (60);
        const auto audio = rig.play (2200);
        EXPECT_FALSE (rig.instrument.getVoice (0)->isActive()) << "streaming " << streaming;
        EXPECT_EQ (audio.left()[0], 1000.0f / 32768.0f);
        EXPECT_EQ (audio.left()[1500], 2500.0f / 32768.0f);
        if (! streaming)
            reference = audio.left();
        else
            EXPECT_EQ (audio.left(), reference);
    }
}

TEST (Voice, AStepLongerThanTheLoopStaysInsideIt)
{
    // Forty-eight semitones up (a 16-frame step) over a 5-frame loop.
    Rig rig (false, 2);
    rig.instrument.settings.interpolation = MInterpolation::Linear;
    ASSERT_NE (rig.rampZone (2000, [] (MZoneSettings& s) {
        s.loopMode = MZoneLoopMode::Loop;
        s.loopStartFrame = 100;
        s.loopEndFrame = 105;
    }), nullptr);
    rig.note (108);
    const auto audio = rig.play (500);
    EXPECT_TRUE (rig.instrument.getVoice (0)->isActive());
    for (size_t i = 200; i < 500; ++i)
    {
        ASSERT_GE (audio.left()[i], 100.0f / 32768.0f) << i;
        ASSERT_LE (audio.left()[i], 105.0f / 32768.0f) << i;
    }
}

TEST (StreamThread, SettingsAppliedOnAnotherThreadWhileRendering)
{
    // The window applies settings while the audio thread renders: the render
    // loop takes each complete set at a sample boundary (thread-sanitizer tree).
    Rig rig (false, 4);
    ASSERT_NE (rig.sine (441.0, 1.0, [] (MZoneSettings& s) { s.loopMode = MZoneLoopMode::Loop; }), nullptr);
    rig.instrument.settings.filterMode = MFilterMode::LowPass;
    rig.note (60);
    std::atomic<bool> stop { false };
    std::thread window ([&] {
        float cutoff = 0.1f;
        while (! stop.load())
        {
            rig.instrument.settings.filterCutoff = cutoff;   // read only by applySettings, on this thread
            rig.instrument.applySettings();
            cutoff = cutoff > 0.9f ? 0.1f : cutoff + 0.05f;
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    });
    const auto audio = renderAudio (rig.instrument, 44100, 64);
    stop.store (true);
    window.join();
    for (float v : audio.left())
        ASSERT_TRUE (std::isfinite (v));
    EXPECT_GT (peak (audio.left()), 0.1f);
}

namespace
{
// The four-point formulas written out one value at a time, as the voices
// computed them before they worked on both sides at once: the reference the
// kernels must match bit for bit.
float scalarInterpolate4 (float x, float ym1, float y0, float y1, float y2, int mode)
{
    switch (mode)
    {
        case 0:
            return (y1 - y0) * x + y0;
        case 1:
        {
            const float c1 = 0.5f * (y1 - ym1);
            const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
            const float c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym1);
            return ((c3 * x + c2) * x + c1) * x + y0;
        }
        case 2:
        {
            const float z = x - 0.5f;
            const float even1 = y0 + y1, odd1 = y1 - y0;
            const float even2 = ym1 + y2, odd2 = y2 - ym1;
            const float c0 = even1 * 0.45868972f + even2 * 0.04131402f;
            const float c1 = odd1 * 0.48068026f + odd2 * 0.17577925f;
            const float c2 = even1 * -0.246185f + even2 * 0.24614027f;
            const float c3 = odd1 * -0.36030924f + odd2 * 0.10174986f;
            return ((c3 * z + c2) * z + c1) * z + c0;
        }
        default:
            return 0.0f;
    }
}

// The frame a voice reads at a position, worked out point by point with the
// scalar four-point formula: from the zone's memory (clamped reads; across the
// loop end the points wrap to the loop start and, once the voice wrapped, the
// point before the loop start is the loop's last), or for a streamed voice
// from the sound's frames as the stream unrolls them (start at frame 0, the
// loop repeated), silence before the first.
struct ReferenceRead
{
    const MZone* zone;
    const std::vector<int32_t>* samples;
    int channels;
    int mode;
    bool loops;
    int64_t loopStart;
    int64_t loopEnd;

    float streamed (int64_t unrolled, int side) const
    {
        if (unrolled < 0)
            return 0.0f;
        int64_t frame = unrolled;
        if (loops && frame >= loopEnd)
            frame = loopStart + (frame - loopEnd) % (loopEnd - loopStart);
        const auto at = static_cast<size_t> (frame) * static_cast<size_t> (channels) + static_cast<size_t> (channels == 2 ? side : 0);
        return static_cast<float> ((*samples)[at]) * (1.0f / 32768.0f);
    }

    void fromMemory (int64_t frame, bool wrapped, float& left, float& right) const
    {
        if (loops && frame >= loopEnd)
            frame = loopStart + (frame - loopEnd) % (loopEnd - loopStart);
        else if (loops && wrapped && frame < loopStart)
            frame = loopEnd - (loopStart - frame);
        if (frame < 0)
        {
            left = right = 0.0f;
            return;
        }
        zone->getFrame (static_cast<uint64_t> (frame), left, right);
    }

    void read (bool streaming, double p, bool wrapped, float& left, float& right) const
    {
        if (! (p >= 0.0))
            p = 0.0;
        const auto i = static_cast<int64_t> (p);
        const float f = static_cast<float> (p - static_cast<double> (i));
        float l[4], r[4];
        for (int k = 0; k < 4; ++k)
        {
            if (streaming)
            {
                l[k] = streamed (i - 1 + k, 0);
                r[k] = streamed (i - 1 + k, 1);
            }
            else
            {
                fromMemory (i - 1 + k, wrapped, l[k], r[k]);
            }
        }
        if (f == 0.0f)
        {
            left = l[1];
            right = r[1];
            return;
        }
        left = scalarInterpolate4 (f, l[0], l[1], l[2], l[3], mode);
        right = channels == 1 ? left : scalarInterpolate4 (f, r[0], r[1], r[2], r[3], mode);
    }
};
} // namespace

TEST (Voice, EveryKernelPlaysWhatTheFourPointFormulaGives)
{
    // Each note picks a kernel for its zone's format, channels, interpolation
    // and source; each must give, sample for sample and bit for bit, the scalar
    // formula's frame shaped by the envelope and gains the voice reports, with
    // the gains ramping as rampToward does and the position stepping and
    // wrapping as it always did, read at the exact position. Noise as the
    // sound, so every point differs.
    constexpr uint64_t frames = 5000;
    constexpr int samplesPerRun = 4000;
    for (bool streaming : { false, true })
        for (bool sixteenBit : { true, false })
            for (int channels : { 1, 2 })
                for (int mode : { int { MInterpolation::Linear }, int { MInterpolation::Cubic }, int { MInterpolation::Optimal }, 5 })
                    for (bool loops : { false, true })
                        for (uint8_t key : { uint8_t { 67 }, uint8_t { 53 } })
                        {
                            const std::string label = std::string (streaming ? "streamed" : "memory") + (sixteenBit ? " 16-bit" : " float")
                                                    + (channels == 2 ? " stereo" : " mono") + " mode " + std::to_string (mode)
                                                    + (loops ? " looped" : " straight") + " key " + std::to_string (key);
                            Rig rig (streaming, 2, sixteenBit, 256);
                            rig.instrument.settings.interpolation = mode;
                            std::mt19937 noise (static_cast<uint32_t> (mode * 100 + channels * 10 + key));
                            std::uniform_int_distribution<int32_t> values (-32768, 32767);
                            std::vector<int32_t> samples (frames * static_cast<uint64_t> (channels));
                            for (auto& v : samples)
                                v = values (noise);
                            MZone* zone = addWavZone (rig.instrument, *rig.group(), rig.folder, "noise.wav", wavFormat (static_cast<uint16_t> (channels), 16),
                                                      samples, [&] (MZoneSettings& s) {
                                                          s.endFrame = frames - 10;   // the last reads stay inside the sound
                                                          s.loopMode = loops ? MZoneLoopMode::Loop : MZoneLoopMode::None;
                                                          s.loopStartFrame = 700;
                                                          s.loopEndFrame = 1900;
                                                          s.attackMs = 2.0f;
                                                          s.releaseMs = 5.0f;
                                                      });
                            ASSERT_NE (zone, nullptr) << label;
                            const ReferenceRead reference { zone, &samples, channels, mode, loops, 700, 1900 };

                            MVoice* voice = rig.instrument.getVoice (0);
                            ASSERT_TRUE (voice->startNote (zone, key, 100, 0)) << label;
                            mstream::runSweepNow();
                            auto* streamer = streaming ? dynamic_cast<MDSVoice*> (voice) : nullptr;
                            ASSERT_EQ (streamer != nullptr, streaming) << label;

                            double gains[2] = { voice->getGainLeft(), voice->getGainRight() };
                            bool wrapped = false;
                            int played = 0;
                            for (int n = 0; n < samplesPerRun; ++n)
                            {
                                if (n == 900)
                                {
                                    // The group's level and pan move under the sounding voice.
                                    zone->settings.levelDb = -7.0f;
                                    zone->settings.pan = 0.4f;
                                    zone->updateGains();
                                }
                                if (n == 3000)
                                    voice->release();
                                if (n % 64 == 0)
                                    mstream::runSweepNow();

                                const double position = voice->getPosition();
                                const double readAt = streaming ? streamer->getStreamPosition() : position;
                                const double increment = voice->getIncrement();
                                float left = 0.0f, right = 0.0f;
                                const bool sounding = voice->renderFrame (left, right);

                                const float zoneGain = mrecord::load (zone->gain);
                                for (int side = 0; side < 2; ++side)
                                {
                                    const float sideGain = mrecord::load (side == 0 ? zone->leftGain : zone->rightGain);
                                    gains[side] = rampToward (gains[side], static_cast<double> (zoneGain * sideGain * voice->getVelocityGain()), 0.01);
                                }
                                ASSERT_EQ (voice->getGainLeft(), gains[0]) << label << " sample " << n;
                                ASSERT_EQ (voice->getGainRight(), gains[1]) << label << " sample " << n;

                                float frameLeft = 0.0f, frameRight = 0.0f;
                                reference.read (streaming, readAt, wrapped, frameLeft, frameRight);
                                ASSERT_EQ (left, static_cast<float> (frameLeft * voice->getEnvelope() * gains[0])) << label << " sample " << n;
                                ASSERT_EQ (right, static_cast<float> (frameRight * voice->getEnvelope() * gains[1])) << label << " sample " << n;
                                if (! sounding)
                                    break;
                                ++played;

                                double next = position + increment;
                                if (loops && next >= 1900.0)
                                {
                                    next = 700.0 + (next - 1900.0);
                                    wrapped = true;
                                }
                                ASSERT_EQ (voice->getPosition(), next) << label << " sample " << n;
                            }
                            // Straight notes run to their end, looped ones to their release.
                            EXPECT_GT (played, loops ? 3000 : 2000) << label;
                        }
}

TEST (Voice, ReadsAtTheExactPositionFarIntoItsSample)
{
    // A million frames in, a position in single precision lies up to 1/32 of a
    // frame off. The frames name their own number: with linear interpolation
    // every sample tells the position read, which must be the voice's own, from
    // memory as streamed, in either memory format.
    struct Row { bool streaming; bool sixteenBit; uint8_t key; };
    const Row rows[] = { { false, true, 61 }, { false, true, 67 }, { false, true, 79 }, { false, false, 67 },
                         { true, true, 67 }, { true, false, 79 } };
    constexpr uint64_t start = 1000000;
    for (const auto& row : rows)
    {
        const std::string label = std::string (row.streaming ? "streamed" : "memory") + (row.sixteenBit ? " 16-bit" : " float")
                                + " key " + std::to_string (row.key);
        Rig rig (row.streaming, 2, row.sixteenBit, 4096);
        rig.instrument.settings.interpolation = MInterpolation::Linear;
        ASSERT_NE (rig.rampZone (start + 14000, [] (MZoneSettings& s) { s.startFrame = start; }), nullptr) << label;
        rig.note (row.key);
        const auto audio = rig.play (4000);
        const double step = rig.instrument.getVoice (0)->getIncrement();
        double position = static_cast<double> (start);
        double worst = 0.0;   // in frames
        for (size_t i = 0; i < 4000; ++i, position += step)
            worst = std::max (worst, std::abs (static_cast<double> (audio.left()[i] - rampReadAt (position))) * 32768.0);
        EXPECT_LT (worst, 0.005) << label << ": frames off the position";
    }
}

namespace
{
// A sine of 441 Hz (100-frame periods) up to loopEnd and silence after it,
// looping from loopStart: seamless when the loop holds whole periods.
std::vector<int32_t> sineThenSilence (uint64_t frames, uint64_t loopEnd)
{
    auto samples = sineSamples (frames, 1, 441.0, rate, 0.5, 16);
    std::fill (samples.begin() + static_cast<std::ptrdiff_t> (loopEnd), samples.end(), 0);
    return samples;
}

// Renders a note of a looping zone from memory and streamed (1 voice).
std::vector<float> playLoop (bool streaming, bool sixteenBit, int streamFrames, int interpolation, uint8_t key, int samples,
                             const std::vector<int32_t>& sound, const std::function<void (MZoneSettings&)>& loop)
{
    Rig rig (streaming, 1, sixteenBit, streamFrames);
    rig.instrument.settings.interpolation = interpolation;
    if (addWavZone (rig.instrument, *rig.group(), rig.folder, "loop.wav", wavFormat (1, 16), sound, loop) == nullptr)
        return {};
    rig.note (key);
    return rig.play (samples).left();
}
} // namespace

TEST (Voice, AMemoryVoiceInterpolatesAcrossTheLoopEndAsADiskVoiceDoes)
{
    // A seamless loop from a crest of the wave, with silence after it: every
    // wrap plays on into the loop's start, from memory as streamed, with no click.
    const auto sound = sineThenSilence (14000, 12025);
    const auto loop = [] (MZoneSettings& s) {
        s.loopMode = MZoneLoopMode::Loop;
        s.loopStartFrame = 1025;
        s.loopEndFrame = 12025;
    };
    for (uint8_t key : { uint8_t { 61 }, uint8_t { 67 }, uint8_t { 79 } })
        for (int mode : { int { MInterpolation::Linear }, int { MInterpolation::Cubic }, int { MInterpolation::Optimal } })
        {
            const std::string label = "key " + std::to_string (key) + " mode " + std::to_string (mode);
            const auto memory = playLoop (false, true, 4096, mode, key, 30000, sound, loop);
            const auto streamed = playLoop (true, true, 4096, mode, key, 30000, sound, loop);
            ASSERT_EQ (memory.size(), 30000u) << label;
            ASSERT_EQ (streamed.size(), 30000u) << label;
            // A 441 Hz sine of 0.5 nineteen semitones up moves at most 0.095 per sample.
            EXPECT_LT (largestStep (memory), 0.1f) << label << ": a click";
            EXPECT_LT (largestDifference (memory, streamed), 1e-6f) << label << ": memory and stream differ";
        }
}

TEST (Voice, EveryPassOfACrossfadedLoopSoundsTheSameFromMemoryOrDisk)
{
    // A 30050-frame loop of 300.5 periods does not join: its 4800-frame
    // crossfade does the joining. Stream halves end inside the fade on every
    // pass, at another place each time; from memory there are no halves.
    // Every pass, the first arrival at the loop end included, must play the
    // same samples, and memory and stream the same.
    constexpr uint64_t loopStart = 6000, loopEnd = 36050, length = loopEnd - loopStart;
    const auto sound = sineThenSilence (40000, loopEnd);
    const auto loop = [] (MZoneSettings& s) {
        s.loopMode = MZoneLoopMode::Loop;
        s.loopStartFrame = loopStart;
        s.loopEndFrame = loopEnd;
        s.crossfadeMode = 1;
    };
    constexpr int passes = 4;
    constexpr int samples = static_cast<int> (loopEnd + passes * length);
    struct Row { bool sixteenBit; int halves; };
    for (const auto& row : { Row { true, 4096 }, Row { false, 4096 }, Row { true, 3000 } })
    {
        const std::string label = std::string (row.sixteenBit ? "16-bit" : "float") + ", halves " + std::to_string (row.halves);
        const auto memory = playLoop (false, row.sixteenBit, row.halves, MInterpolation::Optimal, 60, samples, sound, loop);
        const auto streamed = playLoop (true, row.sixteenBit, row.halves, MInterpolation::Optimal, 60, samples, sound, loop);
        ASSERT_EQ (memory.size(), static_cast<size_t> (samples)) << label;
        ASSERT_EQ (streamed.size(), static_cast<size_t> (samples)) << label;
        for (const auto* out : { &memory, &streamed })
        {
            const char* source = out == &memory ? "memory" : "streamed";
            // The first arrival plays the loop's frames at samples loopStart .. loopEnd - 1.
            float worst = 0.0f;
            for (int pass = 1; pass <= passes; ++pass)
                for (uint64_t i = 0; i < length; ++i)
                    worst = std::max (worst, std::abs ((*out)[loopEnd + (pass - 1) * length + i] - (*out)[loopStart + i]));
            EXPECT_LT (worst, 1e-6f) << label << ", " << source << ": a pass differs from the first";
        }
        EXPECT_LT (largestDifference (memory, streamed), 1e-6f) << label << ": memory and stream differ";
    }
}
