# Writes the C++ source that records a built module's size and SHA-256, so that the program
# opens only the module its own build made.
#   cmake -DMODULE=<built module> -DOUTPUT=<source to write> -P module_stamp.cmake
file(SIZE "${MODULE}" size)
file(SHA256 "${MODULE}" digest)
set(text "// Generated from the built engine module; do not edit.\n#include \"web/webkit_module.hpp\"\n\nnamespace wren::web {\n\nModuleStamp built_module_stamp() { return {${size}u, \"${digest}\"}; }\n\n}  // namespace wren::web\n")
include("${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake")
write_if_changed("${OUTPUT}" "${text}")
