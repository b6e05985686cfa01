// SPDX-License-Identifier: GPL-3.0-or-later
// The demo instrument a newcomer hears first: synthesised tones only, written
// with the instrument-file writer of ZubWriter.h (embedded 16-bit samples).
//
//   "Glass Keys"  (on at load)  five zones over the keyboard, two velocity
//                               layers, looped sustain; main pair
//   "Reed Organ"  (switch to it from the window's group menu or buttons) the
//                               same map with an organ-like tone
//   "Sub Bass"    (always on)   notes up to B2 also play a sub bass, which is
//                               sent to output pair 2 ("Aux 1") as well
//
// The window is a layout of its own over the built-in images.
#pragma once

#include "tests/support/ZubWriter.h"

#include <string>

namespace testsupport
{
namespace demo
{
constexpr const char* instrumentName = "Ostrel Demo";
constexpr const char* fileName = "Ostrel_Demo.zub";
constexpr const char* firstGroupName = "Glass Keys";
constexpr const char* switchGroupName = "Reed Organ";
constexpr const char* auxGroupName = "Sub Bass";
/** The output pair the bass group also plays on (1 = "Aux 1"). */
constexpr int auxOutputPair = 1;
/** Every zone's sample rate. */
constexpr int sampleRate = 44100;
/** The layout's size in pixels: the built-in background's. */
constexpr int windowWidth = 593, windowHeight = 242;
/** Velocities up to this one play the soft layer, above it the bright one. */
constexpr int softLayerTop = 95;
/** The highest note of the bass group. */
constexpr int bassKeyHigh = 47;

/** The pitch of a MIDI note in equal temperament, A4 (69) = 440 Hz: what every
    zone plays at its root key. */
double noteFrequency (int note);

/** The whole instrument. */
ZubFile instrument();

/** The player layout (XML text). */
std::string layout();
} // namespace demo
} // namespace testsupport
