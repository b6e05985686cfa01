// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MDSVoice.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MMath.h"
#include "engine/MStreamThread.h"
#include "engine/MVoice.h"
#include "tests/support/AudioMeasures.h"
#include "tests/support/EnginePlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace
{
// Counts the two change notifications. loadProgress always answers true and locateSample leaves
// the buffer untouched.
struct RecordingDelegate : ZUBDelegate
{
    int groupsChangedCalls = 0;
    int settingsChangedCalls = 0;
    bool loadProgress (float, const char*, const char*) override { return true; }
    void groupsChanged() override { ++groupsChangedCalls; }
    void locateSample (const char*, char*, int) override {}
    void settingsChanged() override { ++settingsChangedCalls; }
};

// Renders blocks of noise-free silence through the engine and returns the main pair.
struct Rendered
{
    std::vector<float> left, right;
};

// Allocates numChannels buffers of blockSize once and reuses them across blocks. It appends
// channels 0 and 1 after each render call.
Rendered renderBlocks (MInstrument& instrument, int blocks, int blockSize, int numChannels = 32)
{
    std::vector<std::vector<float>> buffers (static_cast<size_t> (numChannels), std::vector<float> (static_cast<size_t> (blockSize)));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back (b.data());
    Rendered out;
    for (int b = 0; b < blocks; ++b)
    {
        instrument.render (pointers.data(), numChannels, blockSize);
        out.left.insert (out.left.end(), buffers[0].begin(), buffers[0].end());
        out.right.insert (out.right.end(), buffers[1].begin(), buffers[1].end());
    }
    return out;
}
} // namespace

TEST (Instrument, ConstructedWithOneActiveDefaultGroupAndAStreamingPool)
{
    MInstrument instrument;
    ASSERT_EQ (instrument.getGroupCount(), 1);
    MGroup* group = instrument.getGroup (0);
    EXPECT_EQ (group->name, "Default Group");
    EXPECT_TRUE (instrument.isGroupActive (group));
    EXPECT_EQ (group->settings.active, 1);
    EXPECT_EQ (instrument.getCurrentGroup(), group);
    EXPECT_EQ (instrument.getCurrentGroupIndex(), 0);

    // Thirty-two voices to match the default polyphony. All are MDSVoice because the pool streams
    // by default.
    ASSERT_EQ (instrument.getVoiceCount(), 32);
    for (int i = 0; i < 32; ++i)
    {
        MVoice* voice = instrument.getVoice (i);
        EXPECT_NE (dynamic_cast<MDSVoice*> (voice), nullptr) << i;
        EXPECT_FALSE (voice->isActive()) << i;
        EXPECT_EQ (voice->getGlideRatio(), 1.0f);
    }
    EXPECT_EQ (instrument.getEngineVersion(), 21000);
    EXPECT_EQ (instrument.getVolumeGain(), 1.0f);
    EXPECT_EQ (instrument.getPitchRatio(), 1.0f);
    EXPECT_EQ (instrument.name, "Untitled");
    EXPECT_EQ (instrument.vendor, "Quenvale");
    EXPECT_FALSE (instrument.layoutXml.empty());

    const MInstrumentSettings& s = instrument.settings;
    EXPECT_EQ (s.streamFrames, 44100);
    EXPECT_EQ (s.polyphony, 32);
    EXPECT_EQ (s.diskStreaming, 1);
    EXPECT_EQ (s.sixteenBit, 1);
    EXPECT_EQ (s.interpolation, 2);
    EXPECT_EQ (s.lfoTarget, 1);
    EXPECT_EQ (s.modSource, 1);
    EXPECT_EQ (s.lfoRate, 3.0f);
    EXPECT_EQ (s.velocityMinDb, -48);
    EXPECT_EQ (s.clipOutput, 1);
    EXPECT_FLOAT_EQ (s.distortionGain, 0.7f);
    EXPECT_FLOAT_EQ (s.reverbWidth, 0.7f);
    EXPECT_EQ (s.filterMode, 0);
}

TEST (Instrument, ApplySettingsPanVolumeAndLfo)
{
    MInstrument instrument;
    struct PanRow { float pan; float left; float right; };
    // The side the pan points to stays at 1 and the other drops by |pan|: -0.5 gives right 0.5,
    // and 0.25 gives left 0.75. Pans beyond ±1 act as ±1.
    const PanRow pans[] = { { -0.5f, 1.0f, 0.5f }, { 1.0f, 0.0f, 1.0f }, { 0.0f, 1.0f, 1.0f }, { 0.25f, 0.75f, 1.0f },
                            { -1.0f, 1.0f, 0.0f }, { 3.0f, 0.0f, 1.0f } /* beyond the range: hard right */ };
    for (const auto& row : pans)
    {
        instrument.settings.pan = row.pan;
        instrument.applySettings();
        instrument.takeRenderSettings();   // as the render loop does at its next sample
        EXPECT_FLOAT_EQ (instrument.getPanLeft(), row.left) << row.pan;
        EXPECT_FLOAT_EQ (instrument.getPanRight(), row.right) << row.pan;
    }
    // A NaN pan leaves the gains as they were.
    instrument.settings.pan = std::numeric_limits<float>::quiet_NaN();
    instrument.applySettings();
        instrument.takeRenderSettings();   // as the render loop does at its next sample
    EXPECT_FLOAT_EQ (instrument.getPanLeft(), 0.0f);
    EXPECT_FLOAT_EQ (instrument.getPanRight(), 1.0f);

    struct VolumeRow { float dB; float target; };
    // Targets follow 10^(dB/20): -6 dB gives 0.5011872. -120 dB and below give 0. +∞ is held to
    // 15.848932 = 10^(24/20).
    const VolumeRow volumes[] = { { 0.0f, 1.0f }, { -6.0f, 0.5011872f }, { -200.0f, 0.0f }, { -120.0f, 0.0f },
                                  { std::numeric_limits<float>::infinity(), 15.848932f },
                                  { -std::numeric_limits<float>::infinity(), 0.0f } };
    for (const auto& row : volumes)
    {
        instrument.settings.volume = row.dB;
        instrument.applySettings();
        instrument.takeRenderSettings();   // as the render loop does at its next sample
        EXPECT_NEAR (instrument.getVolumeTarget(), row.target, 1e-5f) << row.dB;
    }
    // Follows the -∞ row, so the target stays at its 0.
    instrument.settings.volume = std::numeric_limits<float>::quiet_NaN();
    instrument.applySettings();
        instrument.takeRenderSettings();   // as the render loop does at its next sample
    EXPECT_EQ (instrument.getVolumeTarget(), 0.0f);   // unchanged

    instrument.settings.lfoRate = 3.0f;
    instrument.applySettings();
        instrument.takeRenderSettings();   // as the render loop does at its next sample
    // 268435 / 292174 ≈ 44100 / 48000: the increment scales inversely with the rate.
    EXPECT_EQ (instrument.getLfo().getIncrement(), 292174u);
    instrument.setSampleRate (48000.0f);
    // setSampleRate alone recomputes the increment, with no applySettings call.
    EXPECT_EQ (instrument.getLfo().getIncrement(), 268435u);   // still 3 Hz, at the new rate
    instrument.applySettings();
        instrument.takeRenderSettings();   // as the render loop does at its next sample
    EXPECT_EQ (instrument.getLfo().getIncrement(), 268435u);
}

TEST (Instrument, MasterFilterIsDesignedFromCutoffAndRate)
{
    MInstrument instrument;
    instrument.setSampleRate (44100.0f);
    instrument.settings.filterMode = MFilterMode::LowPass;
    instrument.settings.filterCutoff = 0.1f;
    instrument.applySettings();
        instrument.takeRenderSettings();   // as the render loop does at its next sample

    float expected[5];
    // The cutoff maps to Hz as trunc (0.1 × 19980 + 20) = 2018 Hz, designed with a Q of 1 and 0 dB
    // gain.
    designBiquad (expected, MBiquadType::LowPass, std::trunc (0.1 * 19980.0 + 20.0), 44100.0, 1.0, 0.0);
    // Both channels of the master filter must carry the same five coefficients.
    for (int channel = 0; channel < 2; ++channel)
        for (int c = 0; c < 5; ++c)
            EXPECT_FLOAT_EQ (instrument.getMasterFilterCoefficients (channel)[c], expected[c]) << c;

    // filterMode 0 keeps the coefficients as they were.
    instrument.settings.filterMode = MFilterMode::None;
    instrument.settings.filterCutoff = 0.9f;
    // With filterMode 0 the new cutoff of 0.9 is ignored, and the 2018 Hz design stays in place.
    instrument.applySettings();
        instrument.takeRenderSettings();   // as the render loop does at its next sample
    EXPECT_FLOAT_EQ (instrument.getMasterFilterCoefficients (0)[0], expected[0]);
}

TEST (Instrument, MasterFilterStaysStableAtLowRatesAndOutOfRangeCutoffs)
{
    // Three rates, three cutoffs (in range, far above range, NaN) and two modes: 18 fresh
    // instruments.
    for (float rate : { 22050.0f, 32000.0f, 44100.0f })
        for (float cutoff : { 1.0f, 7.5f, std::numeric_limits<float>::quiet_NaN() })
            for (int mode : { MFilterMode::LowPass, MFilterMode::HighPass })
            {
                MInstrument instrument;
                instrument.setSampleRate (rate);
                instrument.settings.filterMode = mode;
                instrument.settings.filterCutoff = cutoff;
                instrument.applySettings();
                instrument.takeRenderSettings();
                const float* c = instrument.getMasterFilterCoefficients (0);
                // A nonzero c[3] shows a design ran even for the NaN and out-of-range cutoffs.
                EXPECT_NE (c[3], 0.0f) << "a filter was designed";
                // Poles inside the unit circle: |a2| < 1 and |a1| < 1 + a2.
                EXPECT_LT (std::abs (c[4]), 1.0f) << rate << " " << cutoff << " " << mode;
                EXPECT_LT (std::abs (c[3]), 1.0f + c[4]) << rate << " " << cutoff << " " << mode;
            }
}

namespace
{
using testsupport::PlayRig;

/** Samples of the given seconds at the instrument's rate. */
int framesOf (const PlayRig& rig, double seconds)
{
    // Rounds to the nearest frame, for example 0.05 s at 48000 Hz = 2400 frames.
    return static_cast<int> (std::lround (seconds * static_cast<double> (rig.instrument.getSampleRate())));
}

/** Milliseconds from sample from to sample at (testsupport::firstAtLeast's or
    firstBelow's answer); -1 when there is none. */
double msFrom (const PlayRig& rig, size_t from, size_t at)
{
    // SIZE_MAX is the "not found" answer and maps to -1. Otherwise, for example, 441 frames at
    // 44100 Hz = 10 ms.
    return at == SIZE_MAX ? -1.0 : static_cast<double> (at - from) * 1000.0 / static_cast<double> (rig.instrument.getSampleRate());
}

/** One value the engine works out from the rate, as a listener meets it in
    what the instrument plays, in units that must not depend on the rate: the
    instrument that shows it (made at 44.1 kHz), and how it is played and measured. */
struct RateBoundValue
{
    const char* name;
    double tolerance;
    // make builds the zone and settings; measure plays the note and returns the value. Each is
    // called once per rig, make first.
    std::function<void (PlayRig&)> make;
    std::function<double (PlayRig&)> measure;
};

std::vector<RateBoundValue> rateBoundValues()
{
    using testsupport::plainZone;
    // Five values: filter level, LFO rate, attack, release and glide. Each should read the same at
    // every rate.
    return {
        { "master filter level (dB) of 441 Hz through a 220 Hz low-pass", 0.5,
          [] (PlayRig& rig) {
              rig.sineZone (441.0, nullptr, plainZone);
              rig.instrument.settings.filterMode = MFilterMode::LowPass;
              // Cutoff value chosen so that 19980 × x + 20 lands at about 220 Hz.
              rig.instrument.settings.filterCutoff = 200.0f / 19980.0f;
              rig.instrument.applySettings();
          },
          [] (PlayRig& rig) {
              rig.note (60, 127);
              const auto audio = rig.play (framesOf (rig, 0.15));
              // Peak after 0.05 s, in dB. The 441 Hz tone lies an octave above the cutoff, so a
              // cutoff that failed to follow the rate would shift this level.
              return 20.0 * std::log10 (testsupport::peak (audio.left(), static_cast<size_t> (framesOf (rig, 0.05))));
          } },
        { "LFO rate (Hz) of a 20 Hz triangle on the volume", 0.4,
          [] (PlayRig& rig) {
              rig.constantZone (nullptr, plainZone);
              auto& s = rig.instrument.settings;
              // A full-depth 20 Hz triangle on the volume. levelSwingFrequency counts its swings
              // after skipping the first 2 ms.
              s.lfoTarget = MLFOTarget::Expression;
              s.lfoShape = MLFOShape::Triangle;
              s.lfoDepth = 1.0f;
              s.lfoRate = 20.0f;
              rig.instrument.applySettings();
          },
          [] (PlayRig& rig) {
              rig.note (60, 127);
              const auto audio = rig.play (framesOf (rig, 0.3));
              return testsupport::levelSwingFrequency (audio.left(), rig.instrument.getSampleRate(),
                                                       static_cast<size_t> (framesOf (rig, 0.002)));
          } },
        { "attack time (ms) to 90 % of a 40 ms attack", 0.5,
          [] (PlayRig& rig) { rig.constantZone (nullptr, [] (MZoneSettings& z) { plainZone (z); z.attackMs = 40.0f; }); },
          [] (PlayRig& rig) {
              rig.note (60, 127);
              const auto audio = rig.play (framesOf (rig, 0.1));
              const float steady = testsupport::peak (audio.left(), static_cast<size_t> (framesOf (rig, 0.09)));
              // Milliseconds from the first sample to the first one reaching 90 % of the level
              // held at 0.09 s.
              return msFrom (rig, 0, testsupport::firstAtLeast (audio.left(), 0.9f * steady));
          } },
        { "release time (ms) to 10 % of a 60 ms release", 0.5,
          [] (PlayRig& rig) { rig.constantZone (nullptr, [] (MZoneSettings& z) { plainZone (z); z.releaseMs = 60.0f; }); },
          [] (PlayRig& rig) {
              rig.note (60, 127);
              auto audio = rig.play (framesOf (rig, 0.05));
              const float steady = testsupport::peak (audio.left(), static_cast<size_t> (framesOf (rig, 0.04)));
              // Marks where the release starts. Both the search and the milliseconds are counted
              // from here.
              const auto off = audio.left().size();
              rig.release (60);
              rig.playMore (audio, framesOf (rig, 0.2));
              return msFrom (rig, off, testsupport::firstBelow (audio.left(), 0.1f * steady, off));
          } },
        { "glide time (ms) to half of a 100 ms octave glide", 1.0,
          [] (PlayRig& rig) {
              rig.sineZone (441.0, nullptr, plainZone);
              // Mono with a 100 ms glide. The second key, 72, slides from 441 Hz up to 882 Hz.
              rig.instrument.settings.voiceMode = MVoiceMode::Mono;
              rig.instrument.settings.glideTime = 100.0f;
              rig.instrument.applySettings();
          },
          [] (PlayRig& rig) {
              rig.note (60, 127);
              auto audio = rig.play (framesOf (rig, 0.05));
              const auto onset = audio.left().size();
              rig.note (72, 127);
              rig.playMore (audio, framesOf (rig, 0.2));
              // The pitch between two rising zero crossings, from the onset on.
              const auto& x = audio.left();
              const double rate = rig.instrument.getSampleRate();
              double previous = -1.0;
              // Scans rising zero crossings after the second note. It returns the time of the
              // earlier crossing of the first period whose pitch reaches 1.5 × 441 = 661.5 Hz,
              // midway in Hz between the two notes.
              for (size_t i = onset + 1; i < x.size(); ++i)
                  if (x[i - 1] < 0.0f && x[i] >= 0.0f)
                  {
                      // Linear interpolation between the samples around the crossing, for example
                      // -0.2 then 0.6 puts it 0.25 past i - 1.
                      const double at = static_cast<double> (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
                      if (previous >= 0.0 && rate / (at - previous) >= 441.0 * 1.5)
                          return (previous - static_cast<double> (onset)) * 1000.0 / rate;
                      previous = at;
                  }
              // -1 when the pitch never gets halfway, which fails the comparison.
              return -1.0;
          } },
    };
}
} // namespace

TEST (Instrument, WhatTheRateShapesFollowsARateChange)
{
    // Hosts open a project (the instrument's settings are applied) and then set
    // its rate; or set the rate first. Either way a listener hears the same
    // filter, LFO, envelopes and glide at every rate.
    struct When
    {
        const char* label;
        bool rateFirst;
    };
    const When orders[] = { { "rate set before the instrument is made", true },
                            { "rate set after the instrument played at 44.1 kHz", false } };
    for (const auto& value : rateBoundValues())
    {
        // The first pass (44.1 kHz, rate set first) sets the reference and compares with itself.
        // Every later pass must land within the value's tolerance of it.
        double reference = 0.0;
        for (const float rate : { 44100.0f, 48000.0f, 96000.0f })
            for (const auto& when : orders)
            {
                PlayRig rig (8, false, 44100.0);   // its zones' files are at 44.1 kHz
                if (when.rateFirst)
                    rig.instrument.setSampleRate (rate);
                value.make (rig);
                if (! when.rateFirst)
                {
                    rig.note (60, 127);
                    rig.play (1024);
                    rig.release (60);
                    rig.play (framesOf (rig, 0.3));
                    rig.instrument.setSampleRate (rate);
                }
                const double measured = value.measure (rig);
                if (rate == 44100.0f && when.rateFirst)
                    reference = measured;
                EXPECT_NEAR (measured, reference, value.tolerance) << value.name << " at " << rate << " Hz, " << when.label;
            }
    }

    // A host that suspends and resumes sets the rate in force again, while a
    // note sounds through the filter and an LFO, its level set by expression:
    // not a sample changes.
    std::vector<float> played[2];
    for (const bool resumed : { false, true })
    {
        PlayRig rig (8, false, 48000.0);
        rig.sineZone (441.0, nullptr, testsupport::plainZone);
        auto& s = rig.instrument.settings;
        s.filterMode = MFilterMode::LowPass;
        s.filterCutoff = 200.0f / 19980.0f;
        s.lfoTarget = MLFOTarget::Pitch;
        s.lfoDepth = 0.5f;
        s.lfoRate = 5.0f;
        rig.instrument.applySettings();
        // Expression is set before the note, so the note starts at that level.
        rig.cc (11, 90);   // expression, set in place
        rig.note (60, 127);
        auto audio = rig.play (4800);
        // The same 48 kHz rate is set again between two halves of the note. Every sample must
        // match the render without that call.
        if (resumed)
            rig.instrument.setSampleRate (48000.0f);
        rig.playMore (audio, 4800);
        played[resumed ? 1 : 0] = audio.left();
    }
    // Exact vector equality, not a tolerance.
    EXPECT_EQ (played[0], played[1]) << "the rate in force set again";
}

TEST (Instrument, ANoteHeldAcrossARateChangeKeepsItsPitchAndItsGlide)
{
    // A host that changes its rate while a note sounds (the blocks stop for
    // the change, the note goes on): the note keeps its pitch, and a glide
    // under way keeps its time in milliseconds.
    struct Row
    {
        const char* label;
        bool glides;
    };
    for (const Row row : { Row { "a held note", false }, Row { "a legato glide under way", true } })
        for (const float rate : { 22050.0f, 48000.0f, 96000.0f })
        {
            PlayRig rig (8, false, 44100.0);
            rig.sineZone (441.0, nullptr, testsupport::plainZone, 2.0);
            auto& s = rig.instrument.settings;
            if (row.glides)
            {
                s.voiceMode = MVoiceMode::Legato;
                s.glideTime = 400.0f;
            }
            rig.note (60, 127);
            rig.play (4410);
            if (row.glides)
            {
                // Legato up an octave with a 400 ms glide. 0.1 s of the glide passes at 44.1 kHz
                // before the rate changes.
                rig.note (72, 127);   // up an octave in 400 ms
                rig.play (4410);
            }
            // The remaining 0.3 s of glide must take 0.3 s at the new rate. 0.35 s are played, so
            // the glide is finished well before the tail.
            rig.instrument.setSampleRate (rate);
            // 0.35 s on, the glide has ended (0.1 s of it went before the change).
            const auto audio = rig.play (static_cast<int> (0.35 * rate));
            // Only the last 0.05 s is measured. It must sit within 1 % of 441 Hz, or of 882 Hz
            // after the glide.
            const auto tail = std::vector<float> (audio.left().end() - static_cast<std::ptrdiff_t> (0.05 * rate), audio.left().end());
            const double expected = row.glides ? 882.0 : 441.0;
            EXPECT_NEAR (testsupport::zeroCrossingFrequency (tail, rate), expected, 0.01 * expected) << row.label << " at " << rate << " Hz";
        }
}

TEST (Instrument, TempoChangesBeyondATenthOfABeatPerMinute)
{
    struct Row { float bpm; int beats; float expectedTempo; int expectedBeats; };
    // 120.05 is within a tenth of 120 and leaves the tempo unchanged, 120.2 is taken, NaN is
    // ignored and beats per bar 3 is applied.
    const Row rows[] = { { 120.05f, 4, 120.0f, 4 }, { 120.2f, 4, 120.2f, 4 }, { 120.0f, 3, 120.0f, 3 },
                         { std::numeric_limits<float>::quiet_NaN(), 4, 120.0f, 4 } };
    for (const auto& row : rows)
    {
        MInstrument instrument;
        instrument.setTempo (row.bpm, row.beats);
        EXPECT_FLOAT_EQ (instrument.getTempo(), row.expectedTempo) << row.bpm;
        EXPECT_EQ (instrument.getBeatsPerBar(), row.expectedBeats) << row.bpm;
        // The effects must see the same tempo as the instrument.
        EXPECT_FLOAT_EQ (instrument.getEffects().getTempo(), row.expectedTempo) << row.bpm;
    }
}

TEST (Instrument, PitchBendTargets)
{
    MInstrument instrument;
    instrument.setPitchBend (1.0f);
    // A full upward bend sets only the target. The current ratio stays at 1 until the render loop
    // moves it.
    EXPECT_EQ (instrument.getPitchRatioTarget(), mtables::centsRatioTable()[2400 + 200]);
    EXPECT_EQ (instrument.getPitchBend(), 1.0f);
    EXPECT_EQ (instrument.getPitchRatio(), 1.0f);   // the render loop glides there

    // Controller 6 sets the bend range; 48 semitones goes through the power function.
    instrument.queueMidi (0xB0, 0, 6, 48, 0);
    // One block is rendered so the queued controller 6 is processed before the next bend.
    renderBlocks (instrument, 1, 16);
    instrument.setPitchBend (1.0f);
    // 48 semitones gives 2^(48/12) = 16.
    EXPECT_FLOAT_EQ (instrument.getPitchRatioTarget(), 16.0f);
}

TEST (Instrument, SampleRatesThatCannotWorkAreRefused)
{
    MInstrument instrument;
    instrument.setSampleRate (48000.0f);
    // Zero, negative, very low, very high, NaN and infinite rates are each refused. The rate in
    // force, 48000, stays.
    for (float rate : { 0.0f, -44100.0f, 5.0f, 999.0f, 800000.0f, std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity() })
    {
        instrument.setSampleRate (rate);
        EXPECT_EQ (instrument.getSampleRate(), 48000.0f) << rate;
    }
}

TEST (Instrument, DelegateHearsGroupAndSettingsChanges)
{
    MInstrument instrument;
    RecordingDelegate delegate;
    instrument.setDelegate (&delegate);

    MGroup* second = instrument.addGroup ("Second");
    EXPECT_EQ (instrument.getCurrentGroup(), second);   // the last group added becomes current
    EXPECT_FALSE (instrument.isGroupActive (second));
    // Activating an already active group sends no second notification.
    instrument.activateGroup (second);
    instrument.activateGroup (second);
    EXPECT_EQ (delegate.groupsChangedCalls, 1);
    EXPECT_EQ (second->settings.active, 1);
    // A null group is ignored, with no notification.
    instrument.activateGroup (nullptr);
    EXPECT_EQ (delegate.groupsChangedCalls, 1);

    instrument.deactivateGroup (second);
    instrument.deactivateGroup (second);
    EXPECT_EQ (delegate.groupsChangedCalls, 2);
    EXPECT_EQ (second->settings.active, 0);

    instrument.activateGroup (second);
    // Deactivates both groups, including the default group 0, with a single notification.
    instrument.clearActiveGroups();
    EXPECT_EQ (delegate.groupsChangedCalls, 3);
    EXPECT_EQ (instrument.getActiveGroupCount(), 0);
    EXPECT_EQ (instrument.getGroup (0)->settings.active, 0);

    instrument.applySettings();
    EXPECT_EQ (delegate.settingsChangedCalls, 1);

    // An index past the last group leaves no current group: null and -1.
    instrument.setCurrentGroup (5);
    EXPECT_EQ (instrument.getCurrentGroup(), nullptr);
    EXPECT_EQ (instrument.getCurrentGroupIndex(), -1);
    EXPECT_EQ (instrument.getGroup (-1), nullptr);
    instrument.setCurrentGroup (1);
    EXPECT_EQ (instrument.getCurrentGroupIndex(), 1);

    instrument.setDelegate (nullptr);
    instrument.activateGroup (second);   // no delegate: skipped silently
    EXPECT_EQ (delegate.groupsChangedCalls, 3);
}

TEST (Instrument, NewInstrumentResetsOnlyTheResetFields)
{
    MInstrument instrument;
    instrument.addGroup ("Extra");
    instrument.settings.volume = -12.0f;
    instrument.settings.fixedVelocity = 99;   // not a reset field
    instrument.name = "Piano";
    // Restores one active default group, volume 0 and the name. fixedVelocity keeps 99.
    instrument.newInstrument();
    EXPECT_EQ (instrument.getGroupCount(), 1);
    EXPECT_EQ (instrument.getGroup (0)->name, "Default Group");
    EXPECT_TRUE (instrument.isGroupActive (instrument.getGroup (0)));
    EXPECT_EQ (instrument.settings.volume, 0.0f);
    EXPECT_EQ (instrument.settings.fixedVelocity, 99);
    EXPECT_EQ (instrument.name, "Untitled");
}

TEST (Instrument, PoolShapingValuesAreKeptInRange)
{
    struct Row { int polyphony; int streamFrames; int streaming; int sixteenBit; int voices; int frames; };
    // Polyphony is held to 1-256. Stream frames are held to 256 at least and 1048576 at most, even
    // for INT_MAX. The requested values take effect only through applyPendingSettings before
    // buildVoicePool.
    const Row rows[] = {
        { 0, 44100, 1, 1, 1, 44100 },            { -7, 44100, 0, 1, 1, 44100 },
        { 100000, 44100, 0, 1, 256, 44100 },     { 16, 0, 1, 1, 16, 256 },
        { 16, -5, 1, 0, 16, 256 },              { 2, std::numeric_limits<int>::max(), 1, 1, 2, 1048576 },
    };
    for (const auto& row : rows)
    {
        MInstrument instrument;
        auto& s = instrument.settings;
        s.requestedPolyphony = row.polyphony;
        s.requestedStreamFrames = row.streamFrames;
        s.requestedDiskStreaming = row.streaming;
        s.requestedSixteenBit = row.sixteenBit;
        instrument.applyPendingSettings();
        instrument.buildVoicePool();
        EXPECT_EQ (instrument.getVoiceCount(), row.voices) << row.polyphony;
        EXPECT_EQ (s.polyphony, row.voices) << row.polyphony;
        EXPECT_EQ (instrument.isPoolStreaming(), row.streaming != 0);
        // Streaming pools hold MDSVoice voices; in-memory pools hold none.
        if (row.streaming != 0)
        {
            EXPECT_EQ (instrument.getPoolStreamFrames(), row.frames) << row.streamFrames;
            EXPECT_NE (dynamic_cast<MDSVoice*> (instrument.getVoice (0)), nullptr);
        }
        else
        {
            EXPECT_EQ (dynamic_cast<MDSVoice*> (instrument.getVoice (0)), nullptr);
        }
        // The walks use the pool that exists, whatever the record says later.
        s.polyphony = 100000;
        // Rendering with polyphony raised to 100000 must touch only the voices that were built.
        renderBlocks (instrument, 1, 64);
    }
}

TEST (Instrument, StreamHalvesStayWithinTheirMemoryBudget)
{
    struct Row { int voices; int frames; bool sixteenBit; int expected; };
    // Both 256-voice, million-frame rows shrink to a total of 512 MiB: 256 × 2 × 2 × 4 × 131072
    // bytes for float, and 256 × 2 × 2 × 2 × 262144 bytes for 16-bit.
    const Row rows[] = {
        { 32, 44100, true, 44100 },
        // 256 float voices of a million frames would need 8 GiB: the halves shrink.
        { 256, 1048576, false, 131072 },
        { 256, 1048576, true, 262144 },
        { 256, 100, true, 256 },
        { 0, 44100, true, 44100 },
    };
    for (const auto& row : rows)
    {
        const int frames = mlimits::streamFramesWithinBudget (row.voices, row.frames, row.sixteenBit);
        EXPECT_EQ (frames, row.expected) << row.voices << " voices";
        // Recomputes the footprint with at least one voice, for example 32 × 2 × 2 × 2 × 44100 =
        // 11289600 bytes for the first row.
        const int64_t bytes = int64_t { std::max (row.voices, 1) } * 2 * 2 * (row.sixteenBit ? 2 : 4) * frames;
        EXPECT_LE (bytes, mlimits::maxStreamBytes);
    }
}

TEST (Instrument, RenderOfASilentInstrumentIsSilentAndHonoursTheBlock)
{
    MInstrument instrument;
    instrument.setSampleRate (48000.0f);
    // Prefilled with 7.0, so any channel the render left unwritten would show up.
    std::vector<std::vector<float>> buffers (32, std::vector<float> (64, 7.0f));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back (b.data());

    instrument.render (pointers.data(), 32, 64);
    for (const auto& channel : buffers)
        for (float sample : channel)
            ASSERT_EQ (sample, 0.0f);

    // A block of 0 samples writes nothing and keeps the queued MIDI.
    instrument.queueMidi (0xB0, 0, 7, 0, 0);
    instrument.render (pointers.data(), 32, 0);
    EXPECT_EQ (instrument.getQueuedEventCount(), 1);
    // The next non-empty block consumes the queued controller 7. A value of 0 sets the volume to
    // -60 dB.
    instrument.render (pointers.data(), 32, 64);
    EXPECT_EQ (instrument.getQueuedEventCount(), 0);
    EXPECT_FLOAT_EQ (instrument.settings.volume, -60.0f);
}

TEST (StreamThread, EnginesStartAndJoinTheSharedThread)
{
    const int before = mstream::clientCount();
    // Requires that no other instrument in the process is alive, so the counts start from zero.
    ASSERT_EQ (before, 0) << "another engine is alive";
    EXPECT_FALSE (mstream::isStreamThreadRunning());
    // Two rounds: the shared thread starts with the first instrument and stops when the last one
    // is destroyed. The second round shows that it can start again.
    for (int round = 0; round < 2; ++round)
    {
        {
            MInstrument first;
            EXPECT_TRUE (mstream::isStreamThreadRunning());
            MInstrument second;
            EXPECT_EQ (mstream::clientCount(), 2);
            // Wake-ups while both live are served without harm.
            for (int i = 0; i < 10; ++i)
                mstream::wakeStreamThread();
        }
        EXPECT_EQ (mstream::clientCount(), 0);
        EXPECT_FALSE (mstream::isStreamThreadRunning());
    }
}
