// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/DemoInstrument.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace testsupport
{
namespace demo
{
namespace
{
constexpr double pi = 3.14159265358979323846;

/** A tone: the amplitudes of harmonics 1, 2, 3... at the attack and while it
    sustains (the attack settles into the sustain over settleSeconds), and its
    peak as a fraction of full scale. */
struct Timbre
{
    std::vector<double> attack;
    std::vector<double> sustain;
    double peak = 0.3;
    double settleSeconds = 0.3;
};

struct Layer
{
    const char* name;
    int velocityLow, velocityHigh;
    Timbre timbre;
};

/** A sample of a tone at the pitch of rootKey, looped over a whole number of
    periods once it has settled, so the loop repeats the waveform exactly. */
struct ToneSample
{
    EmbeddedBlock block;
    uint64_t frames = 0, loopStart = 0, loopEnd = 0;
};

// The loop starts once the attack has settled and spans between these lengths.
constexpr double loopStartSeconds = 0.35;
constexpr double shortestLoopSeconds = 0.2, longestLoopSeconds = 0.45;
// Frames past the loop end: room for the interpolation's look-ahead.
constexpr uint64_t tailFrames = 16;
constexpr double fadeInSeconds = 0.004;   // keeps the first frame from clicking

/** The loop length in frames: the whole number of periods, within the bounds,
    that comes closest to a whole number of frames. */
uint64_t loopFrames (double periodFrames)
{
    const double shortest = shortestLoopSeconds * sampleRate, longest = longestLoopSeconds * sampleRate;
    double best = 0.0, bestError = 1.0;
    for (int periods = std::max (1, static_cast<int> (std::ceil (shortest / periodFrames)));
         periods * periodFrames <= longest; ++periods)
    {
        const double length = periods * periodFrames;
        const double error = std::fabs (length - std::round (length));
        if (best == 0.0 || error < bestError)
        {
            best = length;
            bestError = error;
        }
    }
    return static_cast<uint64_t> (std::round (best));
}

ToneSample toneSample (int rootKey, const Timbre& timbre)
{
    const double frequency = noteFrequency (rootKey);
    ToneSample tone;
    tone.loopStart = static_cast<uint64_t> (loopStartSeconds * sampleRate);
    tone.loopEnd = tone.loopStart + loopFrames (sampleRate / frequency);
    tone.frames = tone.loopEnd + tailFrames;

    double loudest = 0.0;
    for (double a : timbre.attack)
        loudest += std::fabs (a);
    const double scale = loudest > 0.0 ? timbre.peak / loudest : 0.0;

    std::vector<double> values (tone.frames);
    for (uint64_t i = 0; i < tone.frames; ++i)
    {
        const double t = static_cast<double> (i) / sampleRate;
        const double settled = std::min (1.0, t / timbre.settleSeconds);
        const double towardSustain = 1.0 - (1.0 - settled) * (1.0 - settled);
        double v = 0.0;
        for (size_t h = 0; h < timbre.attack.size(); ++h)
        {
            const double sustain = h < timbre.sustain.size() ? timbre.sustain[h] : 0.0;
            const double amplitude = timbre.attack[h] + (sustain - timbre.attack[h]) * towardSustain;
            // Harmonics above the Nyquist frequency would fold back as noise.
            if (frequency * static_cast<double> (h + 1) < 0.45 * sampleRate)
                v += amplitude * std::sin (2.0 * pi * frequency * static_cast<double> (h + 1) * t);
        }
        values[i] = v * scale * std::min (1.0, t / fadeInSeconds);
    }

    tone.block.bytesPerSample = 2;
    tone.block.sampleRate = sampleRate;
    tone.block.numChannels = 1;
    tone.block.shorts.reserve (values.size());
    for (double v : values)
        tone.block.shorts.push_back (static_cast<int16_t> (std::lround (std::clamp (v, -1.0, 1.0) * 32767.0)));
    return tone;
}

/** A zone playing the tone on keys keyLow to keyHigh and the layer's velocities. */
ZubZone toneZone (const std::string& path, const ToneSample& tone, int rootKey, int keyLow, int keyHigh,
                  int velocityLow, int velocityHigh, float releaseMs)
{
    namespace f = zoneField;
    ZubRecord record = zoneRecord (tone.frames);
    record.i32 (f::rootKey, rootKey).i32 (f::keyLow, keyLow).i32 (f::keyHigh, keyHigh);
    record.i32 (f::velocityLow, velocityLow).i32 (f::velocityHigh, velocityHigh);
    record.i32 (f::loopMode, 2).u64 (f::loopStartFrame, tone.loopStart).u64 (f::loopEndFrame, tone.loopEnd);
    record.f32 (f::attackMs, 1.0f).f32 (f::releaseMs, releaseMs);
    return embeddedZone (path, tone.block, record);
}

/** Zones at these root keys, each covering the keys up to the next zone's
    range, the first from note 0 and the last up to keyHigh; one zone per root
    and layer. */
void addKeyMap (ZubGroup& group, const std::string& prefix, const std::vector<int>& roots, int keyHigh,
                const std::vector<Layer>& layers, float releaseMs)
{
    for (size_t r = 0; r < roots.size(); ++r)
    {
        const int low = r == 0 ? 0 : (roots[r - 1] + roots[r]) / 2 + 1;
        const int high = r + 1 == roots.size() ? keyHigh : (roots[r] + roots[r + 1]) / 2;
        for (const auto& layer : layers)
        {
            const auto path = prefix + "-" + layer.name + "-" + std::to_string (roots[r]) + ".wav";
            group.zones.push_back (toneZone (path, toneSample (roots[r], layer.timbre), roots[r], low, high,
                                             layer.velocityLow, layer.velocityHigh, releaseMs));
        }
    }
}

ZubGroup toneGroup (const std::string& name, int trigger, bool activeAtLoad)
{
    namespace f = groupField;
    ZubGroup group = playableGroup (name);
    group.settings.i32 (f::trigger, trigger).i32 (f::active, activeAtLoad ? 1 : 0);
    return group;
}

constexpr int triggerAlways = 0, triggerManual = 5;
} // namespace

double noteFrequency (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

std::string layout()
{
    // The built-in background (593 x 242) with its painted knob captions, the
    // built-in button image (index 0 names no image of the layout), fader thumb
    // and meter bars.
    return R"LAYOUT(<?xml version="1.0" encoding="UTF-8"?>
<player width="593" height="242">
<images/>
<label x="173" y="62" width="290" height="21" 2="1" 7="15" 16777957="ffffffff"/>
<label x="149" y="82" width="200" height="23" 2="2" 16777957="ffffffff"/>
<button x="352" y="85" width="17" height="17" 2="6" 1="0"/>
<button x="374" y="85" width="17" height="17" 2="7" 1="0"/>
<label x="394" y="82" width="70" height="23" 8="group" 7="11" 16777957="ffc8c8c8"/>
<button x="471" y="82" width="24" height="22" 2="9" 1="0"/>
<meter x="479" y="67" width="2" height="14" 2="1"/>
<meter x="485" y="67" width="2" height="14" 2="2"/>
<meter x="491" y="67" width="2" height="14" 2="3"/>
<meter x="497" y="67" width="2" height="14" 2="4"/>
<knob x="75" y="123" width="40" height="40" 2="101" 16782198="66dfc4c4" 16782197="7fdadadc"/>
<knob x="148" y="124" width="40" height="40" 2="102" 16782198="66dfc4c4" 16782197="7fdadadc"/>
<knob x="222" y="123" width="40" height="40" 2="103" 16782198="66dfc4c4" 16782197="7fdadadc"/>
<knob x="309" y="124" width="40" height="40" 2="104" 16782198="66dfc4c4" 16782197="7fdadadc"/>
<knob x="393" y="124" width="40" height="40" 2="2" 16782198="66dfc4c4" 16782197="7fdadadc"/>
<knob x="477" y="124" width="40" height="40" 2="3" 16782198="66dfc4c4" 16782197="7fdadadc"/>
<fader x="545" y="50" width="31" height="104" 2="100"/>
<label x="530" y="154" width="62" height="16" 8="group level" 7="11" 16777957="ffffffff"/>
<keyboard x="9" y="180" width="574" height="60" 4="24,96"/>
</player>)LAYOUT";
}

ZubFile instrument()
{
    namespace f = instrumentField;
    ZubFile file = playableFile (true);
    file.name = instrumentName;
    file.vendor = "Ostrel DSP";
    file.infoText = "A demo instrument of synthesised tones.";
    // Every sample in memory: the demo is small.
    file.settings = instrumentRecord (false, true, 32);
    file.settings.i32 (f::velocityMinDb, -30).u32 (f::backgroundColour, 0xff2f6f8fu);
    file.layout = layout();

    const std::vector<int> roots { 36, 48, 60, 72, 84 };

    // Soft: nearly a sine; bright: more and stronger overtones that fade into
    // the sustain. Both keep the fundamental the strongest partial.
    const std::vector<Layer> glass {
        { "soft", 0, softLayerTop, { { 1.0, 0.3, 0.12, 0.05 }, { 1.0, 0.18, 0.05, 0.0 }, 0.28, 0.3 } },
        { "bright", softLayerTop + 1, 127, { { 1.0, 0.6, 0.45, 0.3, 0.2, 0.12 }, { 1.0, 0.3, 0.12, 0.05 }, 0.4, 0.25 } },
    };
    ZubGroup keys = toneGroup (firstGroupName, triggerManual, true);
    addKeyMap (keys, "glass", roots, 127, glass, 350.0f);
    file.groups.push_back (keys);

    // Odd partials, steady from the start.
    const std::vector<Layer> reed {
        { "soft", 0, softLayerTop, { { 1.0, 0.05, 0.3, 0.0, 0.15 }, { 1.0, 0.05, 0.3, 0.0, 0.15 }, 0.26, 0.05 } },
        { "bright", softLayerTop + 1, 127, { { 1.0, 0.1, 0.45, 0.05, 0.3, 0.0, 0.2 }, { 1.0, 0.1, 0.45, 0.05, 0.3, 0.0, 0.2 }, 0.36, 0.05 } },
    };
    ZubGroup organ = toneGroup (switchGroupName, triggerManual, false);
    addKeyMap (organ, "reed", roots, 127, reed, 120.0f);
    file.groups.push_back (organ);

    const std::vector<Layer> sub { { "sub", 0, 127, { { 1.0, 0.2 }, { 1.0, 0.1 }, 0.35, 0.2 } } };
    ZubGroup bass = toneGroup (auxGroupName, triggerAlways, true);
    bass.settings.i32 (groupField::keyLow, 0).i32 (groupField::keyHigh, bassKeyHigh);
    bass.settings.i32 (groupField::outputPair, auxOutputPair).f32 (groupField::level, -3.0f);
    addKeyMap (bass, "sub", { 28, 40 }, bassKeyHigh, sub, 250.0f);
    file.groups.push_back (bass);
    return file;
}
} // namespace demo
} // namespace testsupport
