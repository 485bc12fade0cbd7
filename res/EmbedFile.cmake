# Writes OUTPUT, a C++ source that defines the bytes of INPUT as the array SYMBOL and its length
# as SYMBOL##Size.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT}.\n#include <cstddef>\n#include <cstdint>\n"
  "extern const uint8_t ${SYMBOL}[];\nextern const size_t ${SYMBOL}Size;\n"
  "const uint8_t ${SYMBOL}[] = {${bytes}};\n"
  "const size_t ${SYMBOL}Size = sizeof(${SYMBOL});\n")
