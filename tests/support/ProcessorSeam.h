// SPDX-License-Identifier: GPL-3.0-or-later
// What a test of the processor needs to see of its audio gate to know that a
// host's block has reached it, where nothing the host sees tells, and to end
// such a block's wait when the test fails.
#pragma once

#include "processor/CKelvo.h"

struct CProcessorSeam
{
    /** An offline block waits at the gate for a load or restore. */
    static bool offlineBlockWaits (const CKelvo& processor) { return processor.gate.isOfflineBlockWaiting(); }
    /** What closing the plug-in does to an offline block that waits at the gate
        (loads stop too): a test whose block would wait for good ends it so,
        before the processor goes. */
    static void endOfflineWaits (CKelvo& processor)
    {
        processor.closing = true;
        processor.gate.wake();
    }
};
