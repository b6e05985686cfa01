// SPDX-License-Identifier: GPL-3.0-or-later
// The player window on a real processor: a library of generated instruments,
// the processor, and its window made and deleted as a host makes and deletes
// it. Waits keep the message loop (the test's main thread) turning.
#pragma once

#include "processor/CKelvo.h"
#include "tests/processor/ProcessorRig.h"
#include "tests/support/EngineLoadGate.h"
#include "window/CKelvoGUI.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace editortest
{
/** A layout of width x height naming one of every control kind: knobs and faders
    for every kind of binding, combo boxes, toggling and plain buttons, labels,
    meters and a keyboard. Every widget carries a tag in its property "8" ("k2" the
    knob of function 2, "k100.5" the knob of function 100 with mask 5, ...). */
std::string everyControlLayout();

/** An embedded instrument of groups groups named "Group 1".. with the layout. */
testsupport::ZubFile instrumentWithLayout (const std::string& name, int groups, const std::string& layout = {});

/** The widget of the player whose property "8" is the tag; fails the test when
    there is none. */
template <typename Widget>
Widget* tagged (const juce::OwnedArray<Widget>& widgets, const std::string& tag)
{
    for (auto* widget : widgets)
        if (widget->getProperties()["8"].toString().toStdString() == tag)
            return widget;
    ADD_FAILURE() << "no widget tagged " << tag;
    return nullptr;
}

/** The player window, counting what reaches it: the asynchronous refreshes
    (each outside a load is one full refresh) and the progress it is told of. */
struct CountingEditor : public CKelvoGUI
{
    using CKelvoGUI::CKelvoGUI;
    void handleAsyncUpdate() override
    {
        ++asyncUpdates;
        CKelvoGUI::handleAsyncUpdate();
    }
    void loadingProgress (float fraction) override
    {
        ++progressNotices;
        CKelvoGUI::loadingProgress (fraction);
    }
    int asyncUpdates = 0;       // message thread
    int progressNotices = 0;
};

/** A processor of a derived type, as tests make them. The engine's threads stop
    calling it before its derived part goes: they would otherwise call an object
    whose type is changing under them. */
struct DerivedProcessor : public CKelvo
{
    using CKelvo::CKelvo;
    ~DerivedProcessor() override { engine.setDelegate (nullptr); }
};

/** A processor whose window counts. */
struct CountingProcessor : public DerivedProcessor
{
    using DerivedProcessor::DerivedProcessor;
    ~CountingProcessor() override { engine.setDelegate (nullptr); }
    juce::AudioProcessorEditor* createEditor() override { return new CountingEditor (*this); }
};

struct EditorRig
{
    /** First in, last out: the processor and its load thread are gone before it. */
    testsupport::LoadGate gate;
    testsupport::ProcessorRig rig;
    std::unique_ptr<juce::AudioProcessorEditor> window;
    /** What the processor told the user, in order. */
    std::vector<juce::String> messages;

    std::string library() const { return rig.folder.file ("library"); }
    /** Writes an instrument into the library folder; its full path. */
    std::string addInstrument (const std::string& fileName, const testsupport::ZubFile& file) const;

    /** The processor, with the library folder as its instruments folder (scanned,
        its first instrument loaded) or without a library; the gate in place. */
    CKelvo& make (bool withLibrary = true);
    /** The same with a processor of a derived type. Its library is scanned once it
        is whole: a load the constructor started would run while the derived part
        is still being built. */
    template <typename Processor>
    Processor& makeAs (bool withLibrary = true)
    {
        auto made = std::make_unique<Processor> (juce::File (rig.settingsPath));
        auto& processor = *made;
        rig.processor = std::move (made);
        attach (processor);
        if (withLibrary)
            processor.scanInstruments (library());
        return processor;
    }
    CKelvo& processor() const { return *rig.processor; }

    /** The oldest message not taken yet; empty when there is none. */
    juce::String takeMessage();

    /** The window, made as a host makes it (createEditorIfNeeded); what it posts
        from its constructor gets its turn. */
    CKelvoGUI& open();
    /** The host deletes the window. */
    void close();
    CKelvoGUI& editor() const { return *dynamic_cast<CKelvoGUI*> (window.get()); }
    CPlayerGUI& player() const { return *editor().getPlayer(); }

    /** Waits until the processor is idle and path is the loaded instrument. */
    bool waitLoaded (const std::string& path, int timeoutMs = 10000) const;
    /** Pumps until the refresh a change notice asked for has been made. */
    void settle() const;

    ~EditorRig();

private:
    void attach (CKelvo& processor);
};

/** Another thread that holds the processor's instrument (an edit under way) from
    construction until release() or destruction, as a load or a window edit on
    another thread holds it while the message thread works. */
class InstrumentHeldElsewhere
{
public:
    explicit InstrumentHeldElsewhere (CKelvo& processor);
    void release();
    ~InstrumentHeldElsewhere() { release(); }

private:
    std::promise<void> held, released;
    std::thread holder;
};

/** The processor's main output peak over a few blocks rendered as a host does. */
float renderPeak (CKelvo& processor, int blocks = 4, int blockSize = 256);
} // namespace editortest
