# Writes a compiled resource blob into a C++ source as a byte array, so that
# the library carries it without registering it at load.
# -DINPUT=<file.rcc> -DOUTPUT=<file.cpp> -DSYMBOL=<name>
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}.\n"
  "alignas(8) extern const unsigned char ${SYMBOL}[];\n"
  "alignas(8) const unsigned char ${SYMBOL}[] = {\n${bytes}};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
