// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/MMath.h"
#include "engine/MRecordAccess.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class MGroup;
class MInstrument;
class MSoundFile;

#pragma pack(push, 1)
/** A zone's settings record, stored raw in instrument files. Frame numbers are
    unsigned 64-bit; every value is used as read until MZone::prepare clamps it. */
struct MZoneSettings
{
    int32_t rootKey;
    int32_t keyLow;
    int32_t keyHigh;
    int32_t velocityHigh;        // stored before velocityLow
    int32_t velocityLow;
    int32_t loopMode;            // MZoneLoopMode
    uint64_t startFrame;
    uint64_t endFrame;
    uint64_t loopStartFrame;
    uint64_t loopEndFrame;
    float levelDb;
    float pan;
    float attackMs;
    float decayMs;
    float sustainDb;
    float releaseMs;
    float tuneCents;
    int32_t fixedPitch;          // flag
    int32_t ignoreVelocity;      // flag
    int32_t exclusiveGroup;      // 0 = none
    int32_t crossfadeMode;       // 0 or below: no loop crossfade (from memory or streamed)
    uint8_t reserved100[508];
};
#pragma pack(pop)
static_assert (sizeof (MZoneSettings) == 608, "zone settings are 608 bytes on disk");

namespace MZoneLoopMode { enum : int32_t { None = 0, OneShot = 1, Loop = 2 }; }

/** One sample mapped onto a key and velocity range of a group. Owns its sound
    file and its sample memory: the whole sample, or only the stream head when
    the instrument streams from disk. */
class MZone
{
public:
    /** Room for the frames just before the loop start that a loop end blends into
        (48,000 stereo frames, the longest crossfade). */
    static constexpr int crossfadeSourceValues = 96000;

    /** Load thread. Takes the instrument's active pool settings, then opens the
        sound: an embedded one when a stream is given, else the WAV file at path.
        A caller that reads a record over the zone and then calls prepare() may
        leave the stream head to prepare(), which reads it for the record's
        start anyway: a streamed zone then reads its head once, not twice. */
    MZone (MInstrument* instrument, const std::string& samplePath, std::FILE* stream, int64_t position,
           bool headAtPrepare = false);
    ~MZone();

    MZoneSettings settings {};

    bool openSound (const std::string& samplePath, std::FILE* stream, int64_t position);

    /** After the record was read over the zone: makes the record consistent with
        the sound and loads the stream head or crossfade source. */
    void prepare();

    void loadWholeSample();
    void preloadStreamHead();

    /** Streaming or load thread: fills a stream buffer of frames frames (int16
        or float by the zone's format, the sound's channel count) from frame
        startFrame on, unrolling the loop; returns the frame that follows what
        it wrote. Stream halves hold streamFrames frames, the head
        getMemoryFrames(). */
    uint64_t fillStreamBuffer (uint64_t startFrame, void* buffer, uint64_t frames);

    /** Streaming thread: the frame fillStreamBuffer would return for a buffer of
        frames frames from startFrame, without reading anything: a refill that
        came too late is passed over, and the next one starts where the stream
        stands by then. */
    uint64_t streamFrameAfter (uint64_t startFrame, uint64_t frames) const;

    /** Reads up to frames frames at frame offset frameOffset of buffer; frames the
        sound does not deliver are zero. Returns the frames read. */
    int64_t readFramesAt (void* buffer, uint64_t frames, uint64_t frameOffset, uint64_t capacity);

    int32_t getCrossfadeLength() const;

    /** The frames frames of buffer from bufferFrame on hold the zone's frames
        from zoneFrame on: those of them inside the loop's crossfade get its
        blend. The fade always covers the same frames before the loop end (the
        crossfade length, or the whole loop when that is shorter), whatever
        part of it one buffer holds, so every pass sounds the same, from memory
        or streamed. Nothing when the zone does not loop or has no crossfade. */
    void blendLoopEnd (void* buffer, uint64_t bufferFrame, uint64_t zoneFrame, uint64_t frames);

    /** Audio thread: one frame of zone memory, clamped to what the memory holds. */
    void getFrame (uint64_t frame, float& left, float& right) const
    {
        if (frameLimit == 0)
        {
            left = right = 0.0f;
            return;
        }
        if (frame >= frameLimit)
            frame = frameLimit - 1;

        if (shortSamples)
        {
            const int16_t* data = shortSamples.get();
            if (mono)
                left = right = static_cast<float> (data[frame]) * (1.0f / 32768.0f);
            else
            {
                left = static_cast<float> (data[2 * frame]) * (1.0f / 32768.0f);
                right = static_cast<float> (data[2 * frame + 1]) * (1.0f / 32768.0f);
            }
        }
        else
        {
            const float* data = floatSamples.get();
            if (mono)
                left = right = data[frame];
            else
            {
                left = data[2 * frame];
                right = data[2 * frame + 1];
            }
        }
    }

    /** Audio thread: frames frame - 1 .. frame + 2 (the four points of an
        interpolation; frame - 1 reads as silence before the first frame), each
        clamped like getFrame. The reads near the edges of the memory use it. */
    void getFourFrames (uint64_t frame, float* left, float* right) const
    {
        if (frame >= 1)
            getFrame (frame - 1, left[0], right[0]);
        else
            left[0] = right[0] = 0.0f;
        getFrame (frame, left[1], right[1]);
        getFrame (frame + 1, left[2], right[2]);
        getFrame (frame + 2, left[3], right[3]);
    }

    /** Audio thread: the interpolated frame between frame and frame + 1 (frac f)
        when all four points lie well inside the memory; false otherwise (the
        caller then reads the points one by one). */
    bool readFourFramesDirect (uint64_t frame, float f, int mode, float& left, float& right) const
    {
        if (frame < 1 || frame + 2 >= frameLimit)
            return false;
        const uint64_t first = frame - 1;
        if (shortSamples)
        {
            if (mono)
                interpolateInterleaved<int16_t, 1> (shortSamples.get() + first, f, mode, left, right);
            else
                interpolateInterleaved<int16_t, 2> (shortSamples.get() + 2 * first, f, mode, left, right);
        }
        else
        {
            if (mono)
                interpolateInterleaved<float, 1> (floatSamples.get() + first, f, mode, left, right);
            else
                interpolateInterleaved<float, 2> (floatSamples.get() + 2 * first, f, mode, left, right);
        }
        return true;
    }

    /** Audio thread: the zone memory getFrame reads (int16 values when
        isSixteenBit(), else floats; mono or interleaved stereo), null when
        there is none, and the frames it holds. The memory is made before the
        zone joins a group and freed only after every voice went silent, so a
        voice may keep these for as long as it plays the zone. */
    const int16_t* getShortSamples() const { return shortSamples.get(); }
    const float* getFloatSamples() const { return floatSamples.get(); }
    uint64_t getFrameLimit() const { return frameLimit; }

    /** Envelope coefficients, sustain level, gain and pan gains from the zone's and
        its group's records at the instrument's sample rate. Any thread. */
    void updateGains();

    MSoundFile* getSoundFile() const { return sound.get(); }
    bool isLoaded() const { return loaded; }

    /** A loaded sound with at least one frame; only such zones join a group. */
    bool isPlayable() const;

    /** The zone plays its loop: a looping mode, a loop of positive length that
        ends after the start frame. Voices and streaming both go by it. */
    bool loops() const;

    /** Streaming unrolls the loop into a buffer read from fromFrame on. */
    bool loopsWhileStreaming (uint64_t fromFrame) const;

    /** The zone frame after the stream head, as the head preload computed it. */
    uint64_t getHeadNextFrame() const { return headNextFrame; }

    /** Frames of the stream head: the stream frames, or more when one of the
        host's largest blocks (MInstrument::getMaximumBlockSize, as announced
        when the head is read, capped) reads more at the highest pitch a note
        of the zone starts at (highestPitchRatio), so a note's first block never
        outruns its head before the streaming thread could serve it; never more
        than the sound holds past the start when the zone does not loop. */
    uint64_t streamHeadFrames() const;

    /** The step through the zone per output sample at the zone's top key, its
        tuning, its group's tune (within mlimits::maxHeadTuneSemitones), a full
        bend up of the default range and the rates: the most a note of it reads
        before glide, a wider bend or the LFO. */
    double highestPitchRatio() const;

    MInstrument* getInstrument() const { return instrument; }
    MGroup* getGroup() const { return group; }
    void setGroup (MGroup* newGroup) { group = newGroup; }

    bool isMono() const { return mono; }
    int getNumChannels() const { return mono ? 1 : 2; }
    /** The sound's rate and length as opened. Cached here because the streaming
        thread re-parses the sound's header while the audio thread plays. */
    int getSampleRate() const { return soundRate; }
    uint64_t getNumFrames() const { return soundFrames; }
    int getStreamFrames() const { return streamFrames; }
    bool isSixteenBit() const { return sixteenBit; }
    bool isStreaming() const { return streaming; }
    uint64_t getMemoryFrames() const { return memoryFrames; }

    // Derived values voices read on the audio thread; updateGains writes them on
    // any other thread. Both go through mrecord::load and mrecord::store.
    float attackCoefficient = 0.0f;
    float decayCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float sustainLevel = 0.0f;
    float leftGain = 0.0f;
    float rightGain = 0.0f;
    float gain = 0.0f;

    MZone (const MZone&) = delete;
    MZone& operator= (const MZone&) = delete;

private:
    /** Blends frames frames of buffer from bufferFrame on as frames fadeFrame ..
        of a loop-end fade of fade frames. */
    void blendFade (void* buffer, uint64_t bufferFrame, uint64_t fadeFrame, uint64_t frames, uint64_t fade);
    bool allocateSamples (uint64_t frames);
    void freeSamples();
    void readCrossfadeSource();
    int64_t readFromSound (void* buffer, uint64_t frames);

    MInstrument* instrument;
    MGroup* group = nullptr;
    bool loaded = false;
    std::unique_ptr<MSoundFile> sound;
    bool mono = false;
    int soundRate = 0;
    uint64_t soundFrames = 0;
    bool streaming = false;
    bool sixteenBit = true;
    int32_t streamFrames = 0;
    uint64_t memoryFrames = 0;                 // frames held in sample memory
    uint64_t memoryBytes = 0;                  // counted against the instrument's budget
    // Frames getFrame may read: the head when streaming, else the sound, and
    // never beyond the memory that exists (0 when there is none).
    uint64_t frameLimit = 0;
    void updateFrameLimit();
    std::unique_ptr<int16_t[]> shortSamples;
    std::unique_ptr<float[]> floatSamples;
    std::unique_ptr<float[]> crossfadeSource;  // only while a crossfade is set
    bool memoryBlended = false;                // the whole sample in memory carries the loop's crossfade
    uint64_t headNextFrame = 0;
    bool headAtPrepare = false;                // the first open leaves the stream head to prepare()
};
