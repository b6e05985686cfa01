// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/window/editor/EditorRig.h"

#include "resources/DefaultLayout.h"
#include "tests/support/InstrumentFiles.h"

#include <gtest/gtest.h>

#include <sstream>

namespace editortest
{
namespace
{
/** Places widgets on a grid of 48-pixel cells, row by row. */
struct Grid
{
    // The widgets' XML elements, one per line, in the order they were placed.
    std::ostringstream xml;
    // The next free cell; it only grows, so no two widgets share a cell.
    int cell = 0;
    static constexpr int columns = 12, side = 48;

    void add (const std::string& tag, const std::string& attributes, int width = 40, int height = 40)
    {
        // Cell 13 with 12 columns falls in column 1 of row 1, so x = 8 + 48 = 56 and y = 8 + 48 =
        // 56.
        const int x = 8 + (cell % columns) * side;
        const int y = 8 + (cell / columns) * side;
        ++cell;
        xml << "<" << tag << " x=\"" << x << "\" y=\"" << y << "\" width=\"" << width << "\" height=\"" << height << "\" "
            << attributes << "/>\n";
    }
};

// Gives the tag in property "8", the function in "2" and, only when a mask is given, the mask in
// "9": bound ("k100.5", 100, "5") yields 8="k100.5" 2="100" 9="5".
std::string bound (const std::string& tag, int function, const std::string& mask = {})
{
    std::string text = "8=\"" + tag + "\" 2=\"" + std::to_string (function) + "\"";
    if (! mask.empty())
        text += " 9=\"" + mask + "\"";
    return text;
}
} // namespace

std::string everyControlLayout()
{
    Grid grid;
    // Knobs: instrument and effect settings, the bend, groups, controllers and
    // functions that name nothing.
    for (int function : { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410,
                          411, 412, 413, 414, 100, 101, 102, 103, 104, 105, 106, 107, 200, 207, 327, 328, 399, 500 })
        grid.add ("knob", bound ("k" + std::to_string (function), function));
    // The single masked knob, which the header's "k100.5" names.
    grid.add ("knob", bound ("k100.5", 100, "5"));
    // Written without bound: property "2" holds an address rather than a function number.
    grid.add ("knob", "8=\"kweb\" 2=\"http://example.invalid\"");
    // Faders.
    for (int function : { 2, 9, 100, 220, 328 })
        grid.add ("fader", bound ("f" + std::to_string (function), function), 20, 44);
    // Combo boxes.
    for (int function : { 1, 2, 3, 4, 5, 6, 7, 100, 101, 102, 200, 201 })
        grid.add ("combo", bound ("c" + std::to_string (function), function), 44, 20);
    // Buttons: toggling ones carry the flag "3".
    for (int function : { 100, 101, 102, 200, 201, 202, 203, 204 })
        grid.add ("button", bound ("t" + std::to_string (function), function, function == 102 ? "6" : "") + " 3=\"1\"", 40, 20);
    grid.add ("button", bound ("p201", 201), 40, 20);
    for (int function : { 4, 5, 6, 7, 9 })
        grid.add ("button", bound ("b" + std::to_string (function), function), 40, 20);
    grid.add ("button", bound ("latch60", 10) + " 10=\"60\" 3=\"1\"", 40, 20);
    grid.add ("button", bound ("latch0", 10) + " 10=\"200\" 3=\"1\"", 40, 20);
    grid.add ("button", bound ("moment62", 10) + " 10=\"62\"", 40, 20);
    grid.add ("button", "8=\"web\" 2=\"http://example.invalid\"", 40, 20);
    // Labels.
    for (int function : { 1, 2, 3 })
        grid.add ("label", bound ("l" + std::to_string (function), function), 96, 20);
    // Meters, by channel.
    for (int channel : { 0, 1, 33, 34, 35 })
        grid.add ("meter", bound ("m" + std::to_string (channel), channel), 6, 40);
    // The keyboard is placed by hand at y = 400 rather than through the grid.
    std::ostringstream layout;
    layout << "<player width=\"600\" height=\"460\">\n" << grid.xml.str()
           << "<keyboard x=\"8\" y=\"400\" width=\"584\" height=\"52\" 4=\"36,95\"/>\n</player>";
    return layout.str();
}

testsupport::ZubFile instrumentWithLayout (const std::string& name, int groups, const std::string& layout)
{
    auto file = testsupport::embeddedInstrument (name, groups);
    // An empty layout falls back to the default player layout.
    file.layout = layout.empty() ? std::string (resources::defaultPlayerLayout) : layout;
    return file;
}

std::string EditorRig::addInstrument (const std::string& fileName, const testsupport::ZubFile& file) const
{
    // Written under the rig folder's "library", the same folder that library() names, so a scan of
    // it finds the file.
    return rig.writeInstrument ("library/" + fileName, file);
}

CKelvo& EditorRig::make (bool withLibrary)
{
    // Only with a library is the folder stored before the processor is made, so the processor
    // scans it as it starts; otherwise it starts with no instruments folder.
    if (withLibrary)
        rig.storeInstrumentsFolder (library());
    auto& processor = rig.make();
    attach (processor);
    return processor;
}

void EditorRig::attach (CKelvo& processor)
{
    // The gate goes on the engine before any test load, so tests can hold a load at will.
    gate.attach (processor.engine);
    // Messages meant for the user are kept in order for takeMessage rather than shown.
    processor.showMessage = [this] (const juce::String& message) { messages.push_back (message); };
}

juce::String EditorRig::takeMessage()
{
    if (messages.empty())
        return {};
    // Oldest first: the front is taken and erased, so repeated calls return messages in the order
    // they came.
    const auto message = messages.front();
    messages.erase (messages.begin());
    return message;
}

CKelvoGUI& EditorRig::open()
{
    window.reset (processor().createEditorIfNeeded());
    testsupport::pumpFor (5);
    return editor();
}

void EditorRig::close()
{
    // Only the window goes; the processor, and anything it owns such as the about box, stays.
    window.reset();
}

bool EditorRig::waitLoaded (const std::string& path, int timeoutMs) const
{
    return rig.waitLoaded (path, timeoutMs);
}

void EditorRig::settle() const
{
    // The notice goes to the message queue; its refresh comes after it.
    testsupport::pumpFor (20);
}

EditorRig::~EditorRig()
{
    // The window is deleted explicitly before the processor rig, as a host deletes the editor
    // first.
    close();
}

float renderPeak (CKelvo& processor, int blocks, int blockSize)
{
    // One buffer serves every block; each block gets a fresh, empty MIDI buffer.
    juce::AudioBuffer<float> buffer (2 * CKelvo::numOutputPairs, blockSize);
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        testsupport::renderAsHost (processor, buffer, midi);
        // Only channel 0 is measured, and the largest block magnitude is kept.
        peak = std::max (peak, buffer.getMagnitude (0, 0, blockSize));
    }
    return peak;
}

InstrumentHeldElsewhere::InstrumentHeldElsewhere (CKelvo& processor)
{
    // The future is taken before the thread starts so the constructor can wait on it.
    auto heldNow = held.get_future();
    holder = std::thread ([this, &processor, whenReleased = released.get_future()] {
        // The instrument stays held for as long as this callback runs, which is until release()
        // sets the second promise.
        processor.editInstrument ([&] (MInstrument&) {
            held.set_value();
            whenReleased.wait();
        });
    });
    // The constructor returns only once the other thread holds the instrument.
    heldNow.wait();
}

void InstrumentHeldElsewhere::release()
{
    // After a join the thread is no longer joinable, so the destructor's call after an explicit
    // release() returns here instead of setting the promise twice, which would throw.
    if (! holder.joinable())
        return;
    released.set_value();
    holder.join();
}
} // namespace editortest
