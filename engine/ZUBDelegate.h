// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** The engine's callbacks to its owner. Every call is skipped while no delegate
    is set. groupsChanged and settingsChanged arrive on the thread that made the
    change (message, host or load thread) or, for changes the audio thread made,
    on the streaming thread: never on the audio thread. Implementations must be
    quick and thread-safe (post work elsewhere) and must not wait for the message
    thread. locateSample blocks the load thread. */
class ZUBDelegate
{
public:
    virtual ~ZUBDelegate() = default;

    /** Load thread, once per zone before it is read; false cancels the load. */
    virtual bool loadProgress (float fraction, const char* groupName, const char* samplePath) = 0;

    /** Never called by the engine. */
    virtual bool spareQuery() { return false; }

    /** Groups joined or left the active set (one notice for what one MIDI event
        changed). */
    virtual void groupsChanged() = 0;

    /** Load thread: a sample file could not be opened. Writes a NUL-terminated
        replacement path into answer (answerSize bytes, zeroed by the caller), or
        leaves it empty. */
    virtual void locateSample (const char* missingPath, char* answer, int answerSize) = 0;

    /** End of MInstrument::applySettings; for settings the audio thread applied
        (controllers), one notice for all applied since the last. */
    virtual void settingsChanged() = 0;

    /** Never called by the engine. */
    virtual void spareNotify() {}
};
