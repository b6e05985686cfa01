// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/CEditorMenus.h"

#include <vector>

namespace
{
/** The text before the path's last separator. */
juce::String folderOf (const juce::String& path)
{
    const int separator = path.lastIndexOfChar (juce::File::getSeparatorChar());
    return separator < 0 ? juce::String() : path.substring (0, separator);
}
} // namespace

CInstrumentMenu CInstrumentMenu::build (const juce::StringArray& paths, const juce::StringArray& names, const juce::String& currentPath)
{
    CInstrumentMenu result;
    result.paths = paths;

    auto addItem = [&] (juce::PopupMenu& menu, int index) {
        // Each item carries its own library index: two files whose names differ
        // only in case are two instruments on this system.
        menu.addItem (index + 1, names[index], true, paths[index] == currentPath);
    };

    // Folders in the order they first occur, each with its entries in library order.
    juce::StringArray folders;
    std::vector<std::vector<int>> entries;
    for (int i = 0; i < paths.size(); ++i)
    {
        const auto folder = folderOf (paths[i]);
        int position = folders.indexOf (folder);
        if (position < 0)
        {
            position = folders.size();
            folders.add (folder);
            entries.emplace_back();
        }
        entries[static_cast<size_t> (position)].push_back (i);
    }

    if (folders.size() == 1)
    {
        for (int i = 0; i < paths.size(); ++i)
            addItem (result.menu, i);
        return result;
    }

    for (int f = 0; f < folders.size(); ++f)
    {
        juce::PopupMenu subMenu;
        for (const int index : entries[static_cast<size_t> (f)])
            addItem (subMenu, index);
        result.menu.addSubMenu (folderTitle (folders[f]), subMenu);
    }
    return result;
}

juce::String CInstrumentMenu::folderTitle (const juce::String& folderPath)
{
    const auto name = folderPath.fromLastOccurrenceOf (juce::File::getSeparatorString(), false, false);
    const int dot = name.lastIndexOfChar ('.');
    return dot > 0 ? name.substring (0, dot) : name;
}

std::optional<CInstrumentMenu::Choice> CInstrumentMenu::choiceFor (int menuResult) const
{
    const int index = menuResult - 1;
    if (! juce::isPositiveAndBelow (index, paths.size()))
        return std::nullopt;
    return Choice { index, paths[index] };
}

CGroupMenu CGroupMenu::build (const juce::StringArray& names, int currentGroup)
{
    CGroupMenu result;
    result.groupCount = names.size();
    for (int i = 0; i < result.groupCount; ++i)
        result.menu.addItem (i + 1, names[i], true, i == currentGroup);
    return result;
}

std::optional<int> CGroupMenu::groupFor (int menuResult) const
{
    const int index = menuResult - 1;
    if (! juce::isPositiveAndBelow (index, groupCount))
        return std::nullopt;
    return index;
}

namespace
{
/** Closes an open menu when its owner is deleted: the framework keeps a menu
    open whatever becomes of the component that opened it. Deletes itself when
    either goes. */
class MenuCloser : private juce::ComponentListener
{
public:
    static void watch (juce::Component& owner, juce::Component& menuWindow) { new MenuCloser (owner, menuWindow); }

private:
    MenuCloser (juce::Component& ownerToWatch, juce::Component& menuWindow) : owner (&ownerToWatch), menu (&menuWindow)
    {
        owner->addComponentListener (this);
        menu->addComponentListener (this);
    }

    ~MenuCloser() override
    {
        if (owner != nullptr)
            owner->removeComponentListener (this);
        if (menu != nullptr)
            menu->removeComponentListener (this);
    }

    void componentBeingDeleted (juce::Component& component) override
    {
        if (&component == owner.getComponent() && menu != nullptr)
            menu->exitModalState (0);   // the answer then finds no owner
        delete this;
    }

    juce::Component::SafePointer<juce::Component> owner, menu;
};
} // namespace

namespace editormenu
{
void showAsync (const juce::PopupMenu& menu, juce::Component& owner, std::function<void (int)> answer)
{
    if (menu.getNumItems() == 0)
        return;
    juce::Component::SafePointer<juce::Component> alive (&owner);
    juce::PopupMenu shown (menu);
    shown.showMenuAsync (juce::PopupMenu::Options(), [alive, answer = std::move (answer)] (int result) {
        if (alive != nullptr)
            answer (result);
    });
    // The menu's window is now the front modal component.
    if (auto* menuWindow = juce::Component::getCurrentlyModalComponent())
        MenuCloser::watch (owner, *menuWindow);
}
} // namespace editormenu
