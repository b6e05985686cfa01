// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/vsthost/AudioThread.h"

#include <algorithm>
#include <cmath>

namespace vsthost
{
// Makes one buffer of blockSize floats per plug-in output and takes their pointers once; this
// holds because channels is never resized afterwards. pauseWanted starts as startPaused, so a
// paused thread stops before its first block.
AudioThread::AudioThread (VstHost& hostToUse, int blockSizeToUse, bool pacedToUse, bool startPaused)
    : host (hostToUse),
      blockSize (blockSizeToUse),
      channels (static_cast<size_t> (hostToUse.effect()->numOutputs), std::vector<float> (static_cast<size_t> (blockSizeToUse))),
      paced (pacedToUse),
      pauseWanted (startPaused)
{
    for (auto& channel : channels)
        pointers.push_back (channel.data());
    // The thread starts after every other member is set up. With startPaused, pause() returns only
    // once run() has reached its wait, so no block has been rendered yet.
    thread = std::thread ([this] { run(); });
    if (startPaused)
        pause();
}

AudioThread::~AudioThread()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        // run() checks stopping at the top of each loop and inside its pause wait, so a paused
        // thread also ends. join() waits for the block under way.
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

void AudioThread::queueMidi (const std::vector<MidiMessage>& events)
{
    const std::lock_guard<std::mutex> guard (lock);
    waitingMidi.insert (waitingMidi.end(), events.begin(), events.end());
}

void AudioThread::pause()
{
    std::unique_lock<std::mutex> guard (lock);
    pauseWanted = true;
    // Returns only after run() has set pausedNow between two blocks, so the host may then call the
    // dispatcher without a block running.
    changed.wait (guard, [this] { return pausedNow; });
}

void AudioThread::resume()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        pauseWanted = false;
    }
    changed.notify_all();
}

void AudioThread::startRecording()
{
    const std::lock_guard<std::mutex> guard (lock);
    recorded.clear();
    recording = true;
}

bool AudioThread::waitForSilence (int maxBlocks)
{
    std::unique_lock<std::mutex> guard (lock);
    // Both counts are taken relative to now. For example, with blocks at 100 and maxBlocks 2000,
    // it gives up once block 2100 is done. It returns true on any new silent block.
    const long silentBefore = silentBlocks, until = blocks + maxBlocks;
    changed.wait (guard, [&] { return silentBlocks != silentBefore || blocks >= until; });
    return silentBlocks != silentBefore;
}

bool AudioThread::sendMidiAfterSilence (const std::vector<MidiMessage>& events, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> guard (lock);
    midiAfterSilence = events;
    sendingAnywayAt = std::chrono::steady_clock::now() + limit;
    afterSilence = AfterSilence::holding;
    // Handshake with run(): holding, then goingOut once the events are queued, then sent after the
    // block that carried them. Resetting to none here lets the next call start over.
    changed.wait (guard, [this] { return afterSilence == AfterSilence::sent; });
    afterSilence = AfterSilence::none;
    return sentAfterSilence;
}

std::vector<float> AudioThread::record (int frames)
{
    startRecording();
    return takeRecording (frames);
}

std::vector<float> AudioThread::takeRecording (int frames)
{
    std::unique_lock<std::mutex> guard (lock);
    // Returns once enough whole blocks are kept, then trims the excess. For example, 1000 frames
    // in 256-frame blocks keeps 1024 and cuts 24.
    changed.wait (guard, [&] { return recorded.size() >= static_cast<size_t> (frames); });
    recording = false;
    recorded.resize (static_cast<size_t> (frames));
    return recorded;
}

long AudioThread::blocksNeverPlayed()
{
    const std::lock_guard<std::mutex> guard (lock);
    return blocksUnplayed;
}

long AudioThread::blocksWithMidiNeverPlayed()
{
    const std::lock_guard<std::mutex> guard (lock);
    return blocksMidiNeverPlayed;
}

void AudioThread::run()
{
    std::vector<MidiMessage> events;
    auto due = std::chrono::steady_clock::now();
    for (;;)
    {
        {
            std::unique_lock<std::mutex> guard (lock);
            // The pause is only ever taken between blocks. due is reset afterwards so pacing does
            // not try to make up the time spent paused.
            if (pauseWanted && ! stopping)
            {
                pausedNow = true;
                changed.notify_all();
                changed.wait (guard, [this] { return ! pauseWanted || stopping; });
                pausedNow = false;
                due = std::chrono::steady_clock::now();
            }
            if (stopping)
                return;
            // The swap hands the queued MIDI to this block and leaves waitingMidi empty, because
            // events was cleared after the block before.
            events.swap (waitingMidi);
        }

        if (! events.empty())
            host.sendMidi (events);
        const long queriesBefore = host.timeQueries();
        host.processInto (pointers.data(), blockSize);
        // A block counts as played only if the plug-in asked for the host's time while processing
        // it.
        const bool played = host.timeQueries() != queriesBefore;
        float peak = 0.0f;
        for (const float v : channels[0])
            peak = std::max (peak, std::abs (v));
        const bool silent = peak < silentLevel;

        bool nextAtOnce = false;
        {
            const std::lock_guard<std::mutex> guard (lock);
            ++blocks;
            if (! played)
                ++blocksUnplayed;
            if (! events.empty() && ! played)
                ++blocksMidiNeverPlayed;
            if (silent)
                ++silentBlocks;
            if (recording)
                recorded.insert (recorded.end(), channels[0].begin(), channels[0].end());
            if (afterSilence == AfterSilence::goingOut)
            {
                // The events queued in the previous round went out in this block.
                afterSilence = AfterSilence::sent;
            }
            else if (afterSilence == AfterSilence::holding && (silent || std::chrono::steady_clock::now() >= sendingAnywayAt))
            {
                waitingMidi.insert (waitingMidi.end(), midiAfterSilence.begin(), midiAfterSilence.end());
                sentAfterSilence = silent;
                afterSilence = AfterSilence::goingOut;
                // Queued for the next block, which follows without pacing so it comes right after
                // the silent one.
                nextAtOnce = true;
            }
        }
        changed.notify_all();
        events.clear();

        if (paced && ! nextAtOnce)
        {
            // A late block does not make the next ones come faster to catch up.
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                std::chrono::duration<double> (blockSize / static_cast<double> (host.sampleRate())));
            const auto now = std::chrono::steady_clock::now();
            if (due < now)
                due = now;
            std::this_thread::sleep_until (due);
        }
        else
        {
            // A host's thread has work of its own between two plug-in calls:
            // a thread that waits for the plug-in's callback lock gets it there.
            std::this_thread::sleep_for (std::chrono::microseconds (20));
            // Resetting due here keeps a later paced block from counting from a stale time.
            due = std::chrono::steady_clock::now();
        }
    }
}
} // namespace vsthost
