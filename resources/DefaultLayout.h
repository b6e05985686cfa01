// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace resources
{
/** The player layout every new instrument carries until a file gives its own:
    name and group labels, a keyboard for keys 36..95, six knobs (group
    envelope scales, volume, pan), an all-notes-off button and two meters. */
extern const char* const defaultPlayerLayout;
} // namespace resources
