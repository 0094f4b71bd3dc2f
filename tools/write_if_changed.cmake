# write_if_changed(<file> <text>): unchanged text leaves the file alone, so that nothing that
# depends on it is built again.
function(write_if_changed file text)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${text}")
endfunction()
