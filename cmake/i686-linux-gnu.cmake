# SPDX-License-Identifier: MIT
# Debian's i386: 32-bit x86, run under qemu as a 64-bit kernel may run no 32-bit program.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(nowstamp_triplet i686-linux-gnu)
set(nowstamp_qemu qemu-i386-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
