// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** The engine's callbacks to its owner. Every call is skipped while no delegate
    is set. groupsChanged and settingsChanged may arrive on the audio thread, the
    message thread or the load thread: implementations must be quick and
    thread-safe (post work elsewhere). locateSample blocks the load thread. */
class ZUBDelegate
{
public:
    virtual ~ZUBDelegate() = default;

    /** Load thread, once per zone before it is read; false cancels the load. */
    virtual bool loadProgress (float fraction, const char* groupName, const char* samplePath) = 0;

    /** Never called by the engine. */
    virtual bool spareQuery() { return false; }

    /** A group joined or left the active set. */
    virtual void groupsChanged() = 0;

    /** Load thread: a sample file could not be opened. Writes a NUL-terminated
        replacement path into answer (answerSize bytes, zeroed by the caller), or
        leaves it empty. */
    virtual void locateSample (const char* missingPath, char* answer, int answerSize) = 0;

    /** End of every MInstrument::applySettings. */
    virtual void settingsChanged() = 0;

    /** Never called by the engine. */
    virtual void spareNotify() {}
};
