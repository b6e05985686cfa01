// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** An object the shared streaming thread serves: at every wake-up the thread
    calls threadCallback on every registered client, in registration order. */
class ZUBThreadClient
{
public:
    virtual ~ZUBThreadClient() = default;

    /** Streaming thread only. */
    virtual void threadCallback() = 0;
};
