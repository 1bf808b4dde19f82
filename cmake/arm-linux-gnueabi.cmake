# SPDX-License-Identifier: MIT
# Debian's armel: 32-bit ARMv5TE with software floating point.
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(nowstamp_triplet arm-linux-gnueabi)
set(nowstamp_qemu qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
