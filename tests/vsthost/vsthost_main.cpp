// SPDX-License-Identifier: GPL-3.0-or-later
// vsthost: loads the plug-in module the way a host does, plays a short phrase
// into it and prints what the host sees. Usage: vsthost <module.so>
#include "tests/vsthost/VstHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <plug-in module>\n", argv[0]);
        return 2;
    }

    vsthost::VstHost host;
    if (! host.load (argv[1]))
    {
        std::fprintf (stderr, "cannot load %s: %s\n", argv[1], host.error().c_str());
        return 1;
    }
    host.start (48000.0f, 512);

    AEffect* effect = host.effect();
    std::printf ("plug-in:  %s by %s\n", host.effectName().c_str(), host.vendorString().c_str());
    std::printf ("outputs:  %d (inputs %d), programs %d, parameters %d\n",
                 effect->numOutputs, effect->numInputs, effect->numPrograms, effect->numParams);

    const int blocks = 96;   // about one second at 48 kHz
    float peak[2] = { 0.0f, 0.0f };
    bool finite = true;
    std::vector<std::vector<float>> outputs;
    for (int block = 0; block < blocks; ++block)
    {
        if (block == 0)
            host.sendMidi ({ { 0, { 0x90, 60, 100 } }, { 0, { 0x90, 64, 90 } }, { 0, { 0x90, 67, 80 } } });
        if (block == blocks / 2)
            host.sendMidi ({ { 0, { 0x80, 60, 0 } }, { 0, { 0x80, 64, 0 } }, { 0, { 0x80, 67, 0 } } });
        host.process (outputs, 512);
        for (int c = 0; c < 2; ++c)
            for (float s : outputs[static_cast<size_t> (c)])
            {
                finite = finite && std::isfinite (s);
                peak[c] = std::max (peak[c], std::fabs (s));
            }
    }
    std::printf ("rendered: %d blocks of 512 samples, main pair peak %.4f / %.4f, %s\n",
                 blocks, peak[0], peak[1], finite ? "all finite" : "NON-FINITE SAMPLES");
    host.stop();
    return finite ? 0 : 1;
}
