# SPDX-License-Identifier: GPL-3.0-or-later
# Instrument files: arbitrary bytes loaded as an instrument, then played.
ostrel_add_fuzz(instrument_file_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/InstrumentFileFuzz.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/InstrumentFileFuzzSeeds.cpp
  LIBRARIES ostrel_engine)
