# SPDX-License-Identifier: MIT
# Run by cpack on each package it made: a .deb's ar members take the modes of
# the files CPack wrote them from, which the umask made, so each is set to 0644.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE ${package} size)
  # After the 8-byte magic, each member is a 60-byte header (its mode at 40,
  # its size at 48, both text) and its bytes, padded to an even length.
  set(at 8)
  while(at LESS size)
    file(READ ${package} header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 length)
    string(STRIP "${length}" length)
    if(NOT length MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member's header at byte ${at}")
    endif()
    math(EXPR mode_at "${at} + 40")
    execute_process(COMMAND sh -c "printf '%-8s' 100644 |
                                   dd of=\"$1\" bs=1 seek=\"$2\" conv=notrunc status=none"
                            sh ${package} ${mode_at} COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR at "${at} + 60 + ${length} + ${length} % 2")
  endwhile()
endforeach()
