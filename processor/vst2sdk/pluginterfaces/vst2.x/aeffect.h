// SPDX-License-Identifier: GPL-3.0-or-later
// The VST2 interface as the plug-in wrapper sees it: the free, independently
// written fst headers (Debian's fst-dev), plus the output-pin flag values that
// fst leaves at 0 and the number of the bypass call, which fst leaves unknown
// (it gives it one no host sends). Without the flags a host sees 32 unpaired
// mono outputs instead of 16 stereo pairs; without the number a host's bypass
// never reaches the plug-in. The values are interface facts (bit 0, 1 and 2;
// opcode 44).
#pragma once

#define kVstPinIsActive ostrelUnsetPinIsActive
#define kVstPinUseSpeaker ostrelUnsetPinUseSpeaker
#define kVstPinIsStereo ostrelUnsetPinIsStereo
#define effSetBypass ostrelUnsetSetBypass
#include <pluginterfaces/fst/aeffect.h>
#undef kVstPinIsActive
#undef kVstPinUseSpeaker
#undef kVstPinIsStereo
#undef effSetBypass

enum
{
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2
};

enum
{
    effSetBypass = 44
};
