// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace testsupport
{
/** The framework looks up, without creating them, the atoms that a window
    manager creates, and then uses some of them unchecked when it puts a window
    on screen. The bare X server the tests run on has no window manager, so this
    connection creates them before the framework opens its display, and stays
    open until the framework has shut down: the server forgets its atoms when
    its last client goes. Does nothing without a display. Make it before the
    framework's GUI initialiser and destroy it after. */
class WindowManagerAtoms
{
public:
    WindowManagerAtoms();
    ~WindowManagerAtoms();

    WindowManagerAtoms (const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator= (const WindowManagerAtoms&) = delete;

private:
    void* x11 = nullptr;
    void* display = nullptr;
};
} // namespace testsupport
