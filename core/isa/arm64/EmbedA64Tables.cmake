# Writes OUTPUT, a C++ file that holds each A64 table text of resources/arm64 as bytes.
# Called with -DOUTPUT=... -DSOURCE_DIR=... (the resources/arm64 folder).
set(tables
  a64EncodingText encodings.txt
  a64RuleText rules.txt
  a64SystemRegisterText sysregs.txt
  a64SystemOperationText sysops.txt
  a64PstateText pstate.txt)
set(body "// Generated at build time from resources/arm64. Do not edit.\n#include \"isa/arm64/A64EmbeddedTables.h\"\nnamespace kx {\n")
list(LENGTH tables count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET tables ${i} function)
  list(GET tables ${j} file)
  file(READ ${SOURCE_DIR}/${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(APPEND body "static const unsigned char ${function}Bytes[] = {${hex}0};\n")
  string(APPEND body "std::string_view ${function}() { return {reinterpret_cast<const char*>(${function}Bytes), sizeof(${function}Bytes) - 1}; }\n")
endforeach()
string(APPEND body "}\n")
file(WRITE ${OUTPUT}.tmp "${body}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
