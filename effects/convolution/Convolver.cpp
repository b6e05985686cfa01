// SPDX-License-Identifier: GPL-3.0-or-later
#include "effects/convolution/Convolver.h"

namespace fftconvolver
{
void complexMultiplyAccumulate (float* __restrict re, float* __restrict im,
                                const float* __restrict aRe, const float* __restrict aIm,
                                const float* __restrict bRe, const float* __restrict bIm,
                                std::size_t count)
{
    // Adds into re and im rather than overwriting them, so callers zero or preload the
    // destination; each bin gains the product of a and b.
    for (std::size_t i = 0; i < count; ++i)
    {
        const float r = aRe[i] * bRe[i] - aIm[i] * bIm[i];
        const float m = aIm[i] * bRe[i] + aRe[i] * bIm[i];
        re[i] += r;
        im[i] += m;
    }
}

void sumBuffers (float* __restrict out, const float* __restrict a, const float* __restrict b, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = a[i] + b[i];
}

std::size_t trimmedLength (const float* response, std::size_t length)
{
    // A trailing NaN stops the walk, since fabs of NaN never compares below the threshold; an
    // all-quiet response trims to 0.
    while (length > 0 && std::fabs (response[length - 1]) < Limits::trimThreshold)
        --length;
    return length;
}

bool takeResponse (const float* response, std::size_t& length)
{
    // Bounds and null are checked before trimming reads the array; a null array of length 0 passes
    // and trims to 0.
    if (length > Limits::maxResponseLength || (length > 0 && response == nullptr))
        return false;
    length = trimmedLength (response, length);
    for (std::size_t i = 0; i < length; ++i)
        if (! std::isfinite (response[i]))
            return false;
    return true;
}

bool roundBlockPair (std::size_t& small, std::size_t& large)
{
    // Both bounded before rounding: rounding a huge size up would not end.
    if (small == 0 || large == 0 || small > Limits::maxBlockSize || large > Limits::maxBlockSize)
        return false;
    // For example, 100 and 1000 become 128 and 1024 and pass, while 3000 and 2048 become 4096 and
    // 2048 and fail.
    small = nextPowerOfTwo (small);
    large = nextPowerOfTwo (large);
    return small <= large;
}

template class BasicConvolver<audiofft::R4Fft>;
} // namespace fftconvolver
