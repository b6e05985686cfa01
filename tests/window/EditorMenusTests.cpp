// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument and group menus: what they list and what an answer stands
// for, and one real menu opened, answered and closed with its window.
#include "window/CEditorMenus.h"
#include "tests/window/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
/** One line per item: "<sub-menu title>/" for a sub-menu, then its items
    indented; "<id> <text>" for an item, "*" when ticked, "-" when disabled. */
std::vector<std::string> describe (const juce::PopupMenu& menu, const std::string& indent = {})
{
    // Recurses into each sub-menu, indenting its lines two more spaces per level; a ticked item
    // with id 3 and text "Glass" becomes "3 Glass *".
    std::vector<std::string> lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.subMenu != nullptr)
        {
            lines.push_back (indent + item.text.toStdString() + "/");
            const auto inner = describe (*item.subMenu, indent + "  ");
            lines.insert (lines.end(), inner.begin(), inner.end());
            continue;
        }
        lines.push_back (indent + std::to_string (item.itemID) + " " + item.text.toStdString() + (item.isTicked ? " *" : "")
                         + (item.isEnabled ? "" : " -"));
    }
    return lines;
}

using Lines = std::vector<std::string>;

// Runs the message loop long enough for menus to open, answer or close.
void pump (int milliseconds = 50) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

using windowtest::PluginLook;

/** A window on the desktop that owns the menus shown. It has the focus, as a
    window the user clicks in does: a menu closes while its process is not the
    active one. */
std::unique_ptr<juce::Component> desktopWindow()
{
    auto window = std::make_unique<juce::Component>();
    window->setBounds (100, 100, 300, 200);
    window->setWantsKeyboardFocus (true);
    window->addToDesktop (0);
    window->setVisible (true);
    window->toFront (true);
    // The 100 ms of loop let the window system show and focus the window before any menu is opened
    // over it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    return window;
}

// The currently modal component is the top-most open menu window: the sub-menu while one is open,
// otherwise the menu itself.
juce::Component* openMenuWindow() { return juce::Component::getCurrentlyModalComponent(); }

/** Shows the menu at the mouse, then moves the mouse far from it: a menu
    follows the mouse over its items, which would undo the keys a test presses. */
void showAwayFromTheMouse (const juce::PopupMenu& menu, juce::Component& owner, std::function<void (int)> answer)
{
    // (200, 200) lies inside the owner window, which spans 100–400 across and 100–300 down, so the
    // menu opens there; (1200, 1000) then lies well away from it.
    juce::Desktop::setMousePosition ({ 200, 200 });
    editormenu::showAsync (menu, owner, std::move (answer));
    juce::Desktop::setMousePosition ({ 1200, 1000 });
}
} // namespace

TEST (EditorMenus, InstrumentMenuListsTheLibrary)
{
    struct Row
    {
        const char* label;
        juce::StringArray paths, names;
        juce::String current;
        Lines expected;
    };
    // An item's id is its library index plus one wherever it is filed: "Glass", third in the
    // library, is 3 inside "Pads".
    const std::vector<Row> rows = {
        { "one folder: flat, in library order, the current one ticked",
          { "/lib/Piano.zub", "/lib/Organ.zub", "/lib/Strings.zub" },
          { "Piano", "Organ", "Strings" },
          "/lib/Organ.zub",
          { "1 Piano", "2 Organ *", "3 Strings" } },
        { "two folders: a sub-menu each, in the order they first occur, titled without the folder's extension",
          { "/lib/Pads.new/Warm.zub", "/lib/Keys/Piano.zub", "/lib/Pads.new/Glass.zub" },
          { "Warm", "Piano", "Glass" },
          "/lib/Pads.new/Glass.zub",
          { "Pads/", "  1 Warm", "  3 Glass *", "Keys/", "  2 Piano" } },
        { "names differing only in case stay two instruments, each with its own id",
          { "/lib/A/Bass.zub", "/lib/A/bass.zub", "/lib/B/Lead.zub" },
          { "Bass", "bass", "Lead" },
          "/lib/A/bass.zub",
          { "A/", "  1 Bass", "  2 bass *", "B/", "  3 Lead" } },
        { "an entry without a name shows an empty text; no current instrument ticks nothing",
          { "/lib/x.zub", "/lib/y.zub" }, { "X" }, {}, { "1 X", "2 " } },
        { "the current path is compared exactly", { "/lib/A.zub" }, { "A" }, "/LIB/A.zub", { "1 A" } },
        { "an empty library: an empty menu", {}, {}, {}, {} },
    };
    for (const auto& row : rows)
    {
        const auto built = CInstrumentMenu::build (row.paths, row.names, row.current);
        EXPECT_EQ (describe (built.menu), row.expected) << row.label;
    }
}

TEST (EditorMenus, InstrumentMenuAnswersNameTheirOwnFile)
{
    const juce::StringArray paths { "/lib/A/Bass.zub", "/lib/A/bass.zub", "/lib/B/Lead.zub" };
    const auto built = CInstrumentMenu::build (paths, paths, {});
    for (int index = 0; index < paths.size(); ++index)
    {
        // Ids start at 1, because 0 is the answer of a dismissed menu.
        const auto choice = built.choiceFor (index + 1);
        ASSERT_TRUE (choice.has_value()) << index;
        EXPECT_EQ (choice->libraryIndex, index);
        EXPECT_EQ (choice->path, paths[index]);
    }
    EXPECT_FALSE (built.choiceFor (0).has_value());   // dismissed
    EXPECT_FALSE (built.choiceFor (4).has_value());
    // Ids outside 1 to the library size, negative ones included, name no instrument.
    EXPECT_FALSE (built.choiceFor (-1).has_value());
    EXPECT_FALSE (CInstrumentMenu::build ({}, {}, {}).choiceFor (1).has_value());
}

TEST (EditorMenus, FolderTitles)
{
    // Only the last extension of the folder's name goes: "a.b.c" gives "a.b", "Pianos 1.2" gives
    // "Pianos 1" and "dot." gives "dot", while ".hidden", whose only dot leads the name, stays
    // whole.
    const std::vector<std::pair<juce::String, juce::String>> rows = {
        { "/lib/Pianos 1.2", "Pianos 1" }, { "/lib/Keys", "Keys" }, { "/lib/.hidden", ".hidden" },
        { "/lib/a.b.c", "a.b" },           { "/lib/dot.", "dot" },   { "", "" },
    };
    for (const auto& [folder, title] : rows)
        EXPECT_EQ (CInstrumentMenu::folderTitle (folder), title) << folder;
}

TEST (EditorMenus, GroupMenuTicksTheCurrentGroup)
{
    // Index 1 ticks the second item; groupFor maps an id back to its group index, id minus one.
    const auto built = CGroupMenu::build ({ "A", "B", juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9")) }, 1);
    EXPECT_EQ (describe (built.menu), (Lines { "1 A", "2 B *", "3 caf\xc3\xa9" }));   // the texts as given
    EXPECT_EQ (built.groupFor (1), 0);
    EXPECT_EQ (built.groupFor (3), 2);
    EXPECT_FALSE (built.groupFor (0).has_value());
    EXPECT_FALSE (built.groupFor (4).has_value());

    // A current group of -1 ticks nothing.
    EXPECT_EQ (describe (CGroupMenu::build ({ "A" }, -1).menu), (Lines { "1 A" }));
    EXPECT_EQ (CGroupMenu::build ({}, -1).menu.getNumItems(), 0);
}

TEST (EditorMenus, AMenuAnswersOnceWithTheChosenItem)
{
    OSTREL_REQUIRE_DISPLAY();
    PluginLook look;
    auto window = desktopWindow();
    const auto built = CInstrumentMenu::build ({ "/lib/Keys/Piano.zub", "/lib/Pads/Warm.zub", "/lib/Pads/Glass.zub" },
                                               { "Piano", "Warm", "Glass" }, "/lib/Pads/Warm.zub");
    std::vector<int> answers;
    showAwayFromTheMouse (built.menu, *window, [&answers] (int result) { answers.push_back (result); });
    pump();
    auto* top = openMenuWindow();
    ASSERT_NE (top, nullptr);
    EXPECT_TRUE (answers.empty());   // shown without waiting

    // Down twice to "Pads", right into it, down to "Glass", Return.
    top->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    top->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    // Right opens the highlighted sub-menu, which becomes the modal window.
    top->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
    pump();
    auto* sub = openMenuWindow();
    ASSERT_NE (sub, nullptr);
    ASSERT_NE (sub, top);
    const auto menuPicture = windowtest::snapshot (*top);
    const auto subPicture = windowtest::snapshot (*sub);
    // The two pictures side by side on a cleared (transparent) image, the sub-menu to the right of
    // the menu.
    juce::Image both (juce::Image::ARGB, menuPicture.getWidth() + subPicture.getWidth(),
                      std::max (menuPicture.getHeight(), subPicture.getHeight()), true);
    {
        juce::Graphics g (both);
        g.drawImageAt (menuPicture, 0, 0);
        g.drawImageAt (subPicture, menuPicture.getWidth(), 0);
    }
    windowtest::keepSnapshot (both, "menu-instruments.png");

    sub->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    sub->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pump();
    // The answer comes once, with id 3: "Glass", library index 2.
    EXPECT_EQ (answers, (std::vector<int> { 3 }));
    EXPECT_EQ (openMenuWindow(), nullptr);
    EXPECT_EQ (built.choiceFor (answers.front())->path, "/lib/Pads/Glass.zub");

    // Dismissed: one answer, 0.
    answers.clear();
    showAwayFromTheMouse (built.menu, *window, [&answers] (int result) { answers.push_back (result); });
    pump();
    ASSERT_NE (openMenuWindow(), nullptr);
    // Escape dismisses the sub-menu and its parent together; the single answer 0 shows nothing was
    // chosen.
    openMenuWindow()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    pump();
    EXPECT_EQ (answers, (std::vector<int> { 0 }));

    // An empty menu shows nothing and answers nothing.
    answers.clear();
    // An empty menu never opens, so no answer arrives, not even 0.
    editormenu::showAsync (juce::PopupMenu(), *window, [&answers] (int result) { answers.push_back (result); });
    pump();
    EXPECT_EQ (openMenuWindow(), nullptr);
    EXPECT_TRUE (answers.empty());
}

TEST (EditorMenus, AMenuClosesWithItsWindow)
{
    OSTREL_REQUIRE_DISPLAY();
    PluginLook look;
    auto window = desktopWindow();
    const auto built = CGroupMenu::build ({ "Soft", "Hard", "Release" }, 1);
    int answers = 0;
    editormenu::showAsync (built.menu, *window, [&answers] (int) { ++answers; });
    pump();
    auto* menuWindow = openMenuWindow();
    ASSERT_NE (menuWindow, nullptr);
    windowtest::keepSnapshot (windowtest::snapshot (*menuWindow), "menu-groups.png");

    // The host closes the plug-in's window while the menu is open.
    window.reset();
    pump (300);
    EXPECT_EQ (openMenuWindow(), nullptr);
    EXPECT_EQ (answers, 0);
}
