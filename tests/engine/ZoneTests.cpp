// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MSoundFile.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"
#include "tests/support/EngineFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace testsupport;

namespace
{
// Used both as the instrument's sample rate and in the expected envelope coefficients.
constexpr float rate = 44100.0f;

// A zone of the given WAV that belongs to no group (the reader's state before
// MGroup::addZone), so gains come from the zone's record alone.
std::unique_ptr<MZone> looseZone (MInstrument& instrument, const TempFolder& folder, const WavFile& wav,
                                  const std::string& name = "loose.wav")
{
    wav.write (folder.file (name));
    // Builds the zone straight from the file path with a null stream and zero position, without
    // adding it to any group.
    return std::make_unique<MZone> (&instrument, folder.file (name), nullptr, 0);
}

// Ramp fixture: frame i holds the value i (16-bit), so a frame read tells where it came from.
WavFile ramp (uint64_t frames, int channels = 1)
{
    return simpleWav (wavFormat (static_cast<uint16_t> (channels), 16), rampSamples (frames, channels));
}

// Reads the first channel of each frame from a buffer in the zone's memory format. int16 is taken
// as is, while floats are scaled by 32768 and rounded, so both formats compare against the same
// ramp integers.
std::vector<int> framesOf (const MZone& zone, const void* buffer, int frames)
{
    std::vector<int> values;
    for (int i = 0; i < frames; ++i)
    {
        if (zone.isSixteenBit())
            values.push_back (static_cast<const int16_t*> (buffer)[i * zone.getNumChannels()]);
        else
            values.push_back (static_cast<int> (std::lround (static_cast<const float*> (buffer)[i * zone.getNumChannels()] * 32768.0f)));
    }
    return values;
}

std::vector<int> run (int from, int to)   // from .. to - 1
{
    std::vector<int> values;
    for (int v = from; v < to; ++v)
        values.push_back (v);
    return values;
}

// Concatenates the parts in order, building the expected frame sequences of the stream tests from
// run pieces.
std::vector<int> join (std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> all;
    for (const auto& p : parts)
        all.insert (all.end(), p.begin(), p.end());
    return all;
}
} // namespace

TEST (Zone, OpenTakesDefaultsAndTheSoundsLoop)
{
    TempFolder folder;
    MInstrument instrument;
    setPool (instrument, 4, false);

    auto plain = looseZone (instrument, folder, ramp (1000));
    ASSERT_TRUE (plain->isLoaded());
    EXPECT_TRUE (plain->isPlayable());
    EXPECT_TRUE (plain->isMono());
    // Without a smpl chunk, the end and loop end sit at the last frame index (999 for 1000
    // frames), and the loop mode is None.
    EXPECT_EQ (plain->settings.endFrame, 999u);
    EXPECT_EQ (plain->settings.loopMode, MZoneLoopMode::None);
    EXPECT_EQ (plain->settings.loopStartFrame, 0u);
    EXPECT_EQ (plain->settings.loopEndFrame, 999u);
    EXPECT_EQ (plain->settings.releaseMs, 100.0f);

    WavFile looped = ramp (1000, 2);
    // A smpl loop of 100..700 with root note 48 switches the zone to Loop mode with those bounds.
    looped.chunks.push_back (smplChunk (48, { { 100, 700 } }));
    auto withLoop = looseZone (instrument, folder, looped, "looped.wav");
    ASSERT_TRUE (withLoop->isLoaded());
    EXPECT_FALSE (withLoop->isMono());
    EXPECT_EQ (withLoop->settings.loopMode, MZoneLoopMode::Loop);
    EXPECT_EQ (withLoop->settings.loopStartFrame, 100u);
    EXPECT_EQ (withLoop->settings.loopEndFrame, 700u);
    EXPECT_EQ (withLoop->settings.rootKey, 48);

    TempFolder empty;
    MZone missing (&instrument, empty.file ("absent.wav"), nullptr, 0);
    EXPECT_FALSE (missing.isLoaded());
    EXPECT_FALSE (missing.isPlayable());
    float l = 1.0f, r = 1.0f;
    missing.getFrame (0, l, r);   // no memory: silence, no crash
    EXPECT_EQ (l, 0.0f);
}

TEST (Zone, PrepareClampsEveryRecord)
{
    struct Row
    {
        const char* label;
        uint64_t start, end, loopStart, loopEnd;
        uint64_t expStart, expEnd, expLoopStart, expLoopEnd;
    };
    // Against a 1000-frame sound, prepare keeps 1 <= end <= 999, start < end, and loopStart <
    // loopEnd <= end. For example, start 10 with end 2000 and loop 5..1500 gives end 999, a loop
    // of 10..999, and start 10. A loop of 800..800 becomes 799..800.
    const Row rows[] = {
        { "start beyond, end and loop zero", 5000, 0, 0, 0, 0, 1, 0, 1 },
        { "end and loop end beyond", 10, 2000, 5, 1500, 10, 999, 10, 999 },
        { "loop of no length", 0, 900, 800, 800, 0, 900, 799, 800 },
        { "start at end", 999, 999, 0, 999, 998, 999, 998, 999 },
        { "loop end before start", 3000, 999, 100, 200, 998, 999, 199, 200 },
        { "huge values", UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, 998, 999, 998, 999 },
    };
    TempFolder folder;
    MInstrument instrument;
    setPool (instrument, 4, false);
    auto zone = looseZone (instrument, folder, ramp (1000));
    for (const auto& row : rows)
    {
        auto& s = zone->settings;
        s.startFrame = row.start;
        s.endFrame = row.end;
        s.loopStartFrame = row.loopStart;
        s.loopEndFrame = row.loopEnd;
        // The same zone is prepared once per row. Each row sets all four fields first, so clamps
        // from the previous row do not carry over.
        zone->prepare();
        EXPECT_EQ (s.startFrame, row.expStart) << row.label;
        EXPECT_EQ (s.endFrame, row.expEnd) << row.label;
        EXPECT_EQ (s.loopStartFrame, row.expLoopStart) << row.label;
        EXPECT_EQ (s.loopEndFrame, row.expLoopEnd) << row.label;
        // These invariants are checked for every row, apart from the row's own expected numbers.
        EXPECT_GE (s.endFrame, 1u);
        EXPECT_LT (s.startFrame, s.endFrame);
        EXPECT_LE (s.loopEndFrame, s.endFrame);
        EXPECT_LT (s.loopStartFrame, s.loopEndFrame);
    }
}

TEST (Zone, GainsAndEnvelopeCoefficients)
{
    // The one-pole coefficient for a time in milliseconds at 44.1 kHz, 1 - exp(-1 / (ms * 44.1)).
    // For example, 100 ms gives 1 - exp(-1/4410).
    auto coefficient = [] (float ms) { return 1.0f - std::exp (-1.0f / (ms * rate / 1000.0f)); };
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    struct Row
    {
        const char* label;
        std::function<void (MZoneSettings&)> zone;
        std::function<void (MGroupSettings&)> group;   // empty: the zone has no group
        float attack, decay, release, sustain, gain, left, right;
    };
    auto noGroup = std::function<void (MGroupSettings&)> {};
    auto defaultGroup = [] (MGroupSettings&) {};
    // Worked rows: -3 dB + -3 dB = -6 dB, giving 10^-0.3 ≈ 0.501. Pan -0.5 gives a right gain of
    // 0.5. Zone pan and group pan of 0.75 each add to 1.5, which clamps to 1, so the left gain is
    // 0. Group time scales of 2, 0.5 and 3 turn 10, 20 and 30 ms into 20, 10 and 90 ms. Levels of
    // 1e30 dB are held at +60 dB, a gain of 1000.
    const Row rows[] = {
        { "sustain below full gets a 1 ms decay", [] (MZoneSettings& s) { s.sustainDb = -6.0f; s.decayMs = 0.0f; s.releaseMs = 50.0f; },
          noGroup, 1.0f, coefficient (1.0f), coefficient (50.0f), std::pow (10.0f, -0.3f), 1.0f, 1.0f, 1.0f },
        { "one-shot keeps a zero release", [] (MZoneSettings& s) { s.loopMode = MZoneLoopMode::OneShot; s.releaseMs = 0.0f; },
          noGroup, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f },
        { "other modes release in at least 1 ms", [] (MZoneSettings& s) { s.releaseMs = 0.0f; },
          noGroup, 1.0f, 0.0f, coefficient (1.0f), 1.0f, 1.0f, 1.0f, 1.0f },
        { "pan left", [] (MZoneSettings& s) { s.pan = -0.5f; }, noGroup, 1.0f, 0.0f, coefficient (100.0f), 1.0f, 1.0f, 1.0f, 0.5f },
        { "pan right", [] (MZoneSettings& s) { s.pan = 0.25f; }, noGroup, 1.0f, 0.0f, coefficient (100.0f), 1.0f, 1.0f, 0.75f, 1.0f },
        { "group pan adds and clamps", [] (MZoneSettings& s) { s.pan = 0.75f; }, [] (MGroupSettings& g) { g.pan = 0.75f; },
          1.0f, 0.0f, coefficient (100.0f), 1.0f, 1.0f, 0.0f, 1.0f },
        { "group level -30 silences", [] (MZoneSettings& s) { s.levelDb = 6.0f; }, [] (MGroupSettings& g) { g.level = -30.0f; },
          1.0f, 0.0f, coefficient (100.0f), 1.0f, 0.0f, 1.0f, 1.0f },
        { "levels add", [] (MZoneSettings& s) { s.levelDb = -3.0f; }, [] (MGroupSettings& g) { g.level = -3.0f; },
          1.0f, 0.0f, coefficient (100.0f), 1.0f, std::pow (10.0f, -0.3f), 1.0f, 1.0f },
        { "group scales times and sustain", [] (MZoneSettings& s) { s.attackMs = 10.0f; s.decayMs = 20.0f; s.releaseMs = 30.0f; },
          [] (MGroupSettings& g) { g.attackScale = 2.0f; g.decayScale = 0.5f; g.releaseScale = 3.0f; g.sustainScale = 0.5f; },
          coefficient (20.0f), coefficient (10.0f), coefficient (90.0f), std::pow (10.0f, -15.0f / 20.0f), 1.0f, 1.0f, 1.0f },
        { "sustain never above full", [] (MZoneSettings& s) { s.sustainDb = 12.0f; }, [] (MGroupSettings& g) { g.sustainScale = 2.0f; },
          1.0f, 0.0f, coefficient (100.0f), 1.0f, 1.0f, 1.0f, 1.0f },
        { "values that are not numbers count as zero", [] (MZoneSettings& s) { s.levelDb = nan; s.pan = nan; s.attackMs = nan; },
          [] (MGroupSettings& g) { g.level = nan; g.attackScale = nan; }, 1.0f, 0.0f, coefficient (100.0f), 1.0f, 1.0f, 1.0f, 1.0f },
        { "a huge level is held at +60 dB", [] (MZoneSettings& s) { s.levelDb = 1.0e30f; }, defaultGroup,
          1.0f, 0.0f, coefficient (100.0f), 1.0f, 1000.0f, 1.0f, 1.0f },
    };

    TempFolder folder;
    MInstrument instrument;
    setPool (instrument, 4, false);
    instrument.setSampleRate (rate);
    for (const auto& row : rows)
    {
        auto zone = looseZone (instrument, folder, ramp (100));
        row.zone (zone->settings);
        // The group is local to one row and is attached only when the row gives group settings, so
        // noGroup rows use the zone's record alone.
        MGroup group;
        if (row.group)
        {
            row.group (group.settings);
            zone->setGroup (&group);
        }
        zone->updateGains();
        EXPECT_FLOAT_EQ (zone->attackCoefficient, row.attack) << row.label;
        EXPECT_FLOAT_EQ (zone->decayCoefficient, row.decay) << row.label;
        EXPECT_FLOAT_EQ (zone->releaseCoefficient, row.release) << row.label;
        EXPECT_NEAR (zone->sustainLevel, row.sustain, 1e-6f) << row.label;
        EXPECT_NEAR (zone->gain, row.gain, 1e-4f * std::max (1.0f, row.gain)) << row.label;
        EXPECT_FLOAT_EQ (zone->leftGain, row.left) << row.label;
        EXPECT_FLOAT_EQ (zone->rightGain, row.right) << row.label;
        // The zone was declared before the group, so it is destroyed after it. The pointer is
        // cleared first so it never refers to a destroyed group.
        zone->setGroup (nullptr);
    }
}

TEST (Zone, CrossfadeLengthByMode)
{
    TempFolder folder;
    MInstrument instrument;
    auto zone = looseZone (instrument, folder, ramp (100));
    // Modes 2 and 3 give 9600 and 48000 frames. Modes 0 and 1, and out-of-range values such as 5
    // and -3, all give 4800.
    const std::pair<int, int> rows[] = { { 0, 4800 }, { 1, 4800 }, { 5, 4800 }, { -3, 4800 }, { 2, 9600 }, { 3, 48000 } };
    for (const auto& [mode, frames] : rows)
    {
        zone->settings.crossfadeMode = mode;
        EXPECT_EQ (zone->getCrossfadeLength(), frames) << mode;
    }
}

TEST (Zone, WholeSampleMemoryInBothFormats)
{
    TempFolder folder;
    for (bool sixteenBit : { true, false })
    {
        MInstrument instrument;
        // The fourth setPool argument chooses the memory format, as the isSixteenBit check below
        // confirms.
        setPool (instrument, 4, false, sixteenBit);
        auto zone = looseZone (instrument, folder, ramp (3000, 2));
        ASSERT_TRUE (zone->isPlayable());
        EXPECT_EQ (zone->isSixteenBit(), sixteenBit);
        struct Row { uint64_t frame; float expected; };
        // Frames at or past the end read as the last frame, 2999, rather than as silence.
        const Row rows[] = { { 0, 0.0f }, { 1, 1.0f }, { 2999, 2999.0f }, { 3000, 2999.0f }, { UINT64_MAX, 2999.0f } };
        for (const auto& row : rows)
        {
            float l = -1.0f, r = -1.0f;
            zone->getFrame (row.frame, l, r);
            EXPECT_EQ (l, row.expected / 32768.0f) << row.frame << (sixteenBit ? " int16" : " float");
            EXPECT_EQ (r, row.expected / 32768.0f) << row.frame;
        }
    }
}

TEST (Zone, StreamedZoneHoldsOnlyItsHeadFromItsStart)
{
    TempFolder folder;
    MInstrument instrument;
    // The last argument sets the stream frames, so the zone holds a 1024-frame head counted from
    // its start frame.
    setPool (instrument, 2, true, true, 1024);
    auto zone = looseZone (instrument, folder, ramp (5000));
    zone->settings.startFrame = 200;
    zone->prepare();
    float l, r;
    zone->getFrame (0, l, r);
    // Memory frame 0 is file frame 200, because the head is read from startFrame, not from the
    // file's start.
    EXPECT_EQ (l, 200.0f / 32768.0f);
    zone->getFrame (1023, l, r);
    EXPECT_EQ (l, 1223.0f / 32768.0f);
    zone->getFrame (4000, l, r);   // beyond the head: its last frame
    EXPECT_EQ (l, 1223.0f / 32768.0f);
    // Streaming continues from the file frame after the head: 200 + 1024 = 1224.
    EXPECT_EQ (zone->getHeadNextFrame(), 1224u);
}

TEST (Zone, StreamBuffersUnrollTheLoop)
{
    struct Row
    {
        const char* label;
        uint64_t start, loopStart, loopEnd;
        std::vector<int> expected;
        uint64_t next;
    };
    // The first row starts at 1350: the head runs to the loop end (150 frames), one 500-frame pass
    // brings it to 650, and 374 frames of 1000..1373 fill the 1024, so next is 1374. A row
    // starting at the loop end jumps straight to the loop start. A loop end beyond the buffer, or
    // a loop wholly behind the start, streams straight.
    const Row rows[] = {
        { "head, one pass, rest", 1350, 1000, 1500, join ({ run (1350, 1500), run (1000, 1500), run (1000, 1374) }), 1374 },
        { "head and eight copied passes", 950, 1000, 1100,
          join ({ run (950, 1100), run (1000, 1100), run (1000, 1100), run (1000, 1100), run (1000, 1100), run (1000, 1100),
                  run (1000, 1100), run (1000, 1100), run (1000, 1100), run (1000, 1074) }), 1074 },
        { "starting at the loop end", 1100, 1000, 1100,
          join ({ run (1000, 1100), run (1000, 1100), run (1000, 1100), run (1000, 1100), run (1000, 1100), run (1000, 1100),
                  run (1000, 1100), run (1000, 1100), run (1000, 1100), run (1000, 1100), run (1000, 1024) }), 1024 },
        { "loop beyond the buffer", 100, 1000, 4000, run (100, 1124), 1124 },
        { "loop behind the start streams straight", 3000, 100, 200, run (3000, 4024), 4024 },
    };
    TempFolder folder;
    for (bool sixteenBit : { true, false })
    {
        MInstrument instrument;
        setPool (instrument, 2, true, sixteenBit, 1024);
        // One zone serves every row. Only its loop settings change, and fillStreamBuffer takes the
        // start frame directly.
        auto zone = looseZone (instrument, folder, ramp (6000));
        for (const auto& row : rows)
        {
            zone->settings.loopMode = MZoneLoopMode::Loop;
            zone->settings.loopStartFrame = row.loopStart;
            zone->settings.loopEndFrame = row.loopEnd;
            // Both buffers are prefilled with -1, so any frame left unwritten fails the
            // comparison.
            std::vector<float> floats (1024, -1.0f);
            std::vector<int16_t> shorts (1024, -1);
            void* buffer = sixteenBit ? static_cast<void*> (shorts.data()) : static_cast<void*> (floats.data());
            const uint64_t next = zone->fillStreamBuffer (row.start, buffer, 1024);
            EXPECT_EQ (next, row.next) << row.label;
            EXPECT_EQ (framesOf (*zone, buffer, 1024), row.expected) << row.label << (sixteenBit ? " int16" : " float");
        }
    }
}

TEST (Zone, TheThreeHundredFrameBufferOfTheLoopExample)
{
    // Loop 1000..1100, 300-frame buffers, from frame 950: frames 950..1099, then
    // 1000..1099 once more, then 1000..1049; the next frame is 1050. With a
    // crossfade longer than the loop, the whole loop fades, and every copy of a
    // loop frame carries the same blend: in the head, the pass and the rest,
    // which the next buffer goes on with. The frames before the loop have none.
    TempFolder folder;
    for (int crossfade : { 0, 1 })
    {
        MInstrument instrument;
        setPool (instrument, 2, true, false, 300);
        // Confirms that the last setPool argument sets the pool's stream frames.
        ASSERT_EQ (instrument.getPoolStreamFrames(), 300);
        auto zone = looseZone (instrument, folder, ramp (12000));
        zone->settings.loopMode = MZoneLoopMode::Loop;
        zone->settings.loopStartFrame = 1000;
        zone->settings.loopEndFrame = 1100;
        zone->settings.crossfadeMode = crossfade;
        zone->prepare();

        std::vector<float> buffer (300);
        // 150 head frames, a 100-frame pass and 50 more fill the 300 frames, ending at frame 1049,
        // so next is 1050.
        EXPECT_EQ (zone->fillStreamBuffer (950, buffer.data(), 300), 1050u);
        const auto values = framesOf (*zone, buffer.data(), 300);
        if (crossfade == 0)
        {
            EXPECT_EQ (values, join ({ run (950, 1100), run (1000, 1100), run (1000, 1050) }));
            continue;
        }
        // The loop start lies below the 4800-frame crossfade: loop frame i fades
        // toward silence with weight i / 100.
        EXPECT_EQ (values[0], 950);
        EXPECT_EQ (values[49], 999);
        EXPECT_EQ (values[50], 1000);
        // Index 75 is loop frame 25 (file frame 1025). At weight 0.25 toward silence it keeps 0.75
        // × 1025 ≈ 769.
        EXPECT_NEAR (values[75], 0.75 * 1025, 1.0);
        // Loop frame 99 keeps 1% of 1099, about 11, which is under the bound of 15.
        EXPECT_LT (values[149], 15);
        EXPECT_EQ (values[150], 1000);
        // Index 200 is loop frame 50 in the pass, so it keeps half of 1050.
        EXPECT_NEAR (values[200], 0.5 * 1050, 1.0);
        EXPECT_LT (values[249], 15);
        EXPECT_EQ (values[250], 1000);
        // The last index is loop frame 49 in the rest, keeping 0.51 of 1049; the next buffer
        // carries on from frame 1050.
        EXPECT_NEAR (values[299], 0.51 * 1049, 1.0);
        // Every copy of a loop frame must hold the identical blended value. Head indices 50..149
        // and pass indices 150..249 are compared exactly.
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ (values[static_cast<size_t> (50 + i)], values[static_cast<size_t> (150 + i)]) << "head and pass, loop frame " << i;
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ (values[static_cast<size_t> (250 + i)], values[static_cast<size_t> (150 + i)]) << "rest and pass, loop frame " << i;
    }
}

TEST (Zone, StreamBufferPastTheEndOfTheSoundIsSilent)
{
    TempFolder folder;
    MInstrument instrument;
    setPool (instrument, 2, true, true, 1024);
    auto zone = looseZone (instrument, folder, ramp (1500));
    // The 77 fill shows that the frames past the sound's end are actively zeroed.
    std::vector<int16_t> buffer (1024, 77);
    // Returns 1500, the sound's length, because only 500 frames remained.
    EXPECT_EQ (zone->fillStreamBuffer (1000, buffer.data(), 1024), 1500u);
    EXPECT_EQ (framesOf (*zone, buffer.data(), 500), run (1000, 1500));
    for (size_t i = 500; i < 1024; ++i)
        ASSERT_EQ (buffer[i], 0) << i;
}

TEST (Zone, LoopEndsBlendIntoTheFramesBeforeTheLoopStart)
{
    // Loop 10000..12000 with a 4800-frame crossfade: the loop is the shorter,
    // so all of it fades, loop frame i into the frame 2000 before it with
    // weight i / 2000. From 11000 the 1000-frame head, the 2000-frame pass and
    // the 1096 frames after them each carry that blend for the frames they
    // hold, so a buffer that ends inside the fade hands the rest of it on.
    TempFolder folder;
    for (bool sixteenBit : { true, false })
    {
        MInstrument instrument;
        setPool (instrument, 2, true, sixteenBit, 4096);
        auto zone = looseZone (instrument, folder, ramp (20000));
        zone->settings.loopMode = MZoneLoopMode::Loop;
        zone->settings.loopStartFrame = 10000;
        zone->settings.loopEndFrame = 12000;
        zone->settings.startFrame = 0;
        zone->settings.crossfadeMode = 1;
        zone->prepare();

        std::vector<float> floats (4096);
        std::vector<int16_t> shorts (4096);
        void* buffer = sixteenBit ? static_cast<void*> (shorts.data()) : static_cast<void*> (floats.data());
        // The 1000 head frames, 2000 pass frames and 1096 rest frames sum to 4096, and the rest
        // ends at loop frame 1095, so next is 10000 + 1096 = 11096.
        EXPECT_EQ (zone->fillStreamBuffer (11000, buffer, 4096), 11096u);
        const auto values = framesOf (*zone, buffer, 4096);

        // Weight c pulls the value from 'from' toward 'to'. At c = 0 the loop frame is unchanged,
        // so loop frame 0 reads exactly 10000.
        auto blend = [] (double from, double to, double c) { return c * to + (1.0 - c) * from; };
        // Loop frame i (file frame 10000 + i) blended toward file frame 8000 + i.
        auto loopFrame = [&] (int i) { return blend (10000 + i, 8000 + i, i / 2000.0); };
        // Buffer index i - 1000 holds loop frame i, because the buffer starts at file frame 11000.
        for (int i : { 1000, 1001, 1500, 1999 })
            EXPECT_NEAR (values[static_cast<size_t> (i - 1000)], loopFrame (i), 1.0) << "head, loop frame " << i;
        for (int i : { 0, 1000, 1999 })
            EXPECT_NEAR (values[static_cast<size_t> (1000 + i)], loopFrame (i), 1.0) << "pass, loop frame " << i;
        for (int i : { 0, 500, 1095 })
            EXPECT_NEAR (values[static_cast<size_t> (3000 + i)], loopFrame (i), 1.0) << "rest, loop frame " << i;
        for (int i = 1000; i < 2000; ++i)
            ASSERT_EQ (values[static_cast<size_t> (i - 1000)], values[static_cast<size_t> (1000 + i)]) << "head and pass, loop frame " << i;
        for (int i = 0; i < 1096; ++i)
            ASSERT_EQ (values[static_cast<size_t> (3000 + i)], values[static_cast<size_t> (1000 + i)]) << "rest and pass, loop frame " << i;
    }
}

TEST (Zone, SixteenBitBlendsSaturateInsteadOfWrapping)
{
    // A loop end near full scale blended toward a source near full scale must
    // not wrap to the other sign.
    TempFolder folder;
    MInstrument instrument;
    setPool (instrument, 2, true, true, 1024);
    auto zone = looseZone (instrument, folder, simpleWav (wavFormat (1, 16), constantSamples (12000, 1, 32767)));
    zone->settings.loopMode = MZoneLoopMode::Loop;
    zone->settings.loopStartFrame = 6000;
    zone->settings.loopEndFrame = 8000;
    zone->settings.crossfadeMode = 1;
    zone->prepare();
    std::vector<int16_t> buffer (1024);
    // Starts inside the 6000..8000 loop, so the buffer covers the fading loop end and the jump
    // back. With every source at 32767, each blended sample must stay near +32767.
    zone->fillStreamBuffer (7500, buffer.data(), 1024);
    for (size_t i = 0; i < buffer.size(); ++i)
        ASSERT_GE (buffer[i], 32000) << i;
}

TEST (Zone, DegenerateLoopsStreamWithoutDividingByZero)
{
    TempFolder folder;
    MInstrument instrument;
    setPool (instrument, 2, true, true, 1024);
    struct Row { const char* label; WavChunk smpl; int loopMode; };
    // A zero-length or reversed loop record still sets Loop mode, while a negative loop count
    // leaves the mode None.
    const Row rows[] = {
        { "loop of no length", smplChunk (60, { { 100, 100 } }), MZoneLoopMode::Loop },
        { "negative loop count", smplChunk (60, {}, -4), MZoneLoopMode::None },
        { "loop end before start", smplChunk (60, { { 900, 300 } }), MZoneLoopMode::Loop },
    };
    for (const auto& row : rows)
    {
        WavFile wav = ramp (3000);
        wav.chunks.push_back (row.smpl);
        // Each row rewrites loose.wav. The zone from the previous row has already been destroyed
        // at the end of its iteration.
        auto zone = looseZone (instrument, folder, wav);
        ASSERT_TRUE (zone->isPlayable()) << row.label;
        EXPECT_EQ (zone->settings.loopMode, row.loopMode) << row.label;
        float l, r;
        zone->getFrame (10, l, r);
        EXPECT_EQ (l, 10.0f / 32768.0f) << row.label;   // the head streamed straight on
    }
}

TEST (Zone, TeardownStopsEveryVoiceAndStartsNoWaitingNote)
{
    TempFolder folder;
    MInstrument instrument;
    setPool (instrument, 2, false);
    instrument.setSampleRate (rate);
    MGroup* group = instrument.getGroup (0);
    // Zone a holds 1000 everywhere on the default key range, and zone b holds 2000 on key 10 only.
    MZone* a = addWavZone (instrument, *group, folder, "a.wav", wavFormat (1, 16), constantSamples (44100, 1, 1000));
    MZone* b = addWavZone (instrument, *group, folder, "b.wav", wavFormat (1, 16), constantSamples (44100, 1, 2000),
                           [] (MZoneSettings& s) { s.keyLow = s.keyHigh = 10; });
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);

    MVoice* first = instrument.getVoice (0);
    MVoice* second = instrument.getVoice (1);
    first->startNote (a, 60, 100, 0);
    second->startNote (b, 10, 100, 0);
    // Stealing the second voice makes its next startNote wait. So, when the zones are deleted, one
    // voice is playing a and another holds a pending note on a.
    second->steal();
    EXPECT_FALSE (second->startNote (a, 61, 100, 0));   // waits for the fade
    ASSERT_TRUE (second->isPending());

    // Deleting the zones must stop both voices and drop the pending start, so no note runs on a
    // deleted zone.
    group->deleteZones();
    EXPECT_FALSE (first->isActive());
    EXPECT_FALSE (second->isActive());
    EXPECT_FALSE (second->isPending());
    EXPECT_EQ (group->getZoneCount(), 0);
    // With the group empty, no key or velocity finds a zone.
    EXPECT_EQ (group->pickZone (60, 100), nullptr);
}

TEST (Zone, EmbeddedSamplesReadIntoEitherMemoryFormat)
{
    TempFolder folder;
    EmbeddedBlock shorts;
    shorts.bytesPerSample = 2;
    shorts.numChannels = 1;
    shorts.shorts = { 0, 16384, -16384, 32767 };
    EmbeddedBlock floats;
    floats.bytesPerSample = 4;
    floats.numChannels = 1;
    floats.floats = { 0.0f, 0.5f, -0.5f, 2.0f };   // 2.0 saturates in 16-bit memory

    const int64_t position = 37;                     // unrelated bytes before the block
    for (const auto& block : { shorts, floats })
    {
        const auto bytes = block.bytes();
        // The block is copied in at offset 37, with 37 bytes before it and 64 after it, all 0x55.
        // A read that ignored the position or ran past the block would pick those bytes up.
        std::vector<uint8_t> all (static_cast<size_t> (position) + bytes.size() + 64, 0x55);
        std::copy (bytes.begin(), bytes.end(), all.begin() + position);
        writeFile (folder.file ("inst.bin"), all);

        for (bool sixteenBit : { true, false })
        {
            MInstrument instrument;
            setPool (instrument, 2, false, sixteenBit);
            std::FILE* stream = std::fopen (folder.file ("inst.bin").c_str(), "rb");
            ASSERT_NE (stream, nullptr);
            {
                // An empty path with the open stream and the block's offset. The inner scope
                // destroys the zone before the stream it was given is closed.
                MZone zone (&instrument, "", stream, position);
                ASSERT_TRUE (zone.isPlayable());
                float l, r;
                zone.getFrame (1, l, r);
                EXPECT_NEAR (l, 0.5f, 1e-4f) << block.bytesPerSample << " bytes into " << (sixteenBit ? "int16" : "float");
                zone.getFrame (2, l, r);
                EXPECT_NEAR (l, -0.5f, 1e-4f);
                zone.getFrame (3, l, r);
                // Frame 3 is 32767 or 2.0. In 16-bit memory it reads at most 32767/32768, about
                // 0.99997, and in float memory it may stay at 2.0; both exceed 0.99.
                EXPECT_LE (l, sixteenBit ? 32767.0f / 32768.0f : 2.0f);
                EXPECT_GT (l, 0.99f);
            }
            std::fclose (stream);
        }
    }
}

TEST (Zone, StreamedZonesHoldNoMoreHeadThanTheyCanPlay)
{
    // A zone shorter than the stream head keeps only its own frames; a looping
    // zone needs the whole head for its unrolled loop.
    TempFolder folder;
    MInstrument instrument;
    setPool (instrument, 2, true, true, 44100);
    auto straight = looseZone (instrument, folder, ramp (1000));
    straight->settings.startFrame = 200;
    straight->prepare();
    // 1000 frames from a start of 200 leave 800, fewer than the 44,100-frame head, so only those
    // 800 are held.
    EXPECT_EQ (straight->getMemoryFrames(), 800u);
    float l, r;
    straight->getFrame (799, l, r);
    // Memory frame 799 is file frame 200 + 799 = 999, the sound's last frame.
    EXPECT_EQ (l, 999.0f / 32768.0f);

    WavFile looped = ramp (1000);
    looped.chunks.push_back (smplChunk (60, { { 100, 900 } }));
    auto withLoop = looseZone (instrument, folder, looped, "looped.wav");
    withLoop->prepare();
    // With a loop, the full 44,100-frame head is kept, although the sound has only 1000 frames.
    EXPECT_EQ (withLoop->getMemoryFrames(), 44100u);
}

TEST (Zone, SampleMemoryStaysWithinTheInstrumentsBudget)
{
    TempFolder folder;
    MInstrument instrument;
    setPool (instrument, 2, false);
    instrument.setSampleMemoryBudget (10000);   // bytes: room for two 2000-frame mono 16-bit zones
    MGroup* group = instrument.getGroup (0);
    std::vector<MZone*> zones;
    for (int z = 0; z < 3; ++z)
        zones.push_back (addWavZone (instrument, *group, folder, "z" + std::to_string (z) + ".wav", wavFormat (1, 16),
                                     rampSamples (2000, 1)));
    ASSERT_NE (zones[0], nullptr);
    ASSERT_NE (zones[1], nullptr);
    EXPECT_EQ (zones[2], nullptr);   // loaded, but no memory left: never joins the group
    EXPECT_EQ (group->getZoneCount(), 2);
    // Two zones of 2000 mono 16-bit frames at 2 bytes each use 8000 bytes. A third would need
    // 12000, over the 10000 budget.
    EXPECT_EQ (instrument.getSampleMemoryInUse(), 8000u);
    group->deleteZones();
    // Deleting the zones returns their memory to the budget.
    EXPECT_EQ (instrument.getSampleMemoryInUse(), 0u);
}
