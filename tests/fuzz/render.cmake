# SPDX-License-Identifier: GPL-3.0-or-later
# The render loop: an instrument from arbitrary settings records, a zone or two
# from a small generated WAV, and arbitrary MIDI, rendered for a few dozen blocks.
ostrel_add_fuzz(render_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/RenderFuzz.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/RenderFuzzSeeds.cpp
  LIBRARIES ostrel_engine ostrel_test_support)
