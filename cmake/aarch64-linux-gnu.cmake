# SPDX-License-Identifier: MIT
# Debian's arm64: 64-bit ARM.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(nowstamp_triplet aarch64-linux-gnu)
set(nowstamp_qemu qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
