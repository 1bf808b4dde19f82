# SPDX-License-Identifier: MIT
# Cross-building the Linux program for 32-bit ARM with hardware floating point
# (Debian's armhf, ARMv7) with Debian's g++-arm-linux-gnueabihf.
# qemu-arm-static (Debian: qemu-user-static) runs what it builds: the tests,
# and any program the build runs.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(nowstamp_triplet arm-linux-gnueabihf)
set(nowstamp_qemu qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
