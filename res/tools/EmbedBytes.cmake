# cmake -DIN=file -DOUT=file.cpp -DNAME=Function -P EmbedBytes.cmake
# Writes a C++ file whose function NAME() returns the bytes of IN.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" len)
math(EXPR count "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
# Break the one long line every 16 bytes so compilers and editors stay happy.
string(REGEX REPLACE "((0x..,){16})" "\\1\n" body "${body}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN} at build time; do not edit.\n"
  "#include <cstdint>\n#include <span>\n\n"
  "namespace tx::res::data {\n"
  "std::span<const uint8_t> ${NAME}() {\n"
  "    static const uint8_t bytes[${count}] = {\n${body}\n    };\n"
  "    return bytes;\n}\n}  // namespace tx::res::data\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
