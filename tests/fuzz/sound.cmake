# SPDX-License-Identifier: GPL-3.0-or-later
# Sound files: arbitrary bytes opened and read as a WAV file and as an
# embedded sample block.
ostrel_add_fuzz(sound_file_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/SoundFileFuzz.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/SoundFileFuzzSeeds.cpp
  LIBRARIES ostrel_engine)
