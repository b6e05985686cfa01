// SPDX-License-Identifier: GPL-3.0-or-later
// The window's commands on a real processor: the instrument and group menus
// from labels and buttons, the file choosers (through a stand-in zenity), web
// links (through a stand-in browser opener), the about box, and the host
// closing the window while any of them is open.
#include "engine/MGroup.h"
#include "platform/Files.h"
#include "tests/support/StandInProgram.h"
#include "tests/window/WindowTestSupport.h"
#include "tests/window/editor/EditorRig.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace
{
using namespace editortest;
using namespace testsupport;

std::string commandsLayout()
{
    return "<player width=\"400\" height=\"120\" website=\"https://example.org/player?a=1&amp;b=2\">"
           "<label 8=\"l1\" 2=\"1\" x=\"0\" y=\"0\" width=\"100\" height=\"20\"/>"
           "<label 8=\"l2\" 2=\"2\" x=\"100\" y=\"0\" width=\"100\" height=\"20\"/>"
           "<button 8=\"b1\" 2=\"1\" x=\"0\" y=\"30\" width=\"40\" height=\"20\"/>"
           "<button 8=\"b2\" 2=\"2\" x=\"50\" y=\"30\" width=\"40\" height=\"20\"/>"
           "<button 8=\"b3\" 2=\"3\" x=\"100\" y=\"30\" width=\"40\" height=\"20\"/>"
           "<button 8=\"b8\" 2=\"8\" x=\"150\" y=\"30\" width=\"40\" height=\"20\"/>"
           "<button 8=\"b11\" 2=\"11\" x=\"200\" y=\"30\" width=\"40\" height=\"20\"/>"
           "<button 8=\"url\" 2=\"https://example.org/text\" x=\"0\" y=\"60\" width=\"40\" height=\"20\"/>"
           "<button 8=\"script\" 2=\"javascript:alert(1)\" x=\"50\" y=\"60\" width=\"40\" height=\"20\"/>"
           "<button 8=\"shell\" 2=\"https://example.org/$(touch pwned)\" x=\"100\" y=\"60\" width=\"40\" height=\"20\"/>"
           "<button 8=\"quote\" 2=\"https://example.org/'a\" x=\"150\" y=\"60\" width=\"40\" height=\"20\"/>"
           "<button 8=\"file\" 2=\"file:///bin/sh\" x=\"200\" y=\"60\" width=\"40\" height=\"20\"/>"
           "<button 8=\"program\" 2=\"/usr/bin/xterm\" x=\"250\" y=\"60\" width=\"40\" height=\"20\"/>"
           "</player>";
}

juce::Component* modal() { return juce::Component::getCurrentlyModalComponent(); }

/** Two instruments in the library (the first loaded, three groups), the window
    open on the desktop with the focus, as after the user clicked into it. */
class EditorCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        first = rig.addInstrument ("a.zub", instrumentWithLayout ("First", 3, commandsLayout()));
        second = rig.addInstrument ("b.zub", instrumentWithLayout ("Second", 2, commandsLayout()));
        processor = &rig.make();
        ASSERT_TRUE (rig.waitLoaded (first));
        rig.open();
    }

    void TearDown() override
    {
        // A box the test left open goes with the processor.
        rig.close();
    }

    void showOnDesktop()
    {
        auto& window = rig.editor();
        window.addToDesktop (0);
        window.setVisible (true);
        window.toFront (true);
        pumpFor (100);
    }

    /** The open menu answers as when the user picks the item of that id (0: dismissed). */
    static void answerMenu (int itemId)
    {
        auto* menu = modal();
        ASSERT_NE (menu, nullptr);
        menu->exitModalState (itemId);
        pumpFor (50);
    }

    juce::Label& label (const std::string& tag) { return *tagged (rig.player().labels, tag); }
    juce::Button& button (const std::string& tag) { return *tagged (rig.player().buttons, tag); }
    void click (const std::string& tag) { rig.editor().buttonClicked (button (tag)); }

    EditorRig rig;
    std::string first, second;
    CKelvo* processor = nullptr;
};
} // namespace

TEST_F (EditorCommands, TheInstrumentMenuLoadsTheChosenEntry)
{
    OSTREL_REQUIRE_DISPLAY();
    showOnDesktop();
    auto& nameLabel = label ("l1");
    rig.editor().labelMouseDown (nameLabel, windowtest::mouseEvent (nameLabel, { 5, 5 }, { 5, 5 }));
    ASSERT_NE (modal(), nullptr) << "a click on the instrument's name opens the menu";
    answerMenu (2);
    EXPECT_EQ (modal(), nullptr);
    EXPECT_TRUE (rig.waitLoaded (second));

    // The button opens the same menu; dismissed, it loads nothing.
    click ("b1");
    answerMenu (0);
    EXPECT_TRUE (processor->isLoadPoolIdle());
    EXPECT_EQ (processor->getCurrentInstrumentPath(), juce::String (second));
}

TEST_F (EditorCommands, TheGroupMenuSelectsTheChosenGroup)
{
    OSTREL_REQUIRE_DISPLAY();
    showOnDesktop();
    renderPeak (*processor, 1);   // the events the load queued set the groups as the file says
    auto& groupLabel = label ("l2");
    rig.editor().labelMouseDown (groupLabel, windowtest::mouseEvent (groupLabel, { 5, 5 }, { 5, 5 }));
    answerMenu (3);
    EXPECT_TRUE (pumpUntil ([this] { return processor->engine.getCurrentGroupIndex() == 2; }, 5000));
    renderPeak (*processor, 1);   // audio may be running: the active set changes at a block's start
    EXPECT_EQ (processor->engine.getActiveGroupCount(), 1);
    EXPECT_TRUE (processor->engine.isGroupActive (processor->engine.getGroup (2)));

    // A load that ends while the menu is open makes its groups another
    // instrument's: the answer selects nothing.
    click ("b2");
    ASSERT_NE (modal(), nullptr);
    processor->loadInstrument (-1, second, {}, false);
    ASSERT_TRUE (rig.waitLoaded (second));
    const int current = processor->engine.getCurrentGroupIndex();
    ASSERT_NE (current, 1);
    answerMenu (2);
    EXPECT_EQ (processor->engine.getCurrentGroupIndex(), current);

    // While a load holds the instrument there is no group menu at all.
    rig.gate.holdUntilOpened();
    processor->loadInstrument (-1, first, {}, false);
    ASSERT_TRUE (pumpUntil ([&] { return rig.gate.isHolding(); }));
    click ("b2");
    EXPECT_EQ (modal(), nullptr);
    rig.gate.open();
    EXPECT_TRUE (rig.waitLoaded (first));
}

namespace
{
/** The texts of the open menu's items, in order, as the menu gives them to
    assistive technology. */
juce::StringArray openMenuItems()
{
    juce::StringArray texts;
    std::function<void (juce::Component&)> visit = [&] (juce::Component& component) {
        if (auto* handler = component.getAccessibilityHandler(); handler != nullptr && handler->getRole() == juce::AccessibilityRole::menuItem)
            texts.add (handler->getTitle());
        for (auto* child : component.getChildren())
            visit (*child);
    };
    if (auto* menu = modal())
        visit (*menu);
    return texts;
}
} // namespace

TEST_F (EditorCommands, TheGroupMenuShowsEachNameAsTheLabelsDo)
{
    OSTREL_REQUIRE_DISPLAY();
    struct Row
    {
        const char* label;
        std::string bytes;
        juce::String text;
    };
    const std::vector<Row> rows = {
        { "well-formed UTF-8", "Fl\xc3\xb6te", juce::String (juce::CharPointer_UTF8 ("Fl\xc3\xb6te")) },
        { "plain ASCII", "Strings", "Strings" },
        { "an 8-bit byte, no UTF-8", "Fl\xf6te", juce::String (juce::CharPointer_UTF8 ("Fl\xc3\xb6te")) },
        { "a UTF-8 sequence cut short", "Fl\xc3", juce::String (juce::CharPointer_UTF8 ("Fl\xc3\x83")) },
    };
    auto file = instrumentWithLayout ("Names", static_cast<int> (rows.size()), commandsLayout());
    for (size_t i = 0; i < rows.size(); ++i)
        file.groups[i].name = rows[i].bytes;
    const auto path = rig.addInstrument ("names.zub", file);
    processor->loadInstrument (-1, path, {}, false);
    ASSERT_TRUE (rig.waitLoaded (path));
    pumpFor (20);
    showOnDesktop();

    click ("b2");
    const auto items = openMenuItems();
    answerMenu (0);
    ASSERT_EQ (items.size(), static_cast<int> (rows.size())) << items.joinIntoString ("|");
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const int index = static_cast<int> (i);
        EXPECT_EQ (items[index], rows[i].text) << rows[i].label;
        processor->engine.setCurrentGroup (index);
        rig.editor().refreshAllWidgets();
        EXPECT_EQ (label ("l2").getText(), items[index]) << rows[i].label << ": the label shows the group as the menu does";
    }
}

TEST_F (EditorCommands, WebAddressesReachTheOpenerAsTheyAre)
{
    StandInProgram opener ("xdg-open");
    struct Row
    {
        const char* tag;
        std::vector<std::string> expected;   // the opener's arguments, none when it must not start
    };
    const std::vector<Row> rows = {
        { "b11", { "https://example.org/player?a=1&b=2" } },
        { "url", { "https://example.org/text" } },
        { "script", {} },
        { "shell", {} },
        { "quote", {} },
        { "file", {} },
        { "program", {} },
    };
    for (const auto& row : rows)
    {
        click (row.tag);
        std::vector<StandInProgram::Run> runs;
        const auto end = juce::Time::getMillisecondCounter() + (row.expected.empty() ? 300u : 10000u);
        while (runs.empty() && juce::Time::getMillisecondCounter() < end)
        {
            pumpFor (10);
            runs = opener.takeRuns();
        }
        if (row.expected.empty())
        {
            EXPECT_TRUE (runs.empty()) << row.tag;
            continue;
        }
        ASSERT_EQ (runs.size(), 1u) << row.tag;
        EXPECT_EQ (runs[0].arguments, row.expected) << row.tag;
    }

    // A layout without a website: button 11 opens nothing.
    rig.player().website = {};
    click ("b11");
    pumpFor (300);
    EXPECT_TRUE (opener.takeRuns().empty());
}

TEST_F (EditorCommands, FileChoosersLoadAndRememberAsTheySay)
{
    OSTREL_REQUIRE_DISPLAY();
    StandInProgram zenity ("zenity");
    const auto pluginFolder = std::filesystem::canonical (std::filesystem::path (CKelvo::getPluginFilePath().toStdString()).parent_path());
    const auto library = std::filesystem::canonical (rig.library()).string();
    auto nextRun = [&] {
        std::vector<StandInProgram::Run> runs;
        pumpUntil ([&] {
            auto more = zenity.takeRuns();
            runs.insert (runs.end(), more.begin(), more.end());
            return ! runs.empty();
        });
        return runs.empty() ? StandInProgram::Run {} : runs.front();
    };
    auto has = [] (const StandInProgram::Run& run, const std::string& argument) {
        return std::find (run.arguments.begin(), run.arguments.end(), argument) != run.arguments.end();
    };

    // A double click on the instrument's name: "Open Instrument" in the plug-in's folder.
    // (Each load rebuilds the player: its labels are looked up afresh.)
    auto doubleClickName = [this] {
        auto& nameLabel = label ("l1");
        rig.editor().labelDoubleClicked (nameLabel, windowtest::mouseEvent (nameLabel, { 5, 5 }, { 5, 5 }, 2));
    };
    zenity.setAnswer (second + "\n", 0);
    doubleClickName();
    auto run = nextRun();
    EXPECT_TRUE (has (run, "--title=Open Instrument"));
    EXPECT_TRUE (has (run, "--file-filter=*.zub"));
    EXPECT_EQ (run.workingDirectory, pluginFolder.string());
    ASSERT_TRUE (rig.waitLoaded (second));
    EXPECT_EQ (std::filesystem::canonical (processor->settings->getValue ("load instrument").toStdString()).string(), library);

    // The next one starts where the last file was.
    zenity.setAnswer ({}, 1);
    doubleClickName();
    EXPECT_EQ (nextRun().workingDirectory, library);
    pumpFor (300);

    // Button 3: "Load Instrument", always in the plug-in's folder, remembering nothing.
    processor->settings->setValue ("load instrument", "/nowhere/else");
    zenity.setAnswer (first + "\n", 0);
    click ("b3");
    run = nextRun();
    EXPECT_TRUE (has (run, "--title=Load Instrument"));
    EXPECT_EQ (run.workingDirectory, pluginFolder.string());
    ASSERT_TRUE (rig.waitLoaded (first));
    EXPECT_EQ (processor->settings->getValue ("load instrument"), "/nowhere/else");
}

TEST_F (EditorCommands, TheAboutBoxOpensFromItsButton)
{
    OSTREL_REQUIRE_DISPLAY();
    click ("b8");
    auto* box = dynamic_cast<CAboutBox*> (modal());
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->message, "Vendor: Ostrel DSP\nEngine Version: 21000\nPlayer Version: 2.10.0");
    box->exitModalState (0);
    pumpFor (50);
    EXPECT_EQ (modal(), nullptr);
}

TEST_F (EditorCommands, TheHostClosesTheWindowWhileADialogIsOpen)
{
    OSTREL_REQUIRE_DISPLAY();
    StandInProgram zenity ("zenity", rig.library() + "/b.zub\n", 0);

    // A menu: it closes with the window and loads nothing.
    showOnDesktop();
    click ("b1");
    ASSERT_NE (modal(), nullptr);
    rig.close();
    pumpFor (200);
    EXPECT_EQ (modal(), nullptr);

    // A chooser: its answer finds no window and loads nothing.
    rig.open();
    click ("b3");
    rig.close();
    pumpFor (500);
    EXPECT_TRUE (processor->isLoadPoolIdle());
    EXPECT_EQ (processor->getCurrentInstrumentPath(), juce::String (first));

    // The about box belongs to the processor: it stays until closed, and goes
    // with the processor.
    rig.open();
    click ("b8");
    juce::Component::SafePointer<juce::Component> box (modal());
    ASSERT_NE (box.getComponent(), nullptr);
    rig.close();
    pumpFor (50);
    EXPECT_NE (box.getComponent(), nullptr);
    rig.rig.processor.reset();
    pumpFor (50);
    EXPECT_EQ (box.getComponent(), nullptr);
}

TEST_F (EditorCommands, TheEmptyLibrarysButtonMakesTheChosenFolderTheLibrary)
{
    OSTREL_REQUIRE_DISPLAY();
    // Another processor, without a library, and its window.
    rig.close();
    EditorRig empty;
    empty.make (false);
    auto& window = empty.open();
    auto* overlay = window.getNoInstrumentsOverlay();
    ASSERT_NE (overlay, nullptr);
    juce::Button* chooseFolder = nullptr;
    for (auto* child : overlay->getChildren())
        if (auto* b = dynamic_cast<juce::Button*> (child))
            chooseFolder = b;
    ASSERT_NE (chooseFolder, nullptr);

    StandInProgram zenity ("zenity", rig.library() + "\n", 0);
    chooseFolder->triggerClick();
    std::vector<StandInProgram::Run> runs;
    ASSERT_TRUE (pumpUntil ([&] {
        auto more = zenity.takeRuns();
        runs.insert (runs.end(), more.begin(), more.end());
        return ! runs.empty();
    }));
    EXPECT_NE (std::find (runs[0].arguments.begin(), runs[0].arguments.end(), "--directory"), runs[0].arguments.end());
    EXPECT_NE (std::find (runs[0].arguments.begin(), runs[0].arguments.end(), "--title=Locate instrument folder"),
               runs[0].arguments.end());
    // It starts in the user's profile folder.
    EXPECT_EQ (runs[0].workingDirectory, std::filesystem::canonical (platform::userHomeFolder()).string());
    ASSERT_TRUE (empty.waitLoaded (first));
    EXPECT_EQ (empty.processor().getNumPrograms(), 2);
    pumpFor (100);
    EXPECT_FALSE (overlay->isVisible());
    EXPECT_TRUE (window.getPlayer()->isVisible());
}
