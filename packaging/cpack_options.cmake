# SPDX-License-Identifier: MIT
# Read by cpack for each generator: which components go into which package.
# The program and its manual page (the unnamed component) go into all.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/settle_staged.cmake)
# Every time in the packages is SOURCE_DATE_EPOCH, and so is the exe's header
# once strip has rewritten it: where none is set, that of the release's
# source, as packaging/release takes it (the last commit, or the source
# tarball's SOURCE_DATE_EPOCH file), so that a preset's cpack packs the same
# bytes. It is set here, before the files are installed and stripped, and
# rpmbuild inherits it.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git rev-parse --show-toplevel
                  WORKING_DIRECTORY ${CPACK_NOWSTAMP_SOURCE_DIR}
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(top)
    file(REAL_PATH "${top}" top)
  endif()
  file(REAL_PATH "${CPACK_NOWSTAMP_SOURCE_DIR}" source)
  set(epoch "")
  if(top STREQUAL source)
    execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${source}
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
  elseif(EXISTS ${source}/SOURCE_DATE_EPOCH)
    file(STRINGS ${source}/SOURCE_DATE_EPOCH epoch LIMIT_COUNT 1)
  endif()
  if(epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  endif()
endif()
# The changelogs of the .deb and the .rpm, from CHANGELOG.md, whose newest
# entry must be this version's.
if(CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
  include(${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)
  nowstamp_changelogs(${CPACK_NOWSTAMP_SOURCE_DIR}/CHANGELOG.md "${CPACK_PACKAGE_CONTACT}"
    ${CPACK_PACKAGE_VERSION} ${CPACK_NOWSTAMP_CHANGELOG} ${CPACK_RPM_CHANGELOG_FILE})
endif()
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL Unspecified deb)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_COMPONENTS_ALL Unspecified rpm)
elseif(NOT CPACK_INSTALLED_DIRECTORIES)  # not the source tarball, which is the tree as it is
  # The Linux tarball under one folder of its name; the zip's files at its
  # top, where Explorer's "Extract All" makes the folder itself.
  set(CPACK_COMPONENTS_ALL Unspecified archive)
  if(CPACK_GENERATOR STREQUAL "TGZ")
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  endif()
endif()
