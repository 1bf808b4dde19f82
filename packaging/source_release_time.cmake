# SPDX-License-Identifier: MIT
# Run by cpack on the staged source tree before it is packed: writes the
# release time, SOURCE_DATE_EPOCH, where packaging/release reads it when
# there is no git, and takes away the group and other write permission that
# a checkout under umask 002 has.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set: packaging/release sets it")
endif()
file(WRITE ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}\n")
execute_process(COMMAND chmod -R go-w ${CPACK_TEMPORARY_INSTALL_DIRECTORY}
                COMMAND_ERROR_IS_FATAL ANY)
