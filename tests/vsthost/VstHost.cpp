// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/vsthost/VstHost.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <memory>

namespace vsthost
{
namespace
{
// The host callback receives only the plug-in's AEffect, so it reaches host state through this
// pointer. load sets it, and the destructor clears it only if it still names that host, so the
// most recently loaded host answers every plug-in's queries.
VstHost* currentHost = nullptr;

// Interface facts of the VST2 ABI the host answers with.
constexpr intptr_t hostVersion = 2400;
// Flag bits of the time record. load sets all four, so the plug-in treats tempo, time signature
// and musical position as valid and the transport as playing.
constexpr int timeInfoTempoValid = 1 << 10;
constexpr int timeInfoTimeSigValid = 1 << 13;
constexpr int timeInfoPpqValid = 1 << 9;
constexpr int timeInfoTransportPlaying = 1 << 1;
} // namespace

// Suspends processing before effClose so the plug-in is closed from an inactive state. Nulling
// plugin makes any later dispatch return 0 without calling into the module.
VstHost::~VstHost()
{
    stop();
    if (plugin != nullptr)
        dispatch (effClose);
    plugin = nullptr;
    // The module stays mapped: unloading a JUCE plug-in while its message
    // thread winds down is not something a test host needs to exercise.
    if (currentHost == this)
        currentHost = nullptr;
}

// RTLD_NOW resolves every symbol at open time, so a module with unresolved symbols fails here with
// dlerror's text. On any failure lastError holds the reason and plugin stays null.
bool VstHost::load (const std::string& modulePath)
{
    library = dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        lastError = dlerror();
        return false;
    }

    using EntryPoint = AEffect* (*) (audioMasterCallback);
    auto entry = reinterpret_cast<EntryPoint> (dlsym (library, "VSTPluginMain"));
    if (entry == nullptr)
    {
        lastError = "no VSTPluginMain";
        return false;
    }

    // Set before the entry point runs, since the plug-in may query the host, for example its
    // version, from inside VSTPluginMain.
    currentHost = this;
    timeInfo.tempo = 120.0;
    timeInfo.timeSigNumerator = 4;
    timeInfo.timeSigDenominator = 4;
    timeInfo.sampleRate = rate;
    timeInfo.flags = timeInfoTempoValid | timeInfoTimeSigValid | timeInfoPpqValid | timeInfoTransportPlaying;

    plugin = entry (&VstHost::hostCallback);
    if (plugin == nullptr)
    {
        lastError = "VSTPluginMain returned null";
        return false;
    }
    return true;
}

// Static, because the plug-in calls it through a plain function pointer. Unhandled opcodes answer
// 0. The sample rate is truncated to an integer (44100.0 becomes 44100), and a null ptr skips the
// string copies but still reports success.
intptr_t VstHost::hostCallback (AEffect*, int opcode, int, intptr_t, void* ptr, float)
{
    switch (opcode)
    {
        case audioMasterVersion:
            return hostVersion;
        case audioMasterGetTime:
            if (currentHost == nullptr)
                return 0;
            ++currentHost->timeQueryCount;
            // Hands out the host's own record, so setTempo and the sample position advanced by
            // processing show up in the plug-in's next query without further calls.
            return reinterpret_cast<intptr_t> (&currentHost->timeInfo);
        case audioMasterGetSampleRate:
            return currentHost != nullptr ? static_cast<intptr_t> (currentHost->rate) : 44100;
        case audioMasterGetVendorString:
            if (ptr != nullptr)
                std::strcpy (static_cast<char*> (ptr), "Ostrel test host");
            return 1;
        case audioMasterGetProductString:
            if (ptr != nullptr)
                std::strcpy (static_cast<char*> (ptr), "vsthost");
            return 1;
        case audioMasterGetCurrentProcessLevel:
            // Read atomically, since the audio thread may ask while another thread calls
            // setOfflineProcessing.
            return currentHost != nullptr && currentHost->offlineProcessing.load() ? kVstProcessLevelOffline : kVstProcessLevelRealtime;
        default:
            return 0;
    }
}

intptr_t VstHost::dispatch (int opcode, int index, intptr_t value, void* ptr, float opt)
{
    return plugin != nullptr ? plugin->dispatcher (plugin, opcode, index, value, ptr, opt) : 0;
}

// Rate and block size are sent before mains on, so the plug-in prepares with them. The input
// buffers are then sized for this block size.
void VstHost::start (float sampleRate, int blockSize)
{
    rate = sampleRate;
    timeInfo.sampleRate = sampleRate;
    dispatch (effOpen);
    dispatch (effSetSampleRate, 0, 0, nullptr, sampleRate);
    dispatch (effSetBlockSize, 0, blockSize);
    dispatch (effMainsChanged, 0, 1);
    started = true;
    prepareInputs (blockSize);
}

// At least one sample and one input pointer, so a plug-in with no inputs still receives a valid
// array. For example, 0 inputs and 512 samples gives one pointer to 512 zeros. processInto reads
// these buffers, so it must not render more samples than blockSize.
void VstHost::prepareInputs (int blockSize)
{
    // Made here, so that rendering a block allocates nothing on the host's side.
    silence.assign (static_cast<size_t> (std::max (blockSize, 1)), 0.0f);
    inputPointers.assign (static_cast<size_t> (std::max (plugin->numInputs, 1)), silence.data());
}

// Unlike start there is no effOpen. Mains go off first so the rate and block size change while the
// plug-in is suspended. samplePosition keeps running across restarts.
void VstHost::restart (float sampleRate, int blockSize)
{
    stop();
    rate = sampleRate;
    timeInfo.sampleRate = sampleRate;
    dispatch (effSetSampleRate, 0, 0, nullptr, sampleRate);
    dispatch (effSetBlockSize, 0, blockSize);
    dispatch (effMainsChanged, 0, 1);
    started = true;
    prepareInputs (blockSize);
}

// Mains-off is sent only once per start, however many times stop is called.
void VstHost::stop()
{
    if (started)
        dispatch (effMainsChanged, 0, 0);
    started = false;
}

// Only a positive answer counts as support; 0 and negative answers both give false.
bool VstHost::canDo (const char* what)
{
    return dispatch (effCanDo, 0, 0, const_cast<char*> (what)) > 0;
}

std::string VstHost::effectName()
{
    // Zeroed so the result is an empty string if the plug-in writes nothing.
    char name[256] {};
    dispatch (effGetEffectName, 0, 0, name);
    return name;
}

std::string VstHost::vendorString()
{
    char name[256] {};
    dispatch (effGetVendorString, 0, 0, name);
    return name;
}

bool VstHost::outputProperties (int pin, PinInfo& info)
{
    // Hosts pass a pin record with reserved bytes after the short label, and the
    // framework's wrapper writes the short label's terminator into them; fst's
    // declaration of the record ends at the short label.
    struct
    {
        VstPinProperties properties;
        char reserved[48];
    } record {};
    auto& properties = record.properties;
    if (dispatch (effGetOutputProperties, pin, 0, &properties) == 0)
        return false;
    // strnlen bounds the label in case the plug-in fills it without a terminator.
    info.label = std::string (properties.label, strnlen (properties.label, sizeof (properties.label)));
    info.flags = properties.flags;
    return true;
}

std::string VstHost::parameterName (int index)
{
    char name[256] {};
    dispatch (effGetParamName, index, 0, name);
    return name;
}

std::string VstHost::programName (int index)
{
    char name[256] {};
    if (dispatch (effGetProgramNameIndexed, index, 0, name) == 0)
        return "<none>";
    return name;
}

int VstHost::currentProgram() { return static_cast<int> (dispatch (effGetProgram)); }

void VstHost::setProgram (int index) { dispatch (effSetProgram, 0, index); }

std::vector<uint8_t> VstHost::getChunk()
{
    void* data = nullptr;
    // The returned bytes belong to the plug-in, so they are copied into the vector before any
    // other call can replace them. A null pointer or a non-positive size yields an empty vector.
    const auto size = dispatch (effGetChunk, 0, 0, &data);
    if (data == nullptr || size <= 0)
        return {};
    const auto* bytes = static_cast<const uint8_t*> (data);
    return { bytes, bytes + size };
}

void VstHost::setChunk (const std::vector<uint8_t>& chunk)
{
    // The plug-in only reads the bytes; the interface passes them as void*.
    auto copy = chunk;
    dispatch (effSetChunk, 0, static_cast<intptr_t> (copy.size()), copy.data());
}

void VstHost::sendMidi (const std::vector<MidiMessage>& messages)
{
    // VstEvents ends in a flexible array of event pointers: size it for the
    // events actually sent.
    const size_t bytes = sizeof (VstEvents) + messages.size() * sizeof (VstEvent*);
    // Zeroed storage. The MIDI events in midi and this buffer both live only until this call
    // returns, so the plug-in must take what it needs during effProcessEvents.
    std::unique_ptr<uint8_t[]> storage (new uint8_t[bytes] {});
    auto* events = reinterpret_cast<VstEvents*> (storage.get());
    std::vector<VstMidiEvent> midi (messages.size());

    events->numEvents = static_cast<int> (messages.size());
    for (size_t i = 0; i < messages.size(); ++i)
    {
        midi[i].type = kVstMidiType;
        midi[i].byteSize = sizeof (VstMidiEvent);
        midi[i].deltaFrames = messages[i].deltaFrames;
        // Exactly three bytes per message are copied, whatever the status byte.
        std::memcpy (midi[i].midiData, messages[i].bytes, 3);
        events->events[i] = reinterpret_cast<VstEvent*> (&midi[i]);
    }
    dispatch (effProcessEvents, 0, 0, events);
}

// Resizes outputs to the plug-in's channel count and zero-fills them. It also builds silent inputs
// on every call, so it allocates; processInto renders into caller buffers with the prepared inputs
// and allocates nothing on the host's side.
void VstHost::process (std::vector<std::vector<float>>& outputs, int numSamples)
{
    const int numOutputs = plugin->numOutputs;
    outputs.assign (static_cast<size_t> (numOutputs), std::vector<float> (static_cast<size_t> (numSamples), 0.0f));
    std::vector<float*> outPointers;
    for (auto& channel : outputs)
        outPointers.push_back (channel.data());
    std::vector<float> silence (static_cast<size_t> (numSamples), 0.0f);
    std::vector<float*> inPointers (static_cast<size_t> (std::max (plugin->numInputs, 1)), silence.data());

    plugin->processReplacing (plugin, inPointers.data(), outPointers.data(), numSamples);
    // Advanced after the block, so the next time query reports the start of the following block.
    // After four 512-sample blocks it reads 2048.
    samplePosition += numSamples;
    timeInfo.samplePos = samplePosition;
}

void VstHost::processInto (float* const* outputs, int numSamples)
{
    plugin->processReplacing (plugin, inputPointers.data(), const_cast<float**> (outputs), numSamples);
    samplePosition += numSamples;
    timeInfo.samplePos = samplePosition;
}

void VstHost::setParameter (int index, float value)
{
    if (plugin != nullptr)
        plugin->setParameter (plugin, index, value);
}

float VstHost::getParameter (int index)
{
    return plugin != nullptr ? plugin->getParameter (plugin, index) : 0.0f;
}

VstHost::EditorSize VstHost::editorSize()
{
    ERect* rect = nullptr;
    // The plug-in points rect at its own rectangle. If it leaves it null, the size is zero by
    // zero.
    dispatch (effEditGetRect, 0, 0, &rect);
    if (rect == nullptr)
        return {};
    return { rect->right - rect->left, rect->bottom - rect->top };
}

bool VstHost::openEditor (unsigned long parentWindow)
{
    // The window handle travels as the pointer argument's value.
    return dispatch (effEditOpen, 0, 0, reinterpret_cast<void*> (parentWindow)) != 0;
}

void VstHost::idleEditor() { dispatch (effEditIdle); }

void VstHost::closeEditor() { dispatch (effEditClose); }

// Changes only the host's record, which the plug-in sees at its next time query.
void VstHost::setTempo (double bpm, int numerator, int denominator)
{
    timeInfo.tempo = bpm;
    timeInfo.timeSigNumerator = numerator;
    timeInfo.timeSigDenominator = denominator;
}

void VstHost::setOfflineProcessing (bool offline) { offlineProcessing = offline; }
} // namespace vsthost
