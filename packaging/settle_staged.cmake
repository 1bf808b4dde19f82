# SPDX-License-Identifier: MIT
# Run by cpack on each staged tree before it is packed, so that the package
# is the same from any checkout: every time SOURCE_DATE_EPOCH (which
# cpack_options.cmake sets where none is given; now, where it finds none),
# where rpmbuild would keep a time older than it, and no group or other
# write permission, which a checkout under umask 002 has.
string(TIMESTAMP epoch "%s" UTC)
set(tree ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
if(CPACK_INSTALLED_DIRECTORIES)
  # The source tarball holds the files of the commit, never what else the
  # working tree has: in a git checkout those of HEAD, as git archive gives
  # them, changes not committed left out with a warning; in a tree unpacked
  # from a source tarball, the files its MANIFEST lists. A plain copy of a
  # tree, which packaging/release refuses, goes in as CPack staged it, with
  # a warning, so that a workflow still runs there. Its own MANIFEST
  # lists its files with their SHA-256, which packaging/release checks a
  # tree without git against, and SOURCE_DATE_EPOCH holds the release time,
  # which packaging/release reads where there is no git.
  list(GET CPACK_INSTALLED_DIRECTORIES 0 source)
  file(REAL_PATH "${source}" source)
  execute_process(COMMAND git rev-parse --show-toplevel WORKING_DIRECTORY ${source}
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(top)
    file(REAL_PATH "${top}" top)
  endif()
  if(top STREQUAL source)
    execute_process(COMMAND git status --porcelain --untracked-files=no
                    WORKING_DIRECTORY ${source} OUTPUT_VARIABLE changes
                    COMMAND_ERROR_IS_FATAL ANY)
    if(changes)
      message(WARNING "nowstamp: the source tarball holds the files of HEAD; "
                      "these changes are left out:\n${changes}")
    endif()
    file(REMOVE_RECURSE ${tree})
    file(MAKE_DIRECTORY ${tree})
    execute_process(COMMAND git archive --format=tar HEAD WORKING_DIRECTORY ${source}
                    COMMAND tar -xf - -C ${tree} COMMAND_ERROR_IS_FATAL ANY)
  elseif(EXISTS ${source}/MANIFEST)
    file(REMOVE_RECURSE ${tree})
    file(MAKE_DIRECTORY ${tree})
    file(STRINGS ${source}/MANIFEST lines)
    set(changed "")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
        message(FATAL_ERROR "nowstamp: ${source}/MANIFEST: not a line of sha256sum: ${line}")
      endif()
      set(path "${CMAKE_MATCH_2}")
      file(SHA256 ${source}/${path} hash)
      if(NOT hash STREQUAL CMAKE_MATCH_1)
        string(APPEND changed "  ${path}\n")
      endif()
      get_filename_component(folder "${tree}/${path}" DIRECTORY)
      file(COPY ${source}/${path} DESTINATION ${folder})
    endforeach()
    if(changed)
      message(WARNING "nowstamp: these files differ from the source tarball's, "
                      "and go in as they are now:\n${changed}")
    endif()
  else()
    message(WARNING "nowstamp: ${source} is neither a git checkout nor an unpacked source "
                    "tarball (with its MANIFEST), so the source tarball holds all it has")
  endif()
  file(GLOB_RECURSE files RELATIVE ${tree} ${tree}/*)
  set(manifest "")
  foreach(path IN LISTS files)
    file(SHA256 ${tree}/${path} hash)
    string(APPEND manifest "${hash}  ${path}\n")
  endforeach()
  file(WRITE ${tree}/MANIFEST "${manifest}")
  file(WRITE ${tree}/SOURCE_DATE_EPOCH "${epoch}\n")
endif()
execute_process(COMMAND chmod -R go-w ${tree} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND find ${tree} -exec touch -h -d @${epoch} {} +
                COMMAND_ERROR_IS_FATAL ANY)
