// SPDX-License-Identifier: GPL-3.0-or-later
// The player window's states as a host sees them: the empty library, a load
// under way, the built player; its size and geometry; the loading overlay's
// delay; what an opening window does after a failed load.
#include "engine/MRecordAccess.h"
#include "tests/support/InstrumentFiles.h"
#include "tests/support/LayoutWriter.h"
#include "tests/window/WindowTestSupport.h"
#include "tests/window/editor/EditorRig.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace
{
using namespace editortest;
using namespace testsupport;
using namespace std::chrono_literals;

/** Accepted at its head, then broken: a load of it fails and leaves the engine cleared. */
ZubFile brokenInstrument (const std::string& name)
{
    auto file = embeddedInstrument (name);
    file.imageCount = 1 << 20;   // claims an image the file does not hold
    return file;
}

// No instrument is added before make, so nothing loads. The editor keeps its starting size of 600
// by 250 and shows the empty-library overlay instead of the player.
TEST (EditorStates, AnEmptyLibraryAsksForAFolder)
{
    EditorRig rig;
    rig.make (false);
    auto& editor = rig.open();

    EXPECT_EQ (editor.getWidth(), 600);
    EXPECT_EQ (editor.getHeight(), 250);
    auto* overlay = editor.getNoInstrumentsOverlay();
    ASSERT_NE (overlay, nullptr);
    EXPECT_TRUE (overlay->isVisible());
    EXPECT_EQ (overlay->getBounds(), juce::Rectangle<int> (0, 0, 600, 250));
    EXPECT_FALSE (rig.player().isVisible());
    EXPECT_EQ (rig.player().getNumChildComponents(), 0) << "no layout is built";

    // The casts below rely on the overlay's child order: label first, button second. Reordering
    // the overlay's children breaks these checks.
    ASSERT_EQ (overlay->getNumChildComponents(), 2);
    auto* label = dynamic_cast<juce::Label*> (overlay->getChildComponent (0));
    auto* button = dynamic_cast<juce::TextButton*> (overlay->getChildComponent (1));
    ASSERT_NE (label, nullptr);
    ASSERT_NE (button, nullptr);
    EXPECT_EQ (label->getText(), "Cannot find any instruments.");
    EXPECT_EQ (label->getJustificationType(), juce::Justification (juce::Justification::centred));
    // The label covers the upper 190 of the 250 rows, so its centred text sits near row 95. The
    // 150-wide button starts at x 225, which is (600 - 150) / 2, so it is centred across the
    // window and overlaps the label's lower part.
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (0, 0, 600, 190));
    EXPECT_EQ (button->getButtonText(), "Choose folder...");
    EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (225, 110, 150, 30));
    EXPECT_TRUE (label->isVisible());
    EXPECT_TRUE (button->isVisible());

    // Light grey shows through the overlay, which paints nothing of its own.
    const auto picture = windowtest::snapshot (editor);
    // Both pixels lie outside the label and the button, so they can only show what is painted
    // behind the overlay.
    EXPECT_EQ (picture.getPixelAt (5, 245).getARGB(), 0xffd3d3d3u);
    EXPECT_EQ (picture.getPixelAt (595, 5).getARGB(), 0xffd3d3d3u);
}

// Even with an empty library, a loaded instrument wins: the empty-library overlay exists but stays
// hidden, and the window takes the player's size.
TEST (EditorStates, AnInstrumentLoadedBeforeTheLibraryEmptiedIsShown)
{
    EditorRig rig;
    auto& processor = rig.make (false);
    const auto path = rig.addInstrument ("elsewhere.zub", instrumentWithLayout ("Elsewhere", 1));
    // The file is added after make and loaded straight from its path with index -1, not through a
    // program change.
    processor.loadInstrument (-1, path, {}, false);
    ASSERT_TRUE (rig.waitLoaded (path));

    auto& editor = rig.open();
    // Here the overlay is non-null because the library is empty. In the next test, where the
    // library holds an instrument, it is null.
    ASSERT_NE (editor.getNoInstrumentsOverlay(), nullptr) << "the library is empty";
    EXPECT_FALSE (editor.getNoInstrumentsOverlay()->isVisible());
    EXPECT_TRUE (rig.player().isVisible());
    // 593 by 242 is the size every instrumentWithLayout file without its own layout gives the
    // player. The same numbers recur throughout these tests.
    EXPECT_EQ (editor.getWidth(), 593);
    EXPECT_EQ (editor.getHeight(), 242);
    EXPECT_EQ (rig.player().labels[0]->getText(), "Elsewhere");
}

TEST (EditorStates, AfterALoadThePlayerSetsAFixedSize)
{
    EditorRig rig;
    const auto path = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 1));
    rig.make();
    ASSERT_TRUE (rig.waitLoaded (path));
    auto& editor = rig.open();

    EXPECT_EQ (editor.getNoInstrumentsOverlay(), nullptr);
    EXPECT_EQ (editor.getWidth(), 593);
    EXPECT_EQ (editor.getHeight(), 242);
    EXPECT_EQ (rig.player().getBounds(), juce::Rectangle<int> (0, 0, 593, 242));
    EXPECT_FALSE (editor.isResizable());
    EXPECT_TRUE (rig.player().isVisible());
    // A built player starts the meter timer at a 50 ms interval, and the loading timer stays
    // stopped because no load is pending.
    EXPECT_TRUE (editor.isTimerRunning (CKelvoGUI::meterTimerId));
    EXPECT_EQ (editor.getTimerInterval (CKelvoGUI::meterTimerId), 50);
    EXPECT_FALSE (editor.isTimerRunning (CKelvoGUI::loadingTimerId));
    EXPECT_EQ (rig.player().labels[0]->getText(), "Alpha") << "the widgets show the engine";
}

TEST (EditorStates, ALoadOfAnotherSizeResizesTheWindow)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 1));
    // Only the second file carries its own layout. Its 320 by 200 must replace the first player's
    // 593 by 242.
    const auto second = rig.addInstrument ("b.zub", instrumentWithLayout ("Beta", 1, "<player width=\"320\" height=\"200\"/>"));
    auto& processor = rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));
    auto& editor = rig.open();

    // Program 1 is the second file added, as waitLoaded (second) confirms.
    processor.setCurrentProgram (1);
    ASSERT_TRUE (rig.waitLoaded (second));
    // The resize reaches the editor through the message thread, so messages are pumped after the
    // load ends and before the size is read.
    pumpFor (5);
    EXPECT_EQ (editor.getWidth(), 320);
    EXPECT_EQ (editor.getHeight(), 200);
    EXPECT_FALSE (editor.isResizable());
}

TEST (EditorStates, OpeningDuringALoadCoversTheWindowAtOnce)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 1));
    const auto second = rig.addInstrument ("b.zub", instrumentWithLayout ("Beta", 1));
    auto& processor = rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));

    // holdUntilOpened stops the load at the gate until gate.open(). Waiting for isHolding makes
    // sure the load is parked there before the window opens, so the editor opens mid-load.
    rig.gate.holdUntilOpened();
    processor.setCurrentProgram (1);
    ASSERT_TRUE (pumpUntil ([&] { return rig.gate.isHolding(); }));
    auto& editor = rig.open();

    auto* overlay = editor.getLoadingComponent();
    EXPECT_EQ (overlay->getParentComponent(), &editor);
    EXPECT_TRUE (overlay->isVisible());
    EXPECT_EQ (overlay->getBounds(), editor.getLocalBounds());
    // The overlay must be the last child, so it paints over everything else in the editor.
    EXPECT_EQ (editor.getIndexOfChildComponent (overlay), editor.getNumChildComponents() - 1) << "in front";
    EXPECT_EQ (rig.player().getNumChildComponents(), 0) << "no layout is built while the engine loads";
    // A width of 600 shows no player size has been applied yet; the window keeps its starting size
    // until the load ends.
    EXPECT_EQ (editor.getWidth(), 600);

    rig.gate.open();
    ASSERT_TRUE (rig.waitLoaded (second));
    pumpFor (5);
    EXPECT_FALSE (overlay->isVisible());
    // Only after the gate opens and messages are pumped does the window take Beta's player size.
    EXPECT_EQ (editor.getWidth(), 593);
    EXPECT_EQ (editor.getHeight(), 242);
    EXPECT_EQ (rig.player().labels[0]->getText(), "Beta");
}

/** When the loading overlay first shows during a load held for holdMs, in ms
    after the request; -1 when it never shows. Also checks it is hidden after. */
int overlayShownAfter (int holdMs)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 1));
    const auto second = rig.addInstrument ("b.zub", instrumentWithLayout ("Beta", 1));
    auto& processor = rig.make();
    EXPECT_TRUE (rig.waitLoaded (first));
    auto& editor = rig.open();
    auto* overlay = editor.getLoadingComponent();

    // holdFor delays the load by holdMs with no manual open, so the whole load lasts at least
    // holdMs.
    rig.gate.holdFor (std::chrono::milliseconds (holdMs));
    const auto start = std::chrono::steady_clock::now();
    processor.setCurrentProgram (1);
    int shownAt = -1;
    // Each pump samples the overlay. shownAt keeps the first time it is visible inside the editor,
    // in ms from just before the program change. The loop ends once the pool is idle and the
    // second file is current.
    const bool loaded = pumpUntil ([&] {
        if (shownAt < 0 && overlay->isVisible() && overlay->getParentComponent() == &editor)
            shownAt = static_cast<int> (std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count());
        return processor.isLoadPoolIdle() && processor.getCurrentInstrumentPath() == juce::String (second);
    });
    EXPECT_TRUE (loaded);
    pumpFor (5);
    EXPECT_FALSE (overlay->isVisible()) << "the end of the load hides it";
    // The loading timer must be stopped when the load ends, or it could show the overlay
    // afterwards.
    EXPECT_FALSE (editor.isTimerRunning (CKelvoGUI::loadingTimerId));
    return shownAt;
}

TEST (EditorStates, ALoadOfLessThanASecondNeverShowsTheOverlay)
{
    // A 900 ms hold ends before the one-second delay runs out, so shownAt stays -1.
    EXPECT_EQ (overlayShownAfter (900), -1);
}

TEST (EditorStates, ALoadOfMoreThanASecondShowsTheOverlayFromOneSecond)
{
    const int shownAt = overlayShownAfter (1200);
    // The lower bound leaves 10 ms for timer and pump granularity. The upper bound requires the
    // overlay to show before the 1200 ms hold could have ended.
    EXPECT_GE (shownAt, 990);
    EXPECT_LT (shownAt, 1200);
}

TEST (EditorStates, TheBarShowsItsLastValueUntilTheNextLoadsReaderReports)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 1));
    // Two groups of one zone: the reader reports 0 and then 0.5.
    const auto second = rig.addInstrument ("b.zub", instrumentWithLayout ("Beta", 2));
    // Gamma's own colour is how the test detects that the third load has begun: the overlay takes
    // that colour early in the load.
    auto coloured = instrumentWithLayout ("Gamma", 1);
    constexpr juce::uint32 gammaColour = 0xff6a2b3c;
    coloured.settings.u32 (instrumentField::backgroundColour, gammaColour);
    const auto third = rig.addInstrument ("c.zub", coloured);
    auto& processor = rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));
    auto& editor = rig.open();
    const auto& overlay = *editor.getLoadingComponent();

    processor.loadInstrument (-1, second, {}, false);
    ASSERT_TRUE (rig.waitLoaded (second));
    // The wait ends only when the second load's last report, 0.5, has reached the overlay.
    ASSERT_TRUE (pumpUntil ([&] { return overlay.progress == 0.5; })) << overlay.progress;

    // The next load has begun (the overlay took its colour), its reader has not
    // reported yet: the bar still shows where the last load left it.
    rig.gate.holdUntilOpened();
    processor.loadInstrument (-1, third, {}, false);
    // Waiting for both conditions places the check below after the colour change but before any
    // report from the third load's reader.
    ASSERT_TRUE (pumpUntil ([&] { return rig.gate.isHolding() && overlay.backgroundColour.getARGB() == gammaColour; }));
    EXPECT_EQ (overlay.progress, 0.5);

    // Its first report takes over.
    rig.gate.open();
    ASSERT_TRUE (rig.waitLoaded (third));
    // Gamma has one group, so its first report is 0.0, and the bar falls from 0.5 to 0.
    EXPECT_TRUE (pumpUntil ([&] { return overlay.progress == 0.0; })) << overlay.progress;
}

TEST (EditorStates, AFailedChoiceThenReopeningLoadsTheLastGoodInstrumentAgain)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 1));
    const auto second = rig.addInstrument ("b.zub", brokenInstrument ("Broken"));
    auto& processor = rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));
    rig.open();

    // The user picks the broken one with the window open: told at once.
    processor.setCurrentProgram (1);
    // The broken file never becomes current, so the test waits for the pool to go idle rather than
    // for a path.
    ASSERT_TRUE (rig.rig.waitIdle());
    pumpFor (10);
    EXPECT_EQ (rig.takeMessage(), "Unable to load this instrument: " + juce::String (second));
    // LoadFailure::chosen marks a failed program choice. A failed project restore is marked
    // project instead, as later tests show.
    EXPECT_EQ (processor.getLastLoadFailureKind(), CKelvo::LoadFailure::chosen);
    EXPECT_EQ (processor.getCurrentInstrumentPath(), juce::String()) << "the failed load cleared the engine";
    // A failed load does not rebuild the player, so it still shows Alpha even though the engine
    // was cleared.
    EXPECT_EQ (rig.player().labels[0]->getText(), "Alpha") << "the player stays as it was";

    rig.close();
    // Reopening after a chosen failure loads the last good instrument again. The empty message
    // below shows this retry tells the user nothing.
    rig.open();
    EXPECT_TRUE (rig.waitLoaded (first)) << "opening again brings the first instrument back";
    pumpFor (5);
    EXPECT_TRUE (processor.lastLoadSucceeded);
    EXPECT_EQ (rig.player().labels[0]->getText(), "Alpha");
    EXPECT_EQ (rig.takeMessage(), juce::String());
}

TEST (EditorStates, AFailedProgramChangeWithoutAWindowIsUndoneByOpeningOne)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 1));
    rig.addInstrument ("b.zub", brokenInstrument ("Broken"));
    auto& processor = rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));
    processor.setCurrentProgram (1);
    ASSERT_TRUE (rig.rig.waitIdle());
    // No window is open when this load fails. The retry waits until one opens.
    ASSERT_FALSE (processor.lastLoadSucceeded);

    rig.open();
    EXPECT_TRUE (rig.waitLoaded (first));
    // After the retry, the pending path points back at the first instrument.
    EXPECT_EQ (processor.getPendingInstrumentPath(), juce::String (first));
}

TEST (EditorStates, AProjectNamingAChoiceThatFailedKeepsItWhenTheWindowOpens)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 1));
    const auto second = rig.addInstrument ("b.zub", brokenInstrument ("Broken"));
    auto& processor = rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));
    processor.setCurrentProgram (1);
    ASSERT_TRUE (rig.rig.waitIdle());
    ASSERT_EQ (processor.getLastLoadFailureKind(), CKelvo::LoadFailure::chosen);

    // The host then restores a project saved with that instrument.
    std::vector<uint8_t> project (second.begin(), second.end());
    // The state handed to setStateInformation is the path's bytes, a zero terminator, then 600
    // zero bytes. For a path of n bytes, that is n + 601 bytes.
    project.push_back (0);
    project.resize (project.size() + 600, 0);
    processor.setStateInformation (project.data(), static_cast<int> (project.size()));
    ASSERT_TRUE (rig.rig.waitIdle());
    // Restoring the project changes the failure kind to project, and that changes what opening the
    // window does.
    EXPECT_EQ (processor.getLastLoadFailureKind(), CKelvo::LoadFailure::project);

    rig.open();
    pumpFor (200);
    EXPECT_EQ (rig.takeMessage(), "Unable to load this instrument: " + juce::String (second));
    // Unlike the chosen case, opening starts no retry of Alpha: the pool stays idle, and the
    // pending path stays the project's.
    EXPECT_TRUE (processor.isLoadPoolIdle()) << "the last good instrument is not loaded in its place";
    EXPECT_EQ (processor.getPendingInstrumentPath(), juce::String (second));
}

TEST (EditorStates, AProjectWhoseInstrumentIsGoneKeepsItsReferenceWhenTheWindowOpens)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 1));
    auto& processor = rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));

    // The host restores a project whose instrument is gone, then saves it.
    const std::string gone = rig.library() + "/gone.zub";
    std::vector<uint8_t> project (gone.begin(), gone.end());
    project.push_back (0);
    project.resize (project.size() + 600, 0);
    processor.setStateInformation (project.data(), static_cast<int> (project.size()));
    ASSERT_TRUE (rig.rig.waitIdle());
    ASSERT_EQ (processor.getLastLoadFailureKind(), CKelvo::LoadFailure::project);
    // The state is saved before the window opens, so the comparison below shows that opening
    // changed nothing a save would write.
    juce::MemoryBlock before;
    processor.getStateInformation (before);

    rig.open();
    pumpFor (200);
    EXPECT_EQ (rig.takeMessage(), "Unable to load this instrument: " + juce::String (gone)) << "the user is told";
    EXPECT_TRUE (processor.isLoadPoolIdle()) << "no other instrument is loaded in its place";
    EXPECT_EQ (processor.getPendingInstrumentPath(), juce::String (gone));
    juce::MemoryBlock after;
    processor.getStateInformation (after);
    // MemoryBlock equality compares the contents byte by byte.
    EXPECT_EQ (after, before) << "saving the project again keeps its reference";

    // Opening again tells again, and still loads nothing; choosing an instrument ends it.
    rig.close();
    rig.open();
    pumpFor (50);
    // The message repeats on each open for as long as the failed reference stands.
    EXPECT_EQ (rig.takeMessage(), "Unable to load this instrument: " + juce::String (gone));
    EXPECT_EQ (processor.getPendingInstrumentPath(), juce::String (gone));
    processor.setCurrentProgram (0);
    EXPECT_TRUE (rig.waitLoaded (first));
    // A successful choice resets the failure kind to none, which ends the repeated message.
    EXPECT_EQ (processor.getLastLoadFailureKind(), CKelvo::LoadFailure::none);
}

TEST (EditorStates, TheRetryWaitsForALoadUnderWay)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 1));
    const auto second = rig.addInstrument ("b.zub", brokenInstrument ("Broken"));
    const auto third = rig.addInstrument ("c.zub", instrumentWithLayout ("Gamma", 1));
    auto& processor = rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));
    processor.setCurrentProgram (1);
    ASSERT_TRUE (rig.rig.waitIdle());

    // A new choice is on its way when the window opens: it is not replaced by the retry.
    rig.gate.holdFor (300ms);
    // Program 2 is Gamma. Its load is held 300 ms, so it is still under way when the window opens.
    processor.setCurrentProgram (2);
    rig.open();
    // When the held load ends, pumping further and finding the pool idle with Gamma current shows
    // that no retry of Alpha ran afterwards.
    EXPECT_TRUE (rig.waitLoaded (third));
    pumpFor (20);
    EXPECT_TRUE (processor.isLoadPoolIdle());
    EXPECT_EQ (processor.getCurrentInstrumentPath(), juce::String (third));
}
} // namespace

namespace
{
TEST (EditorStates, TheHostHearsOfALoadThatEndsWhileTheWindowIsOpen)
{
    struct Row
    {
        const char* label;
        bool windowOpenAtTheEnd;
        // The number of host display notices the log should hold by the end.
        size_t notices;
    };
    // Each row builds its own rig, so the rows share no processor or listener state.
    for (const Row row : { Row { "window open", true, 1 }, Row { "window closed meanwhile", false, 0 } })
    {
        EditorRig rig;
        const auto first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 1));
        const auto second = rig.addInstrument ("b.zub", instrumentWithLayout ("Beta", 1));
        auto& processor = rig.make();
        ASSERT_TRUE (rig.waitLoaded (first));
        HostDisplayLog log;
        // log is declared after rig, so it is destroyed first. removeListener at the end of the
        // row keeps the processor from holding a pointer to a destroyed listener.
        processor.addListener (&log);
        rig.open();

        rig.gate.holdUntilOpened();
        processor.setCurrentProgram (1);
        ASSERT_TRUE (pumpUntil ([&] { return rig.gate.isHolding(); }));
        if (! row.windowOpenAtTheEnd)
            rig.close();   // as a host closing the plug-in does, before the load's end reaches it
        rig.gate.open();
        ASSERT_TRUE (rig.waitLoaded (second)) << row.label;
        pumpFor (20);
        // One notice arrives when the window is still open at the load's end; closing it first
        // yields none.
        EXPECT_EQ (log.changes.size(), row.notices) << row.label;
        processor.removeListener (&log);
    }
}
} // namespace

namespace
{
TEST (EditorStates, ALayoutThatFailsToBuildLeavesTheWindowItsSize)
{
    EditorRig rig;
    // The layout's root element is keys, not player, so building the player fails and the window
    // keeps 600 by 250.
    const auto path = rig.addInstrument ("a.zub", instrumentWithLayout ("Broken layout", 1, "<keys width=\"300\"/>"));
    auto& processor = rig.make();
    // Processor messages are swallowed here. The failure is expected to appear in the player's own
    // alert box, counted below.
    processor.showMessage = [] (const juce::String&) {};
    ASSERT_TRUE (rig.waitLoaded (path));
    auto& editor = rig.open();
    EXPECT_EQ (editor.getWidth(), 600) << "not the size of a player that was never laid out";
    EXPECT_EQ (editor.getHeight(), 250);

    // The player told the user in the framework's box; closed again here.
    int boxes = 0;
    // The loop walks the desktop's components from the top. exitModalState closes each alert box,
    // so none outlives the test.
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* box = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
        {
            ++boxes;
            box->exitModalState (0);
        }
    pumpFor (10);
    // Without a display no box is created, so the expected count is 0.
    EXPECT_EQ (boxes, testsupport::hasDisplay() ? 1 : 0);
}

TEST (EditorStates, ARefusedChoiceLeavesTheOverlayOfTheLoadUnderWay)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 1));
    const auto second = rig.addInstrument ("b.zub", instrumentWithLayout ("Beta", 1));
    auto refused = instrumentWithLayout ("Refused", 1);
    // The wrong magic makes the file refused at its head, so it never takes the place of the load
    // held at the gate.
    refused.magic = "NOPE";
    const auto refusedPath = rig.addInstrument ("c.zub", refused);
    auto& processor = rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));
    auto& editor = rig.open();

    rig.gate.holdUntilOpened();
    processor.setCurrentProgram (1);
    ASSERT_TRUE (pumpUntil ([&] { return rig.gate.isHolding(); }));
    // A delay of 0 shows the overlay at once instead of after the usual delay.
    editor.startLoadingTimer (0);
    ASSERT_TRUE (editor.getLoadingComponent()->isVisible());

    processor.loadInstrument (-1, refusedPath, {}, false);
    pumpFor (50);
    EXPECT_EQ (rig.takeMessage(), "Unable to load this instrument: " + juce::String (refusedPath));
    EXPECT_TRUE (editor.getLoadingComponent()->isVisible()) << "the load under way still covers the window";

    rig.gate.open();
    ASSERT_TRUE (rig.waitLoaded (second));
    pumpFor (5);
    EXPECT_FALSE (editor.getLoadingComponent()->isVisible());
}

TEST (EditorStates, AFailedLoadLeavesThePlayerShownWhateverBuildWasPutOff)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 1));
    const std::string shownLayout = "<player width=\"320\" height=\"200\"/>";
    auto shown = instrumentWithLayout ("Shown", 1, shownLayout);
    shown.settings.u32 (instrumentField::backgroundColour, 0xff336699);
    // The 64-pixel-wide background lets the test check later that the shown instrument's image
    // survives the failed load.
    shown.image = pngFile (windowtest::solidImage (64, 32, juce::Colour (0xff445566)));
    const auto shownPath = rig.addInstrument ("b.zub", shown);
    // Accepted at its head; its layout and colour are read, then it is cut
    // short in its second group.
    auto broken = instrumentWithLayout ("Broken", 2, "<player width=\"123\" height=\"45\"/>");
    broken.settings.u32 (instrumentField::backgroundColour, 0xff00ff00);
    // build returns the bytes and their offsets. Cutting the file at the offset of group1.name
    // lets the head, layout, colour and first group be read before reading stops in the second
    // group.
    const auto image = broken.build();
    const auto brokenPath = rig.library() + "/c.zub";
    writeFile (brokenPath, std::vector<uint8_t> (image.bytes.begin(), image.bytes.begin() + static_cast<long> (image.at ("group1.name"))));
    auto& processor = rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));
    auto& editor = rig.open();
    processor.loadInstrument (-1, shownPath, {}, false);
    ASSERT_TRUE (rig.waitLoaded (shownPath));
    // The resize happens on the message thread. Width 320 shows the shown instrument's player is
    // built.
    ASSERT_TRUE (pumpUntil ([&] { return editor.getWidth() == 320; }));
    ASSERT_EQ (rig.player().background.getWidth(), 64);

    // A build asked for while another thread holds the instrument waits for the
    // next tick; the load that takes the instrument next fails.
    InstrumentHeldElsewhere holder (processor);
    editor.instrumentLoaded();
    processor.loadInstrument (-1, brokenPath, {}, false);
    // The instrument is released before messages settle, so the broken load can take it and fail.
    holder.release();
    ASSERT_TRUE (messagesSettled (processor));
    // Calling the callback directly runs the tick at a known point instead of waiting out the 50
    // ms interval.
    editor.timerCallback (CKelvoGUI::meterTimerId);   // the tick that takes up put-off work
    EXPECT_EQ (rig.takeMessage(), "Unable to load this instrument: " + juce::String (brokenPath));

    EXPECT_EQ (editor.getWidth(), 320) << "the window shows the failed file's player";
    EXPECT_EQ (editor.getHeight(), 200);
    EXPECT_EQ (rig.player().instrumentColour.getARGB(), 0xff336699u);
    // Nothing of the failed file is the instrument's, and nothing of the shown
    // one is lost, for a player built later.
    EXPECT_EQ (processor.engine.layoutXml, shownLayout);
    // mrecord::load reads the stored field. The engine still holds the shown instrument's colour,
    // not the failed file's 0xff00ff00.
    EXPECT_EQ (mrecord::load (processor.engine.settings.backgroundColour), 0xff336699u);
    const auto* background = processor.engine.getBackgroundImage();
    ASSERT_NE (background, nullptr) << "the background went with the failed load";
    EXPECT_EQ (std::vector<uint8_t> (background, background + processor.engine.getBackgroundImageSize()), shown.image);
    // A build started now uses the layout and background the engine kept: 320 wide, with the
    // 64-pixel image.
    editor.instrumentLoaded();
    EXPECT_EQ (editor.getWidth(), 320);
    EXPECT_EQ (rig.player().background.getWidth(), 64) << "a player built now has the background";
}

TEST (EditorStates, TheHostsRateAndSavesWaitForAnEditOnly)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 1));
    auto& processor = rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));
    // The rate is set to 44100 first, so the host's 48000 below shows up as a change.
    processor.prepareToPlay (44100.0, 256);

    // The host sets a rate and saves its project on its own thread while the
    // window is in the middle of an edit, which ends a moment later.
    juce::MemoryBlock saved;
    std::thread host;
    // editInstrument runs the lambda with the instrument held. The host thread starts inside it,
    // so its calls overlap the edit.
    ASSERT_TRUE (processor.editInstrument ([&] (MInstrument& engine) {
        mrecord::store (engine.settings.volume, -12.0f);
        host = std::thread ([&] {
            processor.prepareToPlay (48000.0, 256);
            processor.getStateInformation (saved);
        });
        // The short sleep keeps the edit open while the host thread begins its calls.
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }));
    // join must come before saved is read, because the thread writes saved by reference.
    host.join();
    EXPECT_FLOAT_EQ (processor.engine.getSampleRate(), 48000.0f) << "the rate is not left for the next load";
    // The save waited for the edit: the records with the edit, not only the path.
    ASSERT_EQ (saved.getSize(), first.size() + 1 + 600 + 580);
    float volume = 0.0f;
    // The volume is read 48 bytes past the terminator. memcpy copies it out without relying on
    // that position being aligned for a float.
    std::memcpy (&volume, static_cast<const char*> (saved.getData()) + first.size() + 1 + 48, sizeof (volume));
    EXPECT_EQ (volume, -12.0f);
}
} // namespace
