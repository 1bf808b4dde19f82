# SPDX-License-Identifier: MIT
# Run by cpack on each staged tree: the same bytes from any checkout, every
# time the release's and no group or other write, whatever the umask.
string(TIMESTAMP epoch "%s" UTC)
set(tree ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
execute_process(COMMAND chmod -R go-w ${tree} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND find ${tree} -exec touch -h -d @${epoch} {} +
                COMMAND_ERROR_IS_FATAL ANY)
