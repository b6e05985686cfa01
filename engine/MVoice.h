// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/MMath.h"

#include <cstdint>

class MInstrument;
class MZone;

/** Plays one zone for one note: reads the zone's frames at a pitch-dependent
    rate with four-point interpolation, shapes them with the envelope, ramps its
    gains, glides, follows the loop and ends itself. Everything but construction
    runs on the audio thread (or while audio is suspended). */
class alignas (64) MVoice
{
public:
    /** The largest step through the zone per output sample (eight octaves up).
        A voice whose pitch asks for more, or for no number at all, ends: faster
        reads would skip whole stream halves, and no step it could take instead
        would be its pitch. */
    static constexpr double maxIncrement = 256.0;

    /** How far ahead of its read a voice asks for its sample's next frames:
        a voice reads a few bytes per sample from memory no cache holds when
        many voices play, so the next lines are requested a few dozen samples
        before they are needed. */
    static constexpr int64_t prefetchFrames = 64;

    explicit MVoice (MInstrument& owner);
    virtual ~MVoice() = default;

    /** Starts (or, on an active voice, re-pitches) a note; false when the zone
        is null, when the voice is waiting for its stolen note to fade (the note
        then becomes the waiting note), or when the note's pitch lies beyond
        maxIncrement (the voice does not start, or an active one finishes). */
    virtual bool startNote (MZone* zone, uint8_t note, uint8_t velocity, uint8_t channel);

    /** One output frame; false (outputs untouched) when the voice is not
        active. Audio thread, per sample: the note's kernel does the work. */
    bool renderFrame (float& left, float& right)
    {
        if (! active || zone == nullptr)
            return false;
        return frameKernel (*this, left, right);
    }

    virtual MZone* getZone() const { return zone; }
    virtual bool isActive() const { return active; }
    virtual bool isReleasing() const { return releasing; }
    virtual void release();
    virtual void kill();
    virtual void finish();
    virtual void steal();
    virtual void clearPending();
    virtual uint8_t getNote() const { return note; }
    virtual uint8_t getChannel() const { return channel; }
    /** When the note started, in milliseconds of the instrument's render clock
        (audio rendered, not wall time): the oldest voice is stolen first. */
    virtual double getStartTime() const { return startTime; }
    virtual void setStartTime (double ms) { startTime = ms; }
    virtual bool isHeld() const { return held; }
    virtual void setHeld (bool shouldHold) { held = shouldHold; }
    virtual bool isPendingFor (uint8_t note, uint8_t channel) const;

    /** The zone of the note waiting for this stolen voice (null when none). */
    MZone* getWaitingZone() const { return pending ? pendingZone : nullptr; }

    /** The note waiting for this stolen voice got its note-off: it still
        starts as it would on a free voice, sounds for holdSamples (how long it
        was held before its note-off) and then releases; with heldByPedal the
        sustain pedal holds it instead (isHeld once it starts). */
    void releaseWaitingNote (bool heldByPedal, int32_t holdSamples);

    /** The sustain pedal came up: a waiting note it held releases, as
        releaseWaitingNote without the pedal. */
    void releaseHeldWaitingNote (int32_t holdSamples);
    virtual void stepEnvelope();
    virtual void fetchFrame (double position, float& left, float& right);
    virtual void readFrame (int64_t index, float& left, float& right, bool otherHalf);

    /** Works out the step from the pitch; false, with the step at 0, when the
        pitch asks for more than maxIncrement or is not a number. */
    bool updateIncrement();

    /** The host's rate went from one value to another (oldRate / newRate is
        ratio) while the voice sounds: its pitch and its glide keep their speed
        in time. While no block renders (the owner's rate change). */
    void followSampleRate (double ratio);

    /** Stops the voice at once without starting any waiting note (zone teardown). */
    void silence();

    /** Where the voice's last start lies among every voice start of the
        instrument (set by it): ages that are equal in time go by it. */
    uint64_t getStartOrder() const { return startOrder; }
    void setStartOrder (uint64_t order) { startOrder = order; }

    /** The note event that last started this voice (set by the instrument). */
    uint32_t getEventStamp() const { return eventStamp; }
    void setEventStamp (uint32_t stamp) { eventStamp = stamp; }

    bool isPending() const { return pending; }
    bool isFastRelease() const { return fastRelease; }
    float getEnvelope() const { return envelope; }
    double getPosition() const { return position; }
    double getIncrement() const { return increment; }
    float getGlideRatio() const { return glideRatio; }
    float getVelocityGain() const { return velocityGain; }
    double getGainLeft() const { return gains[0]; }
    double getGainRight() const { return gains[1]; }

    MVoice (const MVoice&) = delete;
    MVoice& operator= (const MVoice&) = delete;

protected:
    /** The envelope step and the interpolated read of zone memory, shared by the
        virtual operations and the per-sample path (which calls them directly). */
    inline __attribute__ ((always_inline)) void advanceEnvelope();
    inline __attribute__ ((always_inline)) void advanceEnvelopeOf (const MZone& zone);
    void interpolateFromMemory (double position, float& left, float& right) const;
    void cacheZoneFrames();

    /** Audio thread: one frame of an active voice with a zone (read, shaped,
        advanced); the return value is renderFrame's. Each note picks the
        kernel for its zone's format, channels, interpolation and source once,
        so none of them costs a branch per sample. */
    using FrameKernel = bool (*) (MVoice& voice, float& left, float& right);

    /** Audio thread: the part of every kernel after the read: envelope, gain
        ramps, glide and pitch, loop and end. Lanes 0 and 1 of frame hold the
        left and right values read. */
    inline __attribute__ ((always_inline)) bool shapeFrame (mvector::Floats frame, float& left, float& right);

    /** Reads through the virtual fetchFrame or the zone's own reads. */
    static bool genericFrame (MVoice& voice, float& left, float& right);

    template <typename Sample, int channels, int mode>
    static bool memoryFrame (MVoice& voice, float& left, float& right);

    /** The frame at position (lanes 0 and 1: left and right), read at the
        exact position as a streamed voice reads. */
    template <typename Sample, int channels, int mode>
    inline __attribute__ ((always_inline)) mvector::Floats readMemory (double position) const;

    /** The zone frame an interpolation point stands for: past the loop end it
        is the loop start and on, and once the voice wrapped, the frame before
        the loop start is the loop's last, as a streamed voice's unrolled loop
        holds them (negative: silence before the first frame). */
    int64_t loopedFrame (int64_t frame) const;

    /** The memory kernel for a zone's format, channels and an interpolation
        mode (any value: modes that are none read silence between frames). */
    static FrameKernel memoryKernel (bool sixteenBit, bool mono, int mode);
    template <typename Sample, int channels>
    static FrameKernel memoryKernelWith (int mode);

    // Read or written every sample, kept together in the object's first two
    // cache lines: a render walks every voice each sample, and with many
    // voices what one voice touches decides how many stay in the cache.
    FrameKernel frameKernel = &MVoice::genericFrame;
    MInstrument& instrument;
    MZone* zone = nullptr;
    double position = 0.0;
    double increment = 1.0;
    double plainStepLimit = 0.0;   // the loop end (when it wraps) or the end frame, whichever comes first
    // Frames insideFirst .. insideFirst + insideCount - 1 have all four points
    // of a read in memory, none of them across the loop's wrap (frame -
    // insideFirst < insideCount, unsigned, tells both bounds at once).
    uint64_t insideFirst = 1;
    uint64_t insideCount = 0;
    mvector::Doubles gains = { 0.0, 0.0 };   // left, right
    // The zone's memory as MZone::getShortSamples and getFloatSamples give it,
    // taken when the note starts.
    const int16_t* memoryShorts = nullptr;
    const float* memoryFloats = nullptr;
    float envelope = 0.0f;
    float velocityGain = 1.0f;
    float glideTime = 0.0f;
    // The bits of the zone's gain, left and right gain the gain targets were
    // made from (gainsKnown false: none yet).
    uint32_t seenGains[3] {};
    bool active = false;
    bool releasing = false;
    bool attacking = false;
    bool pending = false;
    bool fastRelease = false;
    bool gainsKnown = false;
    bool gainsReached = false;

    // The targets the gains ramp to.
    mvector::Doubles gainTargets = { 0.0, 0.0 };
    bool mono = false;
    bool streaming = false;
    bool sixteenBit = true;
    int32_t streamFrames = 0;
    int32_t interpolation = 2;
    bool held = false;
    double startTime = 0.0;
    MZone* pendingZone = nullptr;
    uint8_t pendingNote = 0;
    uint8_t pendingVelocity = 0;
    uint8_t pendingChannel = 0;
    double baseRatio = 1.0;
    uint8_t note = 0;
    uint8_t originNote = 0;
    uint8_t channel = 0;
    float glideRatio = 1.0f;
    float glideTarget = 1.0f;
    float glideStep = 0.0f;
    float previousLeft = 0.0f;
    float previousRight = 0.0f;

    uint32_t eventStamp = 0;
    uint64_t startOrder = 0;

    // The waiting note's note-off: -1 none yet, else the samples it was held
    // before it. pendingHeld: the sustain pedal holds it.
    int32_t pendingHoldSamples = -1;
    bool pendingHeld = false;
    // A note that began as a released waiting note: samples still to sound
    // before it releases (0: none). Counted in the attack, which it keeps
    // until then.
    int32_t releaseAfter = 0;

    // The zone's loop and end frames as positions, taken when the note starts.
    bool wraps = false;
    bool wrapped = false;          // the voice wrapped at the loop end at least once
    uint64_t insideLast = 0;       // the last frame with all four points in place
    double loopStartPosition = 0.0;
    double loopEndPosition = 0.0;
    double endPosition = 0.0;
    uint64_t memoryLimit = 0;   // frames of zone memory (MZone::getFrameLimit)
};
