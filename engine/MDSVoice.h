// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/MVoice.h"

#include <atomic>
#include <memory>
#include <mutex>

/** A voice that streams its zone from disk: it plays the zone's head from
    memory, then alternates between two stream halves that the shared streaming
    thread refills while the other half plays.

    Every stretch of the stream has a tag: the head the note's base tag, each
    half's pass after it the next number. Threads: the audio thread plays and
    asks for passes; the streaming thread serves them. They meet in the atomic
    request words (each holding the tag of the pass asked for, 0 none), the
    restart fields published with the restart word, and one filled tag per
    half, which the streaming thread stores once the half holds its pass. The
    audio thread reads a half only while it carries the pass it expects, so it
    never reads a half that is being written; the streaming thread fills the
    passes in tag order and passes over the frames of any pass that was
    withdrawn or asked for anew, so a late refill never leaves the stream out
    of step. A pass whose refill is not in when a live block first reads it
    is withdrawn when the voice can take its mutex without waiting (so no
    fill of it is under way or can begin): the half then plays its previous
    audio of the note. Offline the block waits for the refill instead
    (MInstrument::waitForRefill). That try-lock is the only lock the audio
    thread touches. The voice mutex serialises the streaming thread's refill
    against buffer allocation, teardown and that withdrawal. */
class MDSVoice : public MVoice
{
public:
    explicit MDSVoice (MInstrument& owner);

    bool startNote (MZone* zone, uint8_t note, uint8_t velocity, uint8_t channel) override;
    void fetchFrame (double position, float& left, float& right) override;
    void readFrame (int64_t index, float& left, float& right, bool otherHalf) override;

    /** Pool build: two zero-filled halves of frames x 2 values, int16 or float. */
    bool allocateBuffers (int frames, bool sixteenBitHalves);

    /** Streaming thread, under the instrument's stream lock: serves what is
        asked, in the order of the passes. */
    void servicePendingRefill();

    /** Drops requests not yet served (zone teardown, under the stream lock). */
    void cancelRefills();

    /** A request waits for the streaming thread. */
    bool hasPendingRefill() const
    {
        return restartRequest.load() != 0 || halfRequest[0].load() != 0 || halfRequest[1].load() != 0;
    }

    /** A request not served yet: still waiting, or taken by the streaming thread
        but not filled (a pass withdrawn as late is not). Audio thread (tests
        wait on it between blocks). */
    bool hasUnservedRefill() const { return hasPendingRefill() || ! isHalfSettled (0) || ! isHalfSettled (1); }
    int getCurrentHalf() const { return currentHalf; }
    double getStreamPosition() const { return streamPosition; }
    int64_t getNextFileFrame() const { return nextFileFrame; }

private:
    /** Audio thread: the kernel of a streamed note; reads like fetchFrame. */
    template <typename Sample, int channels, int mode>
    static bool streamedFrame (MVoice& voice, float& left, float& right);
    static FrameKernel streamedKernel (bool sixteenBit, bool mono, int mode);
    template <typename Sample, int channels>
    static FrameKernel streamedKernelWith (int mode);

    /** The four points around the stream position lie in the head or the
        current half (false otherwise): interpolates them in place with
        interpolate (first of the four frames, frac), or sets frame to
        silence when the half's refill came too late. */
    template <typename Sample, int channels, typename Interpolate>
    bool readInside (mvector::Floats& frame, Interpolate&& interpolate);
    template <typename Sample, int channels>
    bool readInsideAnyMode (float& left, float& right);

    /** The frame at the stream position read point by point: neighbours
        before the segment's first frame are the last frame of the one left,
        those after its last frames the next half's first. */
    void readAcrossEdges (float& left, float& right);

    /** Moves the stream position one step on, changing halves at their ends. */
    void advanceStream();

    /** The stream reached the next pass: asks for what the halves must hold
        (the pass now playing, and the one after it in the other half). */
    void enterPass();
    void askFor (int half, uint64_t tag);
    void onLateHalf (int half);

    /** Offline: waits until the half holds its pass (true), or the waits end. */
    bool awaitHalf (int half);

    /** Points the in-place reads at the head or the current half. */
    void aimStream();

    int64_t segmentFrames() const;
    void* halfData (int half) const;
    void fillPass (int half, uint64_t tag);
    void fillHalf (int half);
    bool isHalfReady (int half) const;
    /** The half may be read now; for the current half, settles a late pass. */
    bool isHalfReadable (int half);
    bool settleCurrentHalf();
    bool isHalfSettled (int half) const;

    // Audio thread only; what a streamed voice reads every sample beyond its
    // MVoice fields first.
    double streamPosition = 0.0;
    double nextHalfBoundary = 0.0;      // stream position of the next pass
    // What aimStream worked out: the memory of the head or the current half,
    // the frames 1 .. streamInside of it that have all four points of a read
    // in it, and the stream position of its first frame.
    const void* streamData = nullptr;
    uint64_t streamInside = 0;
    int64_t streamBase = 0;
    int32_t currentHalf = -1;
    bool currentReadable = true;        // the current segment may be read now (a withdrawn pass: its half's previous audio)
    bool lateHandled = false;           // the current pass was found late and dealt with
    int64_t headFrames = 0;             // the zone's head, stream positions 0 .. headFrames - 1
    uint64_t baseTag = 0;               // the head's tag; pass n after it is baseTag + n
    uint64_t expectedTag[2] {};         // the pass each half must hold to be read (only ever grows; the current half's is the pass playing)
    uint64_t withdrawnTag[2] {};        // the pass of each half withdrawn as late (0 none)

    // Streaming thread writes once a half is filled; audio thread reads.
    std::atomic<uint64_t> filledTag[2] {};

    // Requests, each word holding the tag of its pass (0: none). The streaming
    // thread takes a request and its tag in one exchange; the audio thread
    // withdraws one only with a compare-exchange under the mutex. The restart
    // fields are published by restartRequest, whose tag is the note's base.
    std::atomic<uint64_t> restartRequest { 0 };
    std::atomic<uint64_t> halfRequest[2] {};
    std::atomic<MZone*> restartZone { nullptr };
    std::atomic<uint64_t> restartFrame { 0 };

    // Streaming thread only (and pool build / teardown under the mutex).
    MZone* streamZone = nullptr;
    int64_t nextFileFrame = 0;
    uint64_t nextFileTag = 0;            // the pass nextFileFrame begins
    int halfFrames = 0;
    std::unique_ptr<float[]> floatHalves[2];
    std::unique_ptr<int16_t[]> shortHalves[2];
    std::mutex mutex;
};
