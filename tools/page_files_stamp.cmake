# Writes the C++ source that records the size and SHA-256 of every file the pages load from the
# program folder, so that the program serves only the files its own build put there.
#   cmake -DWEB_DIR=<dir> -DDEPS_WEB_DIR=<dir> -DFONTS_DIR=<dir> -DOUTPUT=<source> -P page_files_stamp.cmake
# The fetched folder wins over our own for the same name, as its copy does.
set(rows "")
macro(stamp_folder folder prefix)
  if(EXISTS "${folder}")
    file(GLOB_RECURSE files RELATIVE "${folder}" "${folder}/*")
    list(SORT files)
    foreach(name IN LISTS files)
      file(SIZE "${folder}/${name}" size)
      file(SHA256 "${folder}/${name}" digest)
      string(APPEND rows "    {\"${prefix}/${name}\", ${size}u, \"${digest}\"},\n")
    endforeach()
  endif()
endmacro()
stamp_folder("${WEB_DIR}" "web")
stamp_folder("${DEPS_WEB_DIR}" "web")
stamp_folder("${FONTS_DIR}" "fonts")
set(text "// Generated from the page files of the build; do not edit.\n#include \"web/resources.hpp\"\n\nnamespace wren::web {\n\nstd::span<const PageFileStamp> built_page_file_stamps() {\n  static const PageFileStamp stamps[] = {\n${rows}    {\"\", 0u, \"\"},\n  };\n  return stamps;\n}\n\n}  // namespace wren::web\n")
include("${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake")
write_if_changed("${OUTPUT}" "${text}")
