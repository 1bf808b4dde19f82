# SPDX-License-Identifier: MIT
# Run by cpack on the staged source tree before it is packed: writes the
# release time, SOURCE_DATE_EPOCH (now, where that is unset), where
# packaging/release reads it when there is no git, and takes away the group
# and other write permission that a checkout under umask 002 has.
string(TIMESTAMP epoch "%s" UTC)
file(WRITE ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/SOURCE_DATE_EPOCH "${epoch}\n")
execute_process(COMMAND chmod -R go-w ${CPACK_TEMPORARY_INSTALL_DIRECTORY}
                COMMAND_ERROR_IS_FATAL ANY)
