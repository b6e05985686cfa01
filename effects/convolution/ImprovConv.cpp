// SPDX-License-Identifier: GPL-3.0-or-later
#include "effects/convolution/ImprovConv.h"

namespace fftconvolver
{
template class BasicImprovConv<audiofft::R4Fft>;
} // namespace fftconvolver
