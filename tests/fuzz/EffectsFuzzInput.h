// SPDX-License-Identifier: GPL-3.0-or-later
// Byte layout of one effects fuzz input, shared by the target and its seed writer.
#pragma once

#include <cstddef>

namespace effectsfuzz
{
constexpr size_t recordOffset = 76;     // reverbSend, the first effect-related field
constexpr size_t recordBytes = 116;     // up to the end of reverbMix (offset 191)
constexpr size_t bpmAt = 116;           // float
constexpr size_t beatsAt = 120;         // int32
constexpr size_t rateAt = 124;          // double
constexpr size_t flagsAt = 132;         // bit 0: prepare at the rate; bit 1: a second update half-way
constexpr size_t headerBytes = 133;     // what follows: a second record image, then samples as floats
constexpr size_t samplesPerInput = 2048;
} // namespace effectsfuzz
