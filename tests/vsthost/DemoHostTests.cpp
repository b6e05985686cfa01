// SPDX-License-Identifier: GPL-3.0-or-later
// The demo instrument, as built, in the instruments folder beside a copy of the
// module, played through our host the way scripts/build.sh plays it: it must
// load by itself, sound at its pitch on the main pair and on "Aux 1", and show
// its own player window.
#include "tests/support/DemoInstrument.h"
#include "tests/support/LayoutWriter.h"
#include "tests/support/TestFiles.h"
#include "tests/vsthost/DemoSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#ifndef OSTREL_PLUGIN_MODULE
#error "the tests need the path of the built module"
#endif
#ifndef OSTREL_DEMO_INSTRUMENT
#error "the tests need the path of the built demo instrument"
#endif

namespace
{
namespace fs = std::filesystem;

/** A folder as a user's ~/.vst after the README's copy commands: the module
    and, beside it, its instruments folder holding the demo; and a home folder
    of its own with no settings, so the module looks beside itself. Made once
    per process, before the module is loaded (it reads HOME then). */
struct Installation
{
    Installation()
    {
        const fs::path vst = root.file ("vst");
        fs::create_directories (vst / "Ostrel_Pellmoor.instruments");
        fs::copy_file (OSTREL_PLUGIN_MODULE, vst / "Ostrel_Pellmoor.so");
        instrument = (vst / "Ostrel_Pellmoor.instruments" / testsupport::demo::fileName).string();
        fs::copy_file (OSTREL_DEMO_INSTRUMENT, instrument);
        module = (vst / "Ostrel_Pellmoor.so").string();
        fs::create_directories (root.file ("home"));
        setenv ("HOME", root.file ("home").c_str(), 1);
    }

    testsupport::TempFolder root;
    std::string module, instrument;
};

const Installation& installation()
{
    static Installation shared;
    return shared;
}

bool hasDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != '\0';
}
} // namespace

TEST (DemoInstrument, LoadsBesideTheModuleAndSoundsAtItsPitch)
{
    const auto& install = installation();
    vsthost::DemoSettings settings;
    settings.modulePath = install.module;
    settings.wavPath = install.root.file ("out/phrase.wav");
    const auto r = vsthost::playDemo (settings);

    ASSERT_TRUE (r.moduleLoaded) << r.error;
    ASSERT_EQ (r.instrumentPath, install.instrument) << "the library beside the module offers the demo first";
    EXPECT_EQ (r.programNames, std::vector<std::string> { testsupport::demo::instrumentName });
    EXPECT_EQ (r.currentProgram, 0);
    EXPECT_EQ (r.groupCount, 3);

    EXPECT_TRUE (r.finite);
    EXPECT_GT (vsthost::toDbfs (r.firstNotePeak), -30.0) << "the first note alone, on the main pair";
    EXPECT_GT (vsthost::toDbfs (r.mainPeak), -30.0);
    EXPECT_GT (vsthost::toDbfs (r.auxPeak), -30.0) << "the bass note also plays on Aux 1";
    EXPECT_NEAR (r.expectedHz, testsupport::demo::noteFrequency (r.firstNote), 1e-9);
    EXPECT_NEAR (r.firstNoteHz, r.expectedHz, 0.005 * r.expectedHz) << "first note " << r.firstNote;

    ASSERT_TRUE (r.wavWritten);
    // A 44-byte header, then 16-bit stereo frames of the whole phrase.
    const auto frames = static_cast<uintmax_t> (std::lround (r.seconds * settings.sampleRate));
    EXPECT_EQ (fs::file_size (settings.wavPath), 44 + frames * 4);
}

TEST (DemoInstrument, ShowsItsOwnPlayerWindow)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (DISPLAY is unset; scripts/test.sh runs the tests under xvfb-run)";
    const auto& install = installation();
    vsthost::DemoSettings settings;
    settings.modulePath = install.module;
    settings.pngPath = install.root.file ("out/window.png");
    const auto r = vsthost::playDemo (settings);

    ASSERT_TRUE (r.moduleLoaded) << r.error;
    ASSERT_TRUE (r.windowShown) << r.windowProblem;
    ASSERT_TRUE (r.pngWritten) << r.windowProblem;
    EXPECT_EQ (r.windowWidth, testsupport::demo::windowWidth);
    EXPECT_EQ (r.windowHeight, testsupport::demo::windowHeight);
    // The painted background alone has thousands; an unpainted window has one.
    EXPECT_GT (r.windowColours, 1000u);

    const auto bytes = testsupport::readFile (settings.pngPath);
    const auto image = juce::ImageFileFormat::loadFrom (bytes.data(), bytes.size());
    ASSERT_TRUE (image.isValid()) << "the PNG decodes";
    EXPECT_EQ (image.getWidth(), testsupport::demo::windowWidth);
    EXPECT_EQ (image.getHeight(), testsupport::demo::windowHeight);

    // The built-in player has the same size and background: only widgets of the
    // demo's own layout show that it was read. Its group step buttons are red on
    // the dark (neutral) panel and its fader's light thumb stands on the wood, where the
    // built-in player has neither.
    EXPECT_FALSE (r.instrumentPath.empty()) << "the demo was loaded";
    const auto count = [&image] (juce::Rectangle<int> area, auto isWanted) {
        int found = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                found += isWanted (image.getPixelAt (x, y)) ? 1 : 0;
        return found;
    };
    const auto red = [] (juce::Colour c) { return c.getRed() > 0x30 && c.getRed() > 2 * c.getGreen() && c.getRed() > 2 * c.getBlue(); };
    const auto light = [] (juce::Colour c) { return c.getRed() > 180 && c.getGreen() > 180 && c.getBlue() > 180; };
    for (const int x : { 352, 374 })
        EXPECT_GT (count ({ x, 85, 17, 17 }, red), 17 * 17 / 3) << "group step button at x " << x;
    EXPECT_GT (count ({ 545, 50, 31, 104 }, light), 100) << "the fader's thumb";
}
