// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/vsthost/DemoSession.h"

#include "tests/support/AudioMeasures.h"
#include "tests/support/LayoutWriter.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WavWriter.h"
#include "tests/support/WindowManagerAtoms.h"
#include "tests/support/X11HostWindow.h"
#include "tests/vsthost/VstHost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <thread>
#include <unordered_set>

namespace vsthost
{
namespace
{
// One step of the phrase: a three-byte MIDI message and its time in seconds from the phrase's
// start.
struct PhraseEvent
{
    double seconds;
    uint8_t status, data1, data2;
};

// Status bytes with a low nibble of zero, so every event goes to MIDI channel 1.
constexpr uint8_t noteOn = 0x90, noteOff = 0x80;

// A held note, a bright arpeggio, then a chord over a bass note that also
// sounds on "Aux 1"; the last second lets the releases ring out.
const PhraseEvent phrase[] = {
    { 0.00, noteOn, 60, 80 },   { 0.70, noteOff, 60, 0 },
    { 0.75, noteOn, 64, 110 },  { 1.05, noteOff, 64, 0 },
    { 1.05, noteOn, 67, 110 },  { 1.35, noteOff, 67, 0 },
    { 1.35, noteOn, 72, 120 },  { 1.95, noteOff, 72, 0 },
    { 2.00, noteOn, 36, 100 },  { 2.00, noteOn, 48, 90 },  { 2.00, noteOn, 55, 90 },  { 2.00, noteOn, 64, 90 },
    { 3.40, noteOff, 36, 0 },   { 3.40, noteOff, 48, 0 },  { 3.40, noteOff, 55, 0 },  { 3.40, noteOff, 64, 0 },
};
// The last note-offs come at 3.40 s, so the phrase runs one more second after them.
constexpr double phraseSeconds = 4.4;
// The first note is measured once its attack has passed and until it is released.
constexpr double pitchFromSeconds = 0.08, pitchToSeconds = 0.65;
// The first note's peak is taken up to the next note's start at 0.75 s, so it includes the start
// of the first note's release at 0.70 s.
constexpr double firstNoteEndSeconds = 0.75;

// The state chunk: the instrument's path and a NUL, the 592-byte settings
// record, then the group count.
constexpr size_t chunkSettingsBytes = 592;

// A display counts only when DISPLAY is set and not empty.
bool hasDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != '\0';
}

/** Polls until the plug-in's state names an instrument with its groups: while
    a load runs, the state names the instrument asked for, with none. */
bool waitForInstrument (VstHost& host, int timeoutMs, DemoResult& result)
{
    // With no programs the function returns at once instead of waiting out the timeout.
    if (host.numPrograms() == 0)
        return false;   // an empty library: nothing will load
    // Polls every 10 ms, so a 30000 ms limit gives 3001 reads of the state before it gives up.
    for (int waited = 0; waited <= timeoutMs; waited += 10)
    {
        const auto chunk = host.getChunk();
        const auto end = std::find (chunk.begin(), chunk.end(), uint8_t { 0 });
        // The path's length plus its NUL: a 20-character path gives 21, and the chunk must then
        // hold at least 21 + 592 + 4 = 617 bytes.
        const auto pathBytes = static_cast<size_t> (end - chunk.begin()) + 1;
        // The path must be non-empty and end in a NUL, and the group count must fit in the chunk,
        // before any bytes are read past the path.
        if (end != chunk.begin() && end != chunk.end() && chunk.size() >= pathBytes + chunkSettingsBytes + 4)
        {
            int32_t groups = 0;
            // Copied rather than cast, so an unaligned offset is safe to read; the bytes are taken
            // in the host's own byte order.
            std::memcpy (&groups, chunk.data() + pathBytes + chunkSettingsBytes, sizeof (groups));
            // A count of zero means a load is still running, so the polling goes on.
            if (groups > 0)
            {
                result.instrumentPath.assign (chunk.begin(), end);
                result.groupCount = groups;
                return true;
            }
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    // Callers get no other sign of the timeout: instrumentPath stays empty and groupCount stays 0.
    return false;
}

struct Recording
{
    std::vector<float> mainLeft, mainRight, auxLeft, auxRight;
};

Recording playPhrase (VstHost& host, const DemoSettings& settings, DemoResult& result)
{
    const double rate = settings.sampleRate;
    const int block = settings.blockSize;
    std::vector<std::vector<float>> outputs;
    // A load queues its controller resets for "now", which a block dispatches.
    host.process (outputs, block);

    Recording recording;
    // At 48000 Hz there are 211200 frames. Whole blocks of 512 are played, so 413 blocks record
    // 211456 frames, slightly more than the phrase.
    const auto totalFrames = static_cast<size_t> (phraseSeconds * rate);
    size_t next = 0;
    for (size_t start = 0; start < totalFrames; start += static_cast<size_t> (block))
    {
        std::vector<MidiMessage> events;
        // The index carries over between blocks, and the phrase is in time order, so the loop
        // stops at the first event that is due later. For example, 0.75 s is frame 36000, which
        // falls in the block that starts at 35840, at offset 160.
        for (; next < std::size (phrase); ++next)
        {
            const auto at = static_cast<size_t> (std::llround (phrase[next].seconds * rate));
            if (at >= start + static_cast<size_t> (block))
                break;
            events.push_back ({ static_cast<int> (at - start), { phrase[next].status, phrase[next].data1, phrase[next].data2 } });
        }
        if (! events.empty())
            host.sendMidi (events);
        host.process (outputs, block);
        // The main pair is read from outputs 0 and 1 of every block.
        recording.mainLeft.insert (recording.mainLeft.end(), outputs[0].begin(), outputs[0].end());
        recording.mainRight.insert (recording.mainRight.end(), outputs[1].begin(), outputs[1].end());
        // Aux 1 is recorded only when the plug-in gives at least four outputs; otherwise its
        // channels stay empty.
        if (outputs.size() >= 4)
        {
            recording.auxLeft.insert (recording.auxLeft.end(), outputs[2].begin(), outputs[2].end());
            recording.auxRight.insert (recording.auxRight.end(), outputs[3].begin(), outputs[3].end());
        }
    }
    // finite starts true in DemoResult and turns false for good at the first NaN or infinity on
    // any channel.
    for (const auto* channel : { &recording.mainLeft, &recording.mainRight, &recording.auxLeft, &recording.auxRight })
        for (float s : *channel)
            result.finite = result.finite && std::isfinite (s);
    // The length is taken from what was recorded, not from phraseSeconds, so the WAV size check in
    // the test matches the file.
    result.seconds = static_cast<double> (recording.mainLeft.size()) / rate;
    return recording;
}

void measure (const Recording& recording, double rate, DemoResult& result)
{
    using testsupport::peak;
    result.mainPeak = std::max (peak (recording.mainLeft), peak (recording.mainRight));
    result.auxPeak = std::max (peak (recording.auxLeft), peak (recording.auxRight));

    result.firstNote = phrase[0].data1;
    // Equal temperament from A4 = 440 Hz at note 69: note 60 gives 440 × 2^(-9/12), about 261.63
    // Hz.
    result.expectedHz = 440.0 * std::pow (2.0, (result.firstNote - 69) / 12.0);
    const auto firstEnd = static_cast<size_t> (firstNoteEndSeconds * rate);
    result.firstNotePeak = std::max (peak (recording.mainLeft, 0, firstEnd), peak (recording.mainRight, 0, firstEnd));
    // At 48000 Hz the pitch is measured from frame 3840 to frame 31200; both ends are clamped to
    // the recording's length.
    const auto from = std::min (recording.mainLeft.size(), static_cast<size_t> (pitchFromSeconds * rate));
    const auto to = std::min (recording.mainLeft.size(), static_cast<size_t> (pitchToSeconds * rate));
    const std::vector<float> sustain (recording.mainLeft.begin() + static_cast<long> (from),
                                      recording.mainLeft.begin() + static_cast<long> (to));
    result.firstNoteHz = testsupport::zeroCrossingFrequency (sustain, rate);
}

bool writeWav (const std::string& path, const Recording& recording, double rate)
{
    // Only the main pair is written, interleaved left then right. Each sample is clamped to ±1 and
    // scaled by 32767 into the 16-bit range.
    std::vector<int32_t> interleaved;
    interleaved.reserve (recording.mainLeft.size() * 2);
    for (size_t i = 0; i < recording.mainLeft.size(); ++i)
        for (float s : { recording.mainLeft[i], recording.mainRight[i] })
            interleaved.push_back (static_cast<int32_t> (std::lround (std::clamp (s, -1.0f, 1.0f) * 32767.0f)));
    // Any exception, from creating the folder or from writing, makes the result false instead of
    // ending the run.
    try
    {
        const std::filesystem::path target (path);
        if (target.has_parent_path())
            std::filesystem::create_directories (target.parent_path());
        testsupport::simpleWav (testsupport::wavFormat (2, 16, static_cast<uint32_t> (rate)), interleaved).write (path);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

/** Idles the open window (the host's turn for the plug-in's message loop). */
void idleFor (VstHost& host, testsupport::X11HostWindow& window, int milliseconds)
{
    // Idles in 10 ms steps, so the total time is rounded up to a multiple of 10.
    for (int waited = 0; waited < milliseconds; waited += 10)
    {
        host.idleEditor();
        window.drainEvents();
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

// The steps run in a fixed order: ask the size, make a host window of that size, open the editor,
// idle so it builds and paints, capture, then close. Each failure leaves a reason in
// windowProblem.
void pictureWindow (VstHost& host, const DemoSettings& settings, DemoResult& result)
{
    const auto size = host.editorSize();
    if (size.width <= 0 || size.height <= 0)
    {
        result.windowProblem = "the plug-in gives no window size";
        return;
    }
    testsupport::X11HostWindow window (size.width, size.height);
    if (window.id() == 0)
    {
        result.windowProblem = "the X display refused a window";
        return;
    }
    if (! host.openEditor (window.id()))
    {
        result.windowProblem = "the plug-in refused to open its window";
        return;
    }
    result.windowShown = true;
    idleFor (host, window, settings.windowSettleMs);
    // The picture is taken while the editor is still open; after closeEditor the window would show
    // nothing of the plug-in.
    const auto pixels = window.capture (size.width, size.height);
    host.closeEditor();
    // The short idle after closing gives the plug-in a turn to handle the close before the host
    // window goes.
    idleFor (host, window, 50);
    if (pixels.argb.empty())
    {
        result.windowProblem = "the X display gave no picture of the window";
        return;
    }
    result.windowWidth = pixels.width;
    result.windowHeight = pixels.height;
    // The number of distinct ARGB values, which the test uses to tell a painted window from a
    // blank one.
    result.windowColours = std::unordered_set<uint32_t> (pixels.argb.begin(), pixels.argb.end()).size();

    juce::Image image (juce::Image::ARGB, pixels.width, pixels.height, false);
    {
        // The BitmapData is scoped so it is released before the image is encoded as a PNG.
        juce::Image::BitmapData bits (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
                bits.setPixelColour (x, y, juce::Colour (pixels.argb[static_cast<size_t> (y * pixels.width + x)]));
    }
    try
    {
        const std::filesystem::path target (settings.pngPath);
        if (target.has_parent_path())
            std::filesystem::create_directories (target.parent_path());
        testsupport::writeFile (settings.pngPath, testsupport::pngFile (image));
        result.pngWritten = true;
    }
    catch (const std::exception&)
    {
        // pngWritten stays false, and the reason names the path.
        result.windowProblem = "cannot write " + settings.pngPath;
    }
}
} // namespace

double toDbfs (float linear)
{
    // For example, 0.5 gives about -6.02 dB; zero and negative values give minus infinity.
    return linear > 0.0f ? 20.0 * std::log10 (static_cast<double> (linear)) : -std::numeric_limits<double>::infinity();
}

DemoResult playDemo (const DemoSettings& settings)
{
    DemoResult result;
    const bool wantWindow = ! settings.pngPath.empty();
    // A picture is taken only when a PNG path was given and a display exists; a missing display is
    // reported in windowProblem.
    const bool canShowWindow = wantWindow && hasDisplay();
    if (wantWindow && ! canShowWindow)
        result.windowProblem = "no X display (DISPLAY is unset)";

    // A bare X server has no window manager, whose atoms the framework expects:
    // made before the module's framework opens the display, gone after it.
    std::unique_ptr<testsupport::WindowManagerAtoms> atoms;
    if (hasDisplay())
        atoms = std::make_unique<testsupport::WindowManagerAtoms>();

    {
        // The host lives in an inner scope so that it is destroyed before the atoms.
        VstHost host;
        if (! host.load (settings.modulePath))
        {
            result.error = host.error();
            return result;
        }
        result.moduleLoaded = true;
        host.start (settings.sampleRate, settings.blockSize);
        result.pluginName = host.effectName();
        result.vendor = host.vendorString();
        result.numOutputs = host.effect()->numOutputs;
        result.numParameters = host.numParameters();

        // The result of the wait is not checked: the phrase is played even if no instrument
        // loaded, and the test finds that through instrumentPath.
        waitForInstrument (host, settings.loadTimeoutMs, result);
        // Program names and the current program are read after the wait, once a load may have
        // finished.
        for (int program = 0; program < host.numPrograms(); ++program)
            result.programNames.push_back (host.programName (program));
        result.currentProgram = host.currentProgram();

        const auto recording = playPhrase (host, settings, result);
        measure (recording, settings.sampleRate, result);
        if (! settings.wavPath.empty())
            result.wavWritten = writeWav (settings.wavPath, recording, settings.sampleRate);

        if (canShowWindow)
            pictureWindow (host, settings, result);
        // The host closes the plug-in here, before the atoms' connection goes.
    }
    return result;
}
} // namespace vsthost
