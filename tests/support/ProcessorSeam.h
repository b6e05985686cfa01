// SPDX-License-Identifier: GPL-3.0-or-later
// What a test of the processor needs to see of its audio gate to know that a
// host's block has reached it, where nothing the host sees tells.
#pragma once

#include "processor/CKelvo.h"

struct CProcessorSeam
{
    /** An offline block waits at the gate for a load or restore. */
    static bool offlineBlockWaits (const CKelvo& processor) { return processor.gate.isOfflineBlockWaiting(); }
};
