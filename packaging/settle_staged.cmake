# SPDX-License-Identifier: MIT
# Run by cpack on each staged tree before it is packed, so that the package
# is the same from any checkout: every time SOURCE_DATE_EPOCH (now, where
# that is unset), where rpmbuild would keep a time older than it, and no
# group or other write permission, which a checkout under umask 002 has.
# Into the source tarball it writes that time, in SOURCE_DATE_EPOCH, where
# packaging/release reads it when there is no git.
string(TIMESTAMP epoch "%s" UTC)
set(tree ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
if(CPACK_INSTALLED_DIRECTORIES)
  file(WRITE ${tree}/SOURCE_DATE_EPOCH "${epoch}\n")
endif()
execute_process(COMMAND chmod -R go-w ${tree} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND find ${tree} -exec touch -h -d @${epoch} {} +
                COMMAND_ERROR_IS_FATAL ANY)
