// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target of the effects block: any bits in the stored effect fields, the
// tempo, the rate and the samples must neither crash nor leave a non-finite
// sample at the output, in any state of the switches (all off included).
#include "effects/MEffects.h"
#include "tests/fuzz/EffectsFuzzInput.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace effectsfuzz;

namespace
{
template <typename T>
T read (const uint8_t* data, size_t size, size_t at)
{
    T value {};
    if (at + sizeof (T) <= size)
        std::memcpy (&value, data + at, sizeof (T));
    return value;
}

void loadRecord (MInstrumentSettings& s, const uint8_t* data, size_t size, size_t at)
{
    std::memset (&s, 0, sizeof (s));
    if (at < size)
        std::memcpy (reinterpret_cast<uint8_t*> (&s) + recordOffset, data + at, std::min (recordBytes, size - at));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // One block for the whole run: building one zero-fills 12 MB of delay lines.
    static MEffects* fx = [] {
        auto* made = new MEffects();
        made->prepare (48000.0);
        return made;
    }();

    const uint8_t flags = read<uint8_t> (data, size, flagsAt);
    if (flags & 1)
        fx->prepare (read<double> (data, size, rateAt));
    fx->setTempo (read<float> (data, size, bpmAt), read<int32_t> (data, size, beatsAt));

    MInstrumentSettings s;
    loadRecord (s, data, size, 0);
    fx->updateParameters (s);

    const size_t samplesAt = headerBytes + recordBytes;
    const size_t sampleBytes = size > samplesAt ? size - samplesAt : 0;
    uint32_t noise = 0x9e3779b9u;
    for (size_t n = 0; n < samplesPerInput; ++n)
    {
        if (n == samplesPerInput / 2 && (flags & 2))
        {
            loadRecord (s, data, size, headerBytes);
            fx->updateParameters (s);
        }
        float pair[2];
        for (float& x : pair)
        {
            if (sampleBytes >= sizeof (float))
            {
                const size_t at = samplesAt + (n * sizeof (float) * 2) % (sampleBytes - sampleBytes % sizeof (float));
                std::memcpy (&x, data + at, sizeof (float));
            }
            else
            {
                noise = noise * 1664525u + 1013904223u;
                x = static_cast<float> (static_cast<int32_t> (noise)) / 2147483648.0f;
            }
        }
        fx->processSample (pair[0], pair[1]);
        if (! std::isfinite (pair[0]) || ! std::isfinite (pair[1]))
            __builtin_trap();
    }
    return 0;
}
