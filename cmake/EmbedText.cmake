# Writes the text file INPUT to OUTPUT as a C++ source defining a zero-terminated
# `const char NAME[]` (in NAMESPACE when given), byte for byte, so that a text kept in
# its own file (a script, say) is compiled into the library that runs it.
#   cmake -DINPUT=... -DOUTPUT=... -DNAME=... [-DNAMESPACE=...] -P EmbedText.cmake
get_filename_component(name ${INPUT} NAME)
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
set(open "")
set(close "")
if(NAMESPACE)
  set(open "namespace ${NAMESPACE} {\n")
  set(close "}  // namespace ${NAMESPACE}\n")
endif()
file(WRITE ${OUTPUT}.tmp "// Made by the build from ${name}.\n${open}extern const char ${NAME}[] = {\n${bytes}0x00};\n${close}")
# An unchanged text leaves the source as it is, so nothing recompiles.
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
