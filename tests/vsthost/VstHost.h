// SPDX-License-Identifier: GPL-3.0-or-later
// A minimal VST2 host: loads a plug-in module with dlopen, as a host would,
// and drives it through the AEffect interface (fst's free headers).
#pragma once

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace vsthost
{
struct MidiMessage
{
    int deltaFrames;
    uint8_t bytes[3];
};

struct PinInfo
{
    std::string label;
    int flags = 0;
};

class VstHost
{
public:
    VstHost() = default;
    ~VstHost();

    /** Loads the module and calls its entry point; false with error() set on failure. */
    bool load (const std::string& modulePath);
    const std::string& error() const { return lastError; }

    AEffect* effect() const { return plugin; }

    /** effOpen, sample rate, block size and resume. */
    void start (float sampleRate, int blockSize);
    void stop();
    /** Suspends, takes a new sample rate and block size, and resumes. */
    void restart (float sampleRate, int blockSize);

    intptr_t dispatch (int opcode, int index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);

    bool canDo (const char* what);
    std::string effectName();
    std::string vendorString();
    bool outputProperties (int pin, PinInfo& info);

    /** Sends MIDI events for the next block (effProcessEvents). */
    void sendMidi (const std::vector<MidiMessage>& messages);

    /** Renders one block into outputs (one vector per plug-in output). */
    void process (std::vector<std::vector<float>>& outputs, int numSamples);

    /** Renders one block into the caller's channels (one per plug-in output);
        allocates nothing, as a host's audio callback does not. */
    void processInto (float* const* outputs, int numSamples);

    /** What a host's automation does (effect->setParameter), from any thread. */
    void setParameter (int index, float value);
    float getParameter (int index);

    int numParameters() const { return plugin != nullptr ? plugin->numParams : 0; }
    int numPrograms() const { return plugin != nullptr ? plugin->numPrograms : 0; }
    std::string parameterName (int index);
    std::string programName (int index);
    int currentProgram();
    /** effSetProgram. */
    void setProgram (int index);

    /** The plug-in's whole state (effGetChunk with index 0), copied. */
    std::vector<uint8_t> getChunk();
    /** Hands a state to the plug-in (effSetChunk with index 0). */
    void setChunk (const std::vector<uint8_t>& chunk);

    // The plug-in's window, as a host shows it inside a window of its own.
    struct EditorSize
    {
        int width = 0, height = 0;
    };
    /** effEditGetRect: the size the window asks for; 0 x 0 when it gives none. */
    EditorSize editorSize();
    /** effEditOpen into the host's window (an X11 window id); false when refused. */
    bool openEditor (unsigned long parentWindow);
    /** effEditIdle: the host's turn for the plug-in's window work. */
    void idleEditor();
    /** effEditClose. */
    void closeEditor();

    /** The host's tempo and time signature as the plug-in sees them. */
    void setTempo (double bpm, int numerator, int denominator);

    /** What the host answers when the plug-in asks for the process level
        (audioMasterGetCurrentProcessLevel): offline (4) while rendering an
        export faster than real time, else realtime (2). The framework's wrapper
        asks at resume and at the first block after it, so set it before start()
        or restart(). Any thread. */
    void setOfflineProcessing (bool offline);

    /** The rate the host runs at (start() and restart() set it). */
    float sampleRate() const { return rate; }

    /** How often the plug-in has asked for the host's time (audioMasterGetTime).
        The framework's wrapper asks once for every block it hands to the
        plug-in, and not for a block it clears because the plug-in has
        suspended processing: so a host sees which blocks were never played,
        and their MIDI with them. Any thread. */
    long timeQueries() const { return timeQueryCount.load(); }

private:
    void prepareInputs (int blockSize);
    static intptr_t hostCallback (AEffect*, int opcode, int index, intptr_t value, void* ptr, float opt);

    void* library = nullptr;
    AEffect* plugin = nullptr;
    bool started = false;
    std::string lastError;
    VstTimeInfo timeInfo {};
    std::vector<float> silence;             // the inputs the plug-in is given (it takes none)
    std::vector<float*> inputPointers;
    double samplePosition = 0.0;
    float rate = 44100.0f;
    std::atomic<bool> offlineProcessing { false };
    std::atomic<long> timeQueryCount { 0 };
};
} // namespace vsthost
