// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/processor/ProcessorRig.h"

#include "tests/support/ProcessorSeam.h"
#include "tests/support/WindowManagerAtoms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace
{
// The test's main thread becomes the framework's message thread. Alerts of the
// processor go on screen (under Xvfb), which needs the window manager's atoms.
struct JuceEnvironment : public ::testing::Environment
{
    // The window manager's atoms are made before the framework starts, and TearDown releases the
    // two in the reverse order, so the framework is shut down while the atoms still exist.
    void SetUp() override
    {
        atoms = std::make_unique<testsupport::WindowManagerAtoms>();
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override
    {
        juce.reset();
        atoms.reset();
    }
    std::unique_ptr<testsupport::WindowManagerAtoms> atoms;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// Google Test takes ownership of the environment. Registering it during this file's static
// initialisation means SetUp runs once, before the first test, and TearDown runs after the last.
[[maybe_unused]] const auto* environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment);

/** A processor with an editor: a bare component where the player window will
    be, which registers its hooks with the processor as the window does. */
struct EditedProcessor : public CKelvo
{
    // The editor puts itself in as the processor's hooks when it is built and takes itself out in
    // its destructor, so the processor's hooks point at it only while it exists.
    struct BareEditor : public juce::AudioProcessorEditor, public CEditorHooks
    {
        BareEditor (CKelvo& p, const std::function<void (bool)>& onLoadFinished)
            : juce::AudioProcessorEditor (p), owner (p), loadFinishedHook (onLoadFinished)
        {
            setSize (100, 100);
            owner.setEditorHooks (this);
        }
        ~BareEditor() override { owner.setEditorHooks (nullptr); }
        void paint (juce::Graphics&) override {}

        void refresh() override {}
        void loadingStarted (uint32_t) override {}
        void loadingProgress (float) override {}
        void loadingBusy (bool) override {}
        void loadFinished (bool success) override
        {
            // An empty onLoadFinished is allowed: a load's end is then heard and dropped.
            if (loadFinishedHook)
                loadFinishedHook (success);
        }
        void midiEchoed (const juce::MidiMessage&) override {}

        CKelvo& owner;
        // This is a reference through EditedProcessor to the rig's own onLoadFinished, not a copy.
        // A hook the test sets after makeWithEditor is still seen, and the rig must outlive the
        // editor.
        const std::function<void (bool)>& loadFinishedHook;
    };

    EditedProcessor (const juce::File& settingsFile, const std::function<void (bool)>& onLoadFinished)
        : CKelvo (settingsFile), loadFinishedHook (onLoadFinished)
    {
    }
    // The editor's destructor calls owner.setEditorHooks, so it has to run here, while the CKelvo
    // base is still whole; the member would otherwise be destroyed after that base.
    ~EditedProcessor() override { editor.reset(); }   // before the processor it belongs to

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return new BareEditor (*this, loadFinishedHook); }

    // This refers to the rig's member and passes it on to every BareEditor this processor creates.
    const std::function<void (bool)>& loadFinishedHook;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

} // namespace

namespace testsupport
{
// The condition is tested before each pump, so a condition that already holds returns true without
// running the loop. After that the loop runs in 2 ms slices. Once the millisecond counter passes
// the deadline, false comes back without one more test of the condition.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    auto* messageManager = juce::MessageManager::getInstance();
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        messageManager->runDispatchLoopUntil (2);
    }
    return true;
}

void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool messagesSettled (CKelvo& processor, int timeoutMs)
{
    // First the processor must have no queued or running load or restore, so that nothing more can
    // be posted behind the marker.
    if (! pumpUntil ([&processor] { return processor.isLoadPoolIdle(); }, timeoutMs))
        return false;
    // The flag is shared because the posted lambda may run after this function has timed out and
    // returned; a flag on the stack would then be gone.
    auto marked = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([marked] { marked->store (true); });
    return pumpUntil ([marked] { return marked->load(); }, timeoutMs);
}

std::future<std::vector<float>> startBlock (CKelvo& processor, juce::MidiBuffer midi)
{
    // The MIDI is captured by value, and mutable because renderAsHost takes a non-const buffer.
    // The processor is captured by reference, so it must outlive the future.
    return std::async (std::launch::async, [&processor, midi]() mutable {
        juce::AudioBuffer<float> out (32, 512);
        renderAsHost (processor, out, midi);
        return std::vector<float> (out.getReadPointer (0), out.getReadPointer (0) + 512);
    });
}

bool blockReturned (CKelvo& processor, std::future<std::vector<float>>& block, int timeoutMs)
{
    // A zero wait polls the future without blocking, which keeps the message loop turning for a
    // load the block may be waiting on.
    const auto ready = [&block] { return block.wait_for (std::chrono::seconds (0)) == std::future_status::ready; };
    if (pumpUntil (ready, timeoutMs))
        return true;
    // Only after the gate is opened does block.wait() return. This means the render thread has
    // finished before false comes back and the caller may destroy the processor.
    CProcessorSeam::endOfflineWaits (processor);
    block.wait();
    return false;
}

std::string ProcessorRig::makeFolder (const std::string& relative) const
{
    const auto path = folder.file (relative);
    std::filesystem::create_directories (path);
    return path;
}

std::string ProcessorRig::writeInstrument (const std::string& relativePath, const ZubFile& file) const
{
    const auto path = folder.file (relativePath);
    // Only the file's parent folders are created; the file itself is written by ZubFile::write.
    std::filesystem::create_directories (std::filesystem::path (path).parent_path());
    file.write (path);
    return path;
}

void ProcessorRig::storeInstrumentsFolder (const std::string& folderList) const
{
    // This must come before make(): the processor reads the settings file when it is constructed.
    writeSettingsFile (settingsPath, { { instrumentsFolderKey, folderList } });
}

CKelvo& ProcessorRig::make()
{
    // The new processor is built before the old one is destroyed, so for a moment both exist on
    // the same settings file.
    processor = std::make_unique<CKelvo> (juce::File (settingsPath));
    return *processor;
}

CKelvo& ProcessorRig::makeWithEditor()
{
    auto edited = std::make_unique<EditedProcessor> (juce::File (settingsPath), onLoadFinished);
    // The editor is kept in EditedProcessor::editor rather than handed to a host, so
    // EditedProcessor's destructor removes it.
    edited->editor.reset (edited->createEditorIfNeeded());
    processor = std::move (edited);
    return *processor;
}

bool ProcessorRig::waitIdle (int timeoutMs) const
{
    return pumpUntil ([this] { return processor->isLoadPoolIdle(); }, timeoutMs);
}

bool ProcessorRig::waitLoaded (const std::string& path, int timeoutMs) const
{
    // Both conditions are required, so a path that already matches while further loads or restores
    // are queued does not end the wait early.
    return pumpUntil ([this, path] { return processor->isLoadPoolIdle() && processor->getCurrentInstrumentPath() == juce::String (path); },
                      timeoutMs);
}

ProcessorRig::~ProcessorRig()
{
    processor.reset();
    // Work the processor posted and that now finds it gone still gets its turn.
    pumpFor (1);
}
} // namespace testsupport

namespace testsupport
{
void renderAsHost (CKelvo& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The callback lock is held for the whole block, so suspension cannot change between the check
    // and processBlock.
    const juce::ScopedLock guard (processor.getCallbackLock());
    if (processor.isSuspended())
        buffer.clear();
    else
        processor.processBlock (buffer, midi);
}

std::vector<float> renderLeft (CKelvo& processor, int blocks, int blockSize, juce::MidiBuffer first)
{
    constexpr int channels = 32;
    std::vector<float> left;
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> out (channels, blockSize);
        juce::MidiBuffer midi;
        // Only the first block gets the given MIDI; each later block gets an empty buffer.
        if (b == 0)
            midi = first;
        renderAsHost (processor, out, midi);
        // Channel 0 of every block is appended. For example, 4 blocks of 256 frames give 1024
        // samples.
        left.insert (left.end(), out.getReadPointer (0), out.getReadPointer (0) + blockSize);
    }
    return left;
}

juce::MidiBuffer midiOf (std::initializer_list<std::pair<juce::MidiMessage, int>> events)
{
    juce::MidiBuffer midi;
    for (const auto& [message, position] : events)
        midi.addEvent (message, position);
    return midi;
}

std::vector<uint8_t> stateOf (CKelvo& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    return { bytes, bytes + block.getSize() };
}

void restore (CKelvo& processor, const std::vector<uint8_t>& chunk)
{
    processor.setStateInformation (chunk.data(), static_cast<int> (chunk.size()));
}

void ChooserScript::attach (CKelvo& processor)
{
    processor.chooseSampleFolder = [this] (const juce::String& title, const juce::File& start, CKelvo::FolderAnswer answer) {
        // Every question is recorded before any answer, including questions that are left open.
        onMessageThread.push_back (juce::MessageManager::existsAndIsCurrentThread());
        titles.push_back (title.toStdString());
        startFolders.push_back (start.getFullPathName().toStdString());
        if (whileOpen)
            whileOpen();
        // With stayOpen the answer is kept and nothing is consumed from answers. Either
        // closeSampleFolder or the test through openAnswer ends it.
        if (stayOpen)
        {
            openAnswer = std::move (answer);
            return;
        }
        // An empty list and a nullopt entry both cancel. A nullopt entry is consumed; an empty
        // list stays empty. So { nullopt, "/x" } cancels the first question and answers "/x" to
        // the second.
        if (answers.empty() || ! answers.front())
        {
            if (! answers.empty())
                answers.erase (answers.begin());
            answer (std::nullopt);
            return;
        }
        const auto chosen = *answers.front();
        answers.erase (answers.begin());
        answer (juce::String (chosen));
    };
    processor.closeSampleFolder = [this] {
        // A close only counts while a chooser is open. Clearing openAnswer keeps a second close
        // from being counted twice.
        if (! openAnswer)
            return;
        openAnswer = nullptr;
        ++closes;
    };
}
} // namespace testsupport
