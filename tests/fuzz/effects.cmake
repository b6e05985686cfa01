# SPDX-License-Identifier: GPL-3.0-or-later
# Effects block: arbitrary bit patterns in the effect fields of the settings
# record, the tempo, the host rate and the samples, processed for a few
# thousand samples.
ostrel_add_fuzz(effects_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/EffectsFuzz.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/EffectsFuzzSeeds.cpp
  LIBRARIES ostrel_effects)
