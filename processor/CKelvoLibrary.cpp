// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument library: every "*.zub" below the folders of a ";"-separated
// list, in program order, with the names stored in the files' headers.
#include "processor/CKelvo.h"

#include "processor/CFolderWalk.h"
#include "processor/CPathBytes.h"
#include "processor/CTextFromFile.h"
#include "processor/PluginStateChunk.h"

#include <algorithm>
#include <chrono>

namespace
{
// Row colours of the library list.
const juce::Colour selectedRowColour { 0xff3875d7 };
const juce::Colour evenRowColour { 0xffffffff };
const juce::Colour oddRowColour { 0xffedf3fe };
constexpr int rowTextInset = 2;
} // namespace

juce::String textFromFile (const std::string& bytes)
{
    if (isValidUtf8 (bytes.data(), bytes.size()))
        return juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
    juce::String text;
    text.preallocateBytes (bytes.size() * 2);
    for (const char byte : bytes)
        text += juce::String::charToString (static_cast<juce::juce_wchar> (static_cast<uint8_t> (byte)));
    return text;
}

void CKelvo::scanInstruments (juce::String folderList)
{
    // The host waits for the scan (a project opening, a folder chosen): the walk
    // and then the reading of the names found each have a time bound. What the
    // walk found by its bound is the library; a file whose head is not read by
    // the second has no name, as one whose head cannot be read.
    juce::Array<juce::File> files;
    {
        CFolderWalk walk ({ climits::walkMaxDepth, climits::scanMaxEntries, climits::scanTimeMs });
        const auto isInstrument = [] (const std::string& name) {
            return name.size() >= 4 && name.compare (name.size() - 4, 4, ".zub") == 0;
        };
        for (const auto& path : findFilesBelow (folderList, isInstrument, walk))
            files.add (juce::File (pathFromBytes (path)));
    }
    std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFullPathName().toUpperCase().compareNatural (b.getFullPathName().toUpperCase()) < 0;
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (climits::scanTimeMs);
    juce::HashMap<juce::String, juce::String> names;
    for (const auto& file : files)
    {
        std::string name;
        if (std::chrono::steady_clock::now() < deadline)
            MInstrument::readFileHeader (bytesOfPath (file.getFullPathName()), name, false);
        names.set (file.getFullPathName(), textFromFile (name));
    }

    {
        const juce::ScopedLock guard (libraryLock);
        instrumentFiles.swapWith (files);
        instrumentNames.swapWith (names);
        instrumentsFolder = folderList;
    }
    {
        const juce::ScopedLock guard (pathsLock);
        currentInstrumentIndex = -1;
    }

    if (instrumentFiles.isEmpty())
        return;   // the stored folder list stays as it was
    loadInstrument (0, {}, {}, false);
    settings->setValue (instrumentsFolderKey(), folderList);
    settings->saveIfNeeded();
}

int CKelvo::getNumRows() { return getNumPrograms(); }

void CKelvo::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    g.fillAll (rowIsSelected ? selectedRowColour : (rowNumber % 2 == 0 ? evenRowColour : oddRowColour));
    g.setColour (rowIsSelected ? juce::Colours::white : juce::Colours::black);
    g.drawText (getProgramName (rowNumber), rowTextInset, 0, width - 2 * rowTextInset, height,
                juce::Justification::centredLeft, true);
}

void CKelvo::listBoxItemDoubleClicked (int row, const juce::MouseEvent&) { loadInstrument (row, {}, {}, false); }
