// SPDX-License-Identifier: GPL-3.0-or-later
// The VST2 interface as the plug-in wrapper sees it: the free, independently
// written fst headers (Debian's fst-dev), plus the output-pin flag values that
// fst leaves at 0. Without them a host sees 32 unpaired mono outputs instead of
// 16 stereo pairs. The values are interface facts (bit 0, 1 and 2).
#pragma once

#define kVstPinIsActive ostrelUnsetPinIsActive
#define kVstPinUseSpeaker ostrelUnsetPinUseSpeaker
#define kVstPinIsStereo ostrelUnsetPinIsStereo
#include <pluginterfaces/fst/aeffect.h>
#undef kVstPinIsActive
#undef kVstPinUseSpeaker
#undef kVstPinIsStereo

enum
{
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2
};
