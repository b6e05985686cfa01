// SPDX-License-Identifier: GPL-3.0-or-later
// File paths between the file system and the framework's strings.
//
// A Linux file name is any bytes but "/" and NUL; juce::String holds Unicode
// text. A path that is not UTF-8 would lose its odd bytes in a juce::String,
// so the plug-in keeps paths in juce::String with an escape that can be undone:
// every byte that is not part of a well-formed UTF-8 character becomes the
// private-use character U+10FF00 + byte, and so does every byte of a real
// character from that range (so that one, too, comes back as it was). UTF-8
// paths without such characters are stored as they are.
//
// Every place where a path turns into bytes (a file is opened, a path is
// saved) goes through bytesOfPath; every place where bytes become a path
// (a folder walk, a saved state, the engine's question) goes through
// pathFromBytes. Between the two, paths compare, sort and hash as strings.
#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** The path for these bytes, losslessly. */
juce::String pathFromBytes (const std::string& bytes);

/** The bytes of a path made by pathFromBytes (or of any ordinary text: its UTF-8). */
std::string bytesOfPath (const juce::String& path);
