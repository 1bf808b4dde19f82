# SPDX-License-Identifier: MIT
# Read by cpack for each generator: which components go into which package.
# The program and its manual page (the unnamed component) go into all.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/settle_staged.cmake)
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
