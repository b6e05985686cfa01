// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/X11HostWindow.h"

#include <cstdlib>
#include <dlfcn.h>

namespace testsupport
{
namespace
{
template <typename Function>
Function symbol (void* library, const char* name)
{
    return reinterpret_cast<Function> (dlsym (library, name));
}

// Room for the largest event record of the X protocol library (24 longs).
struct AnyEvent
{
    long pad[24];
};
} // namespace

X11HostWindow::X11HostWindow (int width, int height)
{
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == '\0')
        return;
    x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return;

    auto open = symbol<void* (*) (const char*)> (x11, "XOpenDisplay");
    auto root = symbol<unsigned long (*) (void*)> (x11, "XDefaultRootWindow");
    auto create = symbol<unsigned long (*) (void*, unsigned long, int, int, unsigned, unsigned, unsigned, unsigned long, unsigned long)> (x11, "XCreateSimpleWindow");
    auto map = symbol<int (*) (void*, unsigned long)> (x11, "XMapWindow");
    auto sync = symbol<int (*) (void*, int)> (x11, "XSync");
    if (open == nullptr || root == nullptr || create == nullptr || map == nullptr || sync == nullptr)
        return;
    display = open (name);
    if (display == nullptr)
        return;
    window = create (display, root (display), 0, 0, static_cast<unsigned> (width), static_cast<unsigned> (height), 0, 0, 0);
    map (display, window);
    sync (display, 0);
}

X11HostWindow::~X11HostWindow()
{
    if (display != nullptr)
    {
        if (window != 0)
            if (auto destroy = symbol<int (*) (void*, unsigned long)> (x11, "XDestroyWindow"))
                destroy (display, window);
        if (auto close = symbol<int (*) (void*)> (x11, "XCloseDisplay"))
            close (display);
    }
    if (x11 != nullptr)
        dlclose (x11);
}

void X11HostWindow::drainEvents()
{
    if (display == nullptr)
        return;
    auto pending = symbol<int (*) (void*)> (x11, "XPending");
    auto next = symbol<int (*) (void*, AnyEvent*)> (x11, "XNextEvent");
    if (pending == nullptr || next == nullptr)
        return;
    AnyEvent event;
    while (pending (display) > 0)
        next (display, &event);
}
} // namespace testsupport
