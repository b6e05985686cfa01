// SPDX-License-Identifier: GPL-3.0-or-later
// Whether this executable is built with a sanitizer runtime, which brings its own
// allocator and intercepts the C library's calls: a test seam that replaces C
// library entry points must then stay out of the way.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define OSTREL_SANITIZED_RUNTIME 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTREL_SANITIZED_RUNTIME 1
#endif
