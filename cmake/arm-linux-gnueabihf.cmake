# SPDX-License-Identifier: MIT
# Debian's armhf: 32-bit ARMv7 with hardware floating point.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(nowstamp_triplet arm-linux-gnueabihf)
set(nowstamp_qemu qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
