// SPDX-License-Identifier: GPL-3.0-or-later
// The render loop, measured on its output: ramps, LFO pan, output pairs,
// clipping, the master filter against its analytic response, pitch, and
// streamed against in-memory playback.
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MMath.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"
#include "tests/support/AudioMeasures.h"
#include "tests/support/EnginePlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <complex>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Magnitude of a biquad b0 b1 b2 a1 a2 at frequency hz.
double biquadGain (const float* c, double hz, double rate)
{
    // z1 is e^(-jω) with ω = 2π·hz/rate; for hz = rate/4 it is -j.
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * hz / rate);
    const std::complex<double> z2 = z1 * z1;
    const double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
    // Evaluates H = (b0 + b1·z⁻¹ + b2·z⁻²) / (1 + a1·z⁻¹ + a2·z⁻²), with a0 taken as 1 and the
    // coefficients read from c[0..4].
    return std::abs ((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}

// Returns the indices of channels with any nonzero sample, as a set, so they compare directly with
// the expected rows.
std::set<int> soundingChannels (const RenderedAudio& audio)
{
    std::set<int> found;
    for (size_t c = 0; c < audio.channels.size(); ++c)
        if (peak (audio.channels[c]) > 0.0f)
            found.insert (static_cast<int> (c));
    return found;
}
} // namespace

TEST (Render, ABlockOfNoSamplesTouchesNothingAndKeepsTheMidi)
{
    PlayRig rig;
    rig.constantZone();
    std::vector<std::vector<float>> buffers (4, std::vector<float> (8, 7.0f));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back (b.data());
    rig.note (60);
    // A zero-length block leaves the 7.0 fill untouched and dispatches nothing; the note stays
    // queued until a block with samples comes.
    rig.instrument.render (pointers.data(), 4, 0);
    for (const auto& channel : buffers)
        for (float sample : channel)
        {
            ASSERT_EQ (sample, 7.0f);
        }
    EXPECT_TRUE (rig.activeVoices().empty());
    EXPECT_EQ (rig.instrument.getQueuedEventCount(), 1);

    rig.instrument.render (pointers.data(), 4, 8);
    EXPECT_EQ (rig.activeVoices().size(), 1u);
    EXPECT_GT (buffers[0][0], 0.0f);

    // A shutting-down instrument renders silence and leaves the queue alone.
    rig.note (62);
    // While shutting down, render zeroes every channel but leaves the note on 62 in the queue.
    rig.instrument.setShuttingDown (true);
    rig.instrument.render (pointers.data(), 4, 8);
    for (const auto& channel : buffers)
        for (float sample : channel)
        {
            EXPECT_EQ (sample, 0.0f);
        }
    EXPECT_EQ (rig.instrument.getQueuedEventCount(), 1);
    rig.instrument.setShuttingDown (false);

    // Fewer than two channels: the one given is cleared, nothing dispatched.
    rig.instrument.render (pointers.data(), 1, 8);
    // With one channel, that channel is cleared and the note on 62 is still queued.
    EXPECT_EQ (buffers[0][0], 0.0f);
    EXPECT_EQ (rig.instrument.getQueuedEventCount(), 1);
}

TEST (Render, VolumeRampsByAHundredthPerSample)
{
    PlayRig rig (4);
    rig.constantZone (nullptr, {}, 0.5);
    rig.note (60, 127);
    auto audio = rig.play (128);
    // 0 dB: the voice at unit instrument gain.
    EXPECT_NEAR (audio.left()[100], 0.5f, 1e-4f);
    EXPECT_EQ (rig.instrument.getVolumeGain(), 1.0f);

    const float unit = audio.left()[100];
    // Controller 7 at 0 arrives at sample 10 of the second block, which is index 128 + 10 of the
    // joined audio.
    rig.cc (7, 0, 10);
    rig.playMore (audio, 256);
    const size_t at = 128 + 10;
    for (size_t i = 0; i < at; ++i)
    {
        ASSERT_EQ (audio.left()[i], unit) << i;
    }
    int reached = -1;
    for (int n = 0; n < 200; ++n)
    {
        const float gain = audio.left()[at + static_cast<size_t> (n)] / unit;
        // The gain after n + 1 steps is 1 - 0.01·(n + 1), floored at 0.001. For n = 98 that is
        // 0.01; for n = 99 it would be 0, so the floor 0.001 applies. This is why reached is 99.
        const float expected = std::max (1.0f - 0.01f * static_cast<float> (n + 1), 0.001f);
        EXPECT_NEAR (gain, n < 99 ? expected : 0.001f, 2e-4f) << "sample " << n << " after the controller";
        if (reached < 0 && std::abs (gain - 0.001f) < 1e-6f)
            reached = n;
    }
    EXPECT_EQ (reached, 99);
    EXPECT_NEAR (rig.instrument.getVolumeGain(), 0.001f, 1e-7f);

    // Controller 11 ramps the same way, here upward from 0.001.
    rig.cc (11, 127);
    rig.playMore (audio, 128);
    // The third block starts at index 384 = 138 + 256 - 10. Its first sample is one step up from
    // 0.001, which is 0.011, and within 128 samples the gain is back at 1.
    EXPECT_NEAR (audio.left()[at + 256 - 10] / unit, 0.011f, 2e-4f);
    EXPECT_NEAR (audio.left().back() / unit, 1.0f, 1e-4f);
}

TEST (Render, PitchBendGlidesByAHundredthPerSample)
{
    PlayRig rig;
    rig.queue (0xE0, 0, 0, 0);   // full bend down: target 0.8908987
    rig.play (1, 1);
    EXPECT_TRUE (rig.instrument.isPitchGliding());
    // One sample moves the ratio one step, from 1 to 0.99; ten samples reach 0.90.
    EXPECT_NEAR (rig.instrument.getPitchRatio(), 0.99f, 1e-6f);
    rig.play (9, 9);
    EXPECT_NEAR (rig.instrument.getPitchRatio(), 0.90f, 1e-5f);
    // The target 0.8909 is within 0.01 of 0.90, so this step lands exactly on it instead of
    // stepping past.
    rig.play (1, 1);   // within a hundredth: it lands on the target
    EXPECT_EQ (rig.instrument.getPitchRatio(), rig.instrument.getPitchRatioTarget());
    // After landing, the gliding flag still reads true; it clears only on the following sample.
    EXPECT_TRUE (rig.instrument.isPitchGliding());
    rig.play (1, 1);
    EXPECT_FALSE (rig.instrument.isPitchGliding());
}

TEST (Render, APanChangeRampsLikeTheVolume)
{
    // A 440 Hz sine at half scale; the pan changes at sample 100 of a block. Each
    // side moves by at most the volume's step, 0.01 a sample, so no step between
    // two samples is larger than the sine's own plus that share of it.
    struct Row
    {
        const char* label;
        float panBefore;
        std::function<void (PlayRig&)> change;
        float left, right;   // the gains it arrives at
    };
    const std::vector<Row> rows = {
        { "controller 10, centre to hard right", 0.0f, [] (PlayRig& rig) { rig.cc (10, 127, 100); }, 1.0f / 64.0f, 1.0f },
        { "controller 8, centre to hard left", 0.0f, [] (PlayRig& rig) { rig.cc (8, 0, 100); }, 1.0f, 0.0f },
        { "the host's pan, hard right to hard left", 1.0f, [] (PlayRig& rig) {
              // The host thread only stores the pan and requests an apply. It is joined before the
              // next block, so the render picks up the change.
              std::thread host ([&] {
                  mrecord::store (rig.instrument.settings.pan, -1.0f);
                  rig.instrument.requestSettingsApply();
              });
              host.join();
          },
          1.0f, 0.0f },
    };
    for (const Row& row : rows)
    {
        PlayRig rig (4);
        rig.instrument.settings.pan = row.panBefore;
        rig.instrument.applySettings();
        rig.sineZone (440.0);
        rig.note (60, 127);
        RenderedAudio audio = rig.play (1024, 64, 2);
        row.change (rig);
        rig.playMore (audio, 1024, 256);

        // The sine's own largest step, on the side that plays it at full gain.
        const float own = std::max (largestStep (audio.left(), 512, 1024), largestStep (audio.right(), 512, 1024));
        for (int side = 0; side < 2; ++side)
        {
            const float atChange = largestStep (audio.channels[static_cast<size_t> (side)], 1024, 2048);
            // The bound is the sine's own step plus one pan step of 0.01 times the sine's 0.5
            // amplitude, plus 1e-4 of slack.
            EXPECT_LE (atChange, own + 0.01f * 0.5f + 1e-4f)
                << row.label << ", side " << side << ": a step of " << atChange << " against its own " << own;
        }
        EXPECT_EQ (rig.instrument.getPanGainLeft(), row.left) << row.label;
        EXPECT_EQ (rig.instrument.getPanGainRight(), row.right) << row.label;
    }
}

TEST (Render, SquareLfoOnPanAlternatesSidesAndLeavesItsValueInTheSettings)
{
    PlayRig rig (4);
    auto& s = rig.instrument.settings;
    s.lfoTarget = 3;
    s.lfoShape = 3;
    // 44100 / 100 = 441 samples per LFO cycle.
    s.lfoRate = 100.0f;   // 441 samples a cycle
    s.lfoDepth = 1.0f;
    rig.instrument.applySettings();
    rig.constantZone (nullptr, {}, 0.5);
    rig.note (60, 127);
    // Four cycles plus 110 samples.
    const int samples = 441 * 4 + 110;   // ends a quarter into a cycle, away from an edge
    const auto audio = rig.play (samples);

    int leftOnly = 0, rightOnly = 0, switches = 0, side = 0;
    for (size_t i = 1; i < audio.left().size(); ++i)
    {
        const float l = audio.left()[i], r = audio.right()[i];
        int now = 0;
        // Each sample is counted as hard left (0.5 on the left, 0 on the right), hard right, or
        // neither.
        if (std::abs (l - 0.5f) < 1e-4f && r == 0.0f)
            now = -1;
        else if (std::abs (r - 0.5f) < 1e-4f && l == 0.0f)
            now = 1;
        leftOnly += now == -1;
        rightOnly += now == 1;
        if (now != 0 && side != 0 && now != side)
            ++switches;
        if (now != 0)
            side = now;
    }
    EXPECT_GT (leftOnly, samples * 45 / 100);
    EXPECT_GT (rightOnly, samples * 45 / 100);
    // Four full cycles give 8 side changes; the partial fifth cycle can add one more.
    EXPECT_GE (switches, 8);   // two per cycle
    EXPECT_LE (switches, 9);
    // The pan LFO leaves its current value, times the depth of 1, in settings.pan.
    EXPECT_EQ (s.pan, rig.instrument.getLfoValue() * 1.0f);
    EXPECT_EQ (std::abs (s.pan), 1.0f);
    EXPECT_EQ (s.pan > 0.0f, audio.right().back() > 0.0f);
}

TEST (Render, ExpressionLfoSetsTheVolumeEachSample)
{
    PlayRig rig (4);
    auto& s = rig.instrument.settings;
    s.lfoTarget = 2;
    s.lfoShape = 3;
    s.lfoRate = 100.0f;
    s.lfoDepth = 0.5f;
    rig.instrument.applySettings();
    rig.constantZone (nullptr, {}, 0.5);
    rig.note (60, 127);
    const auto audio = rig.play (441 * 2);
    // Square at half depth: gain |±0.5 × 0.5 + 0.5| = 0.75 or 0.25.
    int high = 0, low = 0;
    for (float sample : audio.left())
    {
        // The gains 0.75 and 0.25 on the zone's 0.5 give 0.375 and 0.125.
        high += std::abs (sample - 0.375f) < 1e-4f;
        low += std::abs (sample - 0.125f) < 1e-4f;
    }
    EXPECT_GT (high, 441 * 9 / 10);
    EXPECT_GT (low, 441 * 9 / 10);
}

TEST (Render, OutputPairsCarryTheirGroupsVoicesBesideTheMainPair)
{
    struct Row { int numChannels; int outputPair; std::set<int> sounding; };
    // Pair p sounds on channels 2p and 2p+1 only when both exist. For example, 8 channels with
    // pair 3 gives 6 and 7, but 7 channels with pair 3 adds nothing. Pair 0, 16 and above with 32
    // channels, negative values, and pair 1 with 2 channels add nothing beyond the main pair.
    const std::vector<Row> rows = {
        { 8, 3, { 0, 1, 6, 7 } },   { 6, 3, { 0, 1 } },          { 7, 3, { 0, 1 } },      { 7, 2, { 0, 1, 4, 5 } },
        { 32, 15, { 0, 1, 30, 31 } }, { 32, 16, { 0, 1 } },      { 32, INT_MAX, { 0, 1 } }, { 32, INT_MIN, { 0, 1 } },
        { 32, -1, { 0, 1 } },       { 32, 0, { 0, 1 } },         { 2, 1, { 0, 1 } },      { 4, 1, { 0, 1, 2, 3 } },
    };
    for (const auto& row : rows)
    {
        PlayRig rig (4);
        // Pan -0.5 leaves the right side at half the left, which is checked as 0.5 below.
        rig.instrument.settings.pan = -0.5f;   // the pairs share the instrument's pan and volume
        rig.instrument.settings.volume = -6.0f;
        rig.instrument.applySettings();
        rig.group()->settings.outputPair = row.outputPair;
        rig.constantZone();
        rig.note (60);
        const auto audio = rig.play (512, 64, row.numChannels);
        const std::string label = std::to_string (row.numChannels) + " channels, pair " + std::to_string (row.outputPair);
        EXPECT_EQ (soundingChannels (audio), row.sounding) << label;
        EXPECT_NEAR (audio.right()[400] / audio.left()[400], 0.5f, 1e-5f) << label;
        for (int c : row.sounding)
            if (c >= 2)
            {
                // An extra pair carries the same samples as the main pair's matching side.
                EXPECT_EQ (audio.channels[static_cast<size_t> (c)], audio.channels[static_cast<size_t> (c % 2)]) << label << ", channel " << c;
            }
    }
}

TEST (Render, ClippingHoldsEveryPairWithinOne)
{
    struct Row { int clipOutput; double level; float expectedPeak; };
    // Three zones sum to ±1.5. Any nonzero clipOutput (1 or 5) clamps each channel to a magnitude
    // of 1; 0 leaves 1.5; three zones at 0.2 give 0.6, which is below the limit and passes
    // unchanged.
    const std::vector<Row> rows = {
        { 1, 0.5, 1.0f }, { 1, -0.5, 1.0f }, { 0, 0.5, 1.5f }, { 0, -0.5, 1.5f }, { 5, 0.5, 1.0f }, { 1, 0.2, 0.6f },
    };
    for (const auto& row : rows)
    {
        PlayRig rig (4);
        rig.instrument.settings.clipOutput = row.clipOutput;
        rig.group()->settings.outputPair = 1;
        for (int z = 0; z < 3; ++z)
            rig.constantZone (nullptr, {}, row.level);
        rig.note (60, 127);
        const auto audio = rig.play (256, 64, 4);
        const std::string label = "clip " + std::to_string (row.clipOutput) + ", level " + std::to_string (row.level);
        for (int c = 0; c < 4; ++c)
        {
            EXPECT_NEAR (peak (audio.channels[static_cast<size_t> (c)]), row.expectedPeak, 2e-4f) << label << ", channel " << c;
            const float last = audio.channels[static_cast<size_t> (c)].back();
            // Clipping keeps the sign: the last sample is positive exactly when the level is.
            EXPECT_EQ (last > 0.0f, row.level > 0.0) << label;
        }
    }
}

TEST (Render, MasterFilterFollowsItsAnalyticResponseOnTheMainPairOnly)
{
    struct Row { const char* label; int mode; double cutoffHz; double sineHz; double lowDb, highDb; };
    const std::vector<Row> rows = {
        { "low-pass, far above the cutoff", 1, 500.0, 5000.0, -44.0, -36.0 },
        { "low-pass, in the pass band", 1, 5000.0, 300.0, -0.5, 0.5 },
        { "high-pass, far below the cutoff", 2, 5000.0, 500.0, -44.0, -36.0 },
    };
    constexpr double rate = 44100.0;
    constexpr int samples = 8192, settle = 4096;
    for (const auto& row : rows)
    {
        auto render = [&] (int mode, double& gain) {
            PlayRig rig (4, false, rate);
            auto& s = rig.instrument.settings;
            s.filterMode = mode;
            // The cutoff setting is a fraction of the span from 20 Hz to 20000 Hz, which is 19980
            // Hz wide.
            s.filterCutoff = static_cast<float> ((row.cutoffHz + 0.5 - 20.0) / 19980.0);
            rig.instrument.applySettings();
            rig.group()->settings.outputPair = 1;
            rig.sineZone (row.sineHz);
            rig.note (60, 127);
            const auto audio = rig.play (samples, 64, 4);
            // The coefficients are read after rendering, and the gain is evaluated at the sine's
            // frequency.
            gain = biquadGain (rig.instrument.getMasterFilterCoefficients (0), row.sineHz, rate);
            return audio;
        };
        double analytic = 0.0, unused = 0.0;
        const auto filtered = render (row.mode, analytic);
        // The same rig with mode 0 gives the unfiltered reference for the ratio.
        const auto plain = render (0, unused);

        // RMS is taken from sample 4096 on, once the filter's start-up has passed.
        const double measured = rms (filtered.left(), settle) / rms (plain.left(), settle);
        EXPECT_NEAR (measured / analytic, 1.0, 0.02) << row.label;
        const double dB = 20.0 * std::log10 (measured);
        EXPECT_GE (dB, row.lowDb) << row.label;
        EXPECT_LE (dB, row.highDb) << row.label;
        // The right side must show the same filter gain as the left, within 0.1%.
        EXPECT_NEAR (rms (filtered.right(), settle) / rms (plain.right(), settle), measured, 1e-3 * measured + 1e-9) << row.label;
        // The output pair is neither filtered nor processed.
        EXPECT_EQ (filtered.channels[2], plain.channels[2]) << row.label;
    }
}

TEST (Render, AFilterThatIsOffKeepsItsState)
{
    PlayRig rig (4);
    auto& s = rig.instrument.settings;
    s.filterMode = 1;
    s.filterCutoff = 0.1f;
    rig.instrument.applySettings();
    rig.group()->settings.outputPair = 1;
    rig.sineZone (1000.0);
    rig.note (60, 127);
    rig.play (256, 64, 4);
    std::vector<float> state (rig.instrument.getMasterFilterState (0), rig.instrument.getMasterFilterState (0) + 4);
    // After filtered playback the state is nonzero, so keeping it is a real check.
    ASSERT_NE (state, std::vector<float> (4, 0.0f));

    s.filterMode = 0;
    rig.instrument.applySettings();
    const auto audio = rig.play (256, 64, 4);
    // Switching the mode to 0 leaves all four state values exactly as they were.
    EXPECT_EQ (std::vector<float> (rig.instrument.getMasterFilterState (0), rig.instrument.getMasterFilterState (0) + 4), state);
    // The main pair is the voice as it is, like the unfiltered output pair.
    EXPECT_GT (peak (audio.left()), 0.4f);
    EXPECT_EQ (audio.channels[0], audio.channels[2]);

    // Modes beyond the nine designs pass the signal through.
    s.filterMode = 40;
    rig.instrument.applySettings();
    // Mode 40 plays like mode 0: the main pair equals the unprocessed output pair.
    const auto passed = rig.play (256, 64, 4);
    EXPECT_GT (peak (passed.left()), 0.4f);
    EXPECT_EQ (passed.channels[0], passed.channels[2]);
}

TEST (Render, APlayedNoteSoundsAtItsPitch)
{
    struct Row { const char* label; uint8_t note; uint8_t bendMsb; float groupTune; double hz; };
    // Bend MSB 0x40 is the centre. 0x00 is a full bend down, expected here as two semitones below
    // the root.
    const std::vector<Row> rows = {
        { "root key", 60, 0x40, 0.0f, 441.0 },
        { "an octave up", 72, 0x40, 0.0f, 882.0 },
        { "a fourth down", 55, 0x40, 0.0f, 441.0 * std::pow (2.0, -5.0 / 12.0) },
        { "bent fully down", 60, 0x00, 0.0f, 441.0 * std::pow (2.0, -2.0 / 12.0) },
        { "group tuned an octave up", 60, 0x40, 12.0f, 882.0 },
    };
    for (const auto& row : rows)
    {
        PlayRig rig (4);
        rig.group()->settings.tune = row.groupTune;
        rig.sineZone (441.0, nullptr, {}, 2.0);
        rig.queue (0xE0, 0, 0, row.bendMsb);
        rig.note (row.note, 127);
        const auto audio = rig.play (44100);
        // Frequency is measured from sample 2000 on, with a tolerance of 0.3 Hz.
        EXPECT_NEAR (zeroCrossingFrequency (audio.left(), 44100.0, 2000), row.hz, 0.3) << row.label;
    }
}

TEST (Render, StreamingAndMemoryPlaybackGiveTheSameSamples)
{
    // Where every read position is exact in single precision the two paths must
    // agree to the bit. At other ratios the in-memory voice reads at its position
    // rounded to single precision and the streaming voice at its exact one, so
    // they may differ by that rounding: with an interpolating kernel, by no more
    // than the rounding times the signal's slope.
    struct Row { const char* label; uint8_t note; bool loop; int interpolation; float tolerance; };
    const std::vector<Row> rows = {
        { "root key", 60, false, 2, 0.0f },
        { "an octave up", 72, false, 2, 0.0f },
        { "an octave down", 48, false, 2, 0.0f },
        { "looping at the root key", 60, true, 2, 0.0f },
        { "looping an octave down", 48, true, 2, 0.0f },
        { "a semitone up, linear", 61, false, 0, 1e-4f },
        { "an octave and a bit down, cubic", 47, false, 1, 1e-4f },
        { "looping a minor third up, linear", 63, true, 0, 1e-4f },
    };
    for (const auto& row : rows)
    {
        std::vector<float> outputs[2];
        for (bool streaming : { false, true })
        {
            PlayRig rig (4, streaming, 44100.0, 1024);
            rig.instrument.settings.interpolation = row.interpolation;
            rig.sineZone (441.0, nullptr, [&] (MZoneSettings& s) {
                if (row.loop)
                {
                    // Loop mode 2 between frames 3000 and 7000.
                    s.loopMode = 2;
                    s.loopStartFrame = 3000;
                    s.loopEndFrame = 7000;
                }
            }, 3.0);
            rig.note (row.note, 127);
            outputs[streaming ? 1 : 0] = rig.play (44100).left();
        }
        // The in-memory output still sounds after sample 40000, so the comparison covers a voice
        // that plays the whole second.
        ASSERT_GT (peak (outputs[0], 40000), 0.1f) << row.label << ": still sounding at the end";
        ASSERT_EQ (outputs[0].size(), outputs[1].size());
        size_t worst = 0;
        float most = 0.0f;
        for (size_t i = 0; i < outputs[0].size(); ++i)
        {
            const float difference = std::abs (outputs[0][i] - outputs[1][i]);
            if (difference > most)
            {
                most = difference;
                worst = i;
            }
        }
        EXPECT_LE (most, row.tolerance) << row.label << ", worst at sample " << worst;
    }
}

TEST (Render, ConcurrentGroupSelectionWhileNotesPlay)
{
    PlayRig rig (16);
    std::vector<MGroup*> manual;
    for (int g = 0; g < 4; ++g)
    {
        // Trigger 5 groups are switched only from the window thread below.
        manual.push_back (rig.addGroup ("manual " + std::to_string (g), [] (MGroupSettings& s) { s.trigger = 5; }));
        rig.constantZone (manual.back(), {}, 0.1, 0.05);
    }
    rig.constantZone (nullptr, {}, 0.1, 0.05);
    std::atomic<bool> done { false };

    // The window thread toggles the four manual groups 4000 times; every third call is a
    // deactivation.
    std::thread window ([&] {
        for (int i = 0; i < 4000; ++i)
        {
            MGroup* g = manual[static_cast<size_t> (i) % manual.size()];
            if (i % 3 == 0)
                rig.instrument.deactivateGroup (g);
            else
                rig.instrument.activateGroup (g);
            rig.instrument.isGroupActive (g);
            if (i % 50 == 0)
                std::this_thread::yield();
        }
        done = true;
    });
    int blocks = 0;
    // Blocks keep rendering until the window thread is done, and at least 10 blocks are rendered.
    while (! done.load() || blocks < 10)
    {
        rig.note (static_cast<uint8_t> (36 + blocks % 48));
        rig.release (static_cast<uint8_t> (36 + (blocks + 40) % 48));
        rig.play (64);
        ++blocks;
    }
    window.join();

    // Membership and the groups' own flags agree, and the set lists each group once.
    std::set<MGroup*> seen;
    for (int i = 0; i < rig.instrument.getActiveGroupCount(); ++i)
    {
        // insert returns false for a duplicate, so each active group must appear once.
        EXPECT_TRUE (seen.insert (rig.instrument.getActiveGroup (i)).second);
    }
    for (int g = 0; g < rig.instrument.getGroupCount(); ++g)
    {
        // Every group's active flag must agree with membership in the active set, including the
        // group the rig starts with.
        EXPECT_EQ (rig.group (g)->settings.active != 0, seen.count (rig.group (g)) != 0) << "group " << g;
    }
}
