# SPDX-License-Identifier: GPL-3.0-or-later
# The plug-in state chunk a host hands back: arbitrary bytes split into path and
# state, read as far as they are whole, overlaid on a settings record and
# written again. The reader has no JUCE in it, so it builds in this tree alone.
ostrel_add_fuzz(state_chunk_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/StateChunkFuzz.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/StateChunkFuzzSeeds.cpp)
target_sources(state_chunk_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/processor/PluginStateChunk.cpp)
target_sources(state_chunk_fuzz_seeds PRIVATE ${PROJECT_SOURCE_DIR}/processor/PluginStateChunk.cpp)
