// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: a host's state chunk, as untrusted as a project file can make
// it, taken the whole way a host hands it over. The chunk reader's own rules
// are checked first; then one long-lived processor (as a host keeps its
// plug-in) gets the chunk through setStateInformation: a load by path, or the
// overlay on the instrument it names when that one is loaded. Its jobs run to
// the end, a block is rendered, and the state is read back. Besides the
// sanitizers it checks what the rest of the plug-in relies on after any
// restore: the voice pool keeps its shape, the current group is a group or
// none, the active groups are groups, and the chunk the host gets back keeps
// its path within the limit. Each input starts from the same state: the first
// instrument loaded with its file's settings.
//
// The library lives at a fixed place of the build tree (OSTREL_FUZZ_LIBRARY),
// so that the seed corpus can name its instruments.
#include "engine/MGroup.h"
#include "processor/CKelvo.h"
#include "processor/CProcessorLimits.h"
#include "processor/PluginStateChunk.h"
#include "tests/support/InstrumentFiles.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#ifndef OSTREL_FUZZ_LIBRARY
#error "the target needs the folder of its instrument library"
#endif

namespace
{
void check (bool condition)
{
    if (! condition)
        __builtin_trap();
}

constexpr int voices = 8;   // both instruments' polyphony

/** The chunk reader alone: split, read, overlaid on a record, written again. */
void checkReader (const uint8_t* data, size_t size)
{
    const auto chunk = PluginStateChunk::split (data, size);
    check (chunk.path.find ('\0') == std::string::npos);

    const auto saved = SavedState::read (chunk.state.data(), chunk.state.size());
    check (! saved.hasGroups
           || (saved.hasSettings && saved.groups.size() == static_cast<size_t> (saved.groupCount)
               && PluginStateChunk::groupsOffset + saved.groups.size() * PluginStateChunk::groupBytes <= chunk.state.size()));

    MInstrumentSettings settings {};
    settings.polyphony = 32;
    settings.streamFrames = 44100;
    copyRestoredFields (settings, saved.settings);
    check (settings.polyphony == 32 && settings.streamFrames == 44100);   // the pool's shape never comes from a chunk

    // Written again, the chunk keeps a prefix of the path within the limit.
    const auto written = PluginStateChunk::write (chunk.path, settings, saved.groups, saved.currentGroup);
    const auto again = PluginStateChunk::split (written.data(), written.size());
    check (again.path.size() <= climits::maxPathBytes && chunk.path.compare (0, again.path.size(), again.path) == 0);
    const auto reread = SavedState::read (again.state.data(), again.state.size());
    check (reread.hasSettings && reread.hasGroups && reread.groups.size() == saved.groups.size()
           && std::memcmp (&reread.settings, &settings, sizeof (settings)) == 0);
}

struct Plugin
{
    juce::ScopedJuceInitialiser_GUI juce;   // this thread is the message thread
    std::unique_ptr<CKelvo> processor;
    std::vector<uint8_t> baseline;          // the first instrument as its file has it
    juce::AudioBuffer<float> buffer { 2 * climits::numOutputPairs, 64 };

    Plugin()
    {
        const std::string folder = OSTREL_FUZZ_LIBRARY;
        std::filesystem::create_directories (folder + "/lib");
        testsupport::embeddedInstrument ("A", 2).write (folder + "/lib/a.zub");
        testsupport::embeddedInstrument ("B", 3, [] (int index, testsupport::ZubRecord& group) {
            group.i32 (testsupport::groupField::active, index == 1 ? 1 : 0);
        }).write (folder + "/lib/b.zub");
        {
            std::ofstream settings (folder + "/settings.xml", std::ios::trunc);
            settings << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                     << "  <VALUE name=\"Ostrel DSP:Ostrel_Pellmoor.instruments\" val=\"" << folder << "/lib\"/>\n"
                     << "</PROPERTIES>\n";
        }
        processor = std::make_unique<CKelvo> (juce::File (folder + "/settings.xml"));
        // Nobody sits at this machine: a chunk naming an instrument with missing
        // samples gets no answer rather than a dialog.
        processor->chooseSampleFolder = [] (const juce::String&, const juce::File&, CKelvo::FolderAnswer answer) {
            answer (std::nullopt);
        };
        processor->prepareToPlay (48000.0, buffer.getNumSamples());
        waitIdle();
        check (processor->getCurrentInstrumentPath() == juce::String (folder + "/lib/a.zub"));
        baseline = state();
    }

    /** Turns the message loop until every queued load and restore has run. */
    void waitIdle()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (8);
        while (! processor->isLoadPoolIdle())
        {
            check (std::chrono::steady_clock::now() < deadline);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
    }

    std::vector<uint8_t> state()
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        const auto* bytes = static_cast<const uint8_t*> (block.getData());
        return { bytes, bytes + block.getSize() };
    }

    void restore (const uint8_t* data, size_t size)
    {
        processor->setStateInformation (data, static_cast<int> (size));
        // While the restore is on its way the host is given what it asked for.
        checkPathKept (state());
        waitIdle();
    }

    /** A chunk the host gets names its path in at most maxPathBytes. */
    static void checkPathKept (const std::vector<uint8_t>& chunk)
    {
        const auto nul = std::find (chunk.begin(), chunk.end(), uint8_t { 0 });
        check (nul != chunk.end() && static_cast<size_t> (nul - chunk.begin()) <= climits::maxPathBytes);
    }

    void render()
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, static_cast<juce::uint8> (100)), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 40);
        processor->processBlock (buffer, midi);
    }

    void checkInvariants()
    {
        MInstrument& engine = processor->engine;
        check (engine.getVoiceCount() == voices);
        const int groups = engine.getGroupCount();
        const int current = engine.getCurrentGroupIndex();
        check (current >= -1 && current < groups);
        for (int i = 0; i < engine.getActiveGroupCount(); ++i)
        {
            bool isGroup = false;
            for (int j = 0; j < groups; ++j)
                isGroup = isGroup || engine.getActiveGroup (i) == engine.getGroup (j);
            check (isGroup);
        }
        checkPathKept (state());
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    checkReader (data, size);

    static Plugin* plugin = new Plugin();   // lives as long as the process, as a host's plug-in does
    plugin->restore (plugin->baseline.data(), plugin->baseline.size());
    plugin->restore (data, size);
    plugin->render();
    plugin->checkInvariants();
    return 0;
}
