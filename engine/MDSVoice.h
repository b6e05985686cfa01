// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/MVoice.h"

#include <atomic>
#include <memory>
#include <mutex>

/** A voice that streams its zone from disk: it plays the zone's head from
    memory, then alternates between two stream halves that the shared streaming
    thread refills while the other half plays.

    Threads: the audio thread plays and raises refill requests; the streaming
    thread serves them. They meet only in the atomic request word, the restart
    fields published with it and one generation number per half: each request
    for a half gets a new generation, and the streaming thread stamps the half
    with it once the half is filled. The audio thread reads a half only while
    its stamp matches the newest request, so it never reads a half that is
    being written: a refill that comes too late is heard as silence. That holds
    only while the streaming thread never fills a half for a request older than
    one it has already stamped on it: it takes the half requests before the
    restart word (a note's restart is published before its first request) and
    serves them in generation order. The audio
    thread never takes a lock, so it never waits for a file read. The voice
    mutex serialises the streaming thread's refill against buffer allocation
    and teardown. */
class MDSVoice : public MVoice
{
public:
    explicit MDSVoice (MInstrument& owner);

    bool startNote (MZone* zone, uint8_t note, uint8_t velocity, uint8_t channel) override;
    void fetchFrame (double position, float& left, float& right) override;
    void readFrame (int64_t index, float& left, float& right, bool otherHalf) override;

    /** Pool build: two zero-filled halves of frames x 2 values, int16 or float. */
    bool allocateBuffers (int frames, bool sixteenBitHalves);

    /** Audio thread: asks for one half to be refilled with the frames that
        follow the other half; wakes the streaming thread. */
    void requestRefill (int half);

    /** Streaming thread, under the instrument's stream lock: serves what is asked. */
    void servicePendingRefill();

    /** Fills one half from nextFileFrame on; streaming thread. */
    void fillHalf (int half);

    /** Drops requests not yet served (zone teardown, under the stream lock). */
    void cancelRefills();

    /** A request waits for the streaming thread. */
    bool hasPendingRefill() const
    {
        return restartRequest.load() != 0 || halfRequest[0].load() != 0 || halfRequest[1].load() != 0;
    }

    /** A request not served yet: still waiting, or taken by the streaming thread
        but not filled. Audio thread (tests wait on it between blocks). */
    bool hasUnservedRefill() const { return hasPendingRefill() || ! isHalfReady (0) || ! isHalfReady (1); }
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
    bool readInside (mvector::Floats& frame, Interpolate&& interpolate) const;
    template <typename Sample, int channels>
    bool readInsideAnyMode (float& left, float& right) const;

    /** Moves the stream position one step on, changing halves at their ends. */
    void advanceStream();

    /** Points the in-place reads at the head or the current half. */
    void aimStream();

    void* halfData (int half) const;
    void fillAndStamp (int half, uint32_t stamp);
    uint32_t nextGeneration();
    bool isHalfReady (int half) const;

    // Audio thread only; with filledGeneration below, what a streamed voice
    // reads every sample beyond its MVoice fields, kept in one cache line.
    double streamPosition = 0.0;
    double nextHalfBoundary = 0.0;      // stream position of the next half change
    // What aimStream worked out: the memory of the head or the current half,
    // the frames 1 .. streamInside of it that have all four points of a read
    // in it, and the stream position of its first frame.
    const void* streamData = nullptr;
    uint64_t streamInside = 0;
    int64_t streamBase = 0;
    int32_t currentHalf = -1;
    uint32_t expectedGeneration[2] {};  // the generation each half must carry to be read

    // Streaming thread writes once a half is filled; audio thread reads.
    std::atomic<uint32_t> filledGeneration[2] {};

    uint32_t generation = 0;            // last generation handed out; audio thread only

    // Requests, each word holding the generation of its newest request (0: none).
    // The streaming thread takes a request and its generation in one exchange,
    // so a fill is never stamped with a newer request's generation. The restart
    // fields are published by restartRequest.
    std::atomic<uint32_t> restartRequest { 0 };
    std::atomic<uint32_t> halfRequest[2] {};
    std::atomic<MZone*> restartZone { nullptr };
    std::atomic<uint64_t> restartFrame { 0 };

    // Streaming thread only (and pool build / teardown under the mutex).
    MZone* streamZone = nullptr;
    int64_t nextFileFrame = 0;
    int halfFrames = 0;
    std::unique_ptr<float[]> floatHalves[2];
    std::unique_ptr<int16_t[]> shortHalves[2];
    std::mutex mutex;
};
