# SPDX-License-Identifier: MIT
# Cross-building the Linux program for 32-bit ARM with software floating point
# (Debian's armel, ARMv5TE) with Debian's g++-arm-linux-gnueabi.
# qemu-arm-static (Debian: qemu-user-static) runs what it builds: the tests,
# and any program the build runs.
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(nowstamp_triplet arm-linux-gnueabi)
set(nowstamp_qemu qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
