// SPDX-License-Identifier: GPL-3.0-or-later
// The effects block: switches, chain order, the automatic reverb, synced delay
// times, clamping of stored values and rates, and a soak at every common rate.
#include "effects/MEffects.h"
#include "effects/MEffectsLimits.h"
#include "tests/effects/EffectsTestSupport.h"
#include "tests/support/AudioMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using fxtest::defaultSettings;
using fxtest::Noise;

// Every sample count in these tests assumes 48 kHz. For example, 0.1 s is 4800 samples and 0.5 s
// is 24000.
constexpr double rate = 48000.0;

// One stereo frame, processed in place by MEffects::processSample, so the tests can keep input and
// output as plain vectors of frames.
struct Pair
{
    float left, right;
};

// Left and right are drawn in turn from a single Noise sequence, so the two channels differ. The
// same seed always gives the same input, which the exact comparisons rely on.
std::vector<Pair> noiseInput (size_t samples, uint32_t seed = 99u)
{
    Noise noise (seed);
    std::vector<Pair> in (samples);
    for (Pair& p : in)
        p = { noise.next(), noise.next() };
    return in;
}

// The input is copied first and the copy is processed one frame at a time, so the caller's input
// stays intact for comparing against a reference.
std::vector<Pair> process (MEffects& fx, const std::vector<Pair>& in)
{
    std::vector<Pair> out = in;
    for (Pair& p : out)
        fx.processSample (p.left, p.right);
    return out;
}

// Floats are compared for exact equality, because each reference runs the same stages on the same
// values in the same order. An ASSERT failure returns only from this helper, so a test that loops
// over rows goes on to the next row.
void expectSame (const std::vector<Pair>& actual, const std::vector<Pair>& expected, const std::string& label)
{
    ASSERT_EQ (actual.size(), expected.size()) << label;
    for (size_t n = 0; n < actual.size(); ++n)
    {
        ASSERT_EQ (actual[n].left, expected[n].left) << label << ", left sample " << n;
        ASSERT_EQ (actual[n].right, expected[n].right) << label << ", right sample " << n;
    }
}

/** Index of the first sample from 1 on whose channel is not 0. */
size_t firstEcho (const std::vector<Pair>& out, bool left)
{
    // The search starts at 1 so the impulse's own sample is skipped. If no echo appears, the
    // result is out.size(), which never equals a row's expected spacing because every signal is
    // longer than that.
    for (size_t n = 1; n < out.size(); ++n)
        if ((left ? out[n].left : out[n].right) != 0.0f)
            return n;
    return out.size();
}

std::vector<Pair> impulse (size_t samples)
{
    // A unit impulse on both channels at sample 0 followed by silence, so the first nonzero sample
    // after 0 gives the delay time in samples.
    std::vector<Pair> in (samples, Pair { 0.0f, 0.0f });
    in[0] = { 1.0f, 1.0f };
    return in;
}

/** A block whose stages the settings switch, settled where they were switched
    (prepare applies the waiting settings and ends every switch's fade), so each
    stage's output is all there is. */
std::unique_ptr<MEffects> settledBlock (MInstrumentSettings& s)
{
    // Settings are handed over before prepare runs, so prepare finds them waiting, as the doc
    // comment above describes. Reversing the two calls would leave the stages mid-fade.
    auto fx = std::make_unique<MEffects>();
    fx->updateParameters (s);
    fx->prepare (rate);
    return fx;
}

//==============================================================================
TEST (Effects, AllSwitchesOffLeaveAudioUnchangedAndWhatIsNoAudioGuarded)
{
    // The block is prepared before any settings reach it, so every stage switch starts out off.
    MEffects fx;
    fx.prepare (rate);
    MInstrumentSettings s = defaultSettings();
    fx.updateParameters (s);

    // With every stage off, the test expects only the input guard to act. Finite values are
    // clamped to plus or minus maxInputSample, infinities go to the matching limit, and NaN
    // becomes 0. Every noise sample is below the guard and passes bit for bit.
    const float inf = std::numeric_limits<float>::infinity();
    const float guard = effectlimits::maxInputSample;
    std::vector<Pair> in = noiseInput (2000);
    // For example, 5000 and -1e30 both lie beyond the guard, so they are expected to become guard
    // and -guard.
    in[10] = { 5000.0f, -1.0e30f };
    in[11] = { inf, 0.0f };
    in[12] = { std::numeric_limits<float>::quiet_NaN(), -inf };
    auto expected = in;
    expected[10] = { guard, -guard };
    expected[11] = { guard, 0.0f };
    expected[12] = { 0.0f, -guard };
    expectSame (process (fx, in), expected, "all off");
}

TEST (Effects, NonFiniteInputLeavesFiniteInEveryState)
{
    // Each row switches on one stage, or a combination of stages, on top of the defaults.
    struct Row
    {
        const char* label;
        std::function<void (MInstrumentSettings&)> configure;
    };
    const std::vector<Row> rows = {
        { "all off", [] (MInstrumentSettings&) {} },
        { "distortion", [] (MInstrumentSettings& s) { s.distortionEnable = 1; } },
        { "cabinet", [] (MInstrumentSettings& s) { s.cabinetEnable = 1; } },
        { "delay", [] (MInstrumentSettings& s) { s.delayEnable = 1; s.delayTime = 0.005f; s.delayFeedback = 0.9f; } },
        { "chorus", [] (MInstrumentSettings& s) { s.chorusEnable = 1; } },
        { "reverb", [] (MInstrumentSettings& s) { s.reverbEnable = 1; } },
        { "automatic reverb", [] (MInstrumentSettings& s) { s.reverbSend = 0.5f; } },
        { "all on", [] (MInstrumentSettings& s) {
              s.distortionEnable = s.cabinetEnable = s.delayEnable = s.chorusEnable = s.reverbEnable = 1;
              s.delayTime = 0.005f;
          } },
    };
    std::vector<Pair> in = noiseInput (3000);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Every 97th frame, starting at 0, carries NaN on the left. The right carries inf on even
    // indices and -1e38 on odd ones, so frames 0, 97 and 194 get inf, -1e38 and inf.
    for (size_t n = 0; n < in.size(); n += 97)
        in[n] = { nan, n % 2 == 0 ? inf : -1.0e38f };
    for (const Row& row : rows)
    {
        // A fresh block for each row, so no stage state leaks from one row into the next.
        auto fx = std::make_unique<MEffects>();
        fx->prepare (rate);
        MInstrumentSettings s = defaultSettings();
        row.configure (s);
        // Here prepare comes before updateParameters, so switching on fades in. That is fine
        // because the test checks only that the output is finite.
        fx->updateParameters (s);
        const auto out = process (*fx, in);
        for (size_t n = 0; n < out.size(); ++n)
            ASSERT_TRUE (std::isfinite (out[n].left) && std::isfinite (out[n].right)) << row.label << ", sample " << n;
    }
}

TEST (Effects, EachStageAloneGivesWhatTheStageGivesOnItsOwn)
{
    // Each stage set up as the block sets it up: its values, then the rate.
    const std::vector<Pair> in = noiseInput (6000);

    struct Row
    {
        const char* label;
        std::function<void (MInstrumentSettings&)> configure;
        std::function<std::vector<Pair> (const std::vector<Pair>&)> reference;
    };

    const std::vector<Row> rows = {
        { "distortion",
          [] (MInstrumentSettings& s) { s.distortionEnable = 1; s.distortionDrive = 0.8f; s.distortionGain = 0.6f; s.distortionMix = 0.7f; },
          [] (const std::vector<Pair>& x) {
              // Each channel gets its own stage object, so the state of one channel never mixes
              // into the other.
              MAmpStage l, r;
              for (MAmpStage* u : { &l, &r })
              {
                  // The anti-alias filter is set up first, then drive (which takes the rate), gain
                  // and mix, in the order the test expects the block to use.
                  u->updateAntiAliasFilter();
                  u->setDrive (0.8f, rate);
                  u->setGain (0.6f);
                  u->setMix (0.7f);
              }
              std::vector<Pair> y = x;
              for (Pair& p : y)
              {
                  l.processDistortion (p.left);
                  r.processDistortion (p.right);
              }
              return y;
          } },
        { "cabinet",
          [] (MInstrumentSettings& s) { s.cabinetEnable = 1; },
          [] (const std::vector<Pair>& x) {
              MAmpStage l, r;
              // Both channels load the same response computed for 48 kHz.
              const auto response = MAmpStage::impulseResponseAt (rate);
              l.loadImpulseResponse (rate, response);
              r.loadImpulseResponse (rate, response);
              std::vector<Pair> y = x;
              for (Pair& p : y)
              {
                  l.processCabinet (p.left);
                  r.processCabinet (p.right);
              }
              return y;
          } },
        { "delay",
          [] (MInstrumentSettings& s) { s.delayEnable = 1; s.delayTime = 0.01f; s.delayFeedback = 0.4f; s.delayMix = 0.6f; },
          [] (const std::vector<Pair>& x) {
              // The delay is kept on the heap, as the block tests are.
              auto d = std::make_unique<MStereoDelay>();
              d->setTimeLeft (0.01f, static_cast<float> (rate));
              d->setTimeRight (0.01f, static_cast<float> (rate));
              d->setFeedback (0.4f);
              d->setMix (0.6f);
              // The sequence is times, feedback and mix, then clear, then the rate-dependent mix
              // timing and filters. Any other order could give different first samples and break
              // the exact comparison.
              d->clear();
              d->retimeMix (rate);
              d->designFilters (rate);
              std::vector<Pair> y = x;
              for (Pair& p : y)
              {
                  d->process (p.left, p.right);
                  // The delay's result is read back through its output getters rather than through
                  // the arguments passed to process.
                  p = { d->getOutLeft(), d->getOutRight() };
              }
              return y;
          } },
        { "chorus",
          [] (MInstrumentSettings& s) { s.chorusEnable = 1; s.chorusFrequency = 2.0f; s.chorusMod = 0.8f; s.chorusMix = 0.9f; },
          [] (const std::vector<Pair>& x) {
              MChorus c;
              c.setFrequency (2.0f);
              c.setModulation (0.8f);
              c.setMix (0.9f);
              // The chorus gets its rate after its values, as the block does it.
              c.setSampleRate (static_cast<float> (rate));
              std::vector<Pair> y = x;
              for (Pair& p : y)
                  c.process (p.left, p.right);
              return y;
          } },
        { "reverb",
          [] (MInstrumentSettings& s) { s.reverbEnable = 1; s.reverbSize = 0.4f; s.reverbDamping = 0.3f; s.reverbWidth = 0.9f; s.reverbMix = 0.35f; },
          [] (const std::vector<Pair>& x) {
              juce::Reverb r;
              juce::Reverb::Parameters p;
              p.roomSize = 0.4f;
              p.damping = 0.3f;
              p.wetLevel = 0.35f;
              // JUCE multiplies dryLevel by 2, so 0.325 becomes a dry gain of 0.65, which is 1
              // minus the mix of 0.35.
              p.dryLevel = (1.0f - 0.35f) * 0.5f;   // the framework doubles it
              p.width = 0.9f;
              p.freezeMode = 0.0f;
              r.setParameters (p);
              r.setSampleRate (rate);
              std::vector<Pair> y = x;
              for (Pair& q : y)
                  r.processStereo (&q.left, &q.right, 1);
              return y;
          } },
    };

    for (const Row& row : rows)
    {
        MInstrumentSettings s = defaultSettings();
        row.configure (s);
        // The block is settled, so its output contains no fade and can match the single-stage
        // reference exactly.
        const auto fx = settledBlock (s);
        expectSame (process (*fx, in), row.reference (in), row.label);
    }
}

TEST (Effects, DistortionComesBeforeTheCabinet)
{
    // A separate seed from the other tests.
    const std::vector<Pair> in = noiseInput (5000, 8u);
    MInstrumentSettings s = defaultSettings();
    s.distortionEnable = s.cabinetEnable = 1;
    s.distortionMix = 1.0f;
    const std::vector<Pair> out = process (*settledBlock (s), in);

    // Builds the same two stages by hand in either order. Only the position of the distortion call
    // changes.
    auto chain = [&in] (bool distortionFirst) {
        MAmpStage dl, dr, cl, cr;
        for (MAmpStage* u : { &dl, &dr })
        {
            u->updateAntiAliasFilter();
            // Drive 1 and gain 0.7 are not set in the settings here, so the exact match also
            // checks that these are the block's default drive and gain.
            u->setDrive (1.0f, rate);
            u->setGain (0.7f);
            u->setMix (1.0f);
        }
        const auto response = MAmpStage::impulseResponseAt (rate);
        cl.loadImpulseResponse (rate, response);
        cr.loadImpulseResponse (rate, response);
        const auto distort = [&] (Pair& p) {
            dl.processDistortion (p.left);
            dr.processDistortion (p.right);
        };
        std::vector<Pair> y = in;
        for (Pair& p : y)
        {
            if (distortionFirst)
                distort (p);
            cl.processCabinet (p.left);
            cr.processCabinet (p.right);
            if (! distortionFirst)
                distort (p);
        }
        return y;
    };
    expectSame (out, chain (true), "distortion, then cabinet");

    // The other order sounds different, so the comparison above can tell them apart.
    const std::vector<Pair> reversed = chain (false);
    // Only the left channel is measured. A largest difference over 0.01 shows the comparison with
    // chain (true) would catch a swapped order.
    double difference = 0.0;
    for (size_t n = 0; n < out.size(); ++n)
        difference = std::max (difference, static_cast<double> (std::fabs (out[n].left - reversed[n].left)));
    EXPECT_GT (difference, 0.01);
}

TEST (Effects, StagesRunInTheirFixedOrder)
{
    const std::vector<Pair> in = noiseInput (6000, 5u);
    MInstrumentSettings s = defaultSettings();
    s.distortionEnable = s.cabinetEnable = s.delayEnable = s.chorusEnable = s.reverbEnable = 1;
    // A 5 ms delay, so echoes land within the 6000 samples.
    s.delayTime = 0.005f;
    const std::vector<Pair> out = process (*settledBlock (s), in);

    // The same stages, chained by hand: distortion, cabinet, delay, chorus, reverb.
    MAmpStage dl, dr, cl, cr;
    // Apart from the switches and the 5 ms time, every value below repeats the defaults as the
    // test expects the block to hold them: distortion mix 0.5, feedback 0.01, delay mix 0.5,
    // chorus 0.5 throughout, and a reverb with room 0.6, damping 1, mix 0.5 and width 0.7.
    auto delay = std::make_unique<MStereoDelay>();
    MChorus chorus;
    juce::Reverb reverb;
    for (MAmpStage* u : { &dl, &dr })
    {
        u->updateAntiAliasFilter();
        u->setDrive (1.0f, rate);
        u->setGain (0.7f);
        u->setMix (0.5f);
    }
    const auto response = MAmpStage::impulseResponseAt (rate);
    cl.loadImpulseResponse (rate, response);
    cr.loadImpulseResponse (rate, response);
    delay->setTimeLeft (0.005f, static_cast<float> (rate));
    delay->setTimeRight (0.005f, static_cast<float> (rate));
    delay->setFeedback (0.01f);
    delay->setMix (0.5f);
    delay->clear();
    delay->retimeMix (rate);
    delay->designFilters (rate);
    chorus.setFrequency (0.5f);
    chorus.setModulation (0.5f);
    chorus.setMix (0.5f);
    chorus.setSampleRate (static_cast<float> (rate));
    juce::Reverb::Parameters p;
    p.roomSize = 0.6f;
    p.damping = 1.0f;
    p.wetLevel = 0.5f;
    p.dryLevel = 0.25f;   // 1 - mix, which the framework doubles
    p.width = 0.7f;
    p.freezeMode = 0.0f;
    reverb.setParameters (p);
    reverb.setSampleRate (rate);

    std::vector<Pair> expected = in;
    // Each frame passes through all five stages before the next frame starts, just as the block
    // processes one frame at a time.
    for (Pair& x : expected)
    {
        dl.processDistortion (x.left);
        dr.processDistortion (x.right);
        cl.processCabinet (x.left);
        cr.processCabinet (x.right);
        delay->process (x.left, x.right);
        x = { delay->getOutLeft(), delay->getOutRight() };
        chorus.process (x.left, x.right);
        reverb.processStereo (&x.left, &x.right, 1);
    }
    expectSame (out, expected, "distortion, cabinet, delay, chorus, reverb");
}

TEST (Effects, ReverbSendSwitchesTheReverbOnAndWritesItsValues)
{
    MEffects fx;
    fx.prepare (rate);
    const std::vector<Pair> in = noiseInput (3000);

    struct Row { const char* label; int32_t enable; float send; float size; float expectedMix; float expectedSize; bool on; };
    // The rows share one settings record and one block, so each row starts from what the previous
    // update wrote. For example, row three expects the mix of 0.5 and size of 0.6 that row two's
    // send left behind.
    const std::vector<Row> rows = {
        { "send 0.3 with the reverb off", 0, 0.3f, 0.6f, 0.3f, 0.6f, true },
        { "send 0.5 overrides a stored size", 0, 0.5f, 0.2f, 0.5f, 0.6f, true },
        { "send 0 switches it off again", 0, 0.0f, 0.6f, 0.5f, 0.6f, false },
        { "an enabled reverb keeps its own values", 1, 0.5f, 0.2f, 0.25f, 0.2f, true },
    };
    MInstrumentSettings s = defaultSettings();
    for (const Row& row : rows)
    {
        s.reverbEnable = row.enable;
        s.reverbSend = row.send;
        s.reverbSize = row.size;
        s.reverbDamping = 0.1f;
        s.reverbWidth = 0.2f;
        // While the send drives the reverb, the mix is left as it was, so the test can see that
        // updateParameters writes the send into it.
        if (row.enable != 0 || row.send == 0.0f)
            s.reverbMix = row.expectedMix;
        // The test expects updateParameters to write into the record it is given: the send's mix,
        // size 0.6, damping 1 and width 0.7 whenever the reverb is off but the send is above 0.
        fx.updateParameters (s);

        EXPECT_EQ (s.reverbEnable, row.enable) << row.label;
        EXPECT_EQ (s.reverbMix, row.expectedMix) << row.label;
        EXPECT_EQ (s.reverbSize, row.expectedSize) << row.label;
        // An enabled reverb keeps its own damping of 0.1 and width of 0.2. Only the automatic case
        // gets 1 and 0.7.
        const bool automatic = row.enable == 0 && row.send > 0.0f;
        EXPECT_EQ (s.reverbDamping, automatic ? 1.0f : 0.1f) << row.label;
        EXPECT_EQ (s.reverbWidth, automatic ? 0.7f : 0.2f) << row.label;

        const std::vector<Pair> out = process (fx, in);
        // Switched off, it fades out first; then the input passes unchanged.
        const auto fadeOut = static_cast<size_t> (MEffects::switchSeconds * rate);
        bool changed = false;
        // A reverb switched on must change something from the first sample onward. One switched
        // off must leave every sample after the fade exactly equal to the input.
        for (size_t n = row.on ? 0 : fadeOut; n < in.size(); ++n)
            changed = changed || out[n].left != in[n].left || out[n].right != in[n].right;
        EXPECT_EQ (changed, row.on) << row.label;
    }
}

TEST (Effects, TheReverbKeepsTheDryLevelAtOneMinusTheMixAndScalesTheWetWithIt)
{
    // An impulse of 0.5 once the switch has settled: its own sample is the dry
    // sound alone (the reverb answers later), what follows is the wet sound alone.
    // Dry in dB against the impulse; wet in dB against the same room at mix 1.
    struct Row { const char* label; int32_t enable; float mix, send; double dryDb, wetDb; };
    // Negative infinity in dB stands for a level that is exactly zero.
    const double silent = -std::numeric_limits<double>::infinity();
    const std::vector<Row> rows = {
        { "mix 0", 1, 0.0f, 0.0f, 0.0, silent },
        { "mix 0.1", 1, 0.1f, 0.0f, 20.0 * std::log10 (0.9), 20.0 * std::log10 (0.1) },
        { "mix 0.5", 1, 0.5f, 0.0f, 20.0 * std::log10 (0.5), 20.0 * std::log10 (0.5) },
        { "send 0", 0, 0.3f, 0.0f, 0.0, silent },
        { "send 1", 0, 0.3f, 1.0f, silent, 0.0 },
    };
    // The impulse comes 4800 samples, a tenth of a second, into the signal and is followed by
    // 24000 samples of tail.
    const size_t at = 4800, tail = 24000;
    // Each call builds a fresh block with updateParameters after prepare, so every row starts from
    // the same state.
    const auto render = [&] (int32_t enable, float mix, float send) {
        MEffects fx;
        fx.prepare (rate);
        MInstrumentSettings s = defaultSettings();   // room 0.6, damping 1, width 0.7: the send's own
        s.reverbEnable = enable;
        s.reverbMix = mix;
        s.reverbSend = send;
        fx.updateParameters (s);
        std::vector<Pair> in (at + tail, Pair { 0.0f, 0.0f });
        in[at] = { 0.5f, 0.5f };
        return process (fx, in);
    };
    // RMS of the left channel over the samples after the impulse: 24000 + 4800 - 4800 - 1 = 23999
    // of them.
    const auto wetRms = [&] (const std::vector<Pair>& out) {
        double sum = 0.0;
        for (size_t n = at + 1; n < out.size(); ++n)
            sum += static_cast<double> (out[n].left) * out[n].left;
        return std::sqrt (sum / static_cast<double> (out.size() - at - 1));
    };
    // The reverb at mix 1 is the 0 dB reference. The assert keeps the ratios below from dividing
    // by a near-zero level.
    const double fullWet = wetRms (render (1, 1.0f, 0.0f));
    ASSERT_GT (fullWet, 1.0e-4);

    for (const Row& row : rows)
    {
        const std::vector<Pair> out = render (row.enable, row.mix, row.send);
        // Row "mix 0.1" expects a dry level of 0.9, that is 20·log10 0.9 ≈ -0.92 dB, and a wet
        // level of 0.1, that is -20 dB against full wet.
        const double dry = testsupport::decibels (std::abs (out[at].left) / 0.5);
        const double wet = testsupport::decibels (wetRms (out) / fullWet);
        if (std::isinf (row.dryDb))
            EXPECT_TRUE (std::isinf (dry)) << row.label << ": dry at " << dry << " dB";
        else
            EXPECT_NEAR (dry, row.dryDb, 0.01) << row.label << ": the dry level in dB";
        if (std::isinf (row.wetDb))
            EXPECT_TRUE (std::isinf (wet)) << row.label << ": wet at " << wet << " dB";
        else
            EXPECT_NEAR (wet, row.wetDb, 0.01) << row.label << ": the wet level in dB";
    }
}

TEST (Effects, SyncedAndFreeDelayTimes)
{
    struct Row
    {
        const char* label;
        float bpm;
        int beats;
        int32_t divisionLeft, divisionRight;
        float delayTime;
        // Worked at 120 BPM, a quarter note lasts 0.5 s, which is 24000 samples. Division 3 gives
        // 24000, and division 8, a half-note triplet of two thirds of 1 s, gives 32000.
        size_t left, right;   // echo spacing in samples at 48 kHz
    };
    const std::vector<Row> rows = {
        { "1/4 and 1/2 triplet at 120 BPM", 120.0f, 4, 3, 8, 0.25f, 24000, 32000 },
        { "right free", 120.0f, 4, 3, 0, 0.25f, 24000, 12000 },
        { "both free", 120.0f, 4, 0, 0, 0.1f, 4800, 4800 },
        { "1/1 and 1/64 triplet", 120.0f, 4, 1, 13, 0.1f, 96000, 1000 },
        { "1/2 and 1/8 at 90 BPM", 90.0f, 4, 2, 4, 0.1f, 64000, 16000 },
        { "the same in eighth notes: the tempo counts quarter notes", 90.0f, 8, 2, 4, 0.1f, 64000, 16000 },
        { "no signature changes nothing either", 120.0f, 0, 3, 8, 0.25f, 24000, 32000 },
        { "no tempo falls back to the free time", 0.0f, 4, 3, 8, 0.1f, 4800, 4800 },
        { "divisions outside 1..13 fall back", 120.0f, 4, 14, -1, 0.1f, 4800, 4800 },
    };

    MEffects fx;
    for (const Row& row : rows)
    {
        // The rate is prepared before the tempo and settings arrive, and the block is reused
        // across rows.
        fx.prepare (rate);
        fx.setTempo (row.bpm, row.beats);
        MInstrumentSettings s = defaultSettings();
        s.delayEnable = 1;
        // With no feedback only one echo comes back, and with mix 1 it comes back at full level.
        // The first nonzero sample therefore marks the time.
        s.delayFeedback = 0.0f;
        s.delayMix = 1.0f;
        s.delayDivisionLeft = row.divisionLeft;
        s.delayDivisionRight = row.divisionRight;
        s.delayTime = row.delayTime;
        fx.updateParameters (s);
        // The impulse signal runs 10 samples past the longer expected echo, so both echoes fall
        // inside it.
        const std::vector<Pair> out = process (fx, impulse (std::max (row.left, row.right) + 10));
        EXPECT_EQ (firstEcho (out, true), row.left) << row.label;
        EXPECT_EQ (firstEcho (out, false), row.right) << row.label;
    }
}

TEST (Effects, TooLongASyncedTimeKeepsThePreviousOne)
{
    MEffects fx;
    fx.prepare (rate);
    MInstrumentSettings s = defaultSettings();
    s.delayEnable = 1;
    s.delayFeedback = 0.0f;
    s.delayMix = 1.0f;
    s.delayDivisionLeft = 1;
    s.delayTime = 0.1f;
    // Division 1 at 120 BPM is a 2 s whole note, which is 96000 samples.
    fx.updateParameters (s);   // 120 BPM: the left time is 2 s
    // One processed frame is enough for the test to expect the block to have taken over the
    // waiting times.
    process (fx, impulse (1));  // the audio thread takes it over

    // At 20 BPM a quarter note lasts 3 s, so a whole note would be 12 s. The test expects the left
    // time to stay at 2 s.
    fx.setTempo (20.0f, 4);    // "1/1" would now be 12 s
    fx.updateParameters (s);
    fx.prepare (rate);
    const std::vector<Pair> out = process (fx, impulse (100000));
    EXPECT_EQ (firstEcho (out, true), 96000u);
    // The right division is 0, so that side keeps the free 0.1 s, which is 4800 samples.
    EXPECT_EQ (firstEcho (out, false), 4800u);
}

// The delay lines are sized for the rate of the last prepare: 8 s works at any
// rate, and the times stay in seconds across rate changes, applied again or not.
TEST (Effects, DelayLinesFollowTheRate)
{
    struct Row { const char* label; double firstRate, rate; bool applyAgain; size_t echo; };
    const std::vector<Row> rows {
        { "8 s at 44.1 kHz", 44100.0, 44100.0, true, 352800 },
        { "8 s at 192 kHz", 192000.0, 192000.0, true, 1536000 },
        { "up from 44.1 kHz to 192 kHz, applied again", 44100.0, 192000.0, true, 1536000 },
        { "up from 44.1 kHz to 192 kHz, not applied again", 44100.0, 192000.0, false, 1536000 },
        { "down from 192 kHz to 44.1 kHz, not applied again", 192000.0, 44100.0, false, 352800 },
    };
    MEffects fx;
    for (const Row& row : rows)
    {
        fx.prepare (row.firstRate);
        MInstrumentSettings s = defaultSettings();
        s.delayEnable = 1;
        s.delayFeedback = 0.0f;
        s.delayMix = 1.0f;
        s.delayTime = 8.0f;
        fx.updateParameters (s);
        // The times are taken over at the first rate before the rate changes.
        process (fx, impulse (1));   // the audio thread takes the times over
        // The test expects the echo to land at the new rate's sample count even without a second
        // updateParameters.
        fx.prepare (row.rate);
        if (row.applyAgain)
            fx.updateParameters (s);
        const std::vector<Pair> out = process (fx, impulse (row.echo + 10));
        EXPECT_EQ (firstEcho (out, true), row.echo) << row.label;
        EXPECT_EQ (firstEcho (out, false), row.echo) << row.label;
    }
}

TEST (Effects, StoredValuesOutsideTheirRangesActAsTheirLimits)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row
    {
        const char* label;
        std::function<void (MInstrumentSettings&)> stored;
        std::function<void (MInstrumentSettings&)> limit;
    };
    // Each row compares an out-of-range stored value with the in-range value it should act as. For
    // example, NaN drive acts as 1, NaN delay mix as 0, and NaN delay time as 1e9.
    const std::vector<Row> rows = {
        { "drive 5", [] (auto& s) { s.distortionDrive = 5.0f; }, [] (auto& s) { s.distortionDrive = 1.0f; } },
        { "drive -2", [] (auto& s) { s.distortionDrive = -2.0f; }, [] (auto& s) { s.distortionDrive = 0.0f; } },
        { "drive NaN", [nan] (auto& s) { s.distortionDrive = nan; }, [] (auto& s) { s.distortionDrive = 1.0f; } },
        { "gain 1e9", [] (auto& s) { s.distortionGain = 1e9f; }, [] (auto& s) { s.distortionGain = 16.0f; } },
        { "distortion mix 3", [] (auto& s) { s.distortionMix = 3.0f; }, [] (auto& s) { s.distortionMix = 1.0f; } },
        { "feedback 3", [] (auto& s) { s.delayFeedback = 3.0f; }, [] (auto& s) { s.delayFeedback = 1.0f; } },
        { "feedback -1", [] (auto& s) { s.delayFeedback = -1.0f; }, [] (auto& s) { s.delayFeedback = 0.0f; } },
        { "delay mix NaN", [nan] (auto& s) { s.delayMix = nan; }, [] (auto& s) { s.delayMix = 0.0f; } },
        { "delay time NaN", [nan] (auto& s) { s.delayTime = nan; }, [] (auto& s) { s.delayTime = 1e9f; } },
        { "chorus rate 1e30", [] (auto& s) { s.chorusFrequency = 1e30f; }, [] (auto& s) { s.chorusFrequency = 20.0f; } },
        { "chorus rate -5", [] (auto& s) { s.chorusFrequency = -5.0f; }, [] (auto& s) { s.chorusFrequency = 0.0f; } },
        { "chorus depth 1e30", [] (auto& s) { s.chorusMod = 1e30f; }, [] (auto& s) { s.chorusMod = 1.0f; } },
        { "chorus mix -4", [] (auto& s) { s.chorusMix = -4.0f; }, [] (auto& s) { s.chorusMix = 0.0f; } },
        { "reverb size 9", [] (auto& s) { s.reverbSize = 9.0f; }, [] (auto& s) { s.reverbSize = 1.0f; } },
        { "reverb mix -1", [] (auto& s) { s.reverbMix = -1.0f; }, [] (auto& s) { s.reverbMix = 0.0f; } },
    };

    const std::vector<Pair> in = noiseInput (2500);
    for (const Row& row : rows)
    {
        MInstrumentSettings base = defaultSettings();
        // Every stage is on, so each field is exercised inside the chain. The 5 ms delay puts
        // echoes inside the 2500 samples.
        base.distortionEnable = base.cabinetEnable = base.delayEnable = base.chorusEnable = base.reverbEnable = 1;
        base.delayTime = 0.005f;

        MInstrumentSettings stored = base;
        row.stored (stored);
        // A byte copy of the record kept for the memcmp check below.
        const MInstrumentSettings before = stored;
        MInstrumentSettings limit = base;
        row.limit (limit);

        auto a = std::make_unique<MEffects>();
        auto b = std::make_unique<MEffects>();
        a->prepare (rate);
        b->prepare (rate);
        a->updateParameters (stored);
        b->updateParameters (limit);
        // Even with every value clamped, the test expects updateParameters to leave the record
        // byte-for-byte unchanged. This contrasts with the automatic reverb above, which writes
        // into the record.
        EXPECT_EQ (std::memcmp (&stored, &before, sizeof (stored)), 0) << row.label << ": the record must keep what was stored";

        const std::vector<Pair> outA = process (*a, in);
        const std::vector<Pair> outB = process (*b, in);
        // Two blocks built in the same order from the same input must give exactly the same
        // output, and that output must stay finite.
        expectSame (outA, outB, row.label);
        for (const Pair& p : outA)
            ASSERT_TRUE (std::isfinite (p.left) && std::isfinite (p.right)) << row.label;
    }
}

TEST (Effects, UnusableRatesAreRefused)
{
    MEffects fx;
    fx.prepare (44100.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // These include zero, rates below 1 kHz, a negative rate, NaN, infinity and 10 MHz. After each
    // one, the test expects prepare to keep 44100.
    for (double bad : { 0.0, 5.0, 9.99, 999.0, -44100.0, nan, std::numeric_limits<double>::infinity(), 1.0e7 })
    {
        fx.prepare (bad);
        EXPECT_EQ (fx.getSampleRate(), 44100.0) << bad;
    }
    MInstrumentSettings s = defaultSettings();
    s.distortionEnable = s.cabinetEnable = s.delayEnable = s.chorusEnable = s.reverbEnable = 1;
    // After the refused rates, the block must still run every stage on the last good rate without
    // producing non-finite values.
    fx.updateParameters (s);
    for (const Pair& p : process (fx, noiseInput (3000)))
        ASSERT_TRUE (std::isfinite (p.left) && std::isfinite (p.right));
}

TEST (Effects, SoakWithEveryStageOnStaysFiniteAtEveryRate)
{
    MEffects fx;
    MInstrumentSettings s = defaultSettings();
    s.distortionEnable = s.cabinetEnable = s.delayEnable = s.chorusEnable = s.reverbEnable = 1;
    // Every stage is at its limit. Full gain and mix, feedback 1, the fastest and deepest chorus
    // and the largest room are the hardest settings for stability.
    s.distortionGain = 1.0f;
    s.distortionMix = 1.0f;
    s.delayTime = 0.01f;
    s.delayFeedback = 1.0f;
    s.delayMix = 1.0f;
    s.chorusFrequency = 20.0f;
    s.chorusMod = 1.0f;
    s.reverbSize = 1.0f;

    // A single block is prepared again at each rate, from 22.05 kHz up to 384 kHz, so the rate
    // changes also run while the previous state is still in place.
    for (double soakRate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
    {
        fx.prepare (soakRate);
        fx.updateParameters (s);
        // The rate doubles as the noise seed, so each rate gets its own reproducible full-scale
        // noise.
        Noise noise (static_cast<uint32_t> (soakRate), 1.0f);
        float peak = 0.0f;
        for (int n = 0; n < 16384; ++n)
        {
            float l = noise.next(), r = noise.next();
            fx.processSample (l, r);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << soakRate << " Hz, sample " << n;
            peak = std::max (peak, std::max (std::fabs (l), std::fabs (r)));
        }
        // 16384 samples at full feedback must stay below a peak of 100. Unbounded growth would
        // break this bound long before the values turn non-finite.
        EXPECT_LT (peak, 100.0f) << soakRate << " Hz";
    }
}
} // namespace
