// SPDX-License-Identifier: GPL-3.0-or-later
// The 93 host parameters: order, IDs, names, ranges and the record field each
// one writes (by its byte offset in the settings records).
#include "tests/processor/ProcessorRig.h"

#include "engine/MGroup.h"
#include "engine/MZone.h"
#include "tests/support/EnginePlayer.h"
#include "tests/support/RenderSeam.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace testsupport;

namespace
{
// Which settings record a parameter writes: the instrument's own record, or the record of one
// group picked by the row's groupIndex.
enum class Record
{
    instrument,
    group
};

// One expected host parameter, with its identity, its range in host units and the field it must
// write. The rows are compared against the processor in host index order.
struct ParameterRow
{
    std::string id;
    std::string name;
    std::string label;
    // For rows with isBool set, the tests check only the type and a default of 0; minimum,
    // maximum, defaultValue and skew are not compared.
    float minimum, maximum, defaultValue, skew;
    bool isBool;
    Record record;
    size_t offset;     // the field written
    // -1 on instrument rows; 0 to 9 on group rows, matching the engine's group index.
    int groupIndex;    // for group parameters
    // Glide Time has 1000 because the host sets seconds and the field keeps milliseconds, so 0.25
    // s is stored as 250. Every other row has 1.
    float scale;       // field value per host value
};

// Builds the 93 rows in the host's order: 23 instrument and effect rows, then 7 rows for each of
// 10 groups (23 + 70 = 93). A row's position in the vector is its expected parameter index, so
// reordering rows changes what every test expects.
std::vector<ParameterRow> expectedParameters()
{
    namespace f = instrumentField;
    // IDs are not in numeric order. Order here follows the host list, not the IDs, and the test
    // below checks both.
    std::vector<ParameterRow> rows = {
        { "2", "Gain", "dB", -60, 6, 0, 1, false, Record::instrument, f::volume, -1, 1 },
        { "3", "Pan", "", -1, 1, 0, 1, false, Record::instrument, f::pan, -1, 1 },
        { "1", "Glide Time", "s", 0, 1, 0, 0.2f, false, Record::instrument, f::glideTime, -1, 1000 },
        { "10", "Filter Cutoff Frequency", "", 0, 1, 1, 0.2f, false, Record::instrument, f::filterCutoff, -1, 1 },
        { "4", "LFO Rate", "hz", 0.001f, 20, 1, 1, false, Record::instrument, f::lfoRate, -1, 1 },
        { "5", "LFO Depth", "", 0, 1, 1, 1, false, Record::instrument, f::lfoDepth, -1, 1 },
        { "200", "Distortion Enable", "", 0, 1, 0, 1, true, Record::instrument, f::distortionEnable, -1, 1 },
        { "400", "Distortion Drive", "", 0, 1, 0, 1, false, Record::instrument, f::distortionDrive, -1, 1 },
        { "401", "Distortion Gain", "", 0, 1, 0, 1, false, Record::instrument, f::distortionGain, -1, 1 },
        { "402", "Distortion Mix", "", 0, 1, 0, 1, false, Record::instrument, f::distortionMix, -1, 1 },
        { "201", "Delay Enable", "", 0, 1, 0, 1, true, Record::instrument, f::delayEnable, -1, 1 },
        { "405", "Delay Time", "s", 0, 8, 0, 1, false, Record::instrument, f::delayTime, -1, 1 },
        { "406", "Delay Feedback", "", 0, 1, 0, 1, false, Record::instrument, f::delayFeedback, -1, 1 },
        { "407", "Delay Mix", "", 0, 1, 0, 1, false, Record::instrument, f::delayMix, -1, 1 },
        { "202", "Chorus Enable", "", 0, 1, 0, 1, true, Record::instrument, f::chorusEnable, -1, 1 },
        { "409", "Chorus Mod", "", 0, 1, 0, 1, false, Record::instrument, f::chorusMod, -1, 1 },
        { "408", "Chorus Frequency", "", 0, 1, 0, 1, false, Record::instrument, f::chorusFrequency, -1, 1 },
        { "410", "Chorus Mix", "", 0, 1, 0, 1, false, Record::instrument, f::chorusMix, -1, 1 },
        { "203", "Reverb Enable", "", 0, 1, 0, 1, true, Record::instrument, f::reverbEnable, -1, 1 },
        { "411", "Reverb Size", "", 0, 1, 0, 1, false, Record::instrument, f::reverbSize, -1, 1 },
        { "412", "Reverb Damping", "", 0, 1, 0, 1, false, Record::instrument, f::reverbDamping, -1, 1 },
        { "413", "Reverb Width", "", 0, 1, 0, 1, false, Record::instrument, f::reverbWidth, -1, 1 },
        { "414", "Reverb Mix", "", 0, 1, 0, 1, false, Record::instrument, f::reverbMix, -1, 1 },
    };
    // Template for the seven per-group parameters. These are expanded once per group, with the
    // group number spliced into the ID and the name.
    struct GroupRow
    {
        const char* code;
        const char* shortName;
        const char* label;
        float minimum, maximum, defaultValue;
        size_t offset;
    };
    const GroupRow groupRows[] = {
        { "100", "Gain", "dB", -60, 6, 0, groupField::level },
        { "106", "Pan", "", -1, 1, 0, groupField::pan },
        { "107", "Tune", "semitone", -12, 12, 0, groupField::tune },
        { "101", "Attack", "", 0, 2, 1, groupField::attackScale },
        { "102", "Decay", "", 0, 2, 1, groupField::decayScale },
        { "103", "Sustain", "", 0, 2, 1, groupField::sustainScale },
        { "104", "Release", "", 0, 2, 1, groupField::releaseScale },
    };
    // k counts groups from 1 for names but IDs and groupIndex use k - 1. For example, k = 3 with
    // Tune gives ID "2 107", name "Group 3 Tune", groupIndex 2 and host index 23 + 7 * 2 + 2 = 39.
    for (int k = 1; k <= 10; ++k)
        for (const auto& g : groupRows)
            rows.push_back ({ std::to_string (k - 1) + " " + g.code, "Group " + std::to_string (k) + " " + g.shortName, g.label,
                              g.minimum, g.maximum, g.defaultValue, 1, false, Record::group, g.offset, k - 1, 1 });
    return rows;
}

// Copies the raw bytes of a settings record, so a before and after snapshot can be compared byte
// for byte.
std::vector<uint8_t> bytesOf (const void* record, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*> (record);
    return { bytes, bytes + size };
}

// Reads a 4-byte float at a byte offset through memcpy, so the offset needs no alignment. Offset +
// 4 must lie within the vector.
float floatAt (const std::vector<uint8_t>& record, size_t offset)
{
    float value;
    std::memcpy (&value, record.data() + offset, 4);
    return value;
}

// Same as floatAt for the 32-bit ints that bool parameters write.
int32_t intAt (const std::vector<uint8_t>& record, size_t offset)
{
    int32_t value;
    std::memcpy (&value, record.data() + offset, 4);
    return value;
}

/** Offsets of the bytes that differ between two records. */
std::vector<size_t> changedBytes (const std::vector<uint8_t>& before, const std::vector<uint8_t>& after)
{
    // Walks only before.size(), so both snapshots must come from a record of the same size.
    std::vector<size_t> changed;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i])
            changed.push_back (i);
    return changed;
}

// Looks a parameter up by host index and treats it as ranged. Every test reaches parameters this
// way, so the index is the host's order.
juce::RangedAudioParameter& parameter (CKelvo& p, int index)
{
    return *dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[index]);
}

/** A processor with a loaded instrument of two groups. */
struct LoadedProcessor
{
    ProcessorRig rig;
    CKelvo* processor = nullptr;

    // Writes an embedded instrument with the given number of groups into a "lib" folder. It then
    // registers that folder, creates the processor and waits for the file to load. The result of
    // the wait goes to loaded, which every test asserts before touching the engine.
    explicit LoadedProcessor (int groups = 2)
    {
        const auto path = rig.writeInstrument ("lib/two.zub", embeddedInstrument ("Two", groups));
        rig.storeInstrumentsFolder (rig.folder.file ("lib"));
        processor = &rig.make();
        loaded = rig.waitLoaded (path);
    }
    bool loaded = false;
};
} // namespace

// Checks each of the 93 parameters against its row: ID, name, label, index, bool-ness, range,
// skew, continuity, default and category.
TEST (ProcessorParameters, TreeMatchesTheHostListInOrder)
{
    ProcessorRig rig;
    CKelvo& p = rig.make();
    const auto rows = expectedParameters();
    ASSERT_EQ (rows.size(), 93u);
    ASSERT_EQ (p.getParameters().size(), 93);

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        auto& param = parameter (p, static_cast<int> (i));
        const auto label = "index " + std::to_string (i) + " " + row.name;
        EXPECT_EQ (param.getParameterID(), juce::String (row.id)) << label;
        EXPECT_EQ (param.getName (100), juce::String (row.name)) << label;
        EXPECT_EQ (param.getLabel(), juce::String (row.label)) << label;
        EXPECT_EQ (param.getParameterIndex(), static_cast<int> (i)) << label;
        const auto& range = param.getNormalisableRange();
        // Bool parameters are identified by their JUCE type. For them only the default (off) is
        // checked before moving on.
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (&param) != nullptr, row.isBool) << label;
        if (row.isBool)
        {
            EXPECT_EQ (param.getDefaultValue(), 0.0f) << label;
            continue;
        }
        EXPECT_FLOAT_EQ (range.start, row.minimum) << label;
        EXPECT_FLOAT_EQ (range.end, row.maximum) << label;
        EXPECT_FLOAT_EQ (range.skew, row.skew) << label;
        // An interval of 0 means the range is continuous, with no snapping to steps.
        EXPECT_EQ (range.interval, 0.0f) << label;
        // The default is normalised inside the parameter, so it is converted back to host units
        // before comparing with the row's plain value.
        EXPECT_NEAR (range.convertFrom0to1 (param.getDefaultValue()), row.defaultValue, 1e-5f) << label;
        EXPECT_EQ (param.getCategory(), juce::AudioProcessorParameter::genericParameter) << label;
    }
}

// Pins the tree the host displays: three top groups, four effect subgroups and ten group
// subgroups.
TEST (ProcessorParameters, GroupsAndSubgroupsAreNamedAsTheHostShowsThem)
{
    ProcessorRig rig;
    CKelvo& p = rig.make();
    const auto& tree = p.getParameterTree();
    const auto top = tree.getSubgroups (false);
    ASSERT_EQ (top.size(), 3);
    EXPECT_EQ (top[0]->getID(), "instrument");
    EXPECT_EQ (top[0]->getName(), "Instrument Parameters");
    EXPECT_EQ (top[1]->getID(), "fxs");
    EXPECT_EQ (top[1]->getName(), "Effect Parameters");
    EXPECT_EQ (top[2]->getID(), "groups");
    EXPECT_EQ (top[2]->getName(), "Group Parameters");

    const auto effects = top[1]->getSubgroups (false);
    ASSERT_EQ (effects.size(), 4);
    const char* effectIds[] = { "dist", "delay", "chorus", "reverb" };
    const char* effectNames[] = { "Distortion Parameters", "Delay Parameters", "Chorus Parameters", "Reverb Parameters" };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (effects[i]->getID(), effectIds[i]);
        EXPECT_EQ (effects[i]->getName(), effectNames[i]);
    }

    const auto groups = top[2]->getSubgroups (false);
    ASSERT_EQ (groups.size(), 10);
    // Group IDs end in a space and their names carry two spaces before "Parameters". The test pins
    // exactly this text.
    EXPECT_EQ (groups[0]->getID(), "Group 1 ");
    EXPECT_EQ (groups[0]->getName(), "Group 1  Parameters");
    EXPECT_EQ (groups[9]->getID(), "Group 10 ");
    // getSubgroups (true) recurses, so nested subgroups are checked too. Each must use "-" as its
    // separator.
    for (const auto* group : tree.getSubgroups (true))
        EXPECT_EQ (group->getSeparator(), "-") << group->getID();
}

// For every parameter of the instrument and of the two loaded groups, sets a normalised value. It
// then checks that the target field holds it in field units and that no other byte of the record
// moved.
TEST (ProcessorParameters, EachWritesOnlyItsOwnFieldInHostUnits)
{
    LoadedProcessor fixture;
    ASSERT_TRUE (fixture.loaded);
    CKelvo& p = *fixture.processor;
    ASSERT_EQ (p.engine.getGroupCount(), 2);

    const auto rows = expectedParameters();
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        // Rows for groups 2 to 9 have no group record here; the next test covers them.
        if (row.record == Record::group && row.groupIndex >= 2)
            continue;   // groups the instrument lacks: next test
        const auto label = "index " + std::to_string (i) + " " + row.name;
        auto& param = parameter (p, static_cast<int> (i));
        const void* record = row.record == Record::instrument ? static_cast<const void*> (&p.engine.settings)
                                                               : static_cast<const void*> (&p.engine.getGroup (row.groupIndex)->settings);
        const size_t size = row.record == Record::instrument ? instrumentField::recordSize : groupField::recordSize;

        // Two values per parameter: 0.75, then back to 0. For example, Gain at 0.75 is -60 + 0.75
        // * 66 = -10.5 dB.
        for (const float normalised : { 0.75f, 0.0f })
        {
            const auto before = bytesOf (record, size);
            param.setValueNotifyingHost (normalised);
            const auto after = bytesOf (record, size);
            if (row.isBool)
            {
                // A bool field is written as a 32-bit int: 0.75 gives 1 and 0 gives 0.
                EXPECT_EQ (intAt (after, row.offset), normalised > 0.5f ? 1 : 0) << label;
            }
            else
            {
                // The expected field value is the host-unit value times the row's scale. Glide
                // Time, for instance, gets seconds times 1000.
                const float expected = param.getNormalisableRange().convertFrom0to1 (normalised) * row.scale;
                EXPECT_NEAR (floatAt (after, row.offset), expected, 1e-4f) << label << " at " << normalised;
            }
            // Any changed byte outside the 4-byte field fails, which catches writes that spill
            // into neighbouring fields.
            for (size_t offset : changedBytes (before, after))
                EXPECT_TRUE (offset >= row.offset && offset < row.offset + 4) << label << " also changed byte " << offset;
        }
    }
}

// With a two-group instrument, parameters for groups 3 to 10 must leave both group records and the
// instrument record untouched. The group count must also stay at 2.
TEST (ProcessorParameters, GroupParameterOfAMissingGroupChangesNothing)
{
    LoadedProcessor fixture;
    ASSERT_TRUE (fixture.loaded);
    CKelvo& p = *fixture.processor;
    const auto first = bytesOf (&p.engine.getGroup (0)->settings, groupField::recordSize);
    const auto second = bytesOf (&p.engine.getGroup (1)->settings, groupField::recordSize);
    const auto instrument = bytesOf (&p.engine.settings, instrumentField::recordSize);

    // Group 3 Tune (index 23 + 7 * 2 + 2) to 5 semitones, and every parameter of groups 3 to 10.
    auto& tune = parameter (p, 39);
    ASSERT_EQ (tune.getName (100), "Group 3 Tune");
    // The Tune range is -12 to 12 with skew 1, so 5 semitones normalises to (5 + 12) / 24.
    tune.setValueNotifyingHost (tune.convertTo0to1 (5.0f));
    // Index 37 is the first parameter of group 3 (23 + 7 * 2), and 93 is the end of the list. This
    // sweep also sets Tune at 39 again.
    for (int index = 37; index < 93; ++index)
        parameter (p, index).setValueNotifyingHost (0.9f);

    EXPECT_EQ (p.engine.getGroupCount(), 2);
    EXPECT_EQ (bytesOf (&p.engine.getGroup (0)->settings, groupField::recordSize), first);
    EXPECT_EQ (bytesOf (&p.engine.getGroup (1)->settings, groupField::recordSize), second);
    EXPECT_EQ (bytesOf (&p.engine.settings, instrumentField::recordSize), instrument);
}

TEST (ProcessorParameters, AGroupParameterIsPlayedFromTheNextOfflineBlockAndSoonLive)
{
    // The host sets the first group's gain between two blocks. Offline (an
    // export) the next block plays it whatever the streaming thread is doing
    // (here: held by another client's work), so two exports of one project are
    // the same. Live it lands soon, also when the streaming thread's wake-up
    // found the instrument's lock busy (a rate change's walk over the zones;
    // here: the lock held) and nothing else wakes that thread again; nothing
    // recomputes the zones outside that lock meanwhile.
    const float quieter = std::pow (10.0f, -12.0f / 20.0f);
    // The same scenario runs twice, first offline and then live, each with a freshly loaded
    // processor.
    for (const bool offline : { true, false })
    {
        const std::string label = offline ? "offline" : "live";
        LoadedProcessor fixture;
        ASSERT_TRUE (fixture.loaded) << label;
        CKelvo& p = *fixture.processor;
        p.prepareToPlay (44100.0, 64);
        p.setNonRealtime (offline);
        renderLeft (p, 2, 64);
        StreamThreadHold streaming;   // after the processor's engine in every sweep
        const MZone* zone = p.engine.getGroup (0)->getZone (0);
        ASSERT_NE (zone, nullptr) << label;
        const float before = mrecord::load (zone->gain);
        auto& gain = parameter (p, 23);
        ASSERT_EQ (gain.getName (100), "Group 1 Gain") << label;
        // Passes when the first zone's gain is within a relative 1e-4 of its old value times the
        // linear factor for -12 dB (about 0.251).
        const auto landed = [&] { return std::abs (mrecord::load (zone->gain) - before * quieter) < 1e-4f * before; };

        if (offline)
        {
            // With the streaming thread held, the only way the gain can land is the offline block
            // itself.
            ASSERT_TRUE (streaming.hold()) << label;
            gain.setValueNotifyingHost (gain.convertTo0to1 (-12.0f));
            renderLeft (p, 1, 64, midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 } }));
            EXPECT_TRUE (landed()) << label << ": the next block played it (" << mrecord::load (zone->gain) << " of " << before << ")";
            streaming.release();
        }
        else
        {
            // Holds the engine's stream lock so that the streaming thread's sweep finds it busy.
            auto& zonesLock = MRenderSeam::streamLock (p.engine);
            zonesLock.lock();
            gain.setValueNotifyingHost (gain.convertTo0to1 (-12.0f));
            // Records whether the streaming thread's sweep passed while the lock was held. The
            // lock is released before asserting, so a failure cannot leave it locked.
            const bool met = streaming.sweepPassed();
            // While the lock is held, the zone gain must still equal the old value.
            EXPECT_EQ (mrecord::load (zone->gain), before) << label << ": recomputed outside the lock";
            zonesLock.unlock();
            ASSERT_TRUE (met) << label;
            renderLeft (p, 4, 64);
            // After unlocking, the new gain must reach the zone within the 2000 passed to waitFor,
            // with nothing else waking the streaming thread.
            EXPECT_TRUE (waitFor (landed, 2000)) << label << ": still " << mrecord::load (zone->gain) << " of " << before;
        }
    }
}

TEST (ProcessorParameters, GainIsAppliedAndCutoffFollowsItsSkew)
{
    LoadedProcessor fixture;
    ASSERT_TRUE (fixture.loaded);
    CKelvo& p = *fixture.processor;

    auto& gain = parameter (p, 0);
    gain.setValueNotifyingHost (gain.convertTo0to1 (-12.0f));
    // The volume field keeps decibels, not a linear factor.
    EXPECT_FLOAT_EQ (p.engine.settings.volume, -12.0f);
    // Applied: the render loop takes the new target at its next block.
    p.prepareToPlay (44100.0, 64);
    // One 64-sample block with 32 channels and no MIDI is enough for the render loop to pick up
    // the new target.
    juce::AudioBuffer<float> buffer (32, 64);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    // The target is linear: 10^(-12 / 20) ≈ 0.2512.
    EXPECT_NEAR (p.engine.getVolumeTarget(), std::pow (10.0f, -12.0f / 20.0f), 1e-5f);

    auto& cutoff = parameter (p, 3);
    cutoff.setValueNotifyingHost (0.5f);
    // The cutoff skew is 0.2, so 0.5 normalised maps to 0.5^(1 / 0.2) = 0.5^5 = 0.03125 on the 0
    // to 1 range.
    EXPECT_NEAR (p.engine.settings.filterCutoff, 0.03125f, 1e-6f);

    auto& glide = parameter (p, 2);
    glide.setValueNotifyingHost (glide.convertTo0to1 (0.25f));
    EXPECT_NEAR (p.engine.settings.glideTime, 250.0f, 0.01f);   // seconds in, milliseconds kept
}

TEST (ProcessorParameters, ConstructionWritesNothingAndLoadsLeaveHostValuesAlone)
{
    ProcessorRig rig;
    const auto path = rig.writeInstrument ("lib/a.zub", embeddedInstrument ("A"));
    CKelvo& p = rig.make();
    // The engine keeps its own defaults, not the parameters' (LFO Depth 1, cutoff 1 ...).
    const MInstrument fresh;
    // Compared with a default-constructed MInstrument, the settings record must be byte-identical
    // right after construction.
    EXPECT_EQ (bytesOf (&p.engine.settings, instrumentField::recordSize), bytesOf (&fresh.settings, instrumentField::recordSize));

    auto& gain = parameter (p, 0);
    // The host value is set before the load, so the test can see which side the load changes.
    gain.setValueNotifyingHost (gain.convertTo0to1 (-12.0f));
    p.loadInstrument (-1, path, {}, false);
    ASSERT_TRUE (rig.waitLoaded (path));
    // After the load, the engine holds the file's volume while the parameter still reports the
    // host's -12 dB. Loading neither pushes the host value into the engine nor resets the
    // parameter.
    EXPECT_FLOAT_EQ (p.engine.settings.volume, 0.0f);   // the file's
    EXPECT_NEAR (gain.convertFrom0to1 (gain.getValue()), -12.0f, 1e-4f);   // the host's
}

// For the instrument and the two loaded groups, each parameter is fed NaN and both infinities. The
// record, the value read back and the displayed text must all stay unchanged.
TEST (ProcessorParameters, AValueThatIsNotAFiniteNumberIsIgnored)
{
    LoadedProcessor fixture;
    ASSERT_TRUE (fixture.loaded);
    CKelvo& p = *fixture.processor;
    const auto rows = expectedParameters();
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        if (row.record == Record::group && row.groupIndex >= 2)
            continue;
        const auto label = "index " + std::to_string (i) + " " + row.name;
        auto& param = parameter (p, static_cast<int> (i));
        const void* record = row.record == Record::instrument ? static_cast<const void*> (&p.engine.settings)
                                                               : static_cast<const void*> (&p.engine.getGroup (row.groupIndex)->settings);
        const size_t size = row.record == Record::instrument ? instrumentField::recordSize : groupField::recordSize;

        // Sets a known finite value first, so there is a definite last number to read back after
        // the bad ones.
        param.setValueNotifyingHost (0.75f);
        const auto before = bytesOf (record, size);
        const auto text = param.getCurrentValueAsText();
        // The way a VST2 host's value arrives.
        for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity() })
        {
            param.setValueNotifyingHost (bad);
            EXPECT_EQ (bytesOf (record, size), before) << label << " " << bad;
            // Compared exactly, since 0.75 was stored as is and nothing should have written since.
            EXPECT_EQ (param.getValue(), 0.75f) << label << " " << bad << ": the host reads back the last number";
            EXPECT_EQ (param.getCurrentValueAsText(), text) << label << " " << bad;
        }
    }
}
