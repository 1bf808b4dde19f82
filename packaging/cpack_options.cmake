# SPDX-License-Identifier: MIT
# Read by cpack for each generator: the time, the changelogs and the files.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/settle_staged.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/settle_packed.cmake)
# Every time in the packages is the release's, so that a preset's cpack packs
# the release's bytes: the source tarball's, else the last commit's.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND sh -c "cat SOURCE_DATE_EPOCH 2>/dev/null || git log -1 --format=%ct"
                  WORKING_DIRECTORY ${CPACK_NOWSTAMP_SOURCE_DIR} OUTPUT_VARIABLE epoch
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  endif()
endif()

# CHANGELOG.md's releases as the .deb's and the .rpm's changelogs, line by line.
if(CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
  set(debian "")
  set(rpm "")
  set(newest "")
  set(end "")
  file(STRINGS ${CPACK_NOWSTAMP_SOURCE_DIR}/CHANGELOG.md lines ENCODING UTF-8)
  foreach(line IN LISTS lines)
    string(REPLACE "`" "" line "${line}")
    if(line MATCHES "^## \\[(.+)\\] - (.+)$")
      set(release ${CMAKE_MATCH_1})
      if(NOT newest)
        set(newest ${release})
      endif()
      execute_process(COMMAND env LC_ALL=C TZ=UTC date -R -d "${CMAKE_MATCH_2}"
                      OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE
                      COMMAND_ERROR_IS_FATAL ANY)
      string(REGEX REPLACE "^(...), (..) (...) (....) .*" "\\1 \\3 \\2 \\4" rpm_date "${date}")
      string(APPEND debian "${end}nowstamp (${release}) unstable; urgency=medium\n\n")
      string(APPEND rpm "\n* ${rpm_date} ${CPACK_PACKAGE_CONTACT} - ${release}-1\n")
      set(end "\n -- ${CPACK_PACKAGE_CONTACT}  ${date}\n\n")
    elseif(newest AND line MATCHES "^(- |  )")
      string(REGEX REPLACE "^- " "* " item "${line}")
      string(APPEND debian "  ${item}\n")
      string(APPEND rpm "${line}\n")
    endif()
  endforeach()
  if(NOT newest STREQUAL CPACK_PACKAGE_VERSION)
    message(FATAL_ERROR "CHANGELOG.md has no entry for ${CPACK_PACKAGE_VERSION} at its top")
  endif()
  string(STRIP "${debian}${end}" debian)
  string(STRIP "${rpm}" rpm)
  file(WRITE ${CPACK_NOWSTAMP_CHANGELOG} "${debian}\n")
  file(WRITE ${CPACK_RPM_CHANGELOG_FILE} "${rpm}\n")
  execute_process(COMMAND gzip -9nc ${CPACK_NOWSTAMP_CHANGELOG}
                  OUTPUT_FILE ${CPACK_NOWSTAMP_CHANGELOG}.gz COMMAND_ERROR_IS_FATAL ANY)
endif()

# Each package: the program and its page (the unnamed component) and its generator's; the
# tarball under a folder, the zip's files at its top, where Explorer's "Extract All" makes one.
string(TOLOWER "${CPACK_GENERATOR}" component)
set(CPACK_COMPONENTS_ALL Unspecified ${component})
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
