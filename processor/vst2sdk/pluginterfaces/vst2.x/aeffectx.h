// SPDX-License-Identifier: GPL-3.0-or-later
// fst keeps the whole interface in one header; see aeffect.h beside this file.
#pragma once
#include "aeffect.h"
