# SPDX-License-Identifier: GPL-3.0-or-later
# Writes a C++ source holding the bytes of one file as an array in namespace
# resources: <SYMBOL>[] and <SYMBOL>Size.
#   cmake -DINPUT=file -DOUTPUT=source.cpp -DSYMBOL=name -P EmbedFile.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# 32 bytes a line keeps the source readable for the compiler and for people.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
get_filename_component(source_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${source_name} by EmbedFile.cmake; do not edit.
#include \"resources/DefaultImages.h\"

namespace resources
{
const unsigned char ${SYMBOL}[] = {
${bytes}
};
const int ${SYMBOL}Size = ${size};
} // namespace resources
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
