// SPDX-License-Identifier: GPL-3.0-or-later
// The built module, loaded and driven the way a VST2 host does it.
#include "tests/vsthost/VstHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#ifndef OSTREL_PLUGIN_MODULE
#error "the tests need the path of the built module"
#endif

namespace
{
// VST2 interface facts, written out here rather than taken from the headers the
// plug-in was built with, so a wrong value there shows.
constexpr int32_t effectMagic = 0x56737450;    // 'VstP'
constexpr intptr_t flagCanReplacing = 1 << 4;
constexpr intptr_t flagIsSynth = 1 << 8;
constexpr int pinIsActive = 1 << 0;
constexpr int pinIsStereo = 1 << 1;

vsthost::VstHost& sharedHost()
{
    // One plug-in instance per process, as a host with one track would have.
    static std::unique_ptr<vsthost::VstHost> host = [] {
        auto h = std::make_unique<vsthost::VstHost>();
        if (h->load (OSTREL_PLUGIN_MODULE))
            h->start (48000.0f, 256);
        return h;
    }();
    return *host;
}
} // namespace

TEST (VstModule, AnswersAsASynthWithSixteenStereoOutputs)
{
    auto& host = sharedHost();
    ASSERT_NE (host.effect(), nullptr) << host.error();
    AEffect* effect = host.effect();

    EXPECT_EQ (effect->magic, effectMagic);
    EXPECT_EQ (effect->numInputs, 0);
    EXPECT_EQ (effect->numOutputs, 32);
    EXPECT_NE (effect->flags & flagIsSynth, 0);
    EXPECT_NE (effect->flags & flagCanReplacing, 0);
    EXPECT_NE (effect->processReplacing, nullptr);
    EXPECT_TRUE (host.canDo ("receiveVstMidiEvent"));
    EXPECT_FALSE (host.canDo ("sendVstMidiEvent"));
    EXPECT_EQ (host.effectName(), "Ostrel_Pellmoor");
    EXPECT_EQ (host.vendorString(), "Ostrel DSP");
}

TEST (VstModule, OutputPinsArePairedAndLabelled)
{
    auto& host = sharedHost();
    ASSERT_NE (host.effect(), nullptr) << host.error();

    struct Row { int pin; const char* label; };
    const Row rows[] = { { 0, "Main L" }, { 1, "Main R" }, { 2, "Aux 1 L" }, { 3, "Aux 1 R" }, { 30, "Aux 15 L" }, { 31, "Aux 15 R" } };
    for (const auto& row : rows)
    {
        vsthost::PinInfo info;
        ASSERT_TRUE (host.outputProperties (row.pin, info)) << "pin " << row.pin;
        EXPECT_EQ (info.label, row.label) << "pin " << row.pin;
        EXPECT_NE (info.flags & pinIsActive, 0) << "pin " << row.pin;
        // The first pin of a pair carries the stereo flag; the host pairs it with the next.
        if (row.pin % 2 == 0)
            EXPECT_NE (info.flags & pinIsStereo, 0) << "pin " << row.pin;
    }
}

TEST (VstModule, ProcessesABlockWithANoteOnIntoFiniteAudio)
{
    auto& host = sharedHost();
    ASSERT_NE (host.effect(), nullptr) << host.error();

    host.sendMidi ({ { 0, { 0x90, 60, 100 } }, { 10, { 0xB0, 7, 127 } } });
    std::vector<std::vector<float>> outputs;
    host.process (outputs, 256);
    ASSERT_EQ (outputs.size(), 32u);
    for (size_t channel = 0; channel < outputs.size(); ++channel)
        for (float sample : outputs[channel])
            ASSERT_TRUE (std::isfinite (sample)) << "channel " << channel;

    host.sendMidi ({ { 0, { 0x80, 60, 0 } } });
    host.process (outputs, 256);
    for (const auto& channel : outputs)
        for (float sample : channel)
            ASSERT_TRUE (std::isfinite (sample));
}

TEST (VstModule, ExportsOnlyTheEntryPoints)
{
    const std::string command = std::string ("nm -D --defined-only '") + OSTREL_PLUGIN_MODULE + "'";
    std::unique_ptr<FILE, int (*) (FILE*)> pipe (popen (command.c_str(), "r"), pclose);
    ASSERT_NE (pipe, nullptr);

    std::set<std::string> exported;
    char line[1024];
    while (std::fgets (line, sizeof (line), pipe.get()) != nullptr)
    {
        char address[64], type[8], name[900];
        if (std::sscanf (line, "%63s %7s %899s", address, type, name) == 3)
        {
            const std::string symbolType = type;
            // Code and data symbols only; the linker's own markers do not count.
            if (symbolType == "T" || symbolType == "W" || symbolType == "D" || symbolType == "B"
                || symbolType == "R" || symbolType == "V" || symbolType == "i" || symbolType == "u")
                exported.insert (name);
        }
    }
    EXPECT_EQ (exported, (std::set<std::string> { "VSTPluginMain", "main" }));
}
