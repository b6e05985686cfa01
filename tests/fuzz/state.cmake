# SPDX-License-Identifier: GPL-3.0-or-later
# The plug-in state chunk a host hands back: arbitrary bytes through the
# chunk reader and then through the processor's whole restore (a load by path
# or the overlay on the loaded instrument), with a block rendered after it.
# Inputs reach past the 4095 bytes a chunk keeps of a path. The library of the
# target lies in this tree, where its seeds can name it.
set(state_fuzz_library ${CMAKE_CURRENT_BINARY_DIR}/state_chunk_fuzz_library)
ostrel_add_fuzz(state_chunk_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/StateChunkFuzz.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/StateChunkFuzzSeeds.cpp
  LIBRARIES Ostrel_Pellmoor ostrel_test_support
  MAX_LEN 16384)
target_compile_definitions(state_chunk_fuzz PRIVATE OSTREL_FUZZ_LIBRARY="${state_fuzz_library}")
target_compile_definitions(state_chunk_fuzz_seeds PRIVATE OSTREL_FUZZ_LIBRARY="${state_fuzz_library}")
