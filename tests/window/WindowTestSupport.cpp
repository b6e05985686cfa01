// SPDX-License-Identifier: GPL-3.0-or-later
// The window tests run with the framework's GUI support up (message manager,
// desktop, fonts), set up once for the whole executable on the main thread, which
// thereby becomes the message thread.
#include "tests/window/WindowTestSupport.h"

#include <cstdlib>
#include <dlfcn.h>
#include <memory>

namespace
{
// The framework looks up, without creating them, the atoms that a window manager
// creates, and then uses some of them unchecked when it puts a window on screen.
// The bare X server the tests run on has no window manager, so this connection
// creates them before the framework opens its display, and stays open until the
// framework has shut down: the server forgets its atoms when its last client goes.
class WindowManagerAtoms
{
public:
    WindowManagerAtoms()
    {
        const char* name = std::getenv ("DISPLAY");
        if (name == nullptr || *name == '\0')
            return;
        x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (x11 == nullptr)
            return;

        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        auto open = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        auto intern = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
        if (open == nullptr || intern == nullptr || (display = open (name)) == nullptr)
            return;
        for (const char* atom : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL", "_MOTIF_WM_HINTS" })
            intern (display, atom, 0);
    }

    ~WindowManagerAtoms()
    {
        using CloseDisplay = int (*) (void*);
        if (display != nullptr)
            if (auto close = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay")))
                close (display);
        if (x11 != nullptr)
            dlclose (x11);
    }

private:
    void* x11 = nullptr;
    void* display = nullptr;
};

class JuceGuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        atoms = std::make_unique<WindowManagerAtoms>();
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override
    {
        gui.reset();
        atoms.reset();
    }

private:
    std::unique_ptr<WindowManagerAtoms> atoms;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceGuiEnvironment());
} // namespace

namespace windowtest
{
bool hasDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == '\0')
        return false;
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

juce::Colour frameColour (int k)
{
    return juce::Colour (static_cast<juce::uint8> (4 * k), static_cast<juce::uint8> (255 - 4 * k),
                         static_cast<juce::uint8> (128), static_cast<juce::uint8> (255));
}

int frameOfPixel (juce::Colour pixel)
{
    if (pixel.getAlpha() == 0)
        return -1;
    return (pixel.getRed() + 2) / 4;
}

juce::Image solidImage (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    image.clear (image.getBounds(), colour);
    return image;
}

juce::Image stripImage (int frameWidth, int frameHeight, int frames, bool stacked)
{
    juce::Image image (juce::Image::ARGB, stacked ? frameWidth : frameWidth * frames,
                       stacked ? frameHeight * frames : frameHeight, true);
    for (int k = 0; k < frames; ++k)
    {
        const juce::Rectangle<int> frame (stacked ? 0 : k * frameWidth, stacked ? k * frameHeight : 0,
                                          frameWidth, frameHeight);
        image.clear (frame, frameColour (k));
    }
    return image;
}

juce::Image snapshot (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> pos,
                             juce::Point<float> down, int clicks)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, {}, 0.0f,
                             0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, down, now,
                             clicks, pos != down);
}
} // namespace windowtest
