# SPDX-License-Identifier: MIT
# Debian's s390x: 64-bit IBM Z, big-endian.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(nowstamp_triplet s390x-linux-gnu)
set(nowstamp_qemu qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
