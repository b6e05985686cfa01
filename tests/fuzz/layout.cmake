# SPDX-License-Identifier: GPL-3.0-or-later
# The player layout an instrument file carries: arbitrary bytes as layout text
# (up to the first NUL) and background image file (after it), built into a
# player and painted. Needs the window code, so only trees that build it.
if(TARGET ostrel_window_player)
  ostrel_add_fuzz(layout_fuzz
    SOURCE ${CMAKE_CURRENT_LIST_DIR}/LayoutFuzz.cpp
    SEEDS ${CMAKE_CURRENT_LIST_DIR}/LayoutFuzzSeeds.cpp
    LIBRARIES ostrel_window_player ostrel_window_test_support)
endif()
