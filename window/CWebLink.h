// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** Web addresses of player layouts, opened in the user's browser.

    An address comes from an instrument file, so it is outside input that ends
    up on a command line. Only plain http, https and mailto addresses are
    opened, and the browser opener ("xdg-open", found on PATH) is started with
    the address as its one argument, without a shell: nothing in an address is
    ever run. Message thread. */
namespace weblink
{
/** An address the browser may be given: "http://", "https://" (with something
    after the slashes) or "mailto:" (with something after the colon), the scheme
    in any case, and no whitespace, control character, quote, backtick, "$" or
    backslash anywhere, at most wlimits::maxWebAddressBytes long in UTF-8. A
    mailto address may carry only the fields subject, body, to, cc and bcc. */
bool isSafeAddress (const juce::String& address);

/** Starts the browser opener for a safe address and returns at once; the
    opener is reaped by the message thread when it ends. False when the address
    is refused or the opener could not be started. */
bool open (const juce::String& address);
} // namespace weblink
