// SPDX-License-Identifier: GPL-3.0-or-later
// The host's audio thread: blocks rendered one after the other on a thread of
// the host's own, as a host's audio device or export calls the plug-in.
#pragma once

#include "tests/vsthost/VstHost.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vsthost
{
/** Renders the plug-in's blocks on a thread of its own: each block's MIDI
    first (effProcessEvents), then processReplacing, as hosts call them.
    Paced, a block is due every blockSize frames at the host's rate in real time
    (a sound card); unpaced, the next block follows after a few tens of
    microseconds (an export, or a device callback that runs ahead), in which a
    thread waiting for the plug-in's callback lock gets it, as it would between
    the calls of a host that has work of its own.

    Threads: one thread, the host's main thread, makes it and calls everything
    here; the audio thread only renders. The main thread's dispatcher calls
    meanwhile must be ones a host makes while audio runs: effMainsChanged and
    the rate and block size only while the thread is paused, and the block size
    the host was started with stays at least this one's. */
class AudioThread
{
public:
    /** Starts rendering at once unless startPaused. */
    AudioThread (VstHost& host, int blockSize, bool paced, bool startPaused = false);
    /** Stops after the block under way. */
    ~AudioThread();

    /** MIDI for the next block the thread renders (positions within that block). */
    void queueMidi (const std::vector<MidiMessage>& events);

    /** Returns once the thread waits between two blocks, where it stays until
        resume(): a host stops its device before it suspends the plug-in. */
    void pause();
    void resume();

    /** A block whose main left output stays below this is silent: what a
        plug-in writes while it does not play (a cleared block). */
    static constexpr float silentLevel = 1.0e-6f;
    /** Returns true once a silent block has been rendered, false after
        maxBlocks blocks without one. */
    bool waitForSilence (int maxBlocks);
    /** Sends events in the block right after the first silent one, which then
        follows at once even when paced (a host that renders a device period in
        several plug-in blocks), or with the first block after the time limit
        when none was silent. Returns once they have gone out: true when a
        silent block came first. */
    bool sendMidiAfterSilence (const std::vector<MidiMessage>& events, std::chrono::milliseconds limit);

    /** Keeps the main left output of every block finished from now on (all of
        the first block after resume() when called while paused). */
    void startRecording();
    /** Waits until frames were kept (not while paused), stops keeping, and
        returns them. */
    std::vector<float> takeRecording (int frames);
    /** The next frames of the main left output: both of the above. */
    std::vector<float> record (int frames);

    /** Blocks that the plug-in cleared without playing them (VstHost::timeQueries). */
    long blocksNeverPlayed();
    /** Those of them that carried MIDI: their events never reached the plug-in. */
    long blocksWithMidiNeverPlayed();

    AudioThread (const AudioThread&) = delete;
    AudioThread& operator= (const AudioThread&) = delete;

private:
    void run();

    VstHost& host;
    const int blockSize;
    std::vector<std::vector<float>> channels;   // every output of the plug-in
    std::vector<float*> pointers;
    const bool paced;

    // Shared by the two threads: everything below under lock.
    std::mutex lock;
    std::condition_variable changed;
    bool pauseWanted = false, pausedNow = false, stopping = false;
    std::vector<MidiMessage> waitingMidi;
    long silentBlocks = 0;
    // Events sent after silence: held until a silent block (or the count runs
    // out), then going out with the next block, then sent once it is done.
    enum class AfterSilence { none, holding, goingOut, sent };
    AfterSilence afterSilence = AfterSilence::none;
    std::vector<MidiMessage> midiAfterSilence;
    std::chrono::steady_clock::time_point sendingAnywayAt;
    bool sentAfterSilence = false;
    bool recording = false;
    std::vector<float> recorded;
    long blocks = 0, blocksUnplayed = 0, blocksMidiNeverPlayed = 0;

    std::thread thread;   // last: starts once the rest is made
};
} // namespace vsthost
