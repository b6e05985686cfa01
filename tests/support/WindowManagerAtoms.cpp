// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/WindowManagerAtoms.h"

#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>

namespace testsupport
{
WindowManagerAtoms::WindowManagerAtoms()
{
    const char* name = std::getenv ("DISPLAY");
    // Without a display name both handles stay null, so the destructor has nothing to release.
    if (name == nullptr || *name == '\0')
        return;
    x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    auto open = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto intern = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    // display is set inside the condition only after both symbols resolve. If the connection
    // fails, the library stays loaded until the destructor unloads it.
    if (open == nullptr || intern == nullptr || (display = open (name)) == nullptr)
        return;
    for (const char* atom : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                              "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                              "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL", "_MOTIF_WM_HINTS" })
        intern (display, atom, 0);
}

WindowManagerAtoms::~WindowManagerAtoms()
{
    using CloseDisplay = int (*) (void*);
    // The display must be closed before the library is unloaded, because XCloseDisplay itself
    // lives in that library.
    if (display != nullptr)
        if (auto close = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay")))
            close (display);
    if (x11 != nullptr)
        dlclose (x11);
}
} // namespace testsupport
