// SPDX-License-Identifier: GPL-3.0-or-later
// vsthost: loads the plug-in module the way a host does, waits for the first
// instrument of its library, plays a short phrase into it and prints what a
// person wants to know: the instrument, the programs, how loud the first note is
// and at what pitch. It can write the main pair to a WAV file and a picture of
// the player window (as a host opens it) to a PNG file.
//
//   vsthost <module.so> [--wav <file.wav>] [--png <file.png>]
//
// Exit status: 0 when the module loaded and played finite samples (silence
// included: an empty library is no fault of the module), 1 otherwise, 2 for a
// wrong command line.
#include "tests/vsthost/DemoSession.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
/** Below this peak a phrase played at an ordinary level is not heard at all. */
constexpr double minimumAudibleDbfs = -60.0;

int usage (const char* program)
{
    std::fprintf (stderr, "usage: %s <plug-in module> [--wav <file.wav>] [--png <file.png>]\n", program);
    return 2;
}

std::string decibels (float linear)
{
    const double db = vsthost::toDbfs (linear);
    if (std::isinf (db))
        return "silent";
    char text[32];
    std::snprintf (text, sizeof (text), "%.1f dBFS", db);
    return text;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return usage (argv[0]);
    vsthost::DemoSettings settings;
    settings.modulePath = argv[1];
    for (int i = 2; i < argc; i += 2)
    {
        if (i + 1 >= argc)
            return usage (argv[0]);
        if (std::strcmp (argv[i], "--wav") == 0)
            settings.wavPath = argv[i + 1];
        else if (std::strcmp (argv[i], "--png") == 0)
            settings.pngPath = argv[i + 1];
        else
            return usage (argv[0]);
    }

    const auto r = vsthost::playDemo (settings);
    if (! r.moduleLoaded)
    {
        std::fprintf (stderr, "cannot load %s: %s\n", settings.modulePath.c_str(), r.error.c_str());
        return 1;
    }

    std::printf ("plug-in:    %s by %s, %d outputs, %d parameters\n", r.pluginName.c_str(), r.vendor.c_str(),
                 r.numOutputs, r.numParameters);
    if (r.instrumentPath.empty())
        std::printf ("instrument: none loaded (is there a *.zub in the instruments folder beside the module?)\n");
    else
    {
        const bool named = r.currentProgram >= 0 && static_cast<size_t> (r.currentProgram) < r.programNames.size();
        std::printf ("instrument: %s, %d groups, from %s\n",
                     named ? r.programNames[static_cast<size_t> (r.currentProgram)].c_str() : "(no program)",
                     r.groupCount, r.instrumentPath.c_str());
    }
    std::printf ("programs:   %zu\n", r.programNames.size());
    for (size_t i = 0; i < r.programNames.size(); ++i)
        std::printf ("  %c %zu: %s\n", static_cast<int> (i) == r.currentProgram ? '*' : ' ', i + 1, r.programNames[i].c_str());

    std::printf ("phrase:     %.1f s at %.0f Hz, main pair peak %s, Aux 1 peak %s%s\n", r.seconds, settings.sampleRate,
                 decibels (r.mainPeak).c_str(), decibels (r.auxPeak).c_str(), r.finite ? "" : ", NON-FINITE SAMPLES");
    if (r.firstNoteHz > 0.0)
        std::printf ("first note: MIDI %d, peak %s, pitch %.2f Hz (expected %.2f Hz, %+.2f %%)\n", r.firstNote,
                     decibels (r.firstNotePeak).c_str(), r.firstNoteHz, r.expectedHz,
                     100.0 * (r.firstNoteHz - r.expectedHz) / r.expectedHz);
    else
        std::printf ("first note: MIDI %d, peak %s, no pitch (expected %.2f Hz)\n", r.firstNote,
                     decibels (r.firstNotePeak).c_str(), r.expectedHz);

    if (! settings.wavPath.empty())
        std::printf ("wav:        %s%s\n", settings.wavPath.c_str(), r.wavWritten ? "" : " (NOT WRITTEN)");
    if (! settings.pngPath.empty())
    {
        if (r.pngWritten)
            std::printf ("window:     %s (%d x %d, %zu colours)\n", settings.pngPath.c_str(), r.windowWidth,
                         r.windowHeight, r.windowColours);
        else
            std::printf ("window:     no picture: %s\n", r.windowProblem.c_str());
    }
    // The run is there to be heard: a phrase without an instrument, or one too
    // quiet to hear, fails it as plainly as samples that are not numbers.
    const bool heard = ! r.instrumentPath.empty() && vsthost::toDbfs (r.mainPeak) > minimumAudibleDbfs;
    if (! heard)
        std::fprintf (stderr, "vsthost: nothing to hear (no instrument loaded, or the phrase peaks below %.0f dBFS)\n",
                      minimumAudibleDbfs);
    return r.finite && heard ? 0 : 1;
}
