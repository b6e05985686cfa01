// SPDX-License-Identifier: GPL-3.0-or-later
// The about box: its text, its colours from the instrument colour, and that it
// opens without waiting and goes away with OK, Cancel, Return or Escape.
#include "window/CAboutBox.h"
#include "tests/window/WindowTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Runs the JUCE message loop for the given time, so work the box posts (showing itself, closing,
// deleting itself) is done before the next check.
void pump (int milliseconds = 50) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

// Collects the texts of the box's direct child buttons in child order, so the comparison with {
// "OK", "Cancel" } checks their order as well as their texts.
std::vector<juce::String> buttonTexts (juce::Component& box)
{
    std::vector<juce::String> texts;
    for (auto* child : box.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child))
            texts.push_back (button->getButtonText());
    return texts;
}
} // namespace

TEST (AboutBox, Text)
{
    EXPECT_EQ (CAboutBox::messageFor ("Ostrel DSP", 21000), "Vendor: Ostrel DSP\nEngine Version: 21000\nPlayer Version: 2.10.0");
    // An empty vendor changes only the first line; the engine and player lines stay as they are.
    EXPECT_EQ (CAboutBox::messageFor ({}, 21000), "Vendor: No instrument loaded\nEngine Version: 21000\nPlayer Version: 2.10.0");
}

TEST (AboutBox, ColoursComeFromTheInstrumentMadeOpaque)
{
    OSTREL_REQUIRE_DISPLAY();
    windowtest::PluginLook look;
    struct Row
    {
        const char* label;
        juce::uint32 instrument, background, text;
    };
    // Each expected background is the instrument colour with its alpha forced to ff, e.g.
    // 0x80102030 becomes 0xff102030; the text is white on the dark rows and black on the light
    // ones.
    const std::vector<Row> rows = {
        { "a dark colour: white text", 0xff202a40, 0xff202a40, 0xffffffff },
        { "a light colour: black text", 0xfff0e0c0, 0xfff0e0c0, 0xff000000 },
        { "a transparent colour is shown opaque", 0x00f0e0c0, 0xfff0e0c0, 0xff000000 },
        { "half transparent dark", 0x80102030, 0xff102030, 0xffffffff },
    };
    for (const auto& row : rows)
    {
        // A SafePointer turns null once the component is deleted, so the test can see the box
        // delete itself without holding a dangling pointer.
        juce::Component::SafePointer<CAboutBox> box (CAboutBox::show ("Ostrel_Pellmoor", "Vendor: x", row.instrument));
        ASSERT_NE (box.getComponent(), nullptr) << row.label;
        // show has already returned while the box is the modal component, which is what "opens
        // without waiting" means here.
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), box.getComponent()) << row.label;
        EXPECT_EQ (box->findColour (juce::AlertWindow::backgroundColourId).getARGB(), row.background) << row.label;
        EXPECT_EQ (box->findColour (juce::AlertWindow::textColourId).getARGB(), row.text) << row.label;
        box->exitModalState (0);
        // The deletion happens on the message loop, so the pointer is only checked after pumping.
        pump();
        EXPECT_EQ (box.getComponent(), nullptr) << row.label;   // it deleted itself
    }
}

TEST (AboutBox, OpensWithoutWaitingAndClosesWithItsButtonsAndKeys)
{
    OSTREL_REQUIRE_DISPLAY();
    windowtest::PluginLook look;
    const auto message = CAboutBox::messageFor ("Ostrel DSP", 21000);

    juce::Component::SafePointer<CAboutBox> box (CAboutBox::show ("Ostrel_Pellmoor", message, 0xff5a3a22));
    ASSERT_NE (box.getComponent(), nullptr);
    EXPECT_EQ (box->getName(), "Ostrel_Pellmoor");
    EXPECT_EQ (box->message, message);
    EXPECT_EQ (buttonTexts (*box), (std::vector<juce::String> { "OK", "Cancel" }));
    pump();
    EXPECT_TRUE (box->isShowing());
    windowtest::keepSnapshot (windowtest::snapshot (*box), "about-box.png");

    struct Row
    {
        const char* label;
        std::function<void (CAboutBox&)> close;
    };
    const std::vector<Row> rows = {
        { "Return", [] (CAboutBox& b) { static_cast<juce::Component&> (b).keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); } },
        { "Escape", [] (CAboutBox& b) { static_cast<juce::Component&> (b).keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); } },
        { "OK", [] (CAboutBox& b) { b.triggerButtonClick ("OK"); } },
        { "Cancel", [] (CAboutBox& b) { b.triggerButtonClick ("Cancel"); } },
    };
    for (const auto& row : rows)
    {
        // Every row closes the box, so each row after the first shows a fresh one; the first row
        // uses the box opened above.
        if (box == nullptr)
            box = CAboutBox::show ("Ostrel_Pellmoor", message, 0xff5a3a22);
        // The fresh box gets a turn of the loop to show itself before the key or click reaches it.
        pump();
        row.close (*box);
        pump();
        EXPECT_EQ (box.getComponent(), nullptr) << row.label;
        // No modal component may be left behind once the box has gone.
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr) << row.label;
    }
}
