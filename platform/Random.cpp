// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Random.h"

#include <atomic>

namespace platform
{
namespace
{
std::atomic<uint32_t> state { 1 };
}

void seedRandom (uint32_t seed) { state.store (seed, std::memory_order_relaxed); }

int random()
{
    // A 32-bit linear congruential step (Numerical Recipes constants); the upper
    // bits are the well-mixed ones, so the result is taken from there.
    uint32_t current = state.load (std::memory_order_relaxed);
    uint32_t next;
    do
        next = current * 1664525u + 1013904223u;
    while (! state.compare_exchange_weak (current, next, std::memory_order_relaxed));
    return static_cast<int> ((next >> 16) & static_cast<uint32_t> (randomMax));
}
} // namespace platform
