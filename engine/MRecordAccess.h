// SPDX-License-Identifier: GPL-3.0-or-later
// The one way threads share the settings records and the values computed from
// them.
//
// Who meets here: the audio thread (render loop, MIDI dispatch, voices) reads
// MInstrumentSettings and MGroupSettings fields every sample and writes the few
// that controllers move; the host's parameter thread, the player window (message
// thread), the load thread and the streaming thread's settings work write and
// read the same fields; MZone::updateGains writes the gains and envelope
// coefficients that voices read.
//
// The rule: every such field is a single 32-bit (or smaller) value, read with
// mrecord::load and written with mrecord::store, both relaxed atomic accesses.
// Each value is therefore read or written whole, never torn; no order between
// different fields is implied, so a reader may see the old value of one field
// and the new value of another in one pass, which every reader tolerates.
// Whole records (state chunks, instrument files) are copied with mrecord::copy
// and mrecord::assign, one 32-bit word at a time.
//
// The records keep their byte layout (they are file formats): the access works
// on the fields where they are, through the compiler's atomic builtins, which
// C++17 offers for plain objects where std::atomic_ref (C++20) is missing.
#pragma once

#include "engine/MRecords.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace mrecord
{
namespace detail
{
template <typename T> struct Same { using type = T; };

template <typename T>
constexpr bool isSharedValue = std::is_trivially_copyable<T>::value && (sizeof (T) == 1 || sizeof (T) == 2 || sizeof (T) == 4 || sizeof (T) == 8);

// A 32-bit word that may alias any field of a record: the whole-record copies
// move the fields' bytes, whatever their types.
typedef uint32_t __attribute__ ((may_alias)) Word;

template <typename Record>
constexpr bool isWordRecord = std::is_trivially_copyable<Record>::value && sizeof (Record) % sizeof (Word) == 0
                              && alignof (Record) >= alignof (Word);
} // namespace detail

/** Any thread: the field's value, read whole. */
template <typename T>
inline T load (const T& field) noexcept
{
    static_assert (detail::isSharedValue<T>, "only single values of up to 8 bytes are shared");
    T value;
    __atomic_load (&field, &value, __ATOMIC_RELAXED);
    return value;
}

/** Any thread: writes the field whole. */
template <typename T>
inline void store (T& field, typename detail::Same<T>::type value) noexcept
{
    static_assert (detail::isSharedValue<T>, "only single values of up to 8 bytes are shared");
    __atomic_store (&field, &value, __ATOMIC_RELAXED);
}

/** Any thread: a copy of the whole record, each 32-bit word read whole. */
template <typename Record>
inline Record copy (const Record& record) noexcept
{
    static_assert (detail::isWordRecord<Record>, "records are whole 32-bit words");
    Record result;
    const auto* from = reinterpret_cast<const detail::Word*> (&record);
    auto* to = reinterpret_cast<detail::Word*> (&result);
    for (size_t i = 0; i < sizeof (Record) / sizeof (detail::Word); ++i)
        to[i] = __atomic_load_n (from + i, __ATOMIC_RELAXED);
    return result;
}

/** Any thread: overwrites the whole record, each 32-bit word written whole. */
template <typename Record>
inline void assign (Record& record, const Record& from) noexcept
{
    static_assert (detail::isWordRecord<Record>, "records are whole 32-bit words");
    auto* to = reinterpret_cast<detail::Word*> (&record);
    const auto* source = reinterpret_cast<const detail::Word*> (&from);
    for (size_t i = 0; i < sizeof (Record) / sizeof (detail::Word); ++i)
        __atomic_store_n (to + i, source[i], __ATOMIC_RELAXED);
}
/** Any thread: overwrites the bytes firstByte..endByte (exclusive) of the
    record, whole 32-bit words at word offsets, each written whole. */
template <typename Record>
inline void assignRange (Record& record, const Record& from, size_t firstByte, size_t endByte) noexcept
{
    static_assert (detail::isWordRecord<Record>, "records are whole 32-bit words");
    auto* to = reinterpret_cast<detail::Word*> (&record);
    const auto* source = reinterpret_cast<const detail::Word*> (&from);
    const size_t end = std::min (endByte, sizeof (Record)) / sizeof (detail::Word);
    for (size_t i = firstByte / sizeof (detail::Word); i < end; ++i)
        __atomic_store_n (to + i, source[i], __ATOMIC_RELAXED);
}
} // namespace mrecord

static_assert (mrecord::detail::isWordRecord<MInstrumentSettings>, "instrument settings are shared word by word");
static_assert (mrecord::detail::isWordRecord<MGroupSettings>, "group settings are shared word by word");
