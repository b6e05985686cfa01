// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for processor tests: the framework's message thread (the test's main
// thread), waits that keep it turning, a processor with its settings file in a
// temporary folder.
#pragma once

#include "processor/CKelvo.h"
#include "tests/support/InstrumentFiles.h"
#include "tests/support/SettingsFiles.h"
#include "tests/support/TestFiles.h"

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport
{
/** Runs the message loop until the condition holds; false after timeoutMs. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000);

/** Runs the message loop for a while (posted work gets its turn). */
void pumpFor (int milliseconds);

/** Everything the processor's loads and restores have posted to the message
    thread has run: waits until no load or restore is queued or running, then
    posts a marker behind what they posted and pumps until it runs (the queue
    is first in, first out). False after the time limit. */
bool messagesSettled (CKelvo& processor, int timeoutMs = 10000);

/** One block of 512 frames into 32 channels with the MIDI given, rendered as a
    host renders it on a thread of its own (an export's block, with the
    processor set to render offline, may wait at the gate for a load or
    restore); its main left channel comes back. */
std::future<std::vector<float>> startBlock (CKelvo& processor, juce::MidiBuffer midi = {});

/** A block from startBlock has returned; when it has not within the time
    limit, its wait is ended (as closing the plug-in ends it: it would wait
    until then) and false comes back. Pumps meanwhile. */
bool blockReturned (CKelvo& processor, std::future<std::vector<float>>& block, int timeoutMs = 10000);

/** A temporary folder with a library in it, a settings file, and a processor
    made on demand. Waits pump the message loop. */
struct ProcessorRig
{
    TempFolder folder;
    std::string settingsPath = folder.file ("settings.xml");
    std::unique_ptr<CKelvo> processor;

    /** A folder below the rig's, created. */
    std::string makeFolder (const std::string& relative) const;
    /** Writes an instrument file and returns its full path. */
    std::string writeInstrument (const std::string& relativePath, const ZubFile& file) const;

    /** Stores the instruments folder list in the settings file, so the processor
        scans it when it is made. */
    void storeInstrumentsFolder (const std::string& folderList) const;

    CKelvo& make();
    /** A processor whose window is open (a bare editor in place of the player
        window), so a load's end goes to the message thread as with a window.
        Make it without a stored library and scan one afterwards: a load started
        by the constructor would call into the object while its derived part is
        still being built. */
    CKelvo& makeWithEditor();
    /** Called by that bare editor, on the message thread, for every load's end
        the window hears of (success or not), inside the processor's work. */
    std::function<void (bool success)> onLoadFinished;
    /** Waits until no load or restore is queued or running. */
    bool waitIdle (int timeoutMs = 10000) const;
    /** Waits until path is the loaded instrument. */
    bool waitLoaded (const std::string& path, int timeoutMs = 10000) const;

    ~ProcessorRig();
};
} // namespace testsupport

namespace testsupport
{
/** One block as the framework's plug-in wrappers render it: under the
    processor's callback lock, silence while processing is suspended. */
void renderAsHost (CKelvo& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

/** Renders blocks of blockSize frames into 32 channels as a host does, the
    first with the MIDI given, and keeps the main left channel. */
std::vector<float> renderLeft (CKelvo& processor, int blocks, int blockSize, juce::MidiBuffer first = {});

/** A block's MIDI: each message at its sample position. */
juce::MidiBuffer midiOf (std::initializer_list<std::pair<juce::MidiMessage, int>> events);

/** The state chunk the host would save now, and a restore of one. */
std::vector<uint8_t> stateOf (CKelvo& processor);
void restore (CKelvo& processor, const std::vector<uint8_t>& chunk);

/** What the processor told its host through updateHostDisplay, in order. */
struct HostDisplayLog : public juce::AudioProcessorListener
{
    std::vector<juce::AudioProcessorListener::ChangeDetails> changes;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override { changes.push_back (details); }
};

/** Records the folder chooser's questions and answers them at once from a list. */
struct ChooserScript
{
    std::vector<bool> onMessageThread;                 // where each question was asked
    std::vector<std::string> titles;
    std::vector<std::string> startFolders;
    std::vector<std::optional<std::string>> answers;   // nullopt: cancelled
    std::function<void()> whileOpen;                   // runs inside the chooser, before it answers
    /** The chooser stays open, answering nothing, until the processor closes
        it or the test answers through openAnswer. */
    bool stayOpen = false;
    CKelvo::FolderAnswer openAnswer;                   // the open chooser's, while it is open
    int closes = 0;                                    // choosers the processor closed while open

    void attach (CKelvo& processor);
};
} // namespace testsupport
