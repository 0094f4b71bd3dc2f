# Writes the C++ source that records a built module's size and SHA-256, so that the program
# opens only the module its own build made.
#   cmake -DMODULE=<built module> -DOUTPUT=<source to write> -P module_stamp.cmake
file(SIZE "${MODULE}" size)
file(SHA256 "${MODULE}" digest)
set(text "// Generated from the built engine module; do not edit.\n#include \"web/webkit_module.hpp\"\n\nnamespace wren::web {\n\nModuleStamp built_module_stamp() { return {${size}u, \"${digest}\"}; }\n\n}  // namespace wren::web\n")
# Unchanged text leaves the file alone, so nothing recompiles when the module is the same.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
