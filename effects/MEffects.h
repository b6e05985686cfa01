// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "effects/MAmpStage.h"
#include "effects/MChorus.h"
#include "effects/MSnapshotMailbox.h"
#include "effects/MStageSwitch.h"
#include "effects/MStereoDelay.h"
#include "engine/MRecordAccess.h"
#include "engine/MRecords.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

/** Divisors of a whole note for the tempo-synced delay times, at index division - 1
    (divisions 1..13: "1/1" .. "1/64", then the triplets "1/2 Triplet (1/3)" .. "1/64 Triplet (1/96)"). */
constexpr int tempoDivisionCount = 13;
constexpr float tempoDivisionTable[tempoDivisionCount] = { 1, 2, 4, 8, 16, 32, 64, 3, 6, 12, 24, 48, 96 };

/** Writes the default values of the effect fields of a new instrument (drive,
    gains, mixes, times, reverb room) into a settings record; the switches and
    every other field are left as they are. */
void resetEffectSettings (MInstrumentSettings& settings);

/** The effects block of one instrument's main output pair: distortion, cabinet,
    delay, chorus and reverb, in that order, each switched and driven by the effect
    fields of the instrument's settings record.

    Switching a stage fades it in or out over switchSeconds (see MStageSwitch):
    a stage switched off fades out, tail and all, and once the fade has ended its
    lines, filters and convolvers are emptied, so a stage switched on starts
    from silence.

    Threads: processRun() and processSample() run on the audio thread. updateParameters()
    may run on any thread (message, host, load and audio threads), also while the audio
    thread processes: it publishes a complete, clamped copy of the parameters that the
    audio thread takes over at the start of its next run; it allocates nothing and
    takes no lock (the audio thread calls it for its own controllers and tempo; see
    MSnapshotMailbox for the one case in which a writer waits). prepare() runs
    while the audio thread does not process, on whichever thread applies a rate:
    a host's thread, or the load thread (a rate set during a load, or while a
    load held the instrument); it takes a parameter copy still waiting in the
    audio thread's place. */
class MEffects
{
public:
    MEffects();
    ~MEffects();

    /** Host rate changes and resumes: every value worked out from the rate follows
        it from the settings each stage holds (delay times in seconds, chorus rates
        and sweep, drive filter, the cabinet's response resampled, the reverb), and
        every stage starts from silence (lines, filters and convolvers cleared). A
        resume at the same rate changes no setting. Allocates (delay and chorus
        lines, reverb, the cabinet's response and convolvers) when the rate changes;
        not while the host processes. Returns false for a rate refused: one
        outside effectlimits' range, or one whose lines and convolvers memory
        cannot hold (they are all made before any stage takes them). A refused
        rate changes nothing: the block keeps the rate it had, and throws nothing.
        (The framework's reverb sizes its own lines, some hundreds of kilobytes at
        most, and cannot tell that memory ran out.) */
    bool prepare (double rate);

    /** Any thread: the host's tempo in quarter notes a minute, for synced delay times,
        used by the next updateParameters(). The time signature's beats per bar are
        taken but change no time: a synced "1/4" is a quarter note in any signature. */
    void setTempo (float bpm, int beatsPerBar);

    /** Any thread: takes the effect fields of the record. Values outside their ranges
        are clamped for use and left as they are in the record; the only writes are the
        automatic reverb's (a positive reverbSend with reverbEnable 0 writes reverbMix,
        reverbDamping, reverbSize and reverbWidth). The record is read and written
        field by field (engine/MRecordAccess.h), as other threads share it. */
    void updateParameters (MInstrumentSettings& settings);

    /** Audio thread: a run of samples of the main pair, in place, each stage over
        the whole run in turn; the output is what processSample() gives sample by
        sample. A parameter copy waiting is taken at the run's first sample (one that
        comes during a run waits for the next run). Allocates nothing
        and takes no lock. The pair leaves finite in every state: a NaN enters as
        silence, anything beyond effectlimits::maxInputSample as that limit.

        What is silent costs next to nothing: a stage that is off and has faded
        out is not run, and a stage whose input is silent is skipped once its tail
        has stayed below effectlimits::quietLevel for as long as it can hold sound;
        a change of parameters makes every stage run again for a while. Returns false when the
        run leaves all silent (every sample 0). */
    bool processRun (float* left, float* right, int numSamples);

    /** Seconds a switched stage takes to fade in or out. */
    static constexpr double switchSeconds = 0.01;

    /** Audio thread: one sample of the main pair, in place (a run of one). */
    void processSample (float& left, float& right) { processRun (&left, &right, 1); }

    double getSampleRate() const { return sampleRate.load (std::memory_order_relaxed); }
    float getTempo() const { return bpm.load (std::memory_order_relaxed); }

    MEffects (const MEffects&) = delete;
    MEffects& operator= (const MEffects&) = delete;

private:
    /** Everything updateParameters() hands to the audio thread, already clamped. */
    struct Parameters
    {
        bool distortionOn = false, cabinetOn = false, delayOn = false, chorusOn = false, reverbOn = false;
        float drive = 0.0f, gain = 0.0f, distortionMix = 0.0f;
        float delayTimeLeft = 0.0f, delayTimeRight = 0.0f;
        bool delayTimeLeftValid = false, delayTimeRightValid = false;
        float delayFeedback = 0.0f, delayMix = 0.0f;
        float chorusFrequency = 0.0f, chorusModulation = 0.0f, chorusMix = 0.0f;
        juce::Reverb::Parameters reverb;
    };

    /** What a rate needs that can run out of memory, made before any stage takes it. */
    struct RateBuffers
    {
        MStereoDelay::Lines delayLines;
        MChorus::Lines chorusLines;
        MAmpStage::Cabinet cabinetLeft, cabinetRight;
    };
    bool makeBuffersFor (double rate, RateBuffers& buffers) const;

    void applyParameters (const Parameters& p);
    double delayTimeFor (int32_t division, float freeTime) const;
    void restartQuietCounts();
    // Not while the audio thread processes: each switch timed for the rate and
    // where it was turned, no fade under way.
    void settleSwitches (double rate);
    // Audio thread: what a stage holds once it has faded out, emptied.
    void clearDistortion();
    void clearCabinet();
    void clearDelay();
    void clearChorus();
    void clearReverb();

    // Tests compare with every stage run on silence (tests/support/RenderSeam.h).
    friend struct MRenderSeam;

    juce::Reverb reverb;
    MStereoDelay delay;
    MAmpStage distortionLeft, distortionRight;
    MAmpStage cabinetLeft, cabinetRight;
    MChorus chorus;
    std::atomic<double> sampleRate { 48000.0 };   // written by prepare(), read by the audio thread
    // Stage switches: audio thread only (turned from the parameter copy; prepare()
    // settles them while nothing processes).
    MStageSwitch distortionSwitch, cabinetSwitch, delaySwitch, chorusSwitch, reverbSwitch;
    // Audio thread only: the reverb's loudest input since it last fell quiet,
    // which times its tail with its room size.
    float reverbInputPeak = 0.0f;
    // Audio thread only: samples each stage has had silent input with its tail
    // below effectlimits::quietLevel; at its tail length the stage is skipped.
    int64_t distortionQuiet = 0, cabinetQuiet = 0, delayQuiet = 0, chorusQuiet = 0, reverbQuiet = 0;
    bool skipSilentStages = true;   // false only in tests, set while nothing processes
    std::atomic<float> bpm { 120.0f };            // setTempo() and updateParameters() meet here
    MSnapshotMailbox<Parameters> mailbox;
};
