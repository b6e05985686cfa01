// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport
{
/** A window of the test host's own on the X display, into which a plug-in
    puts its window (effEditOpen takes its id). Its own connection to the
    server; libX11 is loaded at run time, so the tests link nothing of it. Not
    usable (id 0) without a display. */
class X11HostWindow
{
public:
    X11HostWindow (int width, int height);
    ~X11HostWindow();

    /** The window's id, 0 when none could be made. */
    unsigned long id() const { return window; }
    /** Reads and drops whatever the server sent this connection. */
    void drainEvents();

    /** What the server shows of the window's top-left width x height pixels,
        children included (as a screenshot would), row by row as 0xAARRGGBB
        with full alpha. Empty when there is no window or the server gives no
        picture. Parts covered by other windows are whatever the server holds. */
    struct Pixels
    {
        int width = 0, height = 0;
        std::vector<uint32_t> argb;
    };
    Pixels capture (int width, int height);

    X11HostWindow (const X11HostWindow&) = delete;
    X11HostWindow& operator= (const X11HostWindow&) = delete;

private:
    void* x11 = nullptr;
    void* display = nullptr;
    unsigned long window = 0;
};
} // namespace testsupport
