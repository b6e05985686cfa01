// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/X11HostWindow.h"

#include <cstdlib>
#include <dlfcn.h>
// For the picture record's layout only: the functions come from dlsym.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport
{
namespace
{
template <typename Function>
Function symbol (void* library, const char* name)
{
    // Gives null when the library lacks the name. Every caller checks for null before calling.
    return reinterpret_cast<Function> (dlsym (library, name));
}

/** A channel of a true-colour pixel, scaled to 8 bits. */
uint32_t channel (unsigned long pixel, unsigned long mask)
{
    // A zero mask returns early, because the loop below searches for the lowest set bit and would
    // never end without one.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1ul) == 0)
        ++shift;
    const unsigned long top = mask >> shift;
    // Scales the field to 0..255. For a 5-bit mask 0xF800, shift is 11 and top is 31, so a field
    // of 31 gives 255 and 16 gives 4080 / 31 = 131.
    return static_cast<uint32_t> (((pixel & mask) >> shift) * 255ul / top);
}

// Room for the largest event record of the X protocol library (24 longs).
struct AnyEvent
{
    // XNextEvent writes a whole event record here. The contents are never read.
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
    // Placed at 0,0 with border width 0, and border and background pixel both 0.
    window = create (display, root (display), 0, 0, static_cast<unsigned> (width), static_cast<unsigned> (height), 0, 0, 0);
    map (display, window);
    // XSync without discarding waits until the server has handled the create and map requests, so
    // the id is known to the server before id() hands it out.
    sync (display, 0);
}

X11HostWindow::~X11HostWindow()
{
    if (display != nullptr)
    {
        // The window is destroyed while the connection is still open, since both XDestroyWindow
        // and XCloseDisplay need it.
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
    // XPending reports how many events are queued, and each is read and dropped until none remain.
    // Events that arrive afterwards stay queued.
    while (pending (display) > 0)
        next (display, &event);
}

X11HostWindow::Pixels X11HostWindow::capture (int width, int height)
{
    Pixels pixels;
    if (display == nullptr || window == 0 || width <= 0 || height <= 0)
        return pixels;
    auto sync = symbol<int (*) (void*, int)> (x11, "XSync");
    auto getImage = symbol<XImage* (*) (void*, unsigned long, int, int, unsigned, unsigned, unsigned long, int)> (x11, "XGetImage");
    if (sync == nullptr || getImage == nullptr)
        return pixels;
    // Syncing first makes the server handle every earlier request of this connection before the
    // image is read.
    sync (display, 0);
    XImage* image = getImage (display, window, 0, 0, static_cast<unsigned> (width), static_cast<unsigned> (height),
                              ~0ul /* all planes */, ZPixmap);
    // Without an image, pixels is returned with width and height still 0 and no data.
    if (image == nullptr)
        return pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.argb.reserve (static_cast<size_t> (width) * static_cast<size_t> (height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // get_pixel reads through the image's own function table, whatever its depth and byte
            // order. Each mask is then scaled to 8 bits and alpha is forced to ff.
            const unsigned long p = image->f.get_pixel (image, x, y);
            pixels.argb.push_back (0xff000000u | channel (p, image->red_mask) << 16 | channel (p, image->green_mask) << 8
                                   | channel (p, image->blue_mask));
        }
    // The image is released through its own destroy function.
    image->f.destroy_image (image);
    return pixels;
}
} // namespace testsupport
