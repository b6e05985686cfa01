// SPDX-License-Identifier: GPL-3.0-or-later
// The window tests run with the framework's GUI support up (message manager,
// desktop, fonts), set up once for the whole executable on the main thread, which
// thereby becomes the message thread.
#include "tests/window/WindowTestSupport.h"

#include "tests/support/WindowManagerAtoms.h"

#include <cstdlib>
#include <memory>

namespace
{
// googletest calls SetUp once before the first test and TearDown once after the last.
class JuceGuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // The atoms are created before the GUI initialiser and released after it, in reverse
        // order.
        atoms = std::make_unique<testsupport::WindowManagerAtoms>();
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override
    {
        gui.reset();
        atoms.reset();
    }

private:
    std::unique_ptr<testsupport::WindowManagerAtoms> atoms;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

// The registration runs during static initialisation, and googletest takes ownership of the
// environment.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceGuiEnvironment());
} // namespace

namespace windowtest
{
juce::Colour frameColour (int k)
{
    // Frame k has red 4k, green 255 - 4k, blue 128 and full alpha. For example, k = 9 gives (36,
    // 219, 128). Values of k from 0 to 63 stay within a byte.
    return juce::Colour (static_cast<juce::uint8> (4 * k), static_cast<juce::uint8> (255 - 4 * k),
                         static_cast<juce::uint8> (128), static_cast<juce::uint8> (255));
}

int frameOfPixel (juce::Colour pixel)
{
    if (pixel.getAlpha() == 0)
        return -1;
    // Red values 4k - 2 through 4k + 1 all map back to k, so small blending shifts still decode.
    // For example, red 34..37 gives 9. A fully transparent pixel gives -1.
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
    // Stacked frames sit one above another, otherwise side by side. So stripImage (20, 20, 8,
    // true) is 20 x 160.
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

void keepSnapshot (const juce::Image& picture, const char* name)
{
    const char* data = std::getenv ("OSTREL_TEST_DATA");
    // Snapshots are written only when OSTREL_TEST_DATA names a folder; otherwise nothing is
    // written.
    if (data == nullptr || *data == '\0')
        return;
    const auto folder = juce::File (juce::String (data)).getChildFile ("snapshots");
    folder.createDirectory();
    const auto file = folder.getChildFile (name);
    // juce::FileOutputStream appends to an existing file, so the old file is deleted first to keep
    // the PNG from landing after stale bytes.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
}

juce::Image snapshot (juce::Component& component)
{
    // Renders the whole component with its children at scale 1.0, so one picture pixel is one
    // component pixel.
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> pos,
                             juce::Point<float> down, int clicks)
{
    const auto now = juce::Time::getCurrentTime();
    // The event and mouse-down times are both now. The drag flag is set only when pos differs from
    // down, and pressure, orientation, rotation and tilt are zero.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, {}, 0.0f,
                             0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, down, now,
                             clicks, pos != down);
}
} // namespace windowtest
