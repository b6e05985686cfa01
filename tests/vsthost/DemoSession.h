// SPDX-License-Identifier: GPL-3.0-or-later
// What a newcomer's first run does with the built module: load it as a host
// does, wait for the instrument its library offers first, play a short phrase,
// write the main pair to a WAV file, measure the first note, and show the
// player window in a window of the host's own to take its picture.
// Used by the vsthost program (scripts/build.sh) and by its test.
#pragma once

#include <string>
#include <vector>

namespace vsthost
{
struct DemoSettings
{
    std::string modulePath;
    std::string wavPath;   // empty: no WAV file
    std::string pngPath;   // empty: no window picture
    float sampleRate = 48000.0f;
    int blockSize = 512;
    int loadTimeoutMs = 30000;
    int windowSettleMs = 1500;   // idle time for the window to build and paint
};

struct DemoResult
{
    bool moduleLoaded = false;
    std::string error;                   // why the module did not load
    std::string pluginName, vendor;
    int numOutputs = 0, numParameters = 0;

    /** The instrument that loaded, from the plug-in's state; empty when none did
        within the time limit (an empty library, or a file that failed). */
    std::string instrumentPath;
    std::vector<std::string> programNames;
    int currentProgram = -1;
    int groupCount = 0;

    // The phrase, on the main pair and on output pair 2 ("Aux 1").
    int firstNote = 0;
    double expectedHz = 0.0;             // the first note's pitch in equal temperament
    double firstNoteHz = 0.0;            // measured on the main pair, 0 when silent
    float firstNotePeak = 0.0f;          // linear, 1 = full scale
    float mainPeak = 0.0f, auxPeak = 0.0f;
    double seconds = 0.0;
    bool finite = true;
    bool wavWritten = false;

    // The player window.
    bool windowShown = false;
    std::string windowProblem;           // why there is no picture
    int windowWidth = 0, windowHeight = 0;
    size_t windowColours = 0;            // distinct colours in the picture
    bool pngWritten = false;
};

DemoResult playDemo (const DemoSettings& settings);

/** Decibels relative to full scale; -infinity for silence. */
double toDbfs (float linear);
} // namespace vsthost
