// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MZone.h"

#include "engine/MEmbeddedSoundFile.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MVoice.h"
#include "engine/MWaveFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace
{
// Zone and group levels beyond this are treated as this: a file cannot ask for
// a gain that would overflow the mix.
constexpr float maxLevelDb = 60.0f;

float finiteOr (float value, float fallback) { return std::isfinite (value) ? value : fallback; }

float envelopeCoefficient (float timeMs, float sampleRate, float whenZero)
{
    if (! (timeMs > 0.0f))
        return whenZero;
    return 1.0f - std::exp (-1.0f / (timeMs * sampleRate / 1000.0f));
}

int16_t saturate16 (float value)
{
    if (value >= 32767.0f)
        return 32767;
    if (value <= -32768.0f)
        return -32768;
    return static_cast<int16_t> (value);   // truncates toward zero
}
} // namespace

MZone::MZone (MInstrument* owner, const std::string& samplePath, std::FILE* stream, int64_t position,
              bool headLater)
    : instrument (owner), headAtPrepare (headLater)
{
    streaming = instrument->isPoolStreaming();
    sixteenBit = instrument->isPoolSixteenBit();
    streamFrames = instrument->getPoolStreamFrames();
    openSound (samplePath, stream, position);
    headAtPrepare = false;
}

MZone::~MZone()
{
    // Voices may still play this zone; none may outlive it, and none may start a
    // waiting note on a zone that is going away.
    instrument->silenceAllVoices();
    sound.reset();
    freeSamples();
}

bool MZone::openSound (const std::string& samplePath, std::FILE* stream, int64_t position)
{
    const bool hadSound = sound != nullptr;
    sound.reset();
    if (stream != nullptr)
        sound = std::make_unique<MEmbeddedSoundFile>();
    else
        sound = std::make_unique<MWaveFile>();

    const bool opened = sound->open (samplePath, stream, position);
    soundRate = opened ? sound->getSampleRate() : 0;
    soundFrames = opened ? sound->getNumFrames() : 0;
    mono = sound->getNumChannels() == 1;
    if (opened)
    {
        const uint64_t frames = soundFrames;
        settings.endFrame = frames > 0 ? frames - 1 : 0;

        if (! hadSound)
        {
            settings.loopMode = MZoneLoopMode::None;
            settings.attackMs = 0.0f;
            settings.decayMs = 0.0f;
            settings.sustainDb = 0.0f;
            settings.releaseMs = 100.0f;
        }

        if (sound->hasLoop())
        {
            if (! hadSound)
                settings.loopMode = MZoneLoopMode::Loop;
            settings.loopStartFrame = static_cast<uint64_t> (std::max<int64_t> (sound->getLoopStart(), 0));
            settings.loopEndFrame = static_cast<uint64_t> (std::max<int64_t> (sound->getLoopEnd(), 0));
        }
        else
        {
            settings.loopStartFrame = 0;
            settings.loopEndFrame = settings.endFrame;
        }

        if (sound->hasSamplerInfo() && ! hadSound)
            settings.rootKey = sound->getRootNote();

        if (frames > 0)
        {
            if (streaming && ! headAtPrepare)
                preloadStreamHead();
            else if (! streaming)
                loadWholeSample();
        }

        updateGains();
        loaded = true;
    }
    return opened;
}

bool MZone::isPlayable() const
{
    return loaded && soundFrames > 0 && memoryFrames > 0;
}

void MZone::prepare()
{
    const uint64_t n = getNumFrames();
    if (n == 0)
        return;   // nothing to play; the reader leaves such a zone out

    auto& s = settings;
    if (s.endFrame >= n)
        s.endFrame = n - 1;
    if (s.startFrame >= n)
        s.startFrame = n - 1;
    if (s.endFrame == 0)
        s.endFrame = 1;
    if (s.startFrame >= s.endFrame)
        s.startFrame = s.endFrame - 1;
    if (s.loopEndFrame > s.endFrame)
        s.loopEndFrame = s.endFrame;
    if (s.loopStartFrame < s.startFrame)
        s.loopStartFrame = s.startFrame;
    if (s.loopEndFrame == 0)
        s.loopEndFrame = 1;
    if (s.loopStartFrame >= s.loopEndFrame)
        s.loopStartFrame = s.loopEndFrame - 1;

    // The crossfade source is read before the head, so that a loop end inside the
    // head blends into the frames before the loop start rather than into silence.
    if (s.crossfadeMode > 0)
        readCrossfadeSource();
    else
        crossfadeSource.reset();

    if (streaming)
    {
        preloadStreamHead();
    }
    else if (s.crossfadeMode > 0 && loops())
    {
        // Voices from memory play the loop's fade as streamed voices do. A
        // second prepare blends fresh frames, not the blend of the first.
        if (memoryBlended && sound != nullptr)
        {
            sound->reopen();
            loadWholeSample();
        }
        void* memory = sixteenBit ? static_cast<void*> (shortSamples.get()) : static_cast<void*> (floatSamples.get());
        if (memory != nullptr)
        {
            blendLoopEnd (memory, 0, 0, memoryFrames);
            memoryBlended = true;
        }
    }
}

void MZone::readCrossfadeSource()
{
    if (! crossfadeSource)
    {
        crossfadeSource.reset (new (std::nothrow) float[crossfadeSourceValues]);
        if (! crossfadeSource)
            return;
    }
    std::fill_n (crossfadeSource.get(), crossfadeSourceValues, 0.0f);

    const auto length = static_cast<uint64_t> (getCrossfadeLength());
    if (settings.loopStartFrame < length || sound == nullptr)
        return;   // too close to the start: the loop end fades toward silence

    sound->reopen();
    if (! sound->isOpen())
        return;
    sound->seekFrame (settings.loopStartFrame - length);
    sound->readFloatFrames (crossfadeSource.get(), length);
    sound->close();
}

bool MZone::allocateSamples (uint64_t frames)
{
    freeSamples();
    const uint64_t channels = static_cast<uint64_t> (getNumChannels());
    if (frames == 0 || frames > UINT64_MAX / channels / sizeof (float))
        return false;
    const uint64_t values = frames * channels;
    const uint64_t bytes = values * (sixteenBit ? sizeof (int16_t) : sizeof (float));
    if (! instrument->reserveSampleMemory (bytes))
        return false;   // beyond the instrument's memory budget: the zone stays silent

    // Not cleared: every fill of this memory writes all of it (frames the sound
    // cannot deliver are written as zero), and clearing would be one more pass
    // over what may be hundreds of megabytes.
    if (sixteenBit)
        shortSamples.reset (new (std::nothrow) int16_t[values]);
    else
        floatSamples.reset (new (std::nothrow) float[values]);

    if (! shortSamples && ! floatSamples)
    {
        instrument->releaseSampleMemory (bytes);
        return false;   // too large for this machine: the zone stays silent
    }
    memoryBytes = bytes;
    memoryFrames = frames;
    updateFrameLimit();
    return true;
}

void MZone::freeSamples()
{
    shortSamples.reset();
    floatSamples.reset();
    instrument->releaseSampleMemory (memoryBytes);
    memoryBytes = 0;
    memoryFrames = 0;
    frameLimit = 0;
}

int64_t MZone::readFromSound (void* buffer, uint64_t frames)
{
    if (sixteenBit)
        return sound->readShortFrames (static_cast<int16_t*> (buffer), frames);
    return sound->readFloatFrames (static_cast<float*> (buffer), frames);
}

void MZone::loadWholeSample()
{
    if (sound == nullptr || ! sound->isOpen())
        return;
    sound->seekFrame (0);
    const uint64_t frames = soundFrames;
    memoryBlended = false;
    if (allocateSamples (frames))
    {
        void* memory = sixteenBit ? static_cast<void*> (shortSamples.get()) : static_cast<void*> (floatSamples.get());
        readFromSound (memory, frames);
    }
    sound->close();
}

void MZone::preloadStreamHead()
{
    if (sound == nullptr)
        return;
    sound->reopen();
    if (! sound->isOpen())
        return;
    const uint64_t headFrames = streamHeadFrames();
    if (allocateSamples (headFrames))
    {
        void* memory = sixteenBit ? static_cast<void*> (shortSamples.get()) : static_cast<void*> (floatSamples.get());
        headNextFrame = fillStreamBuffer (settings.startFrame, memory, headFrames);
    }
    sound->close();
}

double MZone::highestPitchRatio() const
{
    // Keys and tuning as a note of the zone plays them (MVoice::startNote), at
    // the highest key of its range, with its group's tune as it stands (within
    // the range heads follow) and a full bend up of the default range; the
    // pitch cap of a voice bounds the result.
    const float rate = instrument->getSampleRate();
    if (! (rate > 0.0f) || soundRate <= 0)
        return 1.0;
    double semitones = std::isfinite (settings.tuneCents) ? static_cast<double> (settings.tuneCents) / 100.0 : 0.0;
    if (group != nullptr)
    {
        const float groupTune = mrecord::load (group->settings.tune);
        if (std::isfinite (groupTune))
            semitones += static_cast<double> (std::clamp (groupTune, -mlimits::maxHeadTuneSemitones, mlimits::maxHeadTuneSemitones));
    }
    semitones += static_cast<double> (MInstrument::defaultBendRange);
    if (settings.fixedPitch == 0)
        semitones += static_cast<double> (std::clamp (settings.keyHigh, 0, 127)) - static_cast<double> (settings.rootKey);
    const double ratio = std::pow (2.0, semitones / 12.0) * static_cast<double> (soundRate) / static_cast<double> (rate);
    return std::isfinite (ratio) ? std::clamp (ratio, 0.0, MVoice::maxIncrement) : MVoice::maxIncrement;
}

uint64_t MZone::streamHeadFrames() const
{
    uint64_t frames = static_cast<uint64_t> (std::max (streamFrames, 0));
    if (const int block = instrument->getMaximumBlockSize(); block > 0)
    {
        const double reach = std::ceil (highestPitchRatio() * static_cast<double> (block));
        frames = std::max (frames, static_cast<uint64_t> (std::min (reach, static_cast<double> (mlimits::maxStreamHeadFrames))));
    }
    // A head that the loop does not fill ends with the sound: the voice ends by
    // its position before it could read further, so no more memory is held.
    if (! loopsWhileStreaming (settings.startFrame) && soundFrames > settings.startFrame)
        frames = std::min (frames, soundFrames - settings.startFrame);
    return frames;
}

bool MZone::loops() const
{
    // A loop of no length, or one that ends at or before the start, cannot be
    // played: such a zone plays straight on, from memory and streamed alike.
    return settings.loopMode >= MZoneLoopMode::Loop
        && settings.loopEndFrame > settings.loopStartFrame
        && settings.loopEndFrame > settings.startFrame;
}

bool MZone::loopsWhileStreaming (uint64_t fromFrame) const
{
    return loops() && settings.loopEndFrame >= fromFrame;
}

int64_t MZone::readFramesAt (void* buffer, uint64_t frames, uint64_t frameOffset, uint64_t capacity)
{
    if (frameOffset >= capacity)
        return 0;
    frames = std::min (frames, capacity - frameOffset);

    const uint64_t channels = static_cast<uint64_t> (getNumChannels());
    const uint64_t first = frameOffset * channels;
    int64_t got = 0;
    if (sixteenBit)
    {
        auto* out = static_cast<int16_t*> (buffer) + first;
        got = sound != nullptr ? sound->readShortFrames (out, frames) : 0;
        got = std::clamp<int64_t> (got, 0, static_cast<int64_t> (frames));
        std::fill (out + static_cast<uint64_t> (got) * channels, out + frames * channels, int16_t { 0 });
    }
    else
    {
        auto* out = static_cast<float*> (buffer) + first;
        got = sound != nullptr ? sound->readFloatFrames (out, frames) : 0;
        got = std::clamp<int64_t> (got, 0, static_cast<int64_t> (frames));
        std::fill (out + static_cast<uint64_t> (got) * channels, out + frames * channels, 0.0f);
    }
    return got;
}

uint64_t MZone::fillStreamBuffer (uint64_t start, void* buffer, uint64_t frames)
{
    if (sound == nullptr || buffer == nullptr || frames == 0)
        return start;
    sound->reopen();
    sound->seekFrame (start);

    // The loop points, read once: every size below is derived from these copies.
    const uint64_t loopStart = settings.loopStartFrame;
    const uint64_t loopEnd = settings.loopEndFrame;
    uint64_t next = start;

    if (loopsWhileStreaming (start) && loopEnd > loopStart && loopEnd >= start && start + frames > loopEnd)
    {
        const uint64_t loopLength = loopEnd - loopStart;
        const uint64_t head = loopEnd - start;
        const uint64_t passes = (frames - head) / loopLength;
        const uint64_t rest = (frames - head) % loopLength;

        if (head > 0)
        {
            readFramesAt (buffer, head, 0, frames);
            blendLoopEnd (buffer, 0, start, head);
        }

        // Every pass holds the same frames with the same blend, so only the first
        // is read from the sound; the others are copies of it.
        const uint64_t channels = static_cast<uint64_t> (getNumChannels());
        const size_t valueBytes = sixteenBit ? sizeof (int16_t) : sizeof (float);
        auto* bytes = static_cast<uint8_t*> (buffer);
        uint64_t offset = head;
        for (uint64_t pass = 0; pass < passes; ++pass, offset += loopLength)
        {
            if (pass == 0)
            {
                sound->seekFrame (loopStart);
                readFramesAt (buffer, loopLength, offset, frames);
                blendLoopEnd (buffer, offset, loopStart, loopLength);
            }
            else
            {
                std::memcpy (bytes + offset * channels * valueBytes, bytes + head * channels * valueBytes,
                             loopLength * channels * valueBytes);
            }
        }

        sound->seekFrame (loopStart);
        next = loopStart;
        if (rest > 0)
        {
            // The rest may reach into the fade: the next buffer goes on with it.
            const uint64_t at = head + passes * loopLength;
            const auto got = static_cast<uint64_t> (readFramesAt (buffer, rest, at, frames));
            blendLoopEnd (buffer, at, loopStart, got);
            next += got;
        }
    }
    else
    {
        // A buffer that ends inside the loop's fade carries its part of the blend.
        const auto got = static_cast<uint64_t> (readFramesAt (buffer, frames, 0, frames));
        blendLoopEnd (buffer, 0, start, got);
        next = start + got;
    }

    sound->close();
    return next;
}

uint64_t MZone::streamFrameAfter (uint64_t start, uint64_t frames) const
{
    // The same arithmetic as fillStreamBuffer, with every read taken as whole.
    const uint64_t loopStart = settings.loopStartFrame;
    const uint64_t loopEnd = settings.loopEndFrame;
    if (loopsWhileStreaming (start) && loopEnd > loopStart && loopEnd >= start && start + frames > loopEnd)
        return loopStart + (frames - (loopEnd - start)) % (loopEnd - loopStart);
    return std::min (start + frames, std::max (start, soundFrames));
}

void MZone::blendLoopEnd (void* buffer, uint64_t bufferFrame, uint64_t zoneFrame, uint64_t frames)
{
    if (settings.crossfadeMode <= 0 || crossfadeSource == nullptr || frames == 0 || ! loops())
        return;
    const uint64_t loopEnd = settings.loopEndFrame;
    const uint64_t fade = std::min (static_cast<uint64_t> (getCrossfadeLength()), loopEnd - settings.loopStartFrame);
    const uint64_t fadeStart = loopEnd - fade;
    const uint64_t first = std::max (zoneFrame, fadeStart);
    const uint64_t end = std::min (zoneFrame + frames, loopEnd);
    if (first >= end)
        return;
    blendFade (buffer, bufferFrame + (first - zoneFrame), first - fadeStart, end - first, fade);
}

void MZone::blendFade (void* buffer, uint64_t bufferFrame, uint64_t fadeFrame, uint64_t frames, uint64_t fade)
{
    // Frame i of the fade (0 .. fade - 1) mixes in source frame length - fade + i
    // with weight i / fade: the blend ends almost wholly on the frames that
    // precede the loop start, where the wrap goes on.
    const auto length = static_cast<uint64_t> (getCrossfadeLength());
    const uint64_t channels = static_cast<uint64_t> (getNumChannels());
    const float* source = crossfadeSource.get() + (length - fade) * channels;

    for (uint64_t k = 0; k < frames; ++k)
    {
        const uint64_t i = fadeFrame + k;
        const float c = static_cast<float> (i) / static_cast<float> (fade);
        for (uint64_t ch = 0; ch < channels; ++ch)
        {
            const uint64_t at = (bufferFrame + k) * channels + ch;
            const float from = source[i * channels + ch];
            if (sixteenBit)
            {
                auto* values = static_cast<int16_t*> (buffer);
                const float kept = std::trunc (static_cast<float> (values[at]) * (1.0f - c));
                values[at] = saturate16 (kept + from * 32768.0f * c);
            }
            else
            {
                auto* values = static_cast<float*> (buffer);
                values[at] = c * from + (1.0f - c) * values[at];
            }
        }
    }
}

int32_t MZone::getCrossfadeLength() const
{
    switch (settings.crossfadeMode)
    {
        case 2: return 9600;
        case 3: return 48000;
        default: return 4800;
    }
}

void MZone::updateFrameLimit()
{
    // A streamed zone's memory is its head, however long preloadStreamHead made it.
    uint64_t limit = streaming ? memoryFrames : std::min (soundFrames, memoryFrames);
    if (! shortSamples && ! floatSamples)
        limit = 0;
    frameLimit = limit;
}

void MZone::updateGains()
{
    const float rate = instrument->getSampleRate();
    const MGroupSettings* g = group != nullptr ? &group->settings : nullptr;
    // The zone's own record changes only while no voice plays (loads); the
    // group's fields and the results are shared with other threads.
    float attack = finiteOr (settings.attackMs, 0.0f);
    float decay = finiteOr (settings.decayMs, 0.0f);
    float release = finiteOr (settings.releaseMs, 0.0f);
    float sustainOffset = 0.0f;
    if (g != nullptr)
    {
        attack *= finiteOr (mrecord::load (g->attackScale), 1.0f);
        decay *= finiteOr (mrecord::load (g->decayScale), 1.0f);
        release *= finiteOr (mrecord::load (g->releaseScale), 1.0f);
        sustainOffset = (finiteOr (mrecord::load (g->sustainScale), 1.0f) - 1.0f) * 30.0f;
    }

    const float sustainDb = std::min (0.0f, finiteOr (settings.sustainDb, 0.0f) + sustainOffset);
    if (sustainDb < 0.0f && decay == 0.0f)
        decay = 1.0f;
    if (release <= 0.0f && settings.loopMode != MZoneLoopMode::OneShot)
        release = 1.0f;

    mrecord::store (attackCoefficient, envelopeCoefficient (attack, rate, 1.0f));
    mrecord::store (decayCoefficient, envelopeCoefficient (decay, rate, 0.0f));
    mrecord::store (releaseCoefficient, envelopeCoefficient (release, rate, 0.0f));
    mrecord::store (sustainLevel, std::pow (10.0f, sustainDb / 20.0f));

    const float zoneLevel = finiteOr (settings.levelDb, 0.0f);
    if (g != nullptr)
    {
        const float groupLevel = finiteOr (mrecord::load (g->level), 0.0f);
        mrecord::store (gain, groupLevel <= -30.0f ? 0.0f : std::pow (10.0f, std::min (zoneLevel + groupLevel, maxLevelDb) / 20.0f));
    }
    else
    {
        mrecord::store (gain, std::pow (10.0f, std::min (zoneLevel, maxLevelDb) / 20.0f));
    }

    float left = mrecord::load (leftGain), right = mrecord::load (rightGain);
    panGains (finiteOr (settings.pan, 0.0f) + (g != nullptr ? finiteOr (mrecord::load (g->pan), 0.0f) : 0.0f), left, right);
    mrecord::store (leftGain, left);
    mrecord::store (rightGain, right);
}
