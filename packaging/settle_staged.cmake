# SPDX-License-Identifier: MIT
# Run by cpack on each staged tree: the same bytes from any checkout, every
# time the release's and the modes of umask 022, whatever the umask.
string(TIMESTAMP epoch "%s" UTC)
set(tree ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
# install() sets its files' modes, but the folders it makes take the umask's.
execute_process(COMMAND chmod -R u=rwX,go=rX ${tree} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND find ${tree} -exec touch -h -d @${epoch} {} +
                COMMAND_ERROR_IS_FATAL ANY)
