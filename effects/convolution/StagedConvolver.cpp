// SPDX-License-Identifier: GPL-3.0-or-later
#include "effects/convolution/StagedConvolver.h"

#include <cstring>

namespace fftconvolver
{
namespace
{
using v4f = float __attribute__ ((vector_size (16)));

inline v4f load4 (const float* p)
{
    v4f v;
    std::memcpy (&v, p, sizeof v);
    return v;
}
} // namespace

float dotProduct (const float* a, const float* b, std::size_t count)
{
    // Explicit vectors and two accumulators: the compiler may not reorder a
    // float sum by itself, and one accumulator would wait on every add.
    v4f acc0 {}, acc1 {};
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        acc0 += load4 (a + i) * load4 (b + i);
        acc1 += load4 (a + i + 4) * load4 (b + i + 4);
    }
    const v4f acc = acc0 + acc1;
    float sum = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    for (; i < count; ++i)
        sum += a[i] * b[i];
    return sum;
}

template class BasicStagedConvolver<audiofft::R4Fft>;
} // namespace fftconvolver
