# SPDX-License-Identifier: MIT
# Debian's mips64el: 64-bit little-endian MIPS.
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(nowstamp_triplet mips64el-linux-gnuabi64)
set(nowstamp_qemu qemu-mips64el-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
