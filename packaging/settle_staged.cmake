# SPDX-License-Identifier: MIT
# Run by cpack on each staged tree before it is packed, so that a package is
# the same bytes from any checkout: every time SOURCE_DATE_EPOCH (which
# cpack_options.cmake sets), where rpmbuild would keep one older, and no group
# or other write permission, which a checkout under umask 002 has.
string(TIMESTAMP epoch "%s" UTC)
set(tree ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
execute_process(COMMAND chmod -R go-w ${tree} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND find ${tree} -exec touch -h -d @${epoch} {} +
                COMMAND_ERROR_IS_FATAL ANY)
