// SPDX-License-Identifier: GPL-3.0-or-later
// The processor's about box: what it says with and without an instrument, its
// colour from the loaded instrument, one box at a time, and none left behind
// when the host destroys the processor while it is open.
#include "tests/processor/ProcessorRig.h"
#include "tests/support/DisplayCheck.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
CAboutBox* openBox() { return dynamic_cast<CAboutBox*> (juce::Component::getCurrentlyModalComponent()); }
} // namespace

TEST (ProcessorAboutBox, SaysWhoMadeTheInstrumentInItsColour)
{
    OSTREL_REQUIRE_DISPLAY();

    struct Row
    {
        const char* label;
        bool withInstrument;
        std::string firstLine;
    };
    const std::vector<Row> rows = {
        { "no instrument loaded", false, "Vendor: No instrument loaded" },
        { "an instrument loaded", true, "Vendor: Ostrel DSP" },
    };
    for (const auto& row : rows)
    {
        ProcessorRig rig;
        if (row.withInstrument)
        {
            auto file = embeddedInstrument ("Coloured");
            file.settings.i32 (instrumentField::backgroundColour, 0x00f0e0c0);   // transparent: shown opaque
            const auto path = rig.writeInstrument ("lib/coloured.zub", file);
            rig.storeInstrumentsFolder (rig.folder.file ("lib"));
            rig.make();
            ASSERT_TRUE (rig.waitLoaded (path)) << row.label;
        }
        else
        {
            rig.make();
        }
        CKelvo& p = *rig.processor;
        const auto colour = juce::Colour (p.engine.settings.backgroundColour).withAlpha (static_cast<juce::uint8> (0xff));
        if (row.withInstrument)
        {
            EXPECT_EQ (colour.getARGB(), 0xfff0e0c0u);
        }

        p.showAboutBox();
        auto* box = openBox();
        ASSERT_NE (box, nullptr) << row.label;
        EXPECT_EQ (box->getName(), p.pluginName) << row.label;
        EXPECT_EQ (box->message, juce::String (row.firstLine) + "\nEngine Version: 21000\nPlayer Version: 2.10.0") << row.label;
        EXPECT_EQ (box->findColour (juce::AlertWindow::backgroundColourId), colour) << row.label;
        EXPECT_EQ (box->findColour (juce::AlertWindow::textColourId), colour.contrasting (1.0f)) << row.label;

        // Asked again, the same box comes to the front.
        p.showAboutBox();
        EXPECT_EQ (openBox(), box) << row.label;
        box->exitModalState (0);
        pumpFor (50);
        EXPECT_EQ (openBox(), nullptr) << row.label;
    }
}

TEST (ProcessorAboutBox, GoesWithTheProcessor)
{
    OSTREL_REQUIRE_DISPLAY();
    ProcessorRig rig;
    rig.make().showAboutBox();
    juce::Component::SafePointer<juce::Component> box (openBox());
    ASSERT_NE (box.getComponent(), nullptr);
    rig.processor.reset();
    pumpFor (50);
    EXPECT_EQ (box.getComponent(), nullptr);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
}
