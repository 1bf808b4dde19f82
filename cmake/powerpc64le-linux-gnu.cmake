# SPDX-License-Identifier: MIT
# Debian's ppc64el: 64-bit little-endian POWER.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(nowstamp_triplet powerpc64le-linux-gnu)
set(nowstamp_qemu qemu-ppc64le-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
